// A backup: Info, the ROM, the save (when the header declares one) and a
// report of everything said, into one folder, in one session with the
// dumper and with one runner for both reads.
#include "core/cartridge_jobs.h"

#include "core/destination_check.h"
#include "core/job_steps.h"
#include "core/shown_text.h"
#include "platform/image_file.h"
#include "product_facts.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A folder made with its missing parents, removed again (those it made,
// and only while they are empty) unless keep() is called.
class MadeFolders {
  public:
    explicit MadeFolders(const QString& folder) {
        QString path = QDir::cleanPath(QDir(folder).absolutePath());
        while (!QFileInfo::exists(path) && !QDir(path).isRoot()) {
            made_.prepend(path);
            path = QFileInfo(path).absolutePath();
        }
        ok_ = made_.isEmpty() || QDir().mkpath(made_.last());
        if (!ok_)
            undo();
    }
    ~MadeFolders() { undo(); }
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    bool ok() const { return ok_; }
    bool madeAny() const { return !made_.isEmpty(); }
    void keep() { made_.clear(); }

  private:
    void undo() {
        for (int i = made_.size() - 1; i >= 0; --i)
            QDir().rmdir(made_.at(i));
        made_.clear();
    }
    QStringList made_; // outermost first
    bool ok_ = false;
};

// The job's lines, passed on, and kept as they are shown for the report.
class RecordingContext : public JobContext {
  public:
    explicit RecordingContext(JobContext& inner)
        : JobContext(inner.runner(), inner.dumper()), inner_(inner) {}
    ~RecordingContext() override {
        // The backup's reason is the front end's.
        inner_.replaceReason(reason());
    }
    void log(const QString& text) override {
        lines_ << shownText(text);
        inner_.log(text);
    }
    void warning(const QString& text) override { inner_.warning(text); }
    void progress(int done, int total) override { inner_.progress(done, total); }
    void separator() override { inner_.separator(); }
    bool stopAsked() const override { return inner_.stopAsked(); }
    bool killAsked() const override { return inner_.killAsked(); }
    void writing(bool on) override { inner_.writing(on); }
    void leaveOnEnd(const QString& path, const QString& text) override {
        inner_.leaveOnEnd(path, text);
    }
    void leaveNothingOnEnd() override { inner_.leaveNothingOnEnd(); }
    void imageInProgress(const ImageSink* sink) override { inner_.imageInProgress(sink); }
    bool firstUseOf(const QString& script) override { return inner_.firstUseOf(script); }
    const QStringList& lines() const { return lines_; }

  private:
    JobContext& inner_;
    QStringList lines_;
};

QString folderOf(const JobOptions& options) {
    return options.outputFolder.isEmpty() ? QStringLiteral(".") : options.outputFolder;
}

} // namespace

bool BackupJob::run(JobContext& context) {
    RecordingContext record(context);
    // The folder named for the backup is made when it is missing, and
    // taken away again when the backup fails before it holds anything.
    const QString folder = folderOf(plan_.options());
    MadeFolders made(folder);
    if (!made.ok()) {
        record.fail(tr("The folder %1 cannot be made.").arg(folder));
        return false;
    }
    if (made.madeAny())
        if (const QString problem = folderProblem(folder); !problem.isEmpty()) {
            record.fail(problem);
            return false;
        }

    InfoJob info(infoRequestOf(plan_));
    info.run(record);
    result_ = info.result();
    if (const PlanRefusal& refusal = plan_.complete(result_.info)) {
        sayRefusal(record, refusal);
        return false;
    }
    // A cartridge read as the user says it is was not identified: no
    // failure of the backup's.
    record.replaceReason(QString());

    // One outcome for the whole set, after its parts. The save is read with
    // the same runner, in the same session.
    const DumpJob& romJob = plan_.job();
    announce(record, {JobTexts::readingInto(romJob.outputPath)}, romJob.scriptPath);
    RomDumpJob rom(romJob);
    const bool romRead = rom.run(record);
    result_.verdict = rom.result().verdict;
    result_.placedPath = rom.result().placedPath;
    result_.files << rom.result().files;
    if (rom.result().more.contains(QStringLiteral("reads")))
        result_.more[QStringLiteral("reads")] = rom.result().more.value(QStringLiteral("reads"));
    if (!romRead)
        return false;
    made.keep();
    // A suspect ROM went beside the set that was there: the rest of the new
    // set goes with it, and the old set stays whole.
    QString base = romJob.outputPath.chopped(3);
    const QString romFile = rom.result().placedPath;
    if (romFile.endsWith(QLatin1String(".md")) && romFile != romJob.outputPath)
        base = romFile.chopped(3);
    const QString reportPath = base + QStringLiteral(".txt");

    QString missing;
    QStringList report;
    if (const std::optional<DumpJob>& planned = plan_.saveJob()) {
        DumpJob saveJob = *planned;
        saveJob.outputPath = base + QStringLiteral(".srm");
        // Ended at once while the save is read, the set still says what it
        // lacks.
        context.leaveOnEnd(reportPath, reportText(record.lines(),
                                                  tr("the backup was stopped before it was read")));
        announce(record, {JobTexts::readingInto(saveJob.outputPath)}, saveJob.scriptPath);
        // A save RAM's dump, or a serial EEPROM's (eeprom_jobs.h).
        const std::unique_ptr<CartridgeJob> save = makeJob(saveJob);
        const bool saved = save->run(record);
        context.leaveNothingOnEnd();
        result_.suspectSave = save->result().suspectSave;
        result_.files << save->result().files;
        result_.unstableSave = save->result().unstableSave;
        if (save->result().more.contains(QStringLiteral("reads")))
            result_.more[QStringLiteral("save_reads")] =
                save->result().more.value(QStringLiteral("reads"));
        report = record.lines();
        if (!saved)
            missing = record.reason().isEmpty() ? tr("it could not be read") : record.reason();
        else if (!saveJob.eepromSetup.isEmpty())
            report << tr("Save file: the serial EEPROM's bytes, raw, the chip's size.");
        else if (saveJob.saveFileLayout == SaveFileLayout::Packed &&
                 saveJob.saveLanes != SaveRamLayout::Word)
            report << tr("Save file: packed, the save RAM's %1 bytes only.")
                          .arg(laneName(saveJob.saveLanes));
        else if (saveJob.saveFileLayout == SaveFileLayout::Doubled)
            report << (saveJob.saveLanes == SaveRamLayout::Word
                           ? tr("Save file: doubled, 16-bit little-endian words.")
                           : tr("Save file: doubled, the save RAM's %1 bytes each in both halves "
                                "of a 16-bit word.")
                                 .arg(laneName(saveJob.saveLanes)));
        else
            report << tr("Save file: the bus layout, both byte lanes from 0x200000.");
    } else {
        report = record.lines();
        // A save the backup cannot read (a serial EEPROM whose wiring is
        // not known) is missing, and says why.
        missing = plan_.backupSaveMissing();
    }

    const QByteArray text = reportText(report, missing).toUtf8();
    platform::ImageFile file;
    int error = 0;
    if (!file.create(QFile::encodeName(reportPath).toStdString(), &error) ||
        !file.append(text.constData(), size_t(text.size())) || !file.commit(&error)) {
        record.replaceReason(QString());
        record.fail(
            tr("The report %1 could not be written: %2")
                .arg(reportPath, QString::fromLocal8Bit(platform::errorText(error).c_str())));
        return false;
    }
    result_.files << JobFile::of(QStringLiteral("report"), reportPath,
                                 reinterpret_cast<const uint8_t*>(text.constData()),
                                 size_t(text.size()));
    return missing.isEmpty();
}

QString BackupJob::laneName(SaveRamLayout lanes) {
    return lanes == SaveRamLayout::OddBytes    ? tr("odd")
           : lanes == SaveRamLayout::EvenBytes ? tr("even")
                                               : tr("both");
}

// Everything said, what is missing (the save RAM's reason, when it is),
// then when and by what.
QString BackupJob::reportText(const QStringList& said, const QString& missing) {
    QStringList report = said;
    if (!missing.isEmpty())
        report << tr("Missing from this backup: the save RAM (%1).").arg(missing);
    report << tr("Date: ") + QDateTime::currentDateTime().toString(Qt::ISODate);
    report << tr("Program: ") + QFileInfo(QCoreApplication::applicationFilePath()).fileName() +
                  QLatin1Char(' ') + QString::fromUtf8(product::kVersion);
    QString text;
    // A console message of a lone CR LF is a blank line.
    for (const QString& line : report)
        text += (line == QLatin1String("\r\n") ? QString() : line) + QLatin1Char('\n');
    return text;
}
