#include "core/runner_client.h"

#include "cartridge/byte_order.h"
#include "core/job_runner.h"
#include "core/mapper_scripts.h"
#include "platform/process.h"
#include "platform/sanitizers.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

// How long a runner asked to stop may take before it is ended.
constexpr int kStopGraceMs = 1000;
// How often the runner's memory is looked at and a stop is noticed.
constexpr int kTickMs = 50;

QString tr(const char* text) {
    return QCoreApplication::translate("RunnerClient", text);
}

} // namespace

QString runnerFaultText(RunnerFault fault, uint32_t detail) {
    switch (fault) {
    case RunnerFault::None:
        break;
    case RunnerFault::FrameAfterResult:
        return tr("a frame after the job's result");
    case RunnerFault::BytesOutsideScript:
        return tr("bytes outside the script's run");
    case RunnerFault::BytesPastImage:
        return tr("%1 bytes past the end of the image").arg(detail);
    case RunnerFault::OversizedMessage:
        return tr("a message of %1 bytes").arg(detail);
    case RunnerFault::UnknownMessage:
        return tr("an unknown message");
    case RunnerFault::MalformedResult:
        return tr("a malformed result");
    case RunnerFault::MalformedCrash:
        return tr("a malformed crash");
    case RunnerFault::MalformedProgress:
        return tr("a malformed progress");
    case RunnerFault::MalformedInspection:
        return tr("a malformed inspection");
    case RunnerFault::MalformedParts:
        return tr("a malformed list of image parts");
    case RunnerFault::MalformedWiring:
        return tr("a malformed save RAM wiring");
    case RunnerFault::MalformedReplay:
        return tr("a word on reading again out of place");
    case RunnerFault::MalformedBlock:
        return tr("%1 bytes read again that were not asked for").arg(detail);
    case RunnerFault::UnknownFrame:
        return tr("an unknown frame 0x%1").arg(int(detail), 2, 16, QLatin1Char('0'));
    }
    return QString();
}

// One step's frames as they come: where the step is, and what it said.
struct ProcessRunnerClient::Frames {
    Frames(const RunnerRequest& r, RunnerListener& l, platform::ChildProcess& p)
        : request(r), listener(l), runner(p) {}
    const RunnerRequest& request;
    RunnerListener& listener;
    platform::ChildProcess& runner;
    bool haveResult = false;
    bool result = false;
    QString scriptFailure;
    bool noMemory = false;
    int crashSignal = 0;
    RunnerFault fault = RunnerFault::None;
    uint32_t faultDetail = 0;
    // Image bytes come only between the script's start and its finish.
    bool scriptStarted = false;
    bool scriptFinished = false;
    bool imageBegun = false; // image bytes came: no parts after them
    bool partsCame = false;
    bool wiringCame = false;
    // The script succeeded and the runner offers rereads; replayable: it
    // can make them alone.
    bool replayCame = false;
    bool replayable = false;
    // The ranges a reread asked for, and how many of them have come.
    const std::vector<jobwire::ImageRange>* asked = nullptr;
    size_t answered = 0;
    const RunnerRereads::Got* got = nullptr;

    bool refuse(RunnerFault why, uint32_t detail = 0) {
        fault = why;
        faultDetail = detail;
        runner.kill();
        return false;
    }

    // Takes in one frame. False at the end of the runner's frames, or when
    // it sent something it must not (it is ended then).
    bool take() {
        uint8_t header[jobwire::kHeaderSize];
        if (!runner.readExactly(header, sizeof header))
            return false;
        const jobwire::Frame kind = jobwire::headerKind(header);
        const uint32_t length = jobwire::headerLength(header);
        if (haveResult)
            return refuse(RunnerFault::FrameAfterResult);
        if (kind == jobwire::BlockFrame) {
            // Exactly the range asked for next, at its offset.
            if (!asked || answered >= asked->size() || length != 4 + (*asked)[answered].length)
                return refuse(RunnerFault::MalformedBlock, length);
            std::vector<uint8_t> block(length);
            if (!runner.readExactly(block.data(), length))
                return false;
            if (getLe32(block.data()) != (*asked)[answered].offset)
                return refuse(RunnerFault::MalformedBlock, length);
            ++answered;
            (*got)(getLe32(block.data()), block.data() + 4, length - 4);
            return true;
        }
        if (kind == jobwire::DataFrame) {
            if (!scriptStarted || scriptFinished)
                return refuse(RunnerFault::BytesOutsideScript);
            uint8_t* space = listener.imageSpace(length);
            if (!space)
                return refuse(RunnerFault::BytesPastImage, length);
            if (!runner.readExactly(space, length))
                return false;
            imageBegun = true;
            listener.imageBytes(length);
            return true;
        }
        if (length > jobwire::kMaxTextFrame)
            return refuse(RunnerFault::OversizedMessage, length);
        std::vector<uint8_t> payload(length);
        if (length && !runner.readExactly(payload.data(), length))
            return false;
        const auto text = [&](size_t from) {
            return QString::fromUtf8(reinterpret_cast<const char*>(payload.data()) + from,
                                     int(payload.size() - from));
        };

        switch (kind) {
        case jobwire::TextFrame:
            listener.scriptText(text(0));
            return true;
        case jobwire::HostFrame: {
            jobwire::HostMessage message;
            jobwire::DeviceStoppedArgs args;
            if (!jobwire::decodeHostMessage(payload.data(), payload.size(), &message, &args))
                return refuse(RunnerFault::UnknownMessage);
            if (message == jobwire::StartRom || message == jobwire::StartSave ||
                message == jobwire::StartWrite)
                scriptStarted = true;
            if (message == jobwire::FinishRom || message == jobwire::FinishSave ||
                message == jobwire::FinishWrite)
                scriptFinished = true;
            listener.hostMessage(message, args);
            return true;
        }
        case jobwire::EndFrame:
            if (length < 1)
                return refuse(RunnerFault::MalformedResult);
            haveResult = true;
            result = payload[0] == 1;
            scriptFailure = text(1);
            return true;
        case jobwire::NoMemoryFrame:
            noMemory = true;
            return true;
        case jobwire::CrashFrame:
            if (length != 1)
                return refuse(RunnerFault::MalformedCrash);
            crashSignal = payload[0] ? payload[0] : -1;
            return true;
        case jobwire::ProgressFrame:
            if (length != 8 || request.operation != jobwire::WriteSave)
                return refuse(RunnerFault::MalformedProgress);
            listener.writeProgress(getLe32(payload.data()), getLe32(payload.data() + 4));
            return true;
        case jobwire::FunctionsFrame:
            if (length != 1 || request.operation != jobwire::Inspect)
                return refuse(RunnerFault::MalformedInspection);
            listener.scriptFunctions(payload[0]);
            return true;
        case jobwire::PartsFrame: {
            // Once: a look at the script, or a ROM dump's script before the
            // image's first byte.
            std::vector<ImagePart> parts;
            const bool inPlace =
                request.operation == jobwire::Inspect ||
                (request.operation == jobwire::DumpRom && scriptStarted && !imageBegun);
            if (!inPlace || partsCame || !jobwire::decodeParts(payload.data(), length, &parts) ||
                !listener.imageParts(parts))
                return refuse(RunnerFault::MalformedParts);
            partsCame = true;
            return true;
        }
        case jobwire::ReplayFrame:
            // Once, from a job that asked for rereads, after its script.
            if (length != 1 || payload[0] > 1 || replayCame || !request.rereads || !scriptFinished)
                return refuse(RunnerFault::MalformedReplay);
            replayCame = true;
            replayable = payload[0] == 1;
            return true;
        case jobwire::WiringFrame:
            if (length != 1 || wiringCame || payload[0] == uint8_t(SaveWiring::Unknown) ||
                payload[0] > uint8_t(SaveWiring::Word))
                return refuse(RunnerFault::MalformedWiring);
            wiringCame = true;
            listener.saveWiring(SaveWiring(payload[0]));
            return true;
        default:
            return refuse(RunnerFault::UnknownFrame, uint32_t(kind));
        }
    }
};

ProcessRunnerClient::ProcessRunnerClient() = default;

ProcessRunnerClient::~ProcessRunnerClient() {
    jobEnded();
}

void ProcessRunnerClient::startEarly() {
    if (kept_)
        return;
    auto runner = std::make_unique<platform::ChildProcess>();
    std::string problem;
    // A runner that cannot start now is tried again, and reported, by the step.
    if (runner->start(jobRunnerPath().toLocal8Bit().toStdString(), {}, &problem))
        kept_ = std::move(runner);
}

void ProcessRunnerClient::jobEnded() {
    kept_.reset();
    // A runner done with its job is ended and reaped, if it still lingers;
    // under AddressSanitizer it is left to end by itself, for its leak check.
#ifdef RODUVO_UNDER_ASAN
    if (finishing_)
        finishing_->wait();
#endif
    finishing_.reset();
}

RunnerEnd ProcessRunnerClient::run(const RunnerRequest& request, RunnerListener& listener) {
    RunnerEnd end;
    std::unique_ptr<platform::ChildProcess> runner = std::move(kept_);
    // A runner kept from the last step has nothing more to say about it.
    if (runner && runner->started() &&
        runner->waitReadable(0) != platform::ChildProcess::Wait::Timeout)
        runner.reset();
    if (!runner || !runner->started()) {
        runner = std::make_unique<platform::ChildProcess>();
        std::string problem;
        if (!runner->start(jobRunnerPath().toLocal8Bit().toStdString(), {}, &problem)) {
            end.how = RunnerEnd::How::NotStarted;
            end.problem = QString::fromLocal8Bit(problem.c_str());
            return end;
        }
    }
    pid_ = runner->pid();

    jobwire::Job job;
    job.operation = request.operation;
    job.romSize = request.romSize;
    job.saveSize = request.saveSize;
    job.memoryLimit = request.memoryLimit;
    job.scriptPath = request.scriptPath.toLocal8Bit().toStdString();
    // The runner works on the drive the session found, and initialises it
    // only when the session has not.
    if (!request.driveFolder.empty())
        job.driveFolders = {request.driveFolder};
    job.deviceInitialised = request.deviceInitialised;
    job.writeImage = request.writeImage;
    job.libraryFolder = mapperLibraryFolder().toLocal8Bit().toStdString();
    job.tracePath = request.tracePath.toLocal8Bit().toStdString();
    job.traceFresh = request.traceFresh;
    job.rereads = request.rereads;
    const std::vector<uint8_t> payload = jobwire::encodeJob(job);
    uint8_t header[jobwire::kHeaderSize];
    jobwire::putHeader(header, jobwire::JobFrame, uint32_t(payload.size()));
    // A runner that died before taking the job shows in how it ended.
    if (runner->send(header, sizeof header))
        runner->send(payload.data(), payload.size());

    Frames frames(request, listener, *runner);
    bool stopSent = false, kept = false, finished = false;
    QElapsedTimer stopClock, memoryClock;
    memoryClock.start();
    // Waits a tick for the runner's next frame and takes it in: 1 when one
    // came, 0 when none did yet, -1 at the end of its frames (it ended, is
    // ended, or broke the protocol). Asks it to stop, and ends it, on the
    // listener's word and past its memory bound meanwhile.
    const auto pump = [&]() -> int {
        if (listener.stopAsked() && !stopSent) {
            uint8_t stop[jobwire::kHeaderSize];
            jobwire::putHeader(stop, jobwire::StopFrame, 0);
            runner->send(stop, sizeof stop);
            stopSent = true;
            stopClock.start();
        }
        if (listener.killAsked() || (stopSent && stopClock.elapsed() >= kStopGraceMs))
            runner->kill();
        if (request.memoryLimit && memoryClock.elapsed() >= kTickMs) {
            memoryClock.restart();
            if (runner->residentBytes() > request.memoryLimit) {
                frames.noMemory = true;
                runner->kill();
            }
        }
        const platform::ChildProcess::Wait w = runner->waitReadable(kTickMs);
        if (w == platform::ChildProcess::Wait::Timeout)
            return 0;
        if (w == platform::ChildProcess::Wait::Closed || !frames.take())
            return -1;
        return 1;
    };
    // The rereads of a step that asked for them: one request at a time,
    // answered in full before the next.
    class Rereads : public RunnerRereads {
      public:
        Rereads(Frames& frames, platform::ChildProcess& runner, const std::function<int()>& pump)
            : frames_(frames), runner_(runner), pump_(pump) {}
        bool read(const std::vector<jobwire::ImageRange>& ranges, const Got& got) override {
            if (over_ || ranges.empty())
                return !over_;
            const std::vector<uint8_t> payload = jobwire::encodeRanges(ranges);
            uint8_t header[jobwire::kHeaderSize];
            jobwire::putHeader(header, jobwire::RereadFrame, uint32_t(payload.size()));
            if (!runner_.send(header, sizeof header) ||
                !runner_.send(payload.data(), payload.size())) {
                over_ = true;
                return false;
            }
            frames_.asked = &ranges;
            frames_.answered = 0;
            frames_.got = &got;
            while (frames_.answered < ranges.size()) {
                const int p = pump_();
                // Its end, instead of the blocks: it failed or stopped.
                if (p < 0 || frames_.haveResult) {
                    over_ = true;
                    break;
                }
            }
            frames_.asked = nullptr;
            frames_.got = nullptr;
            return !over_;
        }
        bool over() const { return over_; }

      private:
        Frames& frames_;
        platform::ChildProcess& runner_;
        const std::function<int()>& pump_;
        bool over_ = false;
    };
    const std::function<int()> pumpFrame = pump;
    bool rereadsOffered = false;
    for (;;) {
        const int p = pump();
        if (p < 0)
            break;
        if (p == 0)
            continue;
        if (frames.replayCame && !rereadsOffered) {
            rereadsOffered = true;
            Rereads rereads(frames, *runner, pumpFrame);
            listener.scriptSucceeded(frames.replayable ? &rereads : nullptr);
            // Done with them: the runner puts the board back and ends the
            // step (after a stop it does so by itself).
            if (!rereads.over() && !frames.haveResult && !stopSent) {
                uint8_t finish[jobwire::kHeaderSize];
                jobwire::putHeader(finish, jobwire::FinishFrame, 0);
                runner->send(finish, sizeof finish);
            }
            if (rereads.over() && !frames.haveResult)
                break;
        }
        if (frames.haveResult && !listener.stopAsked() && !listener.killAsked()) {
            // The step is done: the runner's bytes and word are in. One kept
            // for the next step waits for that; any other learns there is
            // none and ends by itself, and is not waited for (its exit
            // unloads the script engine, which takes a while).
            if (frames.result && request.keep) {
                kept = true;
            } else {
                runner->closeInput();
                finished = true;
            }
            break;
        }
    }
    end.result = frames.result;
    end.scriptFailure = frames.scriptFailure;
    end.how = RunnerEnd::How::Result;
    if (!kept && !finished) {
        // The runner ended, or is ended: how it went counts before its word.
        const platform::ChildProcess::Exit exit = runner->wait();
        if (listener.stopAsked() || listener.killAsked()) {
            end.how = RunnerEnd::How::Stopped;
        } else if (frames.noMemory) {
            end.how = RunnerEnd::How::NoMemory;
        } else if (frames.crashSignal) {
            end.how = RunnerEnd::How::Crashed;
            end.signal = frames.crashSignal;
        } else if (frames.fault != RunnerFault::None) {
            end.how = RunnerEnd::How::Broken;
            end.fault = frames.fault;
            end.faultDetail = frames.faultDetail;
        } else if (exit.signal) {
            end.how = RunnerEnd::How::Crashed;
            end.signal = exit.signal;
        } else if (!frames.haveResult) {
            end.how = RunnerEnd::How::NoResult;
            end.exitStatus = exit.status;
        }
    }
    pid_ = -1;
    if (kept)
        kept_ = std::move(runner);
    else if (finished)
        finishing_ = std::move(runner);
    return end;
}
