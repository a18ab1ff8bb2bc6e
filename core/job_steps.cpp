#include "core/job_steps.h"

#include "cartridge/cartridge_bus.h"
#include "core/device_messages.h"
#include "core/job_runner.h"
#include "core/shown_text.h"

#include <QThread>

namespace {

// How often a job that waits for a busy dumper looks again.
constexpr unsigned kBusyPollMs = 100;

// The host messages that fail the job.
bool isFailure(jobwire::HostMessage message) {
    return message == jobwire::NoDevice || message == jobwire::InitError ||
           message == jobwire::UnknownOperation || message == jobwire::DeviceStopped ||
           message == jobwire::BusWriteFailed || message == jobwire::DumperGone;
}

} // namespace

TakeDumper takeDumper(JobContext& context) {
    JobDumper& dumper = context.dumper();
    if (!dumper.ready()) {
        switch (dumper.open()) {
        case JobDumper::Open::Ready:
            break;
        case JobDumper::Open::NoDevice:
            context.fail(ScriptStep::hostText(jobwire::NoDevice, {}));
            return TakeDumper::NoDevice;
        case JobDumper::Open::Busy:
            context.fail(dumperLockText(true, dumper.holder()));
            dumper.close();
            return TakeDumper::Busy;
        case JobDumper::Open::LockFailed:
            context.fail(dumperLockText(false, dumper.holder()));
            dumper.close();
            return TakeDumper::LockFailed;
        }
        // A dumper left in its bootloader serves no cartridge: say what to
        // do before anything is read.
        if (dumper.inBootloader()) {
            context.fail(dumperInBootloaderText());
            dumper.close();
            return TakeDumper::InBootloader;
        }
    }
    return TakeDumper::Ready;
}

void waitForDumper(JobContext& context) {
    JobDumper& dumper = context.dumper();
    bool told = false;
    while (!dumper.ready() && !context.stopAsked() && dumper.open() == JobDumper::Open::Busy) {
        if (!told)
            context.log(dumperWaitText(dumper.holder()));
        told = true;
        QThread::msleep(kBusyPollMs);
    }
}

ScriptStep::ScriptStep(JobContext& context, Role role, ImageSink* sink,
                       std::function<bool()> ownStop)
    : context_(context), role_(role), sink_(sink), ownStop_(std::move(ownStop)) {}

QString ScriptStep::hostText(jobwire::HostMessage message, const jobwire::DeviceStoppedArgs& a,
                             Role role) {
    // The device's failures say what to do: a dump's destination is
    // untouched; a save write may have left the save RAM partly written,
    // which the job says next, with where the save that was there is kept;
    // a read-back after a whole write leaves the save RAM written but not
    // checked.
    const QString again =
        role == Role::Write ? tr("Plug it back in and write the save again.")
        : role == Role::ReadBack
            ? tr("Plug it back in and read the save to check what it holds.")
            : tr("Plug it back in and start the job again; the destination is untouched.");
    switch (message) {
    case jobwire::NoDevice:
        return tr("Can not found device.");
    case jobwire::InitError:
        return tr("Initialize device error.");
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
        return tr("Start write save...");
    case jobwire::FinishWrite:
        return tr("Write save finish.");
    case jobwire::DeviceStopped:
        // The dumper answers, but there is nothing there: the size is too
        // large for the board (only a banking board reaches past the bus).
        if (a.address >= kCartridgeBusSize)
            return tr("Nothing to read at 0x%1: the cartridge bus ends at 4 MB. "
                      "Choose a smaller ROM SIZE (--size), or the SSF2 board "
                      "(--mapper ssf2) for a larger cartridge.")
                .arg(QString::number(a.address, 16).toUpper());
        return tr("The dumper stopped answering at 0x%1 (%2 of %3 bytes of the "
                  "image read). %4")
            .arg(QString::number(a.address, 16).toUpper())
            .arg(a.delivered)
            .arg(a.asked)
            .arg(again);
    case jobwire::BusWriteFailed:
        return tr("The dumper did not take a bus write: its command file could not be written. %1")
            .arg(again);
    case jobwire::OutputCut:
        return tr("The mapper script printed too much; the rest of its output is not shown.");
    case jobwire::NotConfined:
        return tr("The mapper script is not fully confined on this system: %1")
            .arg(shownText(QString::fromUtf8(a.text.c_str())));
    case jobwire::DumperGone:
        return tr("The dumper went away: %1 is no longer its drive. %2")
            .arg(shownText(QString::fromUtf8(a.text.c_str())), again);
    }
    return QString();
}

ScriptStep::Outcome ScriptStep::run(jobwire::JobOperation operation, const DumpJob& job,
                                    bool keepRunner) {
    RunnerRequest request;
    request.operation = operation;
    request.romSize = job.romSize;
    request.saveSize = job.saveSize;
    request.scriptPath = job.scriptPath;
    request.memoryLimit = job.memoryLimit;
    request.keep = keepRunner;
    request.rereads =
        bool(then_) && (operation == jobwire::DumpRom || operation == jobwire::DumpSave);
    JobDumper& dumper = context_.dumper();
    if (dumper.ready()) {
        request.driveFolder = dumper.folder();
        request.deviceInitialised = dumper.initialised();
    }
    if (operation == jobwire::WriteSave)
        request.writeImage = job.writeImage;
    // A look at the script makes no bus access: it is not traced.
    if (!job.tracePath.isEmpty() && operation != jobwire::Inspect) {
        request.tracePath = job.tracePath;
        request.traceFresh = context_.traceBegins();
    }
    writeStarted_ = false;
    deviceFailed_ = false;
    parts_.clear();
    wiring_ = SaveWiring::Unknown;

    const RunnerEnd end = context_.runner().run(request, *this);
    switch (end.how) {
    case RunnerEnd::How::NotStarted:
        context_.fail(tr("Can not start the job runner %1: %2").arg(jobRunnerPath(), end.problem));
        return Outcome::Failed;
    case RunnerEnd::How::Stopped:
        // A stop of the step's own says its reason itself.
        if (!ownStop_ || !ownStop_() || context_.stopAsked() || context_.killAsked())
            context_.fail(tr("Canceled."));
        return Outcome::Stopped;
    case RunnerEnd::How::NoMemory:
        context_.fail(tr("The mapper script ran out of memory."));
        return Outcome::Failed;
    case RunnerEnd::How::Crashed:
        context_.fail(tr("The mapper script crashed (signal %1).").arg(std::max(end.signal, 0)));
        return Outcome::Failed;
    case RunnerEnd::How::Broken:
        context_.fail(
            tr("The job runner misbehaved: %1").arg(runnerFaultText(end.fault, end.faultDetail)));
        return Outcome::Failed;
    case RunnerEnd::How::NoResult:
        context_.fail(
            tr("The job runner ended without a result (exit status %1).").arg(end.exitStatus));
        return Outcome::Failed;
    case RunnerEnd::How::Result:
        break;
    }
    // The script's own error (not the device's, which it was handed and
    // threw on) is the reason, said in one line under its report.
    if (!end.result && !end.scriptFailure.isEmpty()) {
        context_.replaceReason(QString());
        context_.fail(tr("The mapper script failed: %1").arg(shownLine(end.scriptFailure)));
    } else if (!end.result && context_.reason().isEmpty()) {
        context_.failedAs(tr("The mapper script failed."));
    }
    return end.result && !deviceFailed_ ? Outcome::Succeeded : Outcome::Failed;
}

uint8_t* ScriptStep::imageSpace(uint32_t length) {
    return sink_ ? sink_->space(length) : nullptr;
}

void ScriptStep::imageBytes(uint32_t length) {
    sink_->took(length);
    context_.progress(int(sink_->done()), int(sink_->size()));
}

void ScriptStep::scriptText(const QString& text) {
    // After a stop nothing more of the job is shown: it ends with one line.
    if (!stopAsked())
        context_.log(shownScriptText(text));
}

void ScriptStep::hostMessage(jobwire::HostMessage message, const jobwire::DeviceStoppedArgs& args) {
    // Every message after these two comes from a runner that has
    // initialised the dumper: the job's next step need not.
    if (message != jobwire::NoDevice && message != jobwire::InitError && context_.dumper().ready())
        context_.dumper().markInitialised();
    if (message == jobwire::StartWrite)
        writeStarted_ = true;
    if (message == jobwire::NotConfined)
        context_.warning(hostText(message, args));
    if (stopAsked())
        return;
    if (message == jobwire::DeviceStopped || message == jobwire::BusWriteFailed ||
        message == jobwire::DumperGone)
        deviceFailed_ = true;
    // The runner's own failures are the job's reasons.
    if (isFailure(message))
        context_.fail(hostText(message, args, role_));
    else if (!quiet_ || !(message == jobwire::StartRom || message == jobwire::FinishRom ||
                          message == jobwire::StartSave || message == jobwire::FinishSave))
        context_.log(hostText(message, args));
}

void ScriptStep::writeProgress(uint32_t done, uint32_t total) {
    context_.progress(int(done), int(total));
}

void ScriptStep::scriptFunctions(uint8_t functions) {
    functions_ = functions;
}

bool ScriptStep::imageParts(const std::vector<ImagePart>& parts) {
    // A ROM of the script's size is as large as its parts.
    if (sink_ && !sink_->sized()) {
        if (!sink_->settleSize(imagePartsSize(parts))) {
            context_.fail(JobTexts::noMemory(imagePartsSize(parts)));
            return false;
        }
    } else if (sink_ && imagePartsSize(parts) != sink_->size()) {
        return false;
    }
    parts_ = parts;
    return true;
}

void ScriptStep::saveWiring(SaveWiring wiring) {
    wiring_ = wiring;
}

void ScriptStep::scriptSucceeded(RunnerRereads* rereads) {
    if (then_ && !deviceFailed_ && !stopAsked())
        then_(rereads);
}

bool ScriptStep::stopAsked() const {
    return context_.stopAsked() || (ownStop_ && ownStop_());
}

bool ScriptStep::killAsked() const {
    return context_.killAsked();
}

QString JobTexts::readingInto(const QString& file) {
    return tr("Reading data from ROM to file:") + QLatin1Char('\n') + file;
}

QString JobTexts::readShort(uint32_t done, uint32_t size) {
    return tr("The script read %1 of %2 bytes.").arg(done).arg(size);
}

QString JobTexts::noMemory(uint32_t size) {
    return tr("Not enough memory for a dump of %1 bytes.").arg(size);
}

void JobTexts::saveFileError(JobContext& context, const QString& path, const QString& reason) {
    context.log(tr("Save file error.") + path);
    context.log(reason);
    context.replaceReason(tr("Save file error.") + QLatin1Char(' ') + path + QStringLiteral(": ") +
                          reason);
}

bool placeUnderOwnName(JobContext& context, ImageSink& keep,
                       const std::function<QString(int)>& nameOf, QString* kept) {
    QString reason;
    if (keep.place(nameOf(1), ImageSink::Placement::OwnName, kept, &reason, nameOf))
        return true;
    JobTexts::saveFileError(context, nameOf(1), reason);
    return false;
}

QVariantMap readsFacts(const ReadsSummary& summary) {
    return {{QStringLiteral("passes"), summary.passes},
            {QStringLiteral("blocks"), qulonglong(summary.blocks)},
            {QStringLiteral("differed"), qulonglong(summary.differed)},
            {QStringLiteral("settled"), qulonglong(summary.settled)},
            {QStringLiteral("unstable"), qulonglong(summary.unstable)},
            {QStringLiteral("rereads"), qulonglong(summary.rereads)}};
}

namespace {

const char* const kVerdictStarts[] = {"Verdict: ",
                                      "The dump is suspect: ",
                                      "The save is suspect: ",
                                      "Save RAM written and verified (",
                                      "Save RAM written, not verified (",
                                      "Reads: ",
                                      "Unstable: ",
                                      "Read-back: ",
                                      "Save EEPROM written and verified (",
                                      "Save EEPROM written, not verified (",
                                      "ROM written and verified ("};

} // namespace

bool isVerdictLine(const QString& text) {
    for (const char* start : kVerdictStarts)
        if (text.startsWith(QLatin1String(start)))
            return true;
    return false;
}

bool isOutcomeLine(const QString& text) {
    return text.startsWith(QLatin1String(">Success!")) ||
           text.startsWith(QLatin1String(">Operation failure.")) || isVerdictLine(text);
}

QString shownScriptText(const QString& text) {
    QStringList lines = shownText(text).split(QLatin1Char('\n'));
    for (QString& line : lines) {
        // A line ending in CR LF reads as the line before the CR.
        if (!isOutcomeLine(line))
            continue;
        line = QStringLiteral("\\x%1").arg(int(line.at(0).unicode()), 2, 16, QLatin1Char('0')) +
               line.mid(1);
    }
    return lines.join(QLatin1Char('\n'));
}
