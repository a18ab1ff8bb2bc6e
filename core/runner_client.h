// The job runner (runner/) as a job's steps use it. A board script runs in
// that child process; the client starts it (or takes the one kept from the
// step before, or started early), sends one step's job, takes in its frames
// and checks them against the protocol of runner/job_wire.h, asks it to
// stop when the step says so (and ends it when it has not stopped within a
// second), watches its memory, and says how the step ended. What the frames
// carry goes to the step, through a RunnerListener.
//
// The steps never see a process: tests run them against a fake client
// (tests/core/test_job_steps.cpp).
#pragma once

#include "runner/job_wire.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class ChildProcess;
}

// What a runner sent that it must not: the step fails, the runner is ended.
enum class RunnerFault : uint8_t {
    None,
    FrameAfterResult,
    BytesOutsideScript, // image bytes before the script started or after it finished
    BytesPastImage,     // detail: the frame's length
    OversizedMessage,   // detail: the message's length
    UnknownMessage,
    MalformedResult,
    MalformedCrash,
    MalformedProgress,
    MalformedInspection,
    MalformedParts,  // image parts out of place, or that the image cannot take
    MalformedWiring, // a save RAM wiring that is none, or said twice
    MalformedReplay, // a word on rereads the job did not ask for, or said twice
    MalformedBlock,  // bytes read again that were not asked for; detail: the frame's length
    UnknownFrame,    // detail: the frame's kind
};

// How the job says it: "a frame after the job's result", "65536 bytes past
// the end of the image" ...
QString runnerFaultText(RunnerFault fault, uint32_t detail);

// One step's job for the runner.
struct RunnerRequest {
    jobwire::JobOperation operation = jobwire::DumpRom;
    uint32_t romSize = 0;
    uint32_t saveSize = 0;
    QString scriptPath;
    uint64_t memoryLimit = 0;
    // The dumper the job's session holds (its folder), and whether it is
    // initialised already; an empty folder lets the runner search.
    std::string driveFolder;
    bool deviceInitialised = false;
    std::vector<uint8_t> writeImage; // WriteSave: the bus image of the save
    // A file for a line a bus access of the script (jobwire::Job::tracePath);
    // empty: none. Fresh for the first traced step of a job, which replaces
    // what the file holds; the later steps add to it.
    QString tracePath;
    bool traceFresh = true;
    // Keep the runner for the job's next step when this one succeeds.
    bool keep = false;
    // DumpRom, DumpSave: once the script has succeeded, the step may read
    // ranges of the image again (RunnerListener::scriptSucceeded).
    bool rereads = false;
};

// Ranges of the image read again by the runner, which holds the board as
// the script left it and sets it as the script had it for each read.
class RunnerRereads {
  public:
    virtual ~RunnerRereads() = default;
    // What each range read again holds: its offset in the image, its bytes.
    using Got = std::function<void(uint32_t offset, const uint8_t* bytes, uint32_t length)>;
    // Reads the ranges (jobwire::decodeRanges says which it takes), one
    // after the other, and hands each to got as it comes. False when the
    // runner did not give all of them: it failed (the step says why), was
    // stopped or was ended; nothing more can be read then.
    virtual bool read(const std::vector<jobwire::ImageRange>& ranges, const Got& got) = 0;
};

// What the runner sends while a step runs. Called on the job's thread.
class RunnerListener {
  public:
    virtual ~RunnerListener() = default;
    // Where the next length bytes of the image go; nullptr when the image
    // has no room for them (the runner is then broken).
    virtual uint8_t* imageSpace(uint32_t length) = 0;
    // They are in.
    virtual void imageBytes(uint32_t length) = 0;
    // A message of the script (or of Squirrel's reports), as it came.
    virtual void scriptText(const QString& text) = 0;
    // One of the runner's own messages.
    virtual void hostMessage(jobwire::HostMessage message,
                             const jobwire::DeviceStoppedArgs& args) = 0;
    // A save write's progress (only during WriteSave).
    virtual void writeProgress(uint32_t done, uint32_t total) = 0;
    // What an inspected script defines (ScriptFunction bits; only during Inspect).
    virtual void scriptFunctions(uint8_t functions) = 0;
    // The parts of the ROM image the script declared (image_part), before
    // its first bytes (a ROM dump) or as its top level declared them (an
    // Inspect). False when the image cannot take them (the runner is then
    // broken).
    virtual bool imageParts(const std::vector<ImagePart>& parts) {
        (void)parts;
        return true;
    }
    // The lanes the script states its board's save RAM is wired to.
    virtual void saveWiring(SaveWiring wiring) { (void)wiring; }
    // A step with rereads: the script succeeded and every byte of its image
    // is in. rereads reads ranges of it again, until this returns; null when
    // the runner cannot read them without the script (its writes were not
    // all to registers whose last value counts): the job runs the script
    // again then. Not called when the script failed.
    virtual void scriptSucceeded(RunnerRereads* rereads) { (void)rereads; }
    // The step is to stop (Cancel, or a reason of its own): the runner is
    // asked to, and ended a second later.
    virtual bool stopAsked() const = 0;
    // The runner is to be ended now (a window that closes).
    virtual bool killAsked() const = 0;
};

// How the runner's part of a step ended.
struct RunnerEnd {
    enum class How {
        Result,     // it sent its result: result, scriptFailure
        Stopped,    // it was asked to stop (or to end), and ended or was ended
        NoMemory,   // it ran out of memory (its own word, or the client's watch)
        Crashed,    // the script crashed: signal (-1: a crash that named none)
        Broken,     // it sent something it must not: fault, faultDetail
        NoResult,   // it ended without a result: exitStatus
        NotStarted, // it could not be started: problem
    } how = How::NotStarted;
    bool result = false;
    QString scriptFailure; // why the script failed, as the runner said
    int signal = 0;
    int exitStatus = 0;
    RunnerFault fault = RunnerFault::None;
    uint32_t faultDetail = 0;
    QString problem;

    bool succeeded() const { return how == How::Result && result; }
};

class RunnerClient {
  public:
    virtual ~RunnerClient() = default;
    // Runs one step's job to its end.
    virtual RunnerEnd run(const RunnerRequest& request, RunnerListener& listener) = 0;
    // Starts a runner now, so that it has loaded the script engine by the
    // time the first step needs it. Optional.
    virtual void startEarly() {}
    // The job is over: a runner kept for a next step that did not come ends
    // (and is not waited for).
    virtual void jobEnded() {}
    // The process of the running step, or -1: for a signal handler that must
    // end it. Safe to read there.
    virtual int pid() const { return -1; }
};

// For a job that runs no script (Info): every step it would ask fails.
class NoRunnerClient : public RunnerClient {
  public:
    RunnerEnd run(const RunnerRequest&, RunnerListener&) override {
        RunnerEnd end;
        end.problem = QStringLiteral("no runner for this job");
        return end;
    }
};

// The real runner: roduvo-job-runner, found by jobRunnerPath().
class ProcessRunnerClient : public RunnerClient {
  public:
    ProcessRunnerClient();
    ~ProcessRunnerClient() override;
    RunnerEnd run(const RunnerRequest& request, RunnerListener& listener) override;
    void startEarly() override;
    void jobEnded() override;
    int pid() const override { return pid_.load(); }

  private:
    struct Frames;
    std::unique_ptr<platform::ChildProcess> kept_;      // started early, or kept after a step
    std::unique_ptr<platform::ChildProcess> finishing_; // done, on its way out
    std::atomic<int> pid_{-1};
};
