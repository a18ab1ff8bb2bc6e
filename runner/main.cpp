// roduvo-job-runner: runs one dump job's mapper script in a process of its
// own, for the desktop program and roduvo-cli.
//
// A mapper script is a program: it may loop for ever, recurse without end,
// or (as compiled bytecode, which the Squirrel loader accepts) crash the
// engine itself. Here it can do all of that without taking the program that
// started it along: that program kills us when we do not stop in time,
// bounds our memory and learns from our exit how the job ended.
//
// The job arrives on stdin (runner/job_wire.h); we find the dumper, send it
// the init command, run the script with the natives, and report the bytes,
// the messages and the result as frames on fd 3. The image is kept and
// written by the parent, never here.
//
// Not meant to be run by hand; the programs find it beside themselves or in
// ../libexec/roduvo/ (RODUVO_JOB_RUNNER names another one).
#include "device/bus.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/sanitizers.h"
#include "runner/job_wire.h"
#include "runner/script_host.h"
#include "runner/squirrel_api.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// While the engine loads, a ROM job reads ahead from address 0 in pieces
// of this size, up to this much: a piece at a time, so a script that begins
// elsewhere waits for one piece at most.
constexpr uint32_t kReadAheadPiece = 16 << 10;
constexpr uint32_t kReadAheadMax = 128 << 10;

// Exit statuses the parent tells apart from a job's own failure.
constexpr int kBrokenJob = 3;  // no well-formed job arrived
constexpr int kParentGone = 4; // the report pipe is closed

// The address space bound set on us; 0 when there is none.
uint64_t g_memoryLimit = 0;

bool writeAll(int fd, const iovec* parts, int count) {
    std::vector<iovec> left(parts, parts + count);
    size_t i = 0;
    while (i < left.size()) {
        const ssize_t n = writev(fd, left.data() + i, int(left.size() - i));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        size_t done = size_t(n);
        while (i < left.size() && done >= left[i].iov_len)
            done -= left[i++].iov_len;
        if (i < left.size()) {
            left[i].iov_base = static_cast<char*>(left[i].iov_base) + done;
            left[i].iov_len -= done;
        }
    }
    return true;
}

void sendFrame(jobwire::Frame kind, const void* payload, size_t length) {
    uint8_t header[jobwire::kHeaderSize];
    jobwire::putHeader(header, kind, uint32_t(length));
    const iovec parts[2] = {{header, sizeof header}, {const_cast<void*>(payload), length}};
    if (!writeAll(jobwire::kReportFd, parts, length ? 2 : 1))
        _exit(kParentGone);
}

class PipeRun : public JobRun {
  public:
    void text(const char* utf8) override {
        sendFrame(jobwire::TextFrame, utf8, strnlen(utf8, jobwire::kMaxTextFrame));
    }
    void host(jobwire::HostMessage message, const jobwire::DeviceStoppedArgs& args = {}) override {
        const std::vector<uint8_t> payload = jobwire::encodeHostMessage(message, args);
        sendFrame(jobwire::HostFrame, payload.data(), payload.size());
    }
    void data(const uint8_t* bytes, size_t length) override {
        if (length)
            sendFrame(jobwire::DataFrame, bytes, length);
    }
    // A stop request, or the parent gone (end of stdin), ends the job.
    bool stopRequested() override {
        if (stopped_)
            return true;
        pollfd p = {jobwire::kJobFd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)))
            stopped_ = true;
        return stopped_;
    }

  private:
    bool stopped_ = false;
};

// A sector-aligned buffer for uncached reads.
class AlignedBuffer {
  public:
    explicit AlignedBuffer(size_t size)
        : bytes_(static_cast<uint8_t*>(platform::allocAligned(size))) {}
    ~AlignedBuffer() { platform::freeAligned(bytes_); }
    uint8_t* bytes() const { return bytes_; }

  private:
    uint8_t* bytes_;
};

// Reads the cartridge from address 0 until the engine is loaded (or the
// buffer is full, or the device stops delivering), for the script's first
// read to begin with.
void readAhead(JobRun* run, uint8_t* buffer, const std::atomic<bool>& engineLoaded) {
    uint32_t length = 0;
    DeviceLink& link = *run->link;
    while (!engineLoaded.load() && length < kReadAheadMax &&
           length < uint32_t(run->bytesExpected)) {
        const int32_t got = link.hooks.busRead(link, length, buffer + length, kReadAheadPiece);
        length += got > 0 ? uint32_t(got) : 0;
        if (got != int32_t(kReadAheadPiece))
            break;
    }
    run->readAhead = buffer;
    run->readAheadLength = length;
}

// Waits for the job. False at the end of stdin (the runner was started ahead
// of a job that never came) or for anything that is not one job.
bool receiveJob(jobwire::Job* job) {
    uint8_t header[jobwire::kHeaderSize];
    if (!platform::readFully(jobwire::kJobFd, header, sizeof header) ||
        jobwire::headerKind(header) != jobwire::JobFrame ||
        jobwire::headerLength(header) > jobwire::kMaxJobFrame)
        return false;
    std::vector<uint8_t> payload(jobwire::headerLength(header));
    return platform::readFully(jobwire::kJobFd, payload.data(), payload.size()) &&
           jobwire::decodeJob(payload.data(), payload.size(), job);
}

// Address space in use, from /proc/self/statm (async-signal-safe calls only).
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
// Tell the parent that it was memory (the failed allocation leaves ENOMEM
// behind, or the address space is at its bound), then die of the signal so
// the parent sees how we ended.
extern "C" void onFatalSignal(int signal) {
    const int error = errno;
    if (g_memoryLimit && (error == ENOMEM || addressSpaceInUse() >= g_memoryLimit / 10 * 9)) {
        uint8_t header[jobwire::kHeaderSize];
        jobwire::putHeader(header, jobwire::NoMemoryFrame, 0);
        const ssize_t ignored = write(jobwire::kReportFd, header, sizeof header);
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
    // AddressSanitizer reserves terabytes of address space for its shadow
    // (and its allocator has failures of its own): under it the parent's
    // watch of our resident memory is the bound, and the one judge of it.
    (void)limit;
#else
    g_memoryLimit = limit;
    if (limit) {
        const rlimit rl = {rlim_t(limit), rlim_t(limit)};
        setrlimit(RLIMIT_AS, &rl);
    }
#endif
}

} // namespace

int main() {
    // Die with the program that started us, and never of a closed pipe.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGPIPE, SIG_IGN);
    if (fcntl(jobwire::kReportFd, F_GETFD) < 0) {
        fprintf(stderr, "roduvo-job-runner: started by the Roduvo programs only\n");
        return kBrokenJob;
    }

    // The script engine takes a while to load: it does so on a thread of its
    // own while the job arrives, the dumper is found and, for a ROM, the
    // cartridge's first bytes are read.
    SquirrelApi engine = {};
    std::string engineProblem;
    std::atomic<bool> engineLoaded{false};
    bool engineOk = false;
    std::thread loader([&] {
        engineOk = loadSquirrelApi(&engine, &engineProblem);
        engineLoaded = true;
    });
    struct JoinLoader {
        std::thread& t;
        ~JoinLoader() {
            if (t.joinable())
                t.join();
        }
    } joinLoader{loader};

    // Jobs come one after another (a backup reads the ROM, then the save,
    // in one session with the dumper) until stdin ends.
    jobwire::Job job;
    if (!receiveJob(&job))
        return kBrokenJob;
    installCrashHandlers();
    boundMemory(job.memoryLimit);
    if (!job.driveFolders.empty())
        platform::setDriveFolders(job.driveFolders);
    // The one session with the dumper: found and initialised once, whatever
    // the number of jobs. A script reads the cartridge in pieces, one read
    // of DUMP.ROM each: the file stays open between them.
    DeviceLink link;
    link.keepDumpRomOpen = true;
    bool found = false;
    bool initialised = job.deviceInitialised;
    AlignedBuffer ahead(kReadAheadMax);
    do {
        PipeRun run;
        run.operation = job.operation;
        run.scriptPath = job.scriptPath;
        run.link = &link;
        run.bytesExpected = int32_t(job.operation == 0   ? job.romSize
                                    : job.operation == 2 ? job.saveSize
                                                         : 0);
        bool ok = false;
        bool ready = false;
        if (!found && !(found = findDevice(link, "c:"))) {
            run.host(jobwire::NoDevice);
        } else if (initialised) {
            installBusHooks(link);
            ready = true;
        } else if (initDevice(link) == 0) {
            run.host(jobwire::InitError);
        } else {
            initialised = ready = true;
        }
        if (ready) {
            if (job.operation == 0 && ahead.bytes())
                readAhead(&run, ahead.bytes(), engineLoaded);
            if (loader.joinable())
                loader.join();
            if (engineOk) {
                ok = run_mapper_script(&run, &engine);
            } else {
                run.failure = "can not load the Squirrel library: " + engineProblem;
                run.text(("Can not load the Squirrel library: " + engineProblem).c_str());
            }
        }
        std::vector<uint8_t> end{uint8_t(ok ? 1 : 0)};
        end.insert(end.end(), run.failure.begin(), run.failure.end());
        sendFrame(jobwire::EndFrame, end.data(),
                  std::min<size_t>(end.size(), jobwire::kMaxTextFrame));
        if (!ok)
            break;
    } while (receiveJob(&job));
    return 0;
}
