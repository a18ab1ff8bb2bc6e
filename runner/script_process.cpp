#include "runner/script_process.h"

#include "platform/confinement.h"
#include "platform/sanitizers.h"
#include "runner/engine_wire.h"
#include "runner/job_wire.h"
#include "runner/script_host.h"
#include "runner/squirrel_api.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace enginewire {

bool send(int socket, const std::vector<uint8_t>& message) {
    for (;;) {
        const ssize_t n = ::send(socket, message.data(), message.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return n == ssize_t(message.size());
    }
}

bool receive(int socket, std::vector<uint8_t>* message) {
    message->resize(kMaxMessage + 1);
    for (;;) {
        const ssize_t n = ::recv(socket, message->data(), message->size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || size_t(n) > kMaxMessage)
            return false;
        message->resize(size_t(n));
        return true;
    }
}

} // namespace enginewire

namespace {

// The socket's number in the child, above the standard ones and the
// runner's report channel, which the child does not keep.
constexpr int kSocketFd = 4;

int g_socket = -1;
uint64_t g_memoryLimit = 0;

// A message to the runner; a runner that is gone ends the process.
void say(const std::vector<uint8_t>& message) {
    if (!enginewire::send(g_socket, message))
        _exit(0);
}

std::vector<uint8_t> answer() {
    std::vector<uint8_t> message;
    if (!enginewire::receive(g_socket, &message))
        _exit(0);
    return message;
}

// The natives' side of the job: every bus access is a question to the
// runner, which answers it.
class EngineRun : public JobRun {
    static Status statusOf(uint8_t status) {
        return status == enginewire::Ok         ? Status::Ok
               : status == enginewire::Canceled ? Status::Canceled
               : status == enginewire::Refused  ? Status::Refused
                                                : Status::Failed;
    }

  public:
    ReadResult busRead(uint32_t address, uint32_t length, const std::string& where) override {
        std::vector<uint8_t> question{enginewire::Read};
        wire::putU32(&question, address);
        wire::putU32(&question, length);
        wire::putText(&question, where);
        say(question);
        const std::vector<uint8_t> reply = answer();
        ReadResult r;
        uint8_t status = enginewire::Failed;
        uint32_t delivered = 0;
        wire::Reader in(reply.data() + 1, reply.size() - 1);
        if (reply.empty() || reply[0] != enginewire::ReadReply || !in.u8(&status) ||
            !in.u32(&delivered) || delivered > length)
            _exit(0); // not the runner we know
        r.status = statusOf(status);
        r.delivered = int32_t(delivered);
        r.error = in.rest();
        return r;
    }
    PeekResult busPeek(uint32_t address, const std::string& where) override {
        std::vector<uint8_t> question{enginewire::Peek};
        wire::putU32(&question, address);
        wire::putText(&question, where);
        say(question);
        const std::vector<uint8_t> reply = answer();
        uint8_t status = enginewire::Failed;
        uint32_t value = 0;
        wire::Reader in(reply.data() + 1, reply.size() - 1);
        if (reply.empty() || reply[0] != enginewire::PeekReply || !in.u8(&status) ||
            !in.u32(&value) || value > 0xFFFF)
            _exit(0); // not the runner we know
        PeekResult r;
        r.status = statusOf(status);
        r.value = uint16_t(value);
        r.error = in.rest();
        return r;
    }
    Status busWrite(const int32_t* addresses, const int32_t* values, int32_t count,
                    const std::string& where) override {
        std::vector<uint8_t> question{enginewire::Write};
        wire::putU32(&question, uint32_t(count));
        for (int32_t i = 0; i < count; ++i) {
            wire::putU32(&question, uint32_t(addresses[i]));
            wire::putU32(&question, uint32_t(values[i]));
        }
        wire::putText(&question, where);
        say(question);
        const std::vector<uint8_t> reply = answer();
        if (reply.size() != 2 || reply[0] != enginewire::WriteReply)
            _exit(0);
        return statusOf(reply[1]);
    }
    Status settleParts(const std::vector<ImagePart>& parts, std::string* error) override {
        std::vector<uint8_t> question{enginewire::Parts};
        const std::vector<uint8_t> payload = jobwire::encodeParts(parts);
        question.insert(question.end(), payload.begin(), payload.end());
        say(question);
        const std::vector<uint8_t> reply = answer();
        if (reply.size() < 2 || reply[0] != enginewire::PartsReply)
            _exit(0);
        *error = std::string(reply.begin() + 2, reply.end());
        return statusOf(reply[1]);
    }
    void stateWiring(SaveWiring wiring) override { say({enginewire::Wiring, uint8_t(wiring)}); }
    void text(const char* utf8) override { say(enginewire::textMessage(enginewire::Print, utf8)); }
    void host(jobwire::HostMessage message) override { say({enginewire::Host, uint8_t(message)}); }
};

// Address space in use, from /proc/self/statm (async-signal-safe calls
// only). Read before confinement shuts /proc; afterwards the failed
// allocation's ENOMEM tells.
uint64_t addressSpaceInUse() {
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[64];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    uint64_t pages = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + uint64_t(text[i] - '0');
    return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

// A fatal signal. Squirrel does not check its allocations: when the memory
// bound refuses one, the engine writes through a null pointer a moment later.
// Tell the runner that it was memory, then die of the signal so that it sees
// how we ended.
extern "C" void onFatalSignal(int signal) {
    const int error = errno;
    if (g_memoryLimit && (error == ENOMEM || addressSpaceInUse() >= g_memoryLimit / 10 * 9)) {
        const uint8_t message = enginewire::NoMemory;
        const ssize_t ignored = ::send(g_socket, &message, 1, MSG_NOSIGNAL);
        (void)ignored;
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void installCrashHandlers() {
    // The handler must run even when the stack is what overflowed.
    static std::vector<char> altStack(1 << 16);
    stack_t ss = {};
    ss.ss_sp = altStack.data();
    ss.ss_size = altStack.size();
    sigaltstack(&ss, nullptr);
    struct sigaction sa = {};
    sa.sa_handler = onFatalSignal;
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE})
        sigaction(s, &sa, nullptr);
}

void boundMemory(uint64_t limit) {
#ifdef RODUVO_UNDER_ASAN
    // AddressSanitizer reserves terabytes of address space for its shadow:
    // under it the runner's watch of our resident memory is the bound.
    (void)limit;
#else
    g_memoryLimit = limit;
    if (limit) {
        const rlimit rl = {rlim_t(limit), rlim_t(limit)};
        setrlimit(RLIMIT_AS, &rl);
    }
#endif
}

// Which mechanisms to leave out: RODUVO_SCRIPT_CONFINEMENT names them, for
// the tests of the message that says what is missing.
platform::ConfineOptions confineOptions() {
    platform::ConfineOptions options;
    const char* leaveOut = getenv("RODUVO_SCRIPT_CONFINEMENT");
    if (leaveOut && strstr(leaveOut, "without-landlock"))
        options.useLandlock = false;
    if (leaveOut && strstr(leaveOut, "without-seccomp"))
        options.useSeccomp = false;
    return options;
}

// Nothing of the runner's but the socket: no report channel, no job
// channel, no terminal.
void keepOnlyTheSocket(int socket) {
    if (socket != kSocketFd) {
        dup2(socket, kSocketFd);
        close(socket);
    }
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd : {0, 1, 3})
        dup2(null, fd);
#ifndef RODUVO_UNDER_ASAN
    // The sanitizers report on stderr; otherwise it is closed too.
    dup2(null, 2);
#endif
    if (null > kSocketFd)
        close(null);
    if (close_range(kSocketFd + 1, ~0u, 0) != 0)
        for (int fd = kSocketFd + 1; fd < 1024; ++fd)
            close(fd);
}

[[noreturn]] void scriptProcessMain(int socket) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    keepOnlyTheSocket(socket);
    g_socket = kSocketFd;
    installCrashHandlers();

    SquirrelApi engine = {};
    std::string problem;
    const bool loaded = loadSquirrelApi(&engine, &problem);
    say(enginewire::textMessage(enginewire::Loaded,
                                std::string(loaded ? "\1" : "\0", 1) + (loaded ? "" : problem)));
    if (!loaded)
        _exit(0);

    std::string confinedTo;
    for (;;) {
        const std::vector<uint8_t> message = answer();
        enginewire::StartMessage start;
        if (!enginewire::decodeStart(message, &start))
            _exit(0);
        if (confinedTo.empty()) {
            if (chdir(start.folder.c_str()) != 0) {
                say(enginewire::textMessage(
                    enginewire::Done, std::string(1, '\0') + "cannot enter the script's folder " +
                                          start.folder + ": " + strerror(errno)));
                continue;
            }
            boundMemory(start.memoryLimit);
            // The script's folder and the library it may include.
            std::vector<std::string> readable = {start.folder};
            if (!start.libraryFolder.empty())
                readable.push_back(start.libraryFolder);
            const platform::Confinement confinement =
                platform::confineProcess(readable, confineOptions());
            say(enginewire::textMessage(enginewire::Confined, confinement.missing));
            confinedTo = start.folder;
        } else if (start.folder != confinedTo) {
            // A script of another folder needs a process of its own.
            say(enginewire::textMessage(enginewire::Done,
                                        std::string(1, '\0') + "a script of another folder"));
            continue;
        }
        EngineRun run;
        run.operation = start.operation;
        run.scriptPath = start.scriptName;
        run.libraryFolder = start.libraryFolder;
        run.trace = start.trace;
        run.bytesExpected = int32_t(start.bytesExpected);
        run.scriptSized =
            start.operation == int32_t(jobwire::JobOperation::DumpRom) && start.bytesExpected == 0;
        run.writeImage = std::move(start.writeImage);
        bool ok = false;
        if (start.operation == int32_t(jobwire::JobOperation::Inspect)) {
            const uint8_t functions = inspect_mapper_script(&run, &engine);
            say({enginewire::Functions, functions});
            ok = run.failure.empty();
        } else {
            ok = run_mapper_script(&run, &engine);
        }
        say(enginewire::textMessage(enginewire::Done,
                                    std::string(1, ok ? '\1' : '\0') + run.failure));
    }
}

} // namespace

bool startScriptProcess(ScriptProcess* process, std::string* error) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = strerror(errno);
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        *error = strerror(errno);
        close(pair[0]);
        close(pair[1]);
        return false;
    }
    if (pid == 0) {
        close(pair[0]);
        scriptProcessMain(pair[1]);
    }
    close(pair[1]);
    process->pid = pid;
    process->socket = pair[0];
    process->folder.clear();
    return true;
}

void endScriptProcess(ScriptProcess* process) {
    if (process->pid > 0) {
        kill(process->pid, SIGKILL);
        waitpid(process->pid, nullptr, 0);
    }
    if (process->socket >= 0)
        close(process->socket);
    *process = ScriptProcess{};
}
