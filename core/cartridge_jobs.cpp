#include "core/cartridge_jobs.h"

#include "core/dump_check.h"
#include "core/eeprom_jobs.h"
#include "core/flash_write_job.h"
#include "core/game_list.h"
#include "core/identify.h"
#include "core/image_sink.h"
#include "core/job_policy.h"
#include "core/job_steps.h"
#include "core/mapper_scripts.h"
#include "core/repeated_reads.h"
#include "dat/folders.h"
#include "dat/index.h"
#include "dat/load.h"
#include "dat/serial_entries.h"
#include "reads/diagnosis.h"

#include <QFileInfo>
#include <QThread>
#include <atomic>

void announce(JobContext& context, const QStringList& lines, const QString& script) {
    for (const QString& line : lines)
        context.log(line);
    // A script of the user's own board folder is said once per run.
    if (!script.isEmpty() && !isShippedScript(script) && context.firstUseOf(script))
        context.log(notShippedScriptText(script));
}

void sayRefusal(JobContext& context, const PlanRefusal& refusal) {
    for (const QString& line : refusal.lines)
        context.log(line);
    context.failedAs(refusal.reason);
}

InfoJob::Request infoRequestOf(const JobPlan& plan) {
    InfoJob::Request request;
    request.datFiles = plan.infoDats();
    request.datsRequired = plan.datsRequired();
    request.waitForDumper = plan.options().waitForDumper;
    request.probeFlash = plan.kind() == JobKind::Info;
    return request;
}

JobFile JobFile::of(const QString& role, const QString& path, const uint8_t* bytes, size_t size) {
    JobFile file;
    file.role = role;
    file.path = path;
    file.bytes = qint64(size);
    if (bytes) {
        const ImageHashes hashes = hashImage(bytes, size);
        file.crc32 = hashes.crc32;
        file.sha1Hex = hashes.sha1Hex;
    }
    return file;
}

std::unique_ptr<CartridgeJob> makeJob(const DumpJob& job) {
    // A save in a serial EEPROM is the program's to drive.
    if (!job.eepromSetup.isEmpty() && job.operation == jobwire::DumpSave)
        return std::make_unique<EepromSaveDumpJob>(job);
    if (!job.eepromSetup.isEmpty() && job.operation == jobwire::WriteSave)
        return std::make_unique<EepromSaveWriteJob>(job);
    switch (job.operation) {
    case jobwire::DumpRom:
        return std::make_unique<RomDumpJob>(job);
    case jobwire::DumpSave:
        return std::make_unique<SaveDumpJob>(job);
    case jobwire::WriteSave:
        return std::make_unique<SaveWriteJob>(job);
    case jobwire::Inspect:
        return std::make_unique<InspectJob>(job);
    }
    return nullptr;
}

namespace {

// Info's lines as the job's.
class ContextPrinter : public InfoPrinter {
  public:
    explicit ContextPrinter(JobContext& context) : context_(context) {}
    void line(const QString& text) override { context_.log(text); }
    void separator() override { context_.separator(); }
    bool stopAsked() const override { return context_.stopAsked(); }

  private:
    JobContext& context_;
};

// The DATs a ROM is looked up in load while the cartridge is read: a large
// one (or its cache) costs the read nothing. A required one that fails
// asks the runner to stop at once.
class DatsBeside {
  public:
    explicit DatsBeside(const DumpJob& job) : required_(job.datsRequired) {
        if (job.datFiles.isEmpty())
            return;
        load_ = std::make_unique<DatLoad>(job.datFiles, [this](const QStringList& problems) {
            if (required_ && !problems.isEmpty())
                failed_ = true;
        });
    }
    bool failed() const { return failed_.load(); }
    const DatIndex* index() { return load_ ? load_->index() : nullptr; }
    // Waits for the DATs and tells their problems. False when a required
    // one did not load (the reason is said).
    bool finish(JobContext& context) {
        if (!load_)
            return true;
        const QStringList& problems = load_->problems();
        for (int i = 0; i < problems.size(); ++i) {
            if (required_ && i == problems.size() - 1) {
                context.fail(datFileErrorText(problems[i]));
                return false;
            }
            context.log(datFileErrorText(problems[i]));
        }
        return true;
    }

  private:
    bool required_;
    std::atomic<bool> failed_{false};
    // Last: its thread, which may set failed_, is joined first.
    std::unique_ptr<DatLoad> load_;
};

// Where a dump's image goes: its output, or beside a file that is kept.
ImageSink::Placement placementOf(const DumpJob& job, bool beside) {
    return job.toStandardOutput ? ImageSink::Placement::StandardOutput
           : beside             ? ImageSink::Placement::Beside
                                : ImageSink::Placement::Replace;
}

} // namespace

bool InfoJob::run(JobContext& context) {
    context.dumper().setInfoProbesFlash(request_.probeFlash);
    const bool identified = [&] {
        if (request_.datsFirst) {
            // A DAT named by the user must load before anything is read.
            std::shared_ptr<const DatIndex> index;
            if (!request_.datFiles.isEmpty()) {
                QStringList problems;
                index = DatLibrary::shared().index(request_.datFiles, &problems);
                if (request_.datsRequired && !problems.isEmpty()) {
                    for (int i = 0; i + 1 < problems.size(); ++i)
                        context.log(datFileErrorText(problems[i]));
                    context.fail(datFileErrorText(problems.last()));
                    return false;
                }
            }
            if (request_.waitForDumper)
                waitForDumper(context);
            ContextPrinter printer(context);
            result_.infoRan = true;
            result_.info = context.dumper().info(
                printer, [&index] { return index.get(); }, request_.notIdentifiedNote);
        } else {
            // The DATs load (once per run of the program, and again only
            // when one changes) while the dumper is read; the report waits
            // for them only when the tables do not know the cartridge.
            DatLoad dats(request_.datFiles);
            const auto loaded = [&context, &dats]() -> const DatIndex* {
                while (!context.stopAsked() && !dats.finished())
                    QThread::msleep(10);
                if (context.stopAsked())
                    dats.abandon();
                return dats.index();
            };
            if (request_.waitForDumper)
                waitForDumper(context);
            ContextPrinter printer(context);
            result_.infoRan = true;
            result_.info = context.dumper().info(printer, loaded, request_.notIdentifiedNote);
            // A DAT that did not load is told once the load is over, after
            // the report.
            context.dumper().close();
            loaded();
            for (const QString& problem : dats.problems())
                context.log(datFileErrorText(problem));
        }
        return result_.info.result == InfoResult::Identified;
    }();
    if (!identified && result_.info.result != InfoResult::Identified)
        context.failedAs(result_.info.failureText());
    return identified;
}

namespace {

// After a dump's script: its first read whole, the reads the runner left,
// then the image made of the blocks the reads agreed on, and how they went
// in the JSON's facts. False when a read fell short or failed (said).
bool takeAgreedImage(JobContext& context, RepeatedReads& reads, ImageSink& sink, JobResult& result,
                     ReadsSummary* summary) {
    if (!sink.complete()) {
        context.fail(JobTexts::readShort(sink.done(), sink.size()));
        return false;
    }
    if (!reads.finish())
        return false;
    *summary = reads.summary();
    result.more[QStringLiteral("reads")] = readsFacts(*summary);
    if (const ReadAgreement* agreement = reads.agreement())
        sink.replaceBytes(agreement->image().data());
    return true;
}

// What the DATs and the built-in list say of an image.
DatFacts datFactsOf(const DatIndex* index, const uint8_t* image, size_t size,
                    const ImageHashes& hashes) {
    DatFacts facts;
    if (index) {
        facts.haveDats = true;
        if (const auto entry = index->match(hashes.sha1Hex, hashes.crc32, qint64(size))) {
            facts.matchedGame = entry->game;
            facts.matchedDat = entry->datFile;
        }
        // The serial's entries only advise on an image no entry matched.
        if (facts.matchedGame.isEmpty() && size >= kHeaderEnd) {
            for (const DatEntry& entry : entriesNamingCartridge(
                     image, index->entriesForSerial(headerString(image, kSerial))))
                if (entry.hasCrc)
                    facts.serialEntries.append({entry.game, entry.crc});
        }
    }
    // The built-in list's word on the image too.
    knownFacts(GameList::builtIn(), image, size, hashes, &facts);
    return facts;
}

// The lines after the verdict's: what the reads came to, and what their
// differences (or the image alone) say about the contacts.
QStringList readsReport(const ReadsSummary& summary, const ReadsDiagnosis& diagnosis) {
    QStringList lines;
    for (const std::string& line : readsLines(summary))
        lines << QString::fromStdString(line);
    for (const std::string& line : diagnosisLines(diagnosis))
        lines << QString::fromStdString(line);
    return lines;
}

} // namespace

bool RomDumpJob::run(JobContext& context) {
    DatsBeside dats(job_);
    if (takeDumper(context) != TakeDumper::Ready)
        return false;
    ImageSink sink;
    ImageSink::Shape shape;
    shape.size = job_.romSize;
    shape.hashRom = true;
    if (!sink.prepare(shape, job_.toStandardOutput ? QString() : job_.outputPath)) {
        context.fail(JobTexts::noMemory(job_.romSize));
        return false;
    }
    ImageInProgress live(context, sink);
    ScriptStep read(context, ScriptStep::Role::Dump, &sink, [&dats] { return dats.failed(); });
    // A dump that a DAT or the built-in list confirms is read once; any
    // other is read again (auto), unless the user says.
    RepeatedReads reads(context, job_, jobwire::DumpRom, ScriptStep::Role::Dump, sink,
                        [&](const uint8_t* image, size_t size) {
                            if (job_.reads != ReadsChoice::Auto || dats.failed())
                                return romPasses(job_.reads, false);
                            const DatFacts facts =
                                datFactsOf(dats.index(), image, size, sink.hashes());
                            return romPasses(job_.reads, !facts.matchedGame.isEmpty() ||
                                                             !facts.listedGame.isEmpty());
                        });
    if (job_.reads != ReadsChoice::One)
        reads.attach(read);
    if (read.run(jobwire::DumpRom, job_, job_.keepRunner || job_.reads != ReadsChoice::One) !=
        ScriptStep::Outcome::Succeeded) {
        // Stopped because a required DAT did not load: that is the reason.
        if (dats.failed() && !context.stopAsked())
            dats.finish(context);
        return false;
    }
    result_.imageParts = read.parts();
    result_.saveWiring = read.wiring();
    if (!dats.finish(context))
        return false;
    if (!sink.sized()) {
        context.fail(tr("The mapper script gave the image no size: declare its parts with "
                        "image_part, or give the job a size."));
        return false;
    }
    ReadsSummary summary;
    if (!takeAgreedImage(context, reads, sink, result_, &summary))
        return false;

    // The report: checksums, the DATs' word, hints and the verdict.
    const uint8_t* image = sink.bytes();
    const size_t size = sink.size();
    const ImageHashes hashes = sink.hashes();
    const DatFacts facts = datFactsOf(dats.index(), image, size, hashes);
    const RomReport report =
        romReport(image, size, hashes, facts, read.parts(), !summary.trustworthy());
    result_.verdict = report.verdict;
    const ReadsDiagnosis diagnosis = reads.agreement() ? diagnoseRom(*reads.agreement())
                                     : report.verdict == RomReport::Verified
                                         ? ReadsDiagnosis()
                                         : diagnoseRomImage(image, size);

    // A suspect dump never replaces a file that is there: it goes beside it.
    const bool beside =
        report.verdict == RomReport::Suspect && sink.destinationExisted() && !job_.force;
    QString placed, reason;
    if (!sink.place(job_.outputPath, placementOf(job_, beside), &placed, &reason)) {
        JobTexts::saveFileError(context, job_.outputPath, reason);
        return false;
    }
    result_.placedPath = placed;
    JobFile file = JobFile::of(QStringLiteral("rom"), placed, nullptr, 0);
    file.bytes = qint64(size);
    file.crc32 = hashes.crc32;
    file.sha1Hex = hashes.sha1Hex;
    result_.files << file;
    for (const QString& line : report.lines + readsReport(summary, diagnosis))
        context.log(line);
    if (beside)
        context.log(tr("The dump is suspect: %1 is kept as it was; the new image is %2.")
                        .arg(job_.outputPath, placed));
    return true;
}

namespace {

// The lanes whose bytes count when a save is read again: its chip's, or
// both when nobody said which they are (a floating lane then shows, rather
// than a flaky one hiding).
SaveLanes countedLanes(const DumpJob& job) {
    return SaveLanes(job.saveLanesKnown ? job.saveLanes : SaveRamLayout::Word);
}

// How often a save is read: auto reads again one that is not all one value,
// on the lanes that count.
int savePassesOf(const DumpJob& job, const uint8_t* image, size_t size) {
    const std::vector<uint8_t> lanes = packedOf(image, size, countedLanes(job));
    return savePasses(job.reads, lanes.data(), lanes.size());
}

} // namespace

bool SaveDumpJob::run(JobContext& context) {
    if (takeDumper(context) != TakeDumper::Ready)
        return false;
    ImageSink sink;
    if (!sink.prepare(saveShapeOf(job_, job_.saveSize),
                      job_.toStandardOutput ? QString() : job_.outputPath)) {
        context.fail(JobTexts::noMemory(job_.saveSize));
        return false;
    }
    ImageInProgress live(context, sink);
    ScriptStep read(context, ScriptStep::Role::Dump, &sink);
    RepeatedReads reads(
        context, job_, jobwire::DumpSave, ScriptStep::Role::Dump, sink,
        [this](const uint8_t* image, size_t size) { return savePassesOf(job_, image, size); },
        countedLanes(job_));
    if (job_.reads != ReadsChoice::One)
        reads.attach(read);
    const bool readOk =
        read.run(jobwire::DumpSave, job_, job_.keepRunner || job_.reads != ReadsChoice::One) ==
        ScriptStep::Outcome::Succeeded;
    result_.saveWiring = read.wiring();
    if (!readOk)
        return false;
    // A packed file keeps the lanes it was packed for: a script that says
    // others makes it the wrong file.
    if (!job_.saveLanesKnown && job_.saveFileLayout != SaveFileLayout::Bus &&
        read.wiring() != SaveWiring::Unknown && saveLanesOf(read.wiring()) != job_.saveLanes) {
        context.fail(tr("The board script says the save RAM is on the %1 bytes, not the %2 "
                        "bytes the file was packed for: dump it again with --save-lanes %3.")
                         .arg(BackupJob::laneName(saveLanesOf(read.wiring())),
                              BackupJob::laneName(job_.saveLanes),
                              QString::fromLatin1(saveWiringName(read.wiring()))));
        return false;
    }
    ReadsSummary summary;
    if (!takeAgreedImage(context, reads, sink, result_, &summary))
        return false;
    const std::vector<uint8_t> bytes = sink.fileBytes();
    const QStringList report = saveReport(bytes.data(), bytes.size());
    const ReadsDiagnosis diagnosis =
        reads.agreement() ? diagnoseSave(*reads.agreement(), BusLanes::Word) : ReadsDiagnosis();
    // A save of one value (a dead battery, a chip never switched on), or
    // one whose reads never agreed, never replaces a save that is there: it
    // goes beside it.
    result_.suspectSave = (sink.oneValue() || !summary.trustworthy()) && sink.destinationExisted();
    result_.unstableSave = !summary.trustworthy();
    const bool beside = result_.suspectSave && !job_.force;
    QString placed, reason;
    if (!sink.place(job_.outputPath, placementOf(job_, beside), &placed, &reason)) {
        JobTexts::saveFileError(context, job_.outputPath, reason);
        return false;
    }
    result_.placedPath = placed;
    JobFile file = JobFile::of(QStringLiteral("save"), placed, bytes.data(), bytes.size());
    file.layout = QLatin1String(saveFileLayoutName(job_.saveFileLayout));
    result_.files << file;
    for (const QString& line : report + readsReport(summary, diagnosis))
        context.log(line);
    // Lanes nobody said are an assumption where a file keeps one lane only:
    // told, with how to say them.
    if (!job_.saveLanesKnown && job_.saveFileLayout != SaveFileLayout::Bus &&
        read.wiring() == SaveWiring::Unknown)
        context.log(tr("The save RAM's lanes are not known (the header declares no save RAM): "
                       "the %1 bytes were assumed. If the chip is on another lane, give "
                       "--save-lanes (SAVE LANES under Reading... in the window).")
                        .arg(BackupJob::laneName(job_.saveLanes)));
    if (beside)
        context.log(tr("The save is suspect: %1 is kept as it was; the new save is %2.")
                        .arg(job_.outputPath, placed));
    return true;
}

bool InspectJob::run(JobContext& context) {
    ScriptStep look(context, ScriptStep::Role::Inspect, nullptr);
    const bool ok =
        look.run(jobwire::Inspect, job_, job_.keepRunner) == ScriptStep::Outcome::Succeeded;
    result_.scriptFunctions = look.functions();
    result_.imageParts = look.parts();
    result_.saveWiring = look.wiring();
    return ok;
}

bool PlannedJob::run(JobContext& context) {
    if (plan_.refused()) {
        sayRefusal(context, plan_.refusal());
        return false;
    }
    if (plan_.kind() == JobKind::Backup) {
        BackupJob backup(plan_);
        const bool ok = backup.run(context);
        result_ = backup.result();
        return ok;
    }
    if (plan_.kind() == JobKind::FlashWrite) {
        if (!announced_)
            announce(context, plan_.launchLines(), QString());
        FlashWriteJob write(plan_);
        const bool ok = write.run(context);
        result_ = write.result();
        return ok;
    }
    if (plan_.kind() == JobKind::Info) {
        InfoJob info(infoRequestOf(plan_));
        const bool ok = info.run(context);
        result_ = info.result();
        return ok;
    }
    if (plan_.needsInfo()) {
        // The facts the options left to the cartridge, as Info presets the
        // panel; then the job, on the same dumper.
        InfoJob info(infoRequestOf(plan_));
        info.run(context);
        result_ = info.result();
        if (const PlanRefusal& refusal = plan_.complete(result_.info)) {
            sayRefusal(context, refusal);
            return false;
        }
        context.replaceReason(QString());
    } else if (plan_.options().waitForDumper) {
        waitForDumper(context);
    }
    if (!announced_)
        announce(context, plan_.launchLines(), plan_.job().scriptPath);
    std::unique_ptr<CartridgeJob> job = makeJob(plan_.job());
    if (!job)
        return false;
    const bool ok = job->run(context);
    const InfoOutcome info = result_.info;
    const bool infoRan = result_.infoRan;
    result_ = job->result();
    result_.info = info;
    result_.infoRan = infoRan;
    return ok;
}
