#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

// Moves a descriptor above the ones the child gets by number (0..3), so that
// its dup2 into place never meets itself.
int moveHigh(int fd) {
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return high;
}

void closeFd(int* fd) {
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

} // namespace

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        kill();
        wait();
    }
    closeFd(&input_);
    closeFd(&reports_);
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         std::string* error) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        *error = strerror(errno);
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = strerror(errno);
        close(in[0]);
        close(in[1]);
        return false;
    }
    for (int* fd : {&in[0], &in[1], &out[0], &out[1]})
        *fd = moveHigh(*fd);
    // A roomy pipe lets the child read the device on while we take in what
    // it sent before (the kernel caps it; a smaller pipe only costs speed).
    fcntl(out[0], F_SETPIPE_SZ, 1 << 20);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGUSR1, SIGHUP})
        sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        *error = strerror(rc);
        close(in[1]);
        close(out[0]);
        return false;
    }
    pid_ = pid;
    reaped_ = false;
    input_ = in[1];
    reports_ = out[0];
    return true;
}

bool ChildProcess::send(const void* data, size_t length) {
    // A write to the pipe of a child that has gone raises SIGPIPE at this
    // thread, which would end the whole program: hold it back, and take it
    // off again when it came, so that a gone child is just a false here.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const char* p = static_cast<const char*>(data);
    bool ok = input_ >= 0;
    while (ok && length > 0) {
        const ssize_t n = write(input_, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            if (errno == EPIPE) {
                const timespec none = {0, 0};
                sigtimedwait(&pipeSignal, nullptr, &none);
            }
            break;
        }
        p += n;
        length -= size_t(n);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

void ChildProcess::closeInput() {
    closeFd(&input_);
}

ChildProcess::Wait ChildProcess::waitReadable(int timeoutMs) {
    if (reports_ < 0)
        return Wait::Closed;
    pollfd p = {reports_, POLLIN, 0};
    const int n = poll(&p, 1, timeoutMs);
    if (n == 0 || (n < 0 && errno == EINTR))
        return Wait::Timeout;
    if (n < 0)
        return Wait::Closed;
    // Bytes still waiting are read before the hang-up is taken.
    if (p.revents & POLLIN)
        return Wait::Readable;
    return Wait::Closed;
}

bool ChildProcess::readExactly(void* buffer, size_t length) {
    return readFully(reports_, buffer, length);
}

bool readFully(int fd, void* buffer, size_t length) {
    char* p = static_cast<char*>(buffer);
    while (length > 0) {
        const ssize_t n = read(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

uint64_t ChildProcess::residentBytes() const {
    if (pid_ <= 0 || reaped_)
        return 0;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/statm", pid_);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    unsigned long long size = 0, resident = 0;
    if (n <= 0 || sscanf(text, "%llu %llu", &size, &resident) != 2)
        return 0;
    return uint64_t(resident) * uint64_t(sysconf(_SC_PAGESIZE));
}

void ChildProcess::kill() {
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, SIGKILL);
}

ChildProcess::Exit ChildProcess::wait() {
    Exit e;
    closeFd(&input_);
    if (pid_ <= 0 || reaped_)
        return e;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    reaped_ = true;
    closeFd(&reports_);
    if (r != pid_)
        return e;
    if (WIFEXITED(status)) {
        e.exited = true;
        e.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        e.signal = WTERMSIG(status);
    }
    return e;
}

} // namespace platform
