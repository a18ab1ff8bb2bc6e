#include "test_support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <iterator>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef RODUVO_BUILD_DIR
#error "RODUVO_BUILD_DIR must name the build folder"
#endif

namespace testsupport {
namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

// In a forked child: become argv[0], or end with 127.
[[noreturn]] void execChild(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

bool isMountedAt(const std::string& dir) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    const std::string needle = " " + dir + " ";
    while (std::getline(in, line))
        if (line.find(needle) != std::string::npos &&
            line.find("fuse.roduvo-emu") != std::string::npos)
            return true;
    return false;
}

bool waitForExit(int pid, int milliseconds, int* status) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        const int r = waitpid(pid, status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

std::string buildDir() {
    return RODUVO_BUILD_DIR;
}

ProcessResult cli(const std::vector<std::string>& args, const std::string& cliPath,
                  const std::string& workingFolder) {
    std::vector<std::string> argv = {cliPath.empty() ? program("roduvo-cli") : cliPath};
    argv.insert(argv.end(), args.begin(), args.end());
    // The programs find their job runner as an installation does.
    return run(argv, {{"RODUVO_JOB_RUNNER", ""}}, 120, workingFolder);
}
std::string program(const std::string& name) {
    return buildDir() + "/" + name;
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/roduvo-test-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

ProcessResult run(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& extraEnv, int timeoutSeconds,
                  const std::string& workingFolder) {
    Process process(argv, extraEnv, workingFolder);
    return process.finish(timeoutSeconds);
}

Process::Process(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& extraEnv,
                 const std::string& workingFolder) {
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        for (const auto& kv : extraEnv)
            kv.second.empty() ? unsetenv(kv.first.c_str())
                              : setenv(kv.first.c_str(), kv.second.c_str(), 1);
        if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0)
            _exit(127);
        execChild(argv);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
}

Process::~Process() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, err_})
        if (fd >= 0)
            close(fd);
}

// Reads what is there within timeoutMs; false once both pipes are closed.
bool Process::pump(int timeoutMs) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0)
        return false;
    if (poll(fds, 2, timeoutMs) <= 0)
        return true;
    char buf[65536];
    int* ends[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
            (i == 0 ? result_.out : result_.err).append(buf, size_t(n));
        } else {
            close(*ends[i]);
            *ends[i] = -1;
        }
    }
    return out_ >= 0 || err_ >= 0;
}

bool Process::waitForOutput(const std::string& text, int timeoutSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (result_.out.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end || !pump(50))
            return result_.out.find(text) != std::string::npos;
    }
    return true;
}

void Process::signal(int signal) {
    if (pid_ > 0)
        kill(pid_, signal);
}

ProcessResult Process::finish(int timeoutSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (pump(50)) {
        if (std::chrono::steady_clock::now() > end) {
            result_.timedOut = true;
            kill(pid_, SIGKILL);
            break;
        }
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (!result_.timedOut && WIFEXITED(status))
        result_.status = WEXITSTATUS(status);
    return result_;
}

EmulatorMount::EmulatorMount(const std::vector<std::string>& options, const std::string& emulator) {
    dir_ = parent_.file("dumper");
    mkdir(dir_.c_str(), 0755);
    const std::string errFile = parent_.file("emu.err");
    std::vector<std::string> argv = {emulator.empty() ? program("roduvo-emu") : emulator, dir_,
                                     "--foreground"};
    argv.insert(argv.end(), options.begin(), options.end());

    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Unmount when the test process dies, whatever way it dies.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        execChild(argv);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!isMountedAt(dir_)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            std::ifstream in(errFile);
            std::string err((std::istreambuf_iterator<char>(in)), {});
            throw std::runtime_error("roduvo-emu did not start: " + err);
        }
        if (std::chrono::steady_clock::now() > end) {
            unmount();
            throw std::runtime_error("roduvo-emu did not mount within 10 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool EmulatorMount::mounted() const {
    return isMountedAt(dir_);
}

void EmulatorMount::unmount() {
    if (pid_ > 0) {
        int status = 0;
        kill(pid_, SIGTERM);
        if (!waitForExit(pid_, 5000, &status)) {
            kill(pid_, SIGKILL);
            waitForExit(pid_, 5000, &status);
        }
        pid_ = -1;
    }
    if (isMountedAt(dir_))
        umount2(dir_.c_str(), MNT_DETACH);
}

EmulatorMount::~EmulatorMount() {
    unmount();
    rmdir(dir_.c_str());
}

bool isolateMounts() {
    if (unshare(CLONE_NEWNS) != 0)
        return false;
    // Private: mounts made outside after this do not come in, and ours stay here.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    // The copies of the emulators mounted outside go; the originals stay.
    std::vector<std::string> others;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string f[5], word;
        for (std::string& field : f)
            fields >> field;
        while (fields >> word && word != "-") {
        }
        if (fields >> word && word == "fuse.roduvo-emu")
            others.push_back(f[4]);
    }
    for (const std::string& point : others)
        umount2(point.c_str(), MNT_DETACH);
    return true;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace testsupport
