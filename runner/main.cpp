// roduvo-job-runner: runs one job's mapper script apart from the program
// that started it, for the desktop program and roduvo-cli.
//
// A mapper script is a program, and often one its user downloaded: it may
// loop for ever, recurse without end, crash the engine (as compiled
// bytecode, which the Squirrel loader accepts), or try to reach files,
// processes and the network. So it runs in two steps away from the program:
// this runner, which the program can stop, bound and outlive, and inside it
// the script process (script_process.h), confined by the kernel, which
// reaches the dumper only by asking the runner.
//
// The job arrives on stdin (runner/job_wire.h); we find the dumper, send it
// the init command and, for a ROM, read the cartridge ahead from address 0
// on a thread of our own: while the script process loads the engine and the
// script, and on while the script reads in order with no bus write. We
// serve the script's reads and writes, and report the bytes, the messages
// and the result as frames on fd 3. The image is kept and written by the program,
// never here.
//
// Not meant to be run by hand; the programs find it beside themselves or in
// ../libexec/roduvo/ (RODUVO_JOB_RUNNER names another one).
#include "device/bus.h"
#include "device/bus_port.h"
#include "platform/drive_root.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/sanitizers.h"
#include "runner/engine_wire.h"
#include "runner/job_wire.h"
#include "runner/read_ahead.h"
#include "runner/replay_log.h"
#include "runner/script_process.h"
#include "runner/trace_file.h"
#include "runner/write_policy.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A ROM job reads the cartridge ahead from address 0 on a thread of its
// own (read_ahead.h) from the moment the dumper is ready, while the script
// process loads the engine and the script, up to the image's size. Once
// the script asks for bytes, the dumper reads what it asks for, a piece
// at a time and sent on as each piece arrives, and no further: a bank
// switch then finds the dumper free, not busy with bytes of the old bank.
// A job whose size is the script's to say reads ahead this much.
constexpr uint32_t kReadAheadUnsized = ReadAhead::kPiece;

// What a job may print: beyond it the rest is dropped, with one line.
constexpr int kMaxOutputLines = 10000;
constexpr size_t kMaxOutputBytes = 1 << 20;

// How often the script process's memory is looked at.
constexpr int kTickMs = 50;

// Exit statuses the parent tells apart from a job's own failure.
constexpr int kBrokenJob = 3;  // no well-formed job arrived
constexpr int kParentGone = 4; // the report pipe is closed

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

// One frame to the parent, its payload in up to two pieces.
void sendFrame(jobwire::Frame kind, const void* payload, size_t length, const void* more = nullptr,
               size_t moreLength = 0) {
    uint8_t header[jobwire::kHeaderSize];
    jobwire::putHeader(header, kind, uint32_t(length + moreLength));
    const iovec parts[3] = {{header, sizeof header},
                            {const_cast<void*>(payload), length},
                            {const_cast<void*>(more), moreLength}};
    if (!writeAll(jobwire::kReportFd, parts, 3))
        _exit(kParentGone);
}

void sendHost(jobwire::HostMessage message, const jobwire::DeviceStoppedArgs& args = {}) {
    const std::vector<uint8_t> payload = jobwire::encodeHostMessage(message, args);
    sendFrame(jobwire::HostFrame, payload.data(), payload.size());
}

void sendText(const std::string& text) {
    sendFrame(jobwire::TextFrame, text.data(),
              std::min<size_t>(text.size(), jobwire::kMaxTextFrame));
}

void sendEnd(bool ok, const std::string& failure) {
    std::vector<uint8_t> end{uint8_t(ok ? 1 : 0)};
    end.insert(end.end(), failure.begin(), failure.end());
    sendFrame(jobwire::EndFrame, end.data(), std::min<size_t>(end.size(), jobwire::kMaxTextFrame));
}

// A sector-aligned buffer for uncached reads; not cleared, since every byte
// of it that is used has been read into first.
class AlignedBuffer {
  public:
    ~AlignedBuffer() { platform::freeAligned(bytes_); }
    uint8_t* get(size_t length) {
        if (length > size_) {
            platform::freeAligned(bytes_);
            bytes_ = static_cast<uint8_t*>(platform::allocAligned(length, false));
            size_ = bytes_ ? length : 0;
        }
        return bytes_;
    }

  private:
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};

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

uint64_t residentBytes(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/statm", int(pid));
    FILE* f = fopen(path, "re");
    if (!f)
        return 0;
    unsigned long long size = 0, resident = 0;
    const int n = fscanf(f, "%llu %llu", &size, &resident);
    fclose(f);
    return n == 2 ? resident * uint64_t(sysconf(_SC_PAGESIZE)) : 0;
}

// The script's folder and its name in it: the script process works in the
// folder and may read only beneath it.
void splitScriptPath(const std::string& path, std::string* folder, std::string* name) {
    char resolved[4096];
    const std::string full = realpath(path.c_str(), resolved) ? resolved : path;
    const size_t slash = full.rfind('/');
    *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : full.substr(0, slash);
    *name = slash == std::string::npos ? full : full.substr(slash + 1);
}

// A drive lies within folder: a script confined to read that folder could
// read the drive's files too, this job's dumper or any other. *which names
// it: the job's own dumper first, then any dumper or removable medium the
// mount table shows, then the drives the job names for the search. Only
// paths are compared, never a file of the drive touched.
bool driveWithin(const DeviceLink& link, const platform::DriveList& named,
                 const std::string& folder, std::string* which) {
    const std::string prefix = folder == "/" ? folder : folder + "/";
    const auto within = [&](const std::string& drive) {
        char resolved[4096];
        const std::string root = realpath(drive.c_str(), resolved) ? resolved : drive;
        return (root + "/").compare(0, prefix.size(), prefix) == 0;
    };
    std::vector<std::string> drives = {link.root};
    for (const std::vector<std::string>& more : {platform::mountedDriveFolders(), named.folders})
        drives.insert(drives.end(), more.begin(), more.end());
    for (const std::string& drive : drives)
        if (!drive.empty() && within(drive)) {
            *which = drive;
            return true;
        }
    return false;
}

// Opens the job's trace: not on the dumper's drive (its command file must
// take nothing but commands).
bool openTrace(const std::string& path, bool fresh, const DeviceLink& link, TraceFile* trace,
               std::string* problem) {
    const size_t slash = path.rfind('/');
    const std::string given = slash == std::string::npos ? "."
                              : slash == 0               ? "/"
                                                         : path.substr(0, slash);
    char resolved[4096];
    const std::string folder = realpath(given.c_str(), resolved) ? resolved : given;
    const std::string root = realpath(link.root.c_str(), resolved) ? resolved : link.root;
    if ((folder + "/").compare(0, root.size() + 1, root + "/") == 0) {
        *problem =
            "the trace file " + path + " is on the dumper's drive: trace to a file elsewhere";
        return false;
    }
    return trace->open(path, fresh, problem);
}

// One job, served: the device side of the script's natives, the read-ahead,
// the output bound, Cancel, and the end of the script process.
class JobServer {
  public:
    JobServer(const jobwire::Job& job, DeviceLink* link, ScriptProcess* script,
              AlignedBuffer* ahead, AlignedBuffer* reads)
        : job_(job), policy_(WritePolicy::forJob(job)), link_(link), script_(script), ahead_(ahead),
          reads_(reads) {}

    // Runs the job to its end and reports it. True when it succeeded: the
    // runner then waits for the next job; after a failure it ends.
    bool serve();

    int32_t bytesExpected = 0;
    bool readAhead = false;     // a ROM job reads ahead from address 0
    TraceFile* trace = nullptr; // where the script's bus accesses go, or none

    // Starts reading the cartridge ahead (a ROM job, on a dumper that is
    // ready): the read never waits for the engine.
    void startReadAhead();
    // Ends the reading ahead: before a bus write, and at the end of the job.
    void stopReadAhead();

  private:
    bool takeMessage(const std::vector<uint8_t>& message);
    void sayDeviceFailed(jobwire::HostMessage message, const jobwire::DeviceStoppedArgs& args = {});
    void handleRead(wire::Reader& in);
    void handlePeek(wire::Reader& in);
    void handleParts(const uint8_t* payload, size_t length);
    void handleWrite(wire::Reader& in);
    void handlePrint(const std::string& text);
    // The bytes [address, end) of the bus as the board shows them now, from
    // the run that reads them (started or continued here), sent on as they
    // arrive. How many were sent; *canceled when Cancel came between two
    // pieces.
    uint32_t streamFromRun(uint32_t address, uint32_t end, bool* canceled);
    // Whether the run holds, or is on its way to, the byte at address as
    // the bus shows it now, and has not handed it to the script yet: bytes
    // asked for again are read again, from the dumper (a script that reads
    // twice to compare must get what the cartridge gives the second time).
    bool runCovers(uint32_t address);
    bool stopArrived();
    void scriptProcessEnded();
    // After a script that succeeded, for a job with rereads: the ranges the
    // program asks for, read again, until it says it has all it needs; the
    // board put back as the script left it; the job's end. True when all
    // of it went well.
    bool serveRereads();
    // One range of the image read again, as one BlockFrame. False when the
    // dumper failed (said as such, *failure left empty), when a stop came
    // between two of its pieces (*canceled), or with *failure.
    bool readAgain(const jobwire::ImageRange& range, bool* canceled, std::string* failure);
    // The board's registers brought to state (a reset, then writes); false
    // when the dumper did not take a command (said as such), or with
    // *failure when the write policy refused one.
    bool setBoard(const BoardState& state, std::string* failure);

    const jobwire::Job& job_;
    const WritePolicy policy_;
    // The first write the policy refused: the job fails with it, whatever
    // the script does after the error.
    std::string refused_;
    DeviceLink* link_;
    ScriptProcess* script_;
    AlignedBuffer* ahead_;
    AlignedBuffer* reads_;

    int32_t bytesDone_ = 0;
    ReadAhead run_;
    bool runValid_ = false; // the run's bytes show the bus as it is: no bus write since it began
    uint32_t runHandedOut_ = 0; // the run's bytes below this went to the script
    bool firstRead_ = true;     // the script has not asked for bytes yet
    bool partsSent_ = false;
    bool wiringSent_ = false;
    bool stopped_ = false;
    bool explainedWrite_ = false;
    bool deviceStopped_ = false;
    int outputLines_ = 0;
    size_t outputBytes_ = 0;
    bool outputCut_ = false;
    uint32_t writeProgress_ = 0;
    // The script's reads and writes, for rereads; and the board's registers
    // as they are now, during them.
    ReplayLog replay_;
    BoardState board_;
    bool done_ = false;
    bool ok_ = false;
    std::string failure_;
    bool noMemory_ = false;
};

bool JobServer::stopArrived() {
    if (stopped_)
        return true;
    pollfd p = {jobwire::kJobFd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)))
        stopped_ = true; // a stop frame, or the parent gone
    return stopped_;
}

void JobServer::startReadAhead() {
    uint8_t* bus = ahead_->get(kCartridgeBusSize);
    if (!readAhead || !bus || run_.running())
        return;
    // As far as the image goes, or a piece when the script is to say its
    // size.
    const uint32_t limit = bytesExpected > 0
                               ? std::min<uint32_t>(uint32_t(bytesExpected), kCartridgeBusSize)
                               : kReadAheadUnsized;
    run_.start(link_, bus, 0, limit);
    runValid_ = true;
    runHandedOut_ = 0;
}

void JobServer::stopReadAhead() {
    run_.stop();
}

bool JobServer::runCovers(uint32_t address) {
    return runValid_ && run_.running() && address >= std::max(run_.from(), runHandedOut_) &&
           address < run_.reach();
}

uint32_t JobServer::streamFromRun(uint32_t address, uint32_t end, bool* canceled) {
    uint8_t* bus = ahead_->get(kCartridgeBusSize);
    // Bytes the run has read or is reading are taken from it; anything else
    // is a run of its own from address, and so is a read past where the run
    // came back short (the dumper is asked again).
    const bool reusable = runValid_ && run_.running() &&
                          address >= std::max(run_.from(), runHandedOut_) &&
                          (run_.failed() ? address < run_.end() : address <= run_.reach());
    if (!reusable) {
        run_.start(link_, bus, address, end);
        runValid_ = true;
        runHandedOut_ = address;
    } else if (firstRead_ || end > run_.reach()) {
        // Until the script asks, the run reads ahead as far as the image
        // goes; from its first read on, as far as the script asks.
        run_.want(end);
    }
    firstRead_ = false;
    uint32_t at = address;
    while (at < end) {
        if (at > address && stopArrived()) {
            *canceled = true;
            break;
        }
        const uint32_t got = std::min(run_.waitFor(std::min(end, at + ReadAhead::kPiece)), end);
        if (got <= at)
            break; // the dumper stopped delivering
        sendFrame(jobwire::DataFrame, bus + at, got - at);
        at = got;
        runHandedOut_ = at;
    }
    return at - address;
}

// A read or write the dumper did not take: a dumper that went away is said
// as such, else what failed.
void JobServer::sayDeviceFailed(jobwire::HostMessage message,
                                const jobwire::DeviceStoppedArgs& args) {
    if (!link_->present())
        return sendHost(jobwire::DumperGone, {0, 0, 0, link_->folder()});
    sendHost(message, args);
}

void JobServer::handleRead(wire::Reader& in) {
    uint32_t address = 0, length = 0;
    std::string where;
    bool asked = false; // a well-formed request, traced with its outcome
    std::vector<uint8_t> reply{enginewire::ReadReply};
    const auto answer = [&](enginewire::Status status, uint32_t delivered,
                            const std::string& error = {}) {
        if (trace && asked)
            trace->read(where, address, length,
                        status == enginewire::Canceled && error.empty() ? "canceled" : error);
        reply.push_back(status);
        wire::putU32(&reply, delivered);
        reply.insert(reply.end(), error.begin(), error.end());
        if (!enginewire::send(script_->socket, reply))
            scriptProcessEnded();
    };
    if (!in.u32(&address) || !in.u32(&length) || !in.text(&where) || !in.done())
        return answer(enginewire::Refused, 0, "bad request");
    asked = true;
    if (stopArrived())
        return answer(enginewire::Canceled, 0);
    if (job_.operation == int32_t(jobwire::JobOperation::Inspect))
        return answer(enginewire::Refused, 0, "no dumper while the script is only looked at");
    // The image holds exactly bytesExpected bytes: the runner keeps to it
    // whatever the script process says.
    if (int64_t(length) > int64_t(bytesExpected) - bytesDone_)
        return answer(enginewire::Refused, 0, "read past end of buffer");
    // A read that starts on the bus and runs past its end is the script's
    // mistake, not the dumper's.
    if (address < kCartridgeBusSize && uint64_t(address) + length > kCartridgeBusSize) {
        char text[128];
        snprintf(text, sizeof text, "read crosses the end of the cartridge bus at 0x%X",
                 unsigned(kCartridgeBusSize));
        return answer(enginewire::Refused, 0, text);
    }
    // Reads on sectors stream from a run on the reading thread; anything
    // else (an odd piece, a read past the bus) is one read of its own, once
    // the run has let the dumper go.
    uint32_t delivered = 0;
    bool canceled = false;
    const uint32_t end = address + length;
    if (address < kCartridgeBusSize && address % kSectorSize == 0 && length % kSectorSize == 0 &&
        length > 0) {
        delivered = streamFromRun(address, end, &canceled);
    } else if (length > 0 && runCovers(address) && runCovers(end - 1) && run_.waitFor(end) >= end) {
        sendFrame(jobwire::DataFrame, ahead_->get(kCartridgeBusSize) + address, length);
        delivered = length;
        runHandedOut_ = end;
    } else {
        run_.pause();
        uint8_t* buffer = reads_->get(length);
        if (length && !buffer)
            return answer(enginewire::Refused, 0, "not enough memory for the read");
        const int32_t got = length ? link_->hooks.busRead(*link_, address, buffer, length) : 0;
        delivered = uint32_t(std::max(got, 0));
        if (delivered)
            sendFrame(jobwire::DataFrame, buffer, delivered);
    }
    bytesDone_ += int32_t(delivered);
    if (canceled)
        return answer(enginewire::Canceled, delivered);
    // A read the device did not answer in full (the drive went away, a read
    // past the end of the bus) must not pass for a good dump.
    if (delivered != length) {
        // A write that fails after this (a script putting its registers
        // back) is no news.
        explainedWrite_ = true;
        // Said once: a script that catches the error and reads on meets the
        // same dumper again.
        if (!deviceStopped_)
            sayDeviceFailed(
                jobwire::DeviceStopped,
                {address + delivered, uint32_t(bytesDone_), uint32_t(bytesExpected), {}});
        deviceStopped_ = true;
        char text[96];
        snprintf(text, sizeof text, "device read error at 0x%X: %u of %u bytes", unsigned(address),
                 unsigned(delivered), unsigned(length));
        return answer(enginewire::Failed, delivered, text);
    }
    if (job_.rereads)
        replay_.read(uint32_t(bytesDone_) - delivered, address, delivered);
    answer(enginewire::Ok, delivered);
}

// The bus through the link's installed operations (the tests put their own
// in), for the one short read of a peek.
class HookBusPort : public BusPort {
  public:
    explicit HookBusPort(DeviceLink& link) : link_(link) {}
    bool write(const BusWrite*, size_t) override { return false; }
    using BusPort::write;
    bool read(uint32_t address, uint8_t* destination, uint32_t length) override {
        return link_.hooks.busRead(link_, address, destination, length) == int32_t(length);
    }

  private:
    DeviceLink& link_;
};

void JobServer::handlePeek(wire::Reader& in) {
    uint32_t address = 0;
    std::string where;
    bool asked = false;
    const auto answer = [&](enginewire::Status status, uint16_t value,
                            const std::string& error = {}) {
        if (trace && asked)
            trace->peek(where, address, value,
                        status == enginewire::Canceled && error.empty() ? "canceled" : error);
        std::vector<uint8_t> reply{enginewire::PeekReply, status};
        wire::putU32(&reply, value);
        reply.insert(reply.end(), error.begin(), error.end());
        if (!enginewire::send(script_->socket, reply))
            scriptProcessEnded();
    };
    if (!in.u32(&address) || !in.text(&where) || !in.done())
        return answer(enginewire::Refused, 0, "bad request");
    asked = true;
    if (stopArrived())
        return answer(enginewire::Canceled, 0);
    if (job_.operation == int32_t(jobwire::JobOperation::Inspect))
        return answer(enginewire::Refused, 0, "no dumper while the script is only looked at");
    if (address >= kCartridgeBusSize) {
        char text[96];
        snprintf(text, sizeof text, "cpu_peek past the end of the cartridge bus at 0x%X",
                 unsigned(kCartridgeBusSize));
        return answer(enginewire::Refused, 0, text);
    }
    // What the run has read, or is on its way to, shows the bus as it is
    // (no bus write since); anything else costs the sector that holds it.
    const uint32_t word = address & ~1u;
    if (runCovers(word) && runCovers(word + 1) && run_.waitFor(word + 2) >= word + 2) {
        const uint8_t* bus = ahead_->get(kCartridgeBusSize);
        return answer(enginewire::Ok,
                      (address & 1) ? bus[address] : uint16_t(bus[word] << 8 | bus[word + 1]));
    }
    run_.pause();
    uint16_t value = 0;
    if (!HookBusPort(*link_).peek(address, &value)) {
        explainedWrite_ = true;
        if (!deviceStopped_)
            sayDeviceFailed(jobwire::DeviceStopped,
                            {address, uint32_t(bytesDone_), uint32_t(bytesExpected), {}});
        deviceStopped_ = true;
        char text[96];
        snprintf(text, sizeof text, "device read error at 0x%X: cpu_peek got no answer",
                 unsigned(address));
        return answer(enginewire::Failed, 0, text);
    }
    answer(enginewire::Ok, value);
}

void JobServer::handleParts(const uint8_t* payload, size_t length) {
    const auto answer = [&](enginewire::Status status, const std::string& error = {}) {
        std::vector<uint8_t> reply{enginewire::PartsReply, status};
        reply.insert(reply.end(), error.begin(), error.end());
        if (!enginewire::send(script_->socket, reply))
            scriptProcessEnded();
    };
    std::vector<ImagePart> parts;
    if (!jobwire::decodeParts(payload, length, &parts))
        return answer(enginewire::Refused, "image parts the runner does not take");
    const auto operation = jobwire::JobOperation(job_.operation);
    if (operation == jobwire::JobOperation::Inspect) {
        // What the script's top level declares, for the program to know.
        sendFrame(jobwire::PartsFrame, payload, length);
        return answer(enginewire::Ok);
    }
    if (operation != jobwire::JobOperation::DumpRom)
        return answer(enginewire::Refused, "image parts are for a ROM dump");
    if (partsSent_ || bytesDone_ > 0)
        return answer(enginewire::Refused, "the image's parts are said once, before its bytes");
    const uint32_t total = imagePartsSize(parts);
    if (bytesExpected == 0) {
        // The job left the size to the script.
        bytesExpected = int32_t(total);
        // Until the first read, the first part is read ahead when it is
        // where the reading ahead began.
        if (firstRead_ && runValid_ && run_.running() && run_.from() == parts[0].address)
            run_.want(std::min<uint32_t>(parts[0].address + parts[0].size, kCartridgeBusSize));
    } else if (total != uint32_t(bytesExpected)) {
        char text[160];
        snprintf(text, sizeof text,
                 "the image parts add up to %u bytes, but the job's image is %u bytes: dump "
                 "it with the size of its parts",
                 unsigned(total), unsigned(bytesExpected));
        return answer(enginewire::Refused, text);
    }
    partsSent_ = true;
    sendFrame(jobwire::PartsFrame, payload, length);
    answer(enginewire::Ok);
}

void JobServer::handleWrite(wire::Reader& in) {
    uint32_t count = 0;
    std::string where;
    bool asked = false;
    int32_t addresses[10] = {}, values[10] = {};
    const auto answer = [&](enginewire::Status status, const std::string& why = {}) {
        if (trace && asked)
            for (uint32_t i = 0; i < count; ++i)
                trace->write(where, uint32_t(addresses[i]), uint16_t(values[i]),
                             status == enginewire::Ok         ? ""
                             : !why.empty()                   ? why
                             : status == enginewire::Canceled ? "canceled"
                             : status == enginewire::Refused  ? "refused"
                                                              : "the dumper did not take it");
        if (!enginewire::send(script_->socket, {enginewire::WriteReply, status}))
            scriptProcessEnded();
    };
    if (!in.u32(&count) || count > 10)
        return answer(enginewire::Refused);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t a = 0, v = 0;
        if (!in.u32(&a) || !in.u32(&v))
            return answer(enginewire::Refused);
        addresses[i] = int32_t(a);
        values[i] = int32_t(v);
    }
    if (!in.text(&where) || !in.done())
        return answer(enginewire::Refused);
    asked = true;
    // The board may change: what was read ahead no longer shows it.
    stopReadAhead();
    runValid_ = false;
    // After Cancel the script may still switch the save RAM off (and
    // nothing else): a board left with it switched on is one a stray write
    // can reach.
    bool switchingOff = count > 0;
    for (uint32_t i = 0; i < count; ++i)
        switchingOff =
            switchingOff && uint32_t(addresses[i]) == kSaveRamSwitch && (values[i] & 1) == 0;
    if (stopArrived() && !switchingOff)
        return answer(enginewire::Canceled);
    if (job_.operation == int32_t(jobwire::JobOperation::Inspect))
        return answer(enginewire::Refused);
    // Nothing of a command with one write the job may not make is sent.
    for (uint32_t i = 0; i < count; ++i)
        if (!policy_.allows(uint32_t(addresses[i]))) {
            const std::string why = policy_.refusal(uint32_t(addresses[i]), uint32_t(values[i]));
            if (refused_.empty())
                refused_ = why;
            return answer(enginewire::Refused, why);
        }
    if (link_->hooks.busWrite(*link_, addresses, values, int32_t(count)) == 0) {
        // After the dumper stopped answering, a write that fails (a script
        // putting its registers back) is no news.
        if (!explainedWrite_)
            sayDeviceFailed(jobwire::BusWriteFailed);
        explainedWrite_ = true;
        return answer(enginewire::Failed);
    }
    if (job_.rereads)
        replay_.wrote(addresses, values, count);
    // A save write's progress: how far into the save RAM it has written.
    if (job_.operation == int32_t(jobwire::JobOperation::WriteSave)) {
        const uint32_t size = uint32_t(job_.writeImage.size());
        uint32_t reached = writeProgress_;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t a = uint32_t(addresses[i]);
            if (a >= kSaveRamWindow && a - kSaveRamWindow < size)
                reached = std::max(reached, a - kSaveRamWindow + 1);
        }
        if (reached != writeProgress_) {
            writeProgress_ = reached;
            uint8_t progress[8];
            putLe32(progress, reached);
            putLe32(progress + 4, size);
            sendFrame(jobwire::ProgressFrame, progress, sizeof progress);
        }
    }
    answer(enginewire::Ok);
}

void JobServer::handlePrint(const std::string& text) {
    if (outputCut_)
        return;
    outputLines_ += 1 + int(std::count(text.begin(), text.end(), '\n'));
    outputBytes_ += text.size();
    if (outputLines_ > kMaxOutputLines || outputBytes_ > kMaxOutputBytes) {
        // The program's memory, and the user's patience, stay bounded
        // whatever the script prints.
        outputCut_ = true;
        sendHost(jobwire::OutputCut);
        return;
    }
    sendText(text);
}

// One message of the script process. False when it sent something it must
// not: the job ends, and the runner with it.
bool JobServer::takeMessage(const std::vector<uint8_t>& message) {
    if (message.empty())
        return false;
    wire::Reader in(message.data() + 1, message.size() - 1);
    switch (message[0]) {
    case enginewire::Read:
        handleRead(in);
        return true;
    case enginewire::Write:
        handleWrite(in);
        return true;
    case enginewire::Peek:
        handlePeek(in);
        return true;
    case enginewire::Parts:
        handleParts(message.data() + 1, message.size() - 1);
        return true;
    case enginewire::Wiring: {
        // Said once a job, and only as one of the three wirings.
        uint8_t wiring = 0;
        if (!in.u8(&wiring) || !in.done() || wiring == uint8_t(SaveWiring::Unknown) ||
            wiring > uint8_t(SaveWiring::Word) || wiringSent_)
            return false;
        wiringSent_ = true;
        sendFrame(jobwire::WiringFrame, &wiring, 1);
        return true;
    }
    case enginewire::Print:
        handlePrint(in.rest());
        return true;
    case enginewire::Host: {
        uint8_t m = 0;
        if (!in.u8(&m) || !in.done())
            return false;
        // Only the script host's own messages: the others are the runner's.
        switch (jobwire::HostMessage(m)) {
        case jobwire::UnknownOperation:
        case jobwire::ScriptError:
        case jobwire::StartRom:
        case jobwire::FinishRom:
        case jobwire::StartSave:
        case jobwire::FinishSave:
        case jobwire::StartWrite:
        case jobwire::FinishWrite:
            break;
        default:
            return false;
        }
        sendHost(jobwire::HostMessage(m));
        return true;
    }
    case enginewire::Functions: {
        uint8_t functions = 0;
        if (!in.u8(&functions) || !in.done() ||
            job_.operation != int32_t(jobwire::JobOperation::Inspect))
            return false;
        sendFrame(jobwire::FunctionsFrame, &functions, 1);
        return true;
    }
    case enginewire::Done: {
        uint8_t ok = 0;
        if (!in.u8(&ok))
            return false;
        done_ = true;
        ok_ = ok == 1;
        failure_ = in.rest();
        return true;
    }
    case enginewire::NoMemory:
        noMemory_ = true;
        return true;
    default:
        return false;
    }
}

// The script process ended in the middle of a job: a crash (the job ends
// with its signal), or the memory bound. The runner ends too: a new job
// gets a new runner.
void JobServer::scriptProcessEnded() {
    int status = 0;
    if (script_->pid > 0)
        waitpid(script_->pid, &status, 0);
    script_->pid = -1;
    if (noMemory_) {
        sendFrame(jobwire::NoMemoryFrame, nullptr, 0);
    } else {
        const uint8_t signal = WIFSIGNALED(status) ? uint8_t(WTERMSIG(status)) : 0;
        sendFrame(jobwire::CrashFrame, &signal, 1);
    }
    _exit(0);
}

bool JobServer::serve() {
    std::vector<uint8_t> message;
    int sinceLook = 0;
    while (!done_) {
        pollfd fds[2] = {{script_->socket, POLLIN, 0}, {jobwire::kJobFd, POLLIN, 0}};
        const int ready = poll(fds, stopped_ ? 1 : 2, kTickMs);
        if (ready < 0 && errno != EINTR) {
            stopReadAhead();
            return false;
        }
        if (ready <= 0) {
            sinceLook += kTickMs;
            if (sinceLook >= kTickMs) {
                sinceLook = 0;
                // The bound on the script's memory, where no system bound
                // holds it (under the sanitizers).
                if (job_.memoryLimit && script_->pid > 0 &&
                    residentBytes(script_->pid) > job_.memoryLimit) {
                    noMemory_ = true;
                    kill(script_->pid, SIGKILL);
                }
            }
            continue;
        }
        if (!stopped_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            stopped_ = true; // a stop frame, or the parent gone
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!enginewire::receive(script_->socket, &message))
                scriptProcessEnded();
            if (!takeMessage(message)) {
                // Not the script process we started: it is ended, and the
                // job fails as a crash of the engine.
                kill(script_->pid, SIGKILL);
                scriptProcessEnded();
            }
        }
    }
    stopReadAhead();
    // A script that catches "canceled" still ends a cancelled job, and one
    // that catches a refused write still fails with it.
    const bool ok = ok_ && !stopArrived() && refused_.empty();
    const auto operation = jobwire::JobOperation(job_.operation);
    // A script that caught a device error is not read again: its job fails.
    if (ok && job_.rereads && !deviceStopped_ &&
        (operation == jobwire::JobOperation::DumpRom ||
         operation == jobwire::JobOperation::DumpSave))
        return serveRereads();
    sendEnd(ok, ok ? std::string() : refused_.empty() ? failure_ : refused_);
    return ok;
}

bool JobServer::serveRereads() {
    const uint8_t replayable = replay_.replayable() ? 1 : 0;
    sendFrame(jobwire::ReplayFrame, &replayable, 1);
    board_ = replay_.last();
    bool ok = true, canceled = false;
    std::string failure;
    for (;;) {
        uint8_t header[jobwire::kHeaderSize];
        if (!platform::readFully(jobwire::kJobFd, header, sizeof header)) {
            ok = false; // the program went away
            break;
        }
        const jobwire::Frame kind = jobwire::headerKind(header);
        const uint32_t length = jobwire::headerLength(header);
        if (kind == jobwire::FinishFrame && length == 0)
            break;
        if (kind == jobwire::StopFrame) {
            stopped_ = canceled = true;
            break;
        }
        std::vector<uint8_t> payload(std::min(length, jobwire::kMaxJobFrame));
        std::vector<jobwire::ImageRange> ranges;
        if (kind != jobwire::RereadFrame || length > jobwire::kMaxJobFrame || !replayable ||
            !platform::readFully(jobwire::kJobFd, payload.data(), payload.size()) ||
            !jobwire::decodeRanges(payload.data(), payload.size(), uint32_t(bytesDone_), &ranges)) {
            ok = false;
            failure = "the program asked for a reread the runner does not take";
            break;
        }
        for (size_t i = 0; ok && i < ranges.size(); ++i) {
            // Between two blocks: the program waits for all of them, so
            // anything it sends meanwhile is a stop.
            if (i > 0 && stopArrived())
                canceled = true;
            else if (!readAgain(ranges[i], &canceled, &failure))
                ok = false;
            ok = ok && !canceled;
        }
        if (!ok)
            break;
    }
    // The board as the script left it, after a stop too; not through a
    // dumper that stopped answering.
    std::string putBack;
    const bool boardBack = !deviceStopped_ && setBoard(replay_.last(), &putBack);
    if (!boardBack && failure.empty())
        failure = putBack;
    ok = ok && !canceled && boardBack;
    sendEnd(ok, ok ? std::string() : canceled ? "canceled" : failure);
    return ok;
}

bool JobServer::setBoard(const BoardState& state, std::string* failure) {
    const BoardTransition t = boardTransition(board_, state);
    if (t.reset) {
        CommandBlock init(CMD_DEVICE_INIT);
        if (sendCommand(*link_, init.bytes, kBlockSize) == 0) {
            // Said as the dumper's failure: the job's reason.
            sayDeviceFailed(jobwire::BusWriteFailed);
            deviceStopped_ = true;
            return false;
        }
        board_.clear();
    }
    // As the script's writes went: through the write policy, ten a command.
    constexpr size_t kPerCommand = 10;
    for (size_t from = 0; from < t.writes.size(); from += kPerCommand) {
        int32_t addresses[kPerCommand], values[kPerCommand];
        const size_t count = std::min(kPerCommand, t.writes.size() - from);
        for (size_t i = 0; i < count; ++i) {
            const BoardWrite& w = t.writes[from + i];
            if (!policy_.allows(w.address)) {
                *failure = policy_.refusal(w.address, w.value);
                return false;
            }
            addresses[i] = int32_t(w.address);
            values[i] = int32_t(w.value);
        }
        if (link_->hooks.busWrite(*link_, addresses, values, int32_t(count)) == 0) {
            sayDeviceFailed(jobwire::BusWriteFailed);
            deviceStopped_ = true;
            return false;
        }
        // What the board holds now: what it held, with these written.
        for (size_t i = 0; i < count; ++i) {
            const BoardWrite& w = t.writes[from + i];
            board_.erase(
                std::remove_if(board_.begin(), board_.end(),
                               [&](const BoardWrite& b) { return b.address == w.address; }),
                board_.end());
            board_.push_back(w);
        }
    }
    return true;
}

bool JobServer::readAgain(const jobwire::ImageRange& range, bool* canceled, std::string* failure) {
    std::vector<ReplayLog::Piece> pieces;
    if (!replay_.pieces(range.offset, range.length, &pieces)) {
        *failure = "the runner has no read of the image at that offset";
        return false;
    }
    std::vector<uint8_t> block(4 + range.length);
    putLe32(block.data(), range.offset);
    for (size_t i = 0; i < pieces.size(); ++i) {
        const ReplayLog::Piece& piece = pieces[i];
        if (i > 0 && stopArrived()) {
            *canceled = true;
            return false;
        }
        if (!setBoard(replay_.state(piece.state), failure))
            return false;
        // Uncached reads land in a sector-aligned buffer.
        uint8_t* buffer = reads_->get(piece.length);
        const int32_t got =
            buffer ? link_->hooks.busRead(*link_, piece.busAddress, buffer, piece.length) : 0;
        if (got != int32_t(piece.length)) {
            if (!deviceStopped_)
                sayDeviceFailed(jobwire::DeviceStopped,
                                {piece.busAddress + uint32_t(std::max(got, 0)),
                                 uint32_t(bytesDone_),
                                 uint32_t(bytesExpected),
                                 {}});
            deviceStopped_ = true;
            return false;
        }
        memcpy(block.data() + 4 + (piece.imageOffset - range.offset), buffer, piece.length);
    }
    sendFrame(jobwire::BlockFrame, block.data(), block.size());
    return true;
}

// Waits for the script process to say the engine is loaded. False with
// *problem set when it could not load it.
bool engineLoaded(ScriptProcess* script, std::string* problem) {
    std::vector<uint8_t> message;
    if (!enginewire::receive(script->socket, &message) || message.size() < 2 ||
        message[0] != enginewire::Loaded) {
        *problem = "the script process did not start";
        return false;
    }
    if (message[1] == 1)
        return true;
    *problem = std::string(message.begin() + 2, message.end());
    return false;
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

    // The script process loads the engine, which takes a while, while the
    // job arrives, the dumper is found and the cartridge's first bytes are
    // read. It is made first, while this process is one thread.
    ScriptProcess script;
    std::string problem;
    bool forked = startScriptProcess(&script, &problem);
    bool loadChecked = false, loaded = false;
    bool confinementTold = false;

    // Jobs come one after another (a backup reads the ROM, then the save, in
    // one session with the dumper) until stdin ends.
    jobwire::Job job;
    if (!receiveJob(&job))
        return kBrokenJob;
    // The program's drives travel with the job: the session's dumper.
    const platform::DriveList drives = job.driveFolders.empty()
                                           ? platform::DriveList::fromEnvironment()
                                           : platform::DriveList{job.driveFolders};
    // The one session with the dumper: found and initialised once, whatever
    // the number of jobs. A script reads the cartridge in pieces, one read
    // of DUMP.ROM each: the file stays open between them.
    DeviceLink link;
    link.keepDumpRomOpen = true;
    bool found = false;
    bool initialised = job.deviceInitialised;
    AlignedBuffer ahead, reads;
    TraceFile trace;
    do {
        const auto operation = jobwire::JobOperation(job.operation);
        const bool inspect = operation == jobwire::JobOperation::Inspect;
        JobServer server(job, &link, &script, &ahead, &reads);
        server.bytesExpected = int32_t(operation == jobwire::JobOperation::DumpRom    ? job.romSize
                                       : operation == jobwire::JobOperation::DumpSave ? job.saveSize
                                       : operation == jobwire::JobOperation::WriteSave
                                           ? uint32_t(job.writeImage.size())
                                           : 0);
        server.readAhead = operation == jobwire::JobOperation::DumpRom;
        bool ready = inspect;
        // The trace is opened once the dumper is found (a trace on its drive
        // is refused) and before anything is sent to it.
        std::string traceProblem;
        if (!inspect) {
            if (!found && !(found = findDevice(link, "c:", drives))) {
                sendHost(jobwire::NoDevice);
            } else if (!link.present()) {
                // Every job looks first: the drive of the last one may have
                // gone since.
                sendHost(jobwire::DumperGone, {0, 0, 0, link.folder()});
            } else if (!job.tracePath.empty() &&
                       !openTrace(job.tracePath, job.traceFresh, link, &trace, &traceProblem)) {
                // Said as the job's reason, below.
            } else if (initialised) {
                installBusHooks(link);
                ready = true;
            } else if (initDevice(link) == 0) {
                sendHost(link.present() ? jobwire::InitError : jobwire::DumperGone,
                         {0, 0, 0, link.folder()});
            } else {
                initialised = ready = true;
            }
        }
        if (!ready) {
            sendEnd(false, traceProblem);
            break;
        }
        server.trace = !inspect && !job.tracePath.empty() ? &trace : nullptr;
        std::string folder, name;
        splitScriptPath(job.scriptPath, &folder, &name);
        // Also for a look at the script: its process may read the folder.
        std::string drive;
        if (driveWithin(link, drives, folder, &drive)) {
            const std::string why = "the board script's folder " + folder +
                                    (drive == link.root ? std::string(" holds the dumper's drive")
                                                        : " holds a drive mounted at " + drive) +
                                    ": keep the script in a folder of its own";
            sendEnd(false, why);
            break;
        }
        // The library is read too: one that holds the drive is left out.
        std::string libraryFolder = job.libraryFolder;
        if (!libraryFolder.empty()) {
            char resolved[4096];
            libraryFolder = realpath(libraryFolder.c_str(), resolved) ? resolved : "";
        }
        std::string libraryDrive;
        if (!libraryFolder.empty() &&
            (libraryFolder == "/" || driveWithin(link, drives, libraryFolder, &libraryDrive)))
            libraryFolder.clear();
        // A script of another folder gets a process confined to that one.
        if (forked && !script.folder.empty() && script.folder != folder) {
            endScriptProcess(&script);
            loadChecked = false;
            forked = startScriptProcess(&script, &problem);
        }
        // The cartridge is read while the engine loads and the script starts.
        server.startReadAhead();
        if (forked && !loadChecked) {
            loadChecked = true;
            loaded = engineLoaded(&script, &problem);
        }
        if (!forked || !loaded) {
            sendText("Can not load the Squirrel library: " + problem);
            sendEnd(false, "can not load the Squirrel library: " + problem);
            break;
        }
        enginewire::StartMessage start;
        start.operation = job.operation;
        start.bytesExpected = uint32_t(server.bytesExpected);
        start.memoryLimit = job.memoryLimit;
        start.folder = folder;
        start.scriptName = name;
        start.writeImage = job.writeImage;
        start.libraryFolder = libraryFolder;
        start.trace = server.trace != nullptr;
        if (!enginewire::send(script.socket, enginewire::encodeStart(start)))
            break;
        if (script.folder.empty()) {
            // The first job confines the process: it says what it could not
            // put in place, once.
            std::vector<uint8_t> message;
            if (!enginewire::receive(script.socket, &message) || message.empty())
                break;
            if (message[0] == enginewire::Confined) {
                script.folder = folder;
                const std::string missing(message.begin() + 1, message.end());
                if (!missing.empty() && !confinementTold) {
                    confinementTold = true;
                    sendHost(jobwire::NotConfined, {0, 0, 0, missing});
                }
            } else if (message[0] == enginewire::Done) {
                sendEnd(false, std::string(message.begin() + 2, message.end()));
                break;
            }
        }
        if (!server.serve())
            break;
    } while (receiveJob(&job));
    endScriptProcess(&script);
    return 0;
}
