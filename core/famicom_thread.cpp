#include "core/famicom_thread.h"

#include "cartridge/byte_order.h"
#include "cartridge/crc32.h"
#include "cartridge/save_layout.h"
#include "core/dat_file.h"
#include "core/dat_folders.h"
#include "core/dat_load.h"
#include "core/device_messages.h"
#include "core/dump_check.h"
#include "core/identify.h"
#include "core/job_runner.h"
#include "core/mapper_scripts.h"
#include "core/serial_entries.h"
#include "core/shown_text.h"
#include "device/device_facts.h"
#include "device/device_session.h"
#include "platform/image_file.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/sanitizers.h"
#include "runner/job_wire.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cerrno>
#include <vector>

namespace {

// How long a runner asked to stop may take before it is ended.
constexpr int kStopGraceMs = 1000;
// How often the runner's memory is looked at and Cancel is noticed.
constexpr int kTickMs = 50;

// The device's failures say what to do: a dump's destination is untouched;
// a save write may have left the save RAM partly written, which the job
// says next, with where the save that was there is kept; a read-back after
// a whole write leaves the save RAM written but not checked.
enum class Step { Dump, Write, ReadBack };
QString hostText(jobwire::HostMessage message, const jobwire::DeviceStoppedArgs& a,
                 Step step = Step::Dump) {
    const QString again =
        step == Step::Write ? FamicomThread::tr("Plug it back in and write the save again.")
        : step == Step::ReadBack
            ? FamicomThread::tr("Plug it back in and read the save to check what it holds.")
            : FamicomThread::tr(
                  "Plug it back in and start the job again; the destination is untouched.");
    switch (message) {
    case jobwire::NoDevice:
        return FamicomThread::tr("Can not found device.");
    case jobwire::InitError:
        return FamicomThread::tr("Initialize device error.");
    case jobwire::UnknownOperation:
        return QObject::tr("Unknow operate!");
    case jobwire::ScriptError:
        return QObject::tr("dump core script error\n");
    case jobwire::StartRom:
        return QObject::tr("Start dump rom...");
    case jobwire::FinishRom:
        return QObject::tr("Dump rom finish.");
    case jobwire::StartSave:
        return QObject::tr("Start dump save...");
    case jobwire::FinishSave:
        return QObject::tr("Dump save finish.");
    case jobwire::StartWrite:
        return FamicomThread::tr("Start write save...");
    case jobwire::FinishWrite:
        return FamicomThread::tr("Write save finish.");
    case jobwire::DeviceStopped:
        // The dumper answers, but there is nothing there: the size is too
        // large for the board (only a banking board reaches past the bus).
        if (a.address >= kCartridgeBusSize)
            return FamicomThread::tr("Nothing to read at 0x%1: the cartridge bus ends at 4 MB. "
                                     "Choose a smaller ROM SIZE (--size), or the SSF2 board "
                                     "(--mapper ssf2) for a larger cartridge.")
                .arg(QString::number(a.address, 16).toUpper());
        return FamicomThread::tr("The dumper stopped answering at 0x%1 (%2 of %3 bytes of the "
                                 "image read). %4")
            .arg(QString::number(a.address, 16).toUpper())
            .arg(a.delivered)
            .arg(a.asked)
            .arg(again);
    case jobwire::BusWriteFailed:
        return FamicomThread::tr(
                   "The dumper did not take a bus write: its command file could not be written. %1")
            .arg(again);
    case jobwire::OutputCut:
        return FamicomThread::tr(
            "The mapper script printed too much; the rest of its output is not shown.");
    case jobwire::NotConfined:
        return FamicomThread::tr("The mapper script is not fully confined on this system: %1")
            .arg(shownText(QString::fromUtf8(a.text.c_str())));
    }
    return QString();
}

} // namespace

// How the runner's part of a job ended.
struct FamicomThread::RunnerEnd {
    bool haveResult = false; // the runner sent its result
    bool result = false;
    QString scriptFailure; // why the script failed, as the runner says
    bool kept = false;     // the runner stays for the next job
    bool finished = false; // it ends by itself; nobody waits for it
    bool noMemory = false; // it ran out of memory (its own word, or our watch)
    int crashSignal = 0;   // the script crashed of this signal
    QString broken;        // it sent something it must not; why
    // Where the job is: data comes only between the script's start and
    // finish, and nothing after the result.
    bool scriptStarted = false;
    bool scriptFinished = false;
    // The dumper failed a read or a write: the job fails, also when the
    // script caught the error and went on.
    bool deviceFailed = false;
};

FamicomThread::FamicomThread(QObject* parent) : QThread(parent) {}

FamicomThread::~FamicomThread() = default;

void FamicomThread::startJob(const DumpJob& job) {
    job_ = job;
    outputPath = job.outputPath;
    scriptPath = job.scriptPath;
    operation = job.operation;
    mapperType = job.mapperType;
    romSize = job.romSize;
    saveSize = job.saveSize;
    verifyAfterWrite = job.verifyAfterWrite;
    start(QThread::NormalPriority);
}

void FamicomThread::startRunnerEarly() {
    if (earlyRunner_)
        return;
    auto runner = std::make_unique<platform::ChildProcess>();
    std::string problem;
    // A runner that cannot start now is tried again, and reported, by the job.
    if (runner->start(jobRunnerPath().toLocal8Bit().toStdString(), {}, &problem))
        earlyRunner_ = std::move(runner);
}

void FamicomThread::killRunner() {
    killRequested_ = true;
}

const char* FamicomThread::temporaryImagePath() const {
    // Set before the thread starts and reset after it ends: stable while a
    // job runs.
    return imageFile_ ? imageFile_->temporaryPath() : nullptr;
}

void FamicomThread::canceled() {
    cancelRequested = 1;
}

void FamicomThread::logFailure(const QString& text) {
    emit log(text);
    if (failureReason_.isEmpty())
        failureReason_ = text;
}

void FamicomThread::finish(int err) {
    emit set_progress(1, 1);
    emit error(err);
}

QStringList FamicomThread::imageReport() {
    QStringList lines;
    if (operation == DumpRom) {
        const size_t size = size_t(bytesExpected);
        DatFacts facts;
        const ImageHashes hashes = hasher_->result();
        if (const DatIndex* dats = datLoad_ ? datLoad_->index() : nullptr) {
            facts.haveDats = true;
            if (const auto entry = dats->match(hashes.sha1Hex, hashes.crc32, qint64(size)))
                facts.matchedGame = entry->game;
            // The serial's entries only advise on an image no entry matched.
            if (facts.matchedGame.isEmpty() && size >= kHeaderEnd) {
                for (const DatEntry& entry : entriesNamingCartridge(
                         jobBuffer, dats->entriesForSerial(headerString(jobBuffer, kSerial))))
                    if (entry.hasCrc)
                        facts.serialEntries.append({entry.game, entry.crc});
            }
        }
        const RomReport report = romReport(jobBuffer, size, hashes, facts, imageParts_);
        lines = report.lines;
        lastVerdict_ = report.verdict;
    } else {
        const std::vector<uint8_t> bytes = fileBytes(jobBuffer, size_t(bytesExpected));
        lines = saveReport(bytes.data(), bytes.size());
    }
    return lines;
}

// The DATs a ROM is looked up in load while the cartridge is read: a large
// one (or its cache) costs the read nothing. A required one that fails asks
// the runner to stop at once.
void FamicomThread::startDatLoad() {
    datLoad_.reset();
    datFailed_ = false;
    if (operation != DumpRom || job_.datFiles.isEmpty())
        return;
    datLoad_ = std::make_unique<DatLoad>(job_.datFiles, [this](const QStringList& problems) {
        if (job_.datsRequired && !problems.isEmpty())
            datFailed_ = true;
    });
}

// Waits for the DATs and tells their problems. False when a required one
// did not load (the reason is logged).
bool FamicomThread::finishDatLoad() {
    if (!datLoad_)
        return true;
    const QStringList& problems = datLoad_->problems();
    for (int i = 0; i < problems.size(); ++i) {
        if (job_.datsRequired && i == problems.size() - 1) {
            logFailure(datFileErrorText(problems[i]));
            return false;
        }
        emit log(datFileErrorText(problems[i]));
    }
    return true;
}

void FamicomThread::run() {
    cancelRequested = 0;
    killRequested_ = false;
    bytesDone = 0;
    bytesExpected = 0;
    jobBuffer = nullptr;
    lastVerdict_ = -1;
    failureReason_.clear();
    placedPath_.clear();
    const bool ok = performJob();
    // A job that ended early stops its DATs' load.
    datLoad_.reset();
    // A runner done with its job is ended and reaped, if it still lingers;
    // under AddressSanitizer it is left to end by itself, for its leak check.
#ifdef RODUVO_UNDER_ASAN
    if (finishingRunner_)
        finishingRunner_->wait();
#endif
    finishingRunner_.reset();
    imageFile_.reset();
    hasher_.reset();
    // A session of the job's own ends here and lets the dumper go; one the
    // front end handed in stays with it.
    session_.reset();
    platform::freeAligned(jobBuffer);
    jobBuffer = nullptr;
    finish(ok ? 1 : 0);
}

// The dumper, found and taken for the job before anything is sent: a job of
// another program, or of this one, keeps it until it is done.
bool FamicomThread::openSession() {
    session_ = job_.session;
    if (session_ && session_->ready())
        return true;
    session_ = std::make_shared<DeviceSession>();
    const DeviceSession::Open opened = session_->open("c:");
    if (opened == DeviceSession::Open::Ready) {
        // A dumper left in its bootloader serves no cartridge: say what to
        // do before anything is read.
        if (!inBootloader(session_->link()))
            return true;
        logFailure(dumperInBootloaderText());
        session_.reset();
        return false;
    }
    if (opened == DeviceSession::Open::NoDevice)
        logFailure(hostText(jobwire::NoDevice, {}));
    else
        logFailure(dumperLockText(opened == DeviceSession::Open::Busy, session_->holder()));
    session_.reset();
    return false;
}

// The image a job reads: the buffer its bytes land in and, when it goes to
// a file, that file's temporary beside it, written as the bytes arrive.
bool FamicomThread::prepareImage(uint32_t size, const QString& file) {
    platform::freeAligned(jobBuffer);
    jobBuffer = nullptr;
    imageFile_.reset();
    hasher_.reset();
    bytesDone = 0;
    imageParts_.clear();
    // A ROM of the script's size gets its buffer when its parts arrive.
    if (!(size == 0 && operation == DumpRom) && !allocateImage(size))
        return false;
    // A ROM's report needs its hashes; a save's is its CRC-32 alone.
    if (operation == DumpRom)
        hasher_ = std::make_unique<ImageHasher>();
    destinationExisted_ = false;
    if (file.isEmpty())
        return true;
    platform::Destination destination;
    int error = 0;
    destinationExisted_ =
        platform::resolveDestination(file.toLocal8Bit().toStdString(), &destination, &error) &&
        destination.kind == platform::DestinationKind::RegularFile;
    // A folder that does not take the file is reported after the read,
    // where a failed write has always been told.
    imageFile_ = std::make_unique<platform::ImageFile>();
    int ignored = 0;
    if (!imageFile_->create(file.toLocal8Bit().toStdString(), &ignored))
        imageFile_.reset();
    return true;
}

// Zeroed, so that bytes no read reached are never left over from some
// earlier use of the memory.
bool FamicomThread::allocateImage(uint32_t size) {
    jobBuffer = size <= 0x7FFFFFFFu ? static_cast<uint8_t*>(platform::allocAligned(size)) : nullptr;
    if (!jobBuffer) {
        logFailure(tr("Not enough memory for a dump of %1 bytes.").arg(size));
        return false;
    }
    bytesExpected = int32_t(size);
    return true;
}

// One job of the runner: op on this job's script, with the runner kept for
// the job's next step when keep is set (and the step succeeds). True when
// the script succeeded; otherwise the reason has been logged.
bool FamicomThread::runOnRunner(int32_t op, bool keep) {
    std::unique_ptr<platform::ChildProcess> runner = std::move(earlyRunner_);
    // A runner kept from the last job has nothing more to say about it.
    if (runner && runner->started() &&
        runner->waitReadable(0) != platform::ChildProcess::Wait::Timeout)
        runner.reset();
    if (!runner || !runner->started()) {
        runner = std::make_unique<platform::ChildProcess>();
        std::string problem;
        if (!runner->start(jobRunnerPath().toLocal8Bit().toStdString(), {}, &problem)) {
            logFailure(tr("Can not start the job runner %1: %2")
                           .arg(jobRunnerPath(), QString::fromLocal8Bit(problem.c_str())));
            return false;
        }
    }
    runnerPid_ = runner->pid();
    runnerOp_ = op;
    writeStarted_ = false;
    if (op == Inspect || op == DumpRom)
        imageParts_.clear();
    scriptWiring_ = SaveWiring::Unknown;

    jobwire::Job job;
    job.operation = op;
    job.romSize = romSize;
    job.saveSize = saveSize;
    job.memoryLimit = job_.memoryLimit;
    job.scriptPath = scriptPath.toLocal8Bit().toStdString();
    job.libraryFolder = mapperLibraryFolder().toLocal8Bit().toStdString();
    job.tracePath = job_.tracePath.toLocal8Bit().toStdString();
    // The runner works on the drive the session found, and initialises it
    // only when the session has not.
    if (session_) {
        job.driveFolders = {session_->link().folder()};
        job.deviceInitialised = session_->initialised();
    }
    if (op == WriteSave)
        job.writeImage = job_.writeImage;
    const std::vector<uint8_t> payload = jobwire::encodeJob(job);
    uint8_t header[jobwire::kHeaderSize];
    jobwire::putHeader(header, jobwire::JobFrame, uint32_t(payload.size()));
    // A runner that died before taking the job shows in how it ended.
    if (runner->send(header, sizeof header))
        runner->send(payload.data(), payload.size());

    RunnerEnd end;
    const bool ok = superviseRunner(*runner, &end, keep);
    runnerPid_ = -1;
    if (end.kept)
        earlyRunner_ = std::move(runner);
    else if (end.finished)
        finishingRunner_ = std::move(runner);
    return ok;
}

// The bytes of the image as its file holds them: a packed save keeps only
// its chip's lane.
std::vector<uint8_t> FamicomThread::fileBytes(const uint8_t* image, size_t size) const {
    if (packFile_)
        return packedOf(image, size, SaveLanes(job_.saveLanes));
    return std::vector<uint8_t>(image, image + size);
}

bool FamicomThread::performJob() {
    packFile_ = operation == DumpSave && job_.packedSave;
    startDatLoad();
    // Looking at a script needs no dumper.
    if (operation != Inspect && !openSession())
        return false;
    scriptFunctions_ = 0;
    if (operation == WriteSave)
        return performSaveWrite();
    const bool image = operation == DumpRom || operation == DumpSave;
    if (image && !prepareImage(operation == DumpRom ? romSize : saveSize, outputPath))
        return false;
    if (!runOnRunner(operation, job_.keepRunner)) {
        // Stopped because a required DAT did not load: that is the reason.
        if (datFailed_.load() && !cancelRequested.load())
            finishDatLoad();
        return false;
    }
    if (!image)
        return true;
    if (operation == DumpRom && bytesExpected == 0) {
        logFailure(tr("The mapper script gave the image no size: declare its parts with "
                      "image_part, or give the job a size."));
        return false;
    }
    if (!finishDatLoad())
        return false;
    if (bytesDone < bytesExpected) {
        logFailure(tr("The script read %1 of %2 bytes.").arg(bytesDone).arg(bytesExpected));
        return false;
    }
    const QStringList report = imageReport();
    // A suspect dump never replaces a file that is there: it goes beside it.
    const bool beside = operation == DumpRom && lastVerdict_ == RomReport::Suspect &&
                        destinationExisted_ && !job_.force;
    QString placed;
    if (!saveImage(outputPath, beside, &placed))
        return false;
    placedPath_ = beside ? placed : outputPath;
    for (const QString& line : report)
        emit log(line);
    if (beside)
        emit log(tr("The dump is suspect: %1 is kept as it was; the new image is %2.")
                     .arg(outputPath, placed));
    return true;
}

// A save put back on its cartridge: the script must be able to write it;
// the save that is there is kept first; the image is written; and it is
// read back and compared, lane by lane, unless the job says not to. One
// runner and one session with the dumper for all of it.
bool FamicomThread::performSaveWrite() {
    const QString script = QFileInfo(scriptPath).fileName();
    if (!runOnRunner(Inspect, true))
        return false;
    if (!(scriptFunctions_ & jobwire::HasSaveWrite)) {
        logFailure(tr("Not enabled in this client"));
        emit log(
            tr("The board script %1 has no save_write: it cannot write save RAM.").arg(script));
        return false;
    }
    const uint32_t size = uint32_t(job_.writeImage.size());
    // What is on the cartridge now, kept before anything is written.
    operation = DumpSave;
    saveSize = size;
    if (!prepareImage(size, job_.backupPath) || !runOnRunner(DumpSave, true))
        return false;
    if (bytesDone < bytesExpected) {
        logFailure(tr("The script read %1 of %2 bytes.").arg(bytesDone).arg(bytesExpected));
        return false;
    }
    const QString backup = job_.backupPath;
    if (!saveImage(backup))
        return false;
    emit log(tr("The save that was on the cartridge is kept in %1.").arg(backup));

    operation = WriteSave;
    if (!runOnRunner(WriteSave, job_.verifyAfterWrite)) {
        // Stopped or failed once writing began: what is on it now is not known.
        if (writeStarted_)
            emit log(tr("The save RAM may now be partly written; the save that was on the "
                        "cartridge is kept in %1.")
                         .arg(backup));
        return false;
    }
    const SaveLanes lanes(job_.saveLanes);
    if (!job_.verifyAfterWrite) {
        emit log(tr("Save RAM written, not verified (%1 bytes).").arg(lanes.bytesIn(size)));
        return true;
    }

    operation = DumpSave;
    readingBack_ = true;
    const bool readBack = prepareImage(size, QString()) && runOnRunner(DumpSave, false);
    readingBack_ = false;
    if (!readBack || bytesDone < bytesExpected) {
        if (readBack)
            logFailure(tr("The script read %1 of %2 bytes.").arg(bytesDone).arg(bytesExpected));
        emit log(tr("The save RAM was written (%1 bytes) but not read back: it is not verified. "
                    "The save that was on the cartridge is kept in %2.")
                     .arg(lanes.bytesIn(size))
                     .arg(backup));
        return false;
    }
    const SaveDifference difference = compareSave(job_.writeImage.data(), jobBuffer, size, lanes);
    if (difference.count == 0) {
        emit log(tr("Save RAM written and verified (%1 bytes).").arg(lanes.bytesIn(size)));
        return true;
    }
    const auto hex2 = [](uint8_t v) {
        return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
    };
    logFailure(tr("The save RAM does not read back as written: first difference at 0x%1 (wrote "
                  "%2, read %3); %4 bytes differ. The save that was on the cartridge is kept in "
                  "%5.")
                   .arg(QString::number(kSaveRamWindow + difference.first, 16).toUpper(),
                        hex2(difference.wrote), hex2(difference.read))
                   .arg(difference.count)
                   .arg(backup));
    return false;
}

// Runs the runner's part of the job to its end. True when the script
// succeeded; otherwise the reason has been logged.
bool FamicomThread::superviseRunner(platform::ChildProcess& runner, RunnerEnd* end, bool keep) {
    bool stopSent = false;
    QElapsedTimer stopClock, memoryClock;
    memoryClock.start();
    for (;;) {
        if (stopAsked() && !stopSent) {
            uint8_t stop[jobwire::kHeaderSize];
            jobwire::putHeader(stop, jobwire::StopFrame, 0);
            runner.send(stop, sizeof stop);
            stopSent = true;
            stopClock.start();
        }
        if (killRequested_.load() || (stopSent && stopClock.elapsed() >= kStopGraceMs))
            runner.kill();
        if (job_.memoryLimit && memoryClock.elapsed() >= kTickMs) {
            memoryClock.restart();
            if (runner.residentBytes() > job_.memoryLimit) {
                end->noMemory = true;
                runner.kill();
            }
        }
        const platform::ChildProcess::Wait w = runner.waitReadable(kTickMs);
        if (w == platform::ChildProcess::Wait::Timeout)
            continue;
        if (w == platform::ChildProcess::Wait::Closed || !takeFrame(runner, end))
            break;
        if (end->haveResult && !stopAsked() && !killRequested_.load()) {
            // The job is done: the runner's bytes and word are in. One kept
            // for the next job waits for that; any other learns there is
            // none and ends by itself, and is not waited for (its exit
            // unloads the script engine, which takes a while).
            if (end->result && keep) {
                end->kept = true;
            } else {
                runner.closeInput();
                end->finished = true;
            }
            break;
        }
    }
    if (!end->kept && !end->finished) {
        // The runner ended, or is ended: how it went counts before its word.
        const platform::ChildProcess::Exit exit = runner.wait();
        if (stopAsked() || killRequested_.load()) {
            // A required DAT that did not load says so itself.
            if (!datFailed_.load() || cancelRequested.load() || killRequested_.load())
                logFailure(tr("Canceled."));
            return false;
        }
        if (end->noMemory) {
            logFailure(tr("The mapper script ran out of memory."));
            return false;
        }
        if (end->crashSignal) {
            logFailure(
                tr("The mapper script crashed (signal %1).").arg(std::max(end->crashSignal, 0)));
            return false;
        }
        if (!end->broken.isEmpty()) {
            logFailure(tr("The job runner misbehaved: %1").arg(end->broken));
            return false;
        }
        if (exit.signal) {
            logFailure(tr("The mapper script crashed (signal %1).").arg(exit.signal));
            return false;
        }
        if (!end->haveResult) {
            logFailure(
                tr("The job runner ended without a result (exit status %1).").arg(exit.status));
            return false;
        }
    }
    // The script's own error (not the device's, which it was handed and
    // threw on) is the reason, said in one line under its report.
    if (!end->result && !end->scriptFailure.isEmpty()) {
        failureReason_.clear();
        logFailure(tr("The mapper script failed: %1").arg(shownLine(end->scriptFailure)));
    } else if (!end->result && failureReason_.isEmpty()) {
        failureReason_ = tr("The mapper script failed.");
    }
    return end->result && !end->deviceFailed;
}

// Takes in one frame of the runner. False at the end of its reports, or
// when it sent something it must not (the runner is ended then).
bool FamicomThread::takeFrame(platform::ChildProcess& runner, RunnerEnd* end) {
    uint8_t header[jobwire::kHeaderSize];
    if (!runner.readExactly(header, sizeof header))
        return false;
    const jobwire::Frame kind = jobwire::headerKind(header);
    const uint32_t length = jobwire::headerLength(header);
    // After Cancel nothing more of the job is shown: it ends with one line.
    const bool quiet = stopAsked();
    auto refuse = [&](const QString& why) {
        end->broken = why;
        runner.kill();
        return false;
    };

    if (end->haveResult)
        return refuse(tr("a frame after the job's result"));
    if (kind == jobwire::DataFrame) {
        // The image's bytes come while the script runs, and add up to no
        // more than the image.
        if (!end->scriptStarted || end->scriptFinished)
            return refuse(tr("bytes outside the script's run"));
        if (!jobBuffer || length > uint32_t(bytesExpected - bytesDone))
            return refuse(tr("%1 bytes past the end of the image").arg(length));
        if (!runner.readExactly(jobBuffer + bytesDone, length))
            return false;
        // Written and hashed as they come, while the runner reads on: the
        // report is ready when the last byte is in. A packed save keeps its
        // chip's lane only.
        if (imageFile_ && packFile_) {
            const SaveLanes lanes(job_.saveLanes);
            std::vector<uint8_t> packed;
            for (uint32_t i = 0; i < length; ++i)
                if (lanes.holds(uint32_t(bytesDone) + i))
                    packed.push_back(jobBuffer[uint32_t(bytesDone) + i]);
            imageFile_->append(packed.data(), packed.size());
        } else if (imageFile_) {
            imageFile_->append(jobBuffer + bytesDone, length);
        }
        if (hasher_)
            hasher_->add(jobBuffer + bytesDone, length);
        bytesDone += int32_t(length);
        emit set_progress(bytesDone, bytesExpected);
        return true;
    }
    if (length > jobwire::kMaxTextFrame)
        return refuse(tr("a message of %1 bytes").arg(length));
    std::vector<uint8_t> payload(length);
    if (length && !runner.readExactly(payload.data(), length))
        return false;

    switch (kind) {
    case jobwire::TextFrame:
        // The script's words, shown as text: a control character in them is
        // shown, not obeyed by a terminal.
        if (!quiet)
            emit log(shownText(QString::fromUtf8(reinterpret_cast<const char*>(payload.data()),
                                                 int(payload.size()))));
        return true;
    case jobwire::HostFrame: {
        jobwire::HostMessage message;
        jobwire::DeviceStoppedArgs args;
        if (!jobwire::decodeHostMessage(payload.data(), payload.size(), &message, &args))
            return refuse(tr("an unknown message"));
        // Every message after these two comes from a runner that has
        // initialised the dumper: the session's next job need not.
        if (message != jobwire::NoDevice && message != jobwire::InitError && session_)
            session_->markInitialised();
        if (message == jobwire::StartRom || message == jobwire::StartSave ||
            message == jobwire::StartWrite)
            end->scriptStarted = true;
        if (message == jobwire::StartWrite)
            writeStarted_ = true;
        if (message == jobwire::FinishRom || message == jobwire::FinishSave ||
            message == jobwire::FinishWrite)
            end->scriptFinished = true;
        if (message == jobwire::NotConfined)
            emit warning(hostText(message, args));
        if (!quiet) {
            // The runner's own failures are the job's reasons.
            const bool failure = message == jobwire::NoDevice || message == jobwire::InitError ||
                                 message == jobwire::UnknownOperation ||
                                 message == jobwire::DeviceStopped ||
                                 message == jobwire::BusWriteFailed;
            if (message == jobwire::DeviceStopped || message == jobwire::BusWriteFailed)
                end->deviceFailed = true;
            if (failure)
                logFailure(hostText(message, args,
                                    runnerOp_ == WriteSave ? Step::Write
                                    : readingBack_         ? Step::ReadBack
                                                           : Step::Dump));
            else
                emit log(hostText(message, args));
        }
        return true;
    }
    case jobwire::EndFrame:
        if (length < 1)
            return refuse(tr("a malformed result"));
        end->haveResult = true;
        end->result = payload[0] == 1;
        end->scriptFailure = QString::fromUtf8(reinterpret_cast<const char*>(payload.data()) + 1,
                                               int(payload.size()) - 1);
        return true;
    case jobwire::NoMemoryFrame:
        end->noMemory = true;
        return true;
    case jobwire::CrashFrame:
        if (length != 1)
            return refuse(tr("a malformed crash"));
        end->crashSignal = payload[0] ? payload[0] : -1;
        return true;
    case jobwire::ProgressFrame:
        if (length != 8 || runnerOp_ != WriteSave)
            return refuse(tr("a malformed progress"));
        emit set_progress(int(getLe32(payload.data())), int(getLe32(payload.data() + 4)));
        return true;
    case jobwire::FunctionsFrame:
        if (length != 1 || runnerOp_ != Inspect)
            return refuse(tr("a malformed inspection"));
        scriptFunctions_ = payload[0];
        return true;
    case jobwire::WiringFrame:
        if (length != 1 || payload[0] == uint8_t(SaveWiring::Unknown) ||
            payload[0] > uint8_t(SaveWiring::Word) || scriptWiring_ != SaveWiring::Unknown)
            return refuse(tr("a malformed save RAM wiring"));
        scriptWiring_ = SaveWiring(payload[0]);
        return true;
    case jobwire::PartsFrame: {
        // Once, before the image's first byte; a ROM of the script's size
        // is as large as its parts.
        std::vector<ImagePart> parts;
        if (!jobwire::decodeParts(payload.data(), payload.size(), &parts) ||
            (runnerOp_ != Inspect && runnerOp_ != DumpRom) || !imageParts_.empty() || bytesDone > 0)
            return refuse(tr("a malformed list of image parts"));
        const uint32_t total = imagePartsSize(parts);
        if (runnerOp_ == DumpRom) {
            if (!end->scriptStarted)
                return refuse(tr("image parts outside the script's run"));
            if (bytesExpected == 0 && !jobBuffer) {
                if (!allocateImage(total)) {
                    runner.kill();
                    return false;
                }
            } else if (total != uint32_t(bytesExpected)) {
                return refuse(
                    tr("image parts of %1 bytes for an image of %2").arg(total).arg(bytesExpected));
            }
        }
        imageParts_ = std::move(parts);
        return true;
    }
    default:
        return refuse(tr("an unknown frame 0x%1").arg(int(kind), 2, 16, QLatin1Char('0')));
    }
}

// Puts the complete image in place: the streamed temporary file renamed
// over the destination, or, when its folder did not take one at the start,
// one more try that reports why.
bool FamicomThread::saveImage(const QString& path, bool beside, QString* placed) {
    int problem = 0;
    bool saved = false;
    std::unique_ptr<platform::ImageFile> retry;
    platform::ImageFile* file = imageFile_.get();
    if (!file && !path.isEmpty()) {
        retry = std::make_unique<platform::ImageFile>();
        if (retry->create(path.toLocal8Bit().toStdString(), &problem)) {
            const std::vector<uint8_t> bytes = fileBytes(jobBuffer, size_t(bytesExpected));
            retry->append(bytes.data(), bytes.size());
            file = retry.get();
        }
    } else if (!file) {
        problem = ENOENT;
    }
    if (file && !beside) {
        saved = file->commit(&problem);
    } else if (file) {
        const QFileInfo target(QString::fromLocal8Bit(file->target().c_str()));
        const QString ext =
            target.suffix().isEmpty() ? QString() : QLatin1Char('.') + target.suffix();
        platform::Destination folder;
        int ignored = 0;
        if (!platform::resolveDestination(file->target(), &folder, &ignored))
            folder.nameMax = 255;
        std::string chosen;
        saved = file->commitBeside(
            [&](int n) {
                const QString mark =
                    n == 1 ? QStringLiteral(" (suspect)") : QStringLiteral(" (suspect %1)").arg(n);
                // A name at its folder's limit is cut, on a character, to
                // leave room for the mark.
                QString base = target.completeBaseName();
                const int room = int(folder.nameMax) - (mark + ext).toLocal8Bit().size();
                while (!base.isEmpty() && base.toLocal8Bit().size() > room)
                    base.chop(base.size() >= 2 && base.at(base.size() - 1).isLowSurrogate() ? 2
                                                                                            : 1);
                return (target.absolutePath() + QLatin1Char('/') + base + mark + ext)
                    .toLocal8Bit()
                    .toStdString();
            },
            &chosen, &problem);
        if (saved && placed)
            *placed = QString::fromLocal8Bit(chosen.c_str());
    }
    if (saved)
        return true;
    const QString reason = QString::fromLocal8Bit(platform::errorText(problem).c_str());
    emit log(tr("Save file error.") + path);
    emit log(reason);
    failureReason_ =
        tr("Save file error.") + QLatin1Char(' ') + path + QStringLiteral(": ") + reason;
    return false;
}
