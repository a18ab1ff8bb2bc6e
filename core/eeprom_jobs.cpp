#include "core/eeprom_jobs.h"

#include "cartridge/cartridge_header.h"
#include "core/dump_check.h"
#include "core/image_sink.h"
#include "core/job_steps.h"
#include "core/save_backups.h"
#include "eeprom/eeprom_engine.h"
#include "reads/read_agreement.h"
#include "reads/read_back.h"

#include <QDateTime>
#include <algorithm>
#include <cstring>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("FamicomThread", text);
}

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// "0x01A0" for hex(0x1A0, 4); hex2: "A0".
QString hex2(uint32_t value) {
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}
QString hex(uint32_t value, int digits) {
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// The EEPROM a job drives: its dumper's bus and the one setup that is on the
// cartridge.
struct Eeprom {
    BusPort* port = nullptr;
    EepromSetup setup;
    const EepromWiring& wiring() const { return *setup.wiring; }
    const EepromChip& chip() const { return *setup.chip; }
    QString name() const { return text(eepromSetupName(setup)); }
    QString statusText(const EepromStatus& status) const {
        return text(eepromStatusText(status, setup));
    }
};

// The engine's control for a job: its progress, bytes of total, and its
// stop (Cancel, a signal, a window that closes), asked between bytes and
// between pages.
EepromControl controlFor(JobContext& context, uint32_t base = 0, uint32_t total = 0) {
    EepromControl control;
    // Every 32 bytes and at the end: a read says each byte, and each of
    // those would wake the front end.
    control.progress = [&context, base, total](uint32_t done, uint32_t length) {
        if (done % 32 == 0 || done == length)
            context.progress(int(base + done), int(total ? total : length));
    };
    control.stopRequested = [&context] { return context.stopAsked() || context.killAsked(); };
    return control;
}

// The setup the job names, the row and chip on the cartridge among them: a
// board the dumper cannot drive is refused before any bus write, and more
// than one candidate is probed, by reads only. Says what it found.
bool findEeprom(JobContext& context, const QString& setupText, bool write, Eeprom* out) {
    std::string error;
    const std::vector<EepromSetup> candidates = parseEepromSetup(setupText.toStdString(), &error);
    if (candidates.empty()) {
        context.fail(tr("Bad serial EEPROM %1: %2.").arg(setupText, text(error)));
        return false;
    }
    std::vector<EepromSetup> drivable;
    for (const EepromSetup& candidate : candidates)
        if (eepromWiringNeed(*candidate.wiring).empty())
            drivable.push_back(candidate);
    if (drivable.empty()) {
        const EepromWiring& wiring = *candidates.front().wiring;
        context.fail(tr("The serial EEPROM %1 cannot be %2: the %3 board needs %4, which the "
                        "dumper cannot make.")
                         .arg(setupText, write ? tr("written") : tr("read"),
                              QString::fromLatin1(wiring.name), text(eepromWiringNeed(wiring))));
        return false;
    }
    out->port = context.dumper().bus();
    if (!out->port) {
        context.fail(ScriptStep::hostText(jobwire::InitError, {}));
        return false;
    }
    // A header that declares save RAM where the wiring writes (more than
    // the two bytes some EEPROM games declare) is believed: that save RAM
    // would take the writes, so nothing is sent.
    alignas(4096) uint8_t header[kHeaderEnd];
    if (!out->port->read(0, header, sizeof header)) {
        context.fail(tr("Read ROM error."));
        return false;
    }
    const SaveRamField field = parseSaveRamField(header);
    if (field.status == SaveRamField::Present && field.end - field.start + 1 > 2)
        for (const EepromSetup& candidate : drivable)
            for (uint32_t address :
                 {candidate.wiring->scl.address, candidate.wiring->sdaOut.address}) {
                if (address < field.start || address > field.end)
                    continue;
                context.fail(
                    tr("The header declares save RAM at %1-%2, where the %3 wiring "
                       "writes: driving a serial EEPROM there would change it, so "
                       "nothing was sent (read it as SRAM: RAM TYPE SRAM, --ram-type sram).")
                        .arg(hex(field.start, 6), hex(field.end, 6),
                             QString::fromLatin1(candidate.wiring->name)));
                return false;
            }
    out->setup = drivable.front();
    if (drivable.size() > 1) {
        const EepromProbe probe = probeEeprom(*out->port, drivable, controlFor(context));
        if (!probe.status.ok()) {
            if (probe.status.error == EepromError::NoAcknowledge)
                context.fail(tr("No serial EEPROM answers the probe of %1 (%2): nothing was "
                                "written.")
                                 .arg(setupText, text(probe.status.detail)));
            else
                context.fail(tr("The probe of %1 failed: %2.")
                                 .arg(setupText, out->statusText(probe.status)));
            return false;
        }
        out->setup = drivable[probe.chosen];
        context.log(tr("The probe chose %1: %2.").arg(out->name(), text(probe.finding)));
    }
    context.log(tr("Serial EEPROM: %1, %2 bytes.").arg(out->name()).arg(out->chip().size));
    return true;
}

// Reads of a range of the chip for the reads/ library; the status of a
// read that failed is kept for its line. With a total, the reads are one
// pass of that many bytes, and progress counts the pass.
class RangeReader {
  public:
    RangeReader(JobContext& context, const Eeprom& eeprom, uint32_t passTotal = 0)
        : context_(context), eeprom_(eeprom), passTotal_(passTotal) {}
    ReadBlock block() {
        return [this](size_t offset, uint8_t* out, size_t length) {
            const EepromRead read = readEepromRange(
                *eeprom_.port, eeprom_.wiring(), eeprom_.chip(), uint32_t(offset), uint32_t(length),
                controlFor(context_, passTotal_ ? passDone_ : 0, passTotal_));
            if (!read.status.ok()) {
                failed_ = read.status;
                return false;
            }
            passDone_ += uint32_t(length);
            std::copy(read.bytes.begin(), read.bytes.end(), out);
            return true;
        };
    }
    const EepromStatus& failed() const { return failed_; }

  private:
    JobContext& context_;
    const Eeprom& eeprom_;
    uint32_t passTotal_;
    uint32_t passDone_ = 0;
    EepromStatus failed_;
};

// An EEPROM's file holds the chip's bytes, raw: one layout.
ImageSink::Shape rawShape(uint32_t size) {
    ImageSink::Shape shape;
    shape.size = size;
    shape.layout = SaveFileLayout::Bus;
    shape.lanes = SaveLanes(SaveRamLayout::Word);
    return shape;
}

// A file the job wrote or kept, as its result tells it (--json).
JobFile eepromFile(const QString& path, const std::vector<uint8_t>& bytes) {
    JobFile file = JobFile::of(QStringLiteral("save"), path, bytes.data(), bytes.size());
    file.layout = QStringLiteral("eeprom");
    return file;
}

// A read's failure as the job's line: a stop is "Canceled.".
void failRead(JobContext& context, const Eeprom& eeprom, const EepromStatus& status,
              const QString& what) {
    if (status.error == EepromError::Stopped)
        context.fail(tr("Canceled."));
    else
        context.fail(what.arg(eeprom.statusText(status)));
}

} // namespace

QStringList eepromSaveReport(const uint8_t* bytes, size_t size) {
    // The CRC-32 line as a save RAM's; the hint is the EEPROM's own.
    QStringList lines = saveReport(bytes, size).mid(0, 1);
    if (size > 0 && memcmp(bytes, bytes + 1, size - 1) == 0)
        lines
            << tr("Hint: every byte of the EEPROM is 0x%1: it holds no save.").arg(hex2(bytes[0]));
    return lines;
}

bool EepromSaveDumpJob::run(JobContext& context) {
    if (takeDumper(context) != TakeDumper::Ready)
        return false;
    Eeprom eeprom;
    if (!findEeprom(context, job_.eepromSetup, false, &eeprom))
        return false;
    const uint32_t size = eeprom.chip().size;
    ImageSink sink;
    if (!sink.prepare(rawShape(size), job_.toStandardOutput ? QString() : job_.outputPath)) {
        context.fail(JobTexts::noMemory(size));
        return false;
    }
    ImageInProgress live(context, sink);

    const EepromRead first =
        readEeprom(*eeprom.port, eeprom.wiring(), eeprom.chip(), controlFor(context));
    if (!first.status.ok()) {
        failRead(context, eeprom, first.status, tr("The serial EEPROM could not be read: %1."));
        return false;
    }
    // Read again unless it is all one value: a dirty contact shows as reads
    // that differ, and only the blocks that do are read once more.
    ReadAgreement reads(first.bytes);
    if (savePasses(ReadsChoice::Auto, first.bytes.data(), first.bytes.size()) > 1) {
        RangeReader pass(context, eeprom, size), again(context, eeprom);
        const bool read = readSecondPass(reads, pass.block());
        if (!read || !playRereads(reads, again.block())) {
            failRead(context, eeprom, read ? again.failed() : pass.failed(),
                     tr("The serial EEPROM could not be read again: %1."));
            return false;
        }
    }
    const ReadsSummary summary = reads.summary();
    result_.more[QStringLiteral("reads")] = readsFacts(summary);
    const std::vector<uint8_t>& image = reads.image();
    std::copy(image.begin(), image.end(), sink.space(size));
    sink.took(size);

    // A save of one value, or one whose reads never agreed, never replaces
    // a save that is there: it goes beside it.
    const bool suspect = sink.oneValue() || !summary.trustworthy();
    result_.suspectSave = (sink.oneValue() && sink.destinationExisted()) || !summary.trustworthy();
    const bool beside = suspect && sink.destinationExisted() && !job_.force;
    QString placed, reason;
    const ImageSink::Placement placement = job_.toStandardOutput
                                               ? ImageSink::Placement::StandardOutput
                                           : beside ? ImageSink::Placement::Beside
                                                    : ImageSink::Placement::Replace;
    if (!sink.place(job_.outputPath, placement, &placed, &reason)) {
        JobTexts::saveFileError(context, job_.outputPath, reason);
        return false;
    }
    result_.placedPath = placed;
    result_.files << eepromFile(placed, image);
    result_.more[QStringLiteral("eeprom")] = eeprom.name();
    for (const QString& line : eepromSaveReport(image.data(), image.size()))
        context.log(line);
    // A chip smaller than a block of the reads is read again whole.
    const QString block = size < kReadBlockSize ? tr(" of %1 bytes).").arg(size) : tr(" of 4 KB).");
    for (const std::string& line : readsLines(summary))
        context.log(text(line).replace(QLatin1String(" of 4 KB)."), block));
    if (beside)
        context.log(tr("The save is suspect: %1 is kept as it was; the new save is %2.")
                        .arg(job_.outputPath, placed));
    return true;
}

bool EepromSaveWriteJob::run(JobContext& context) {
    if (takeDumper(context) != TakeDumper::Ready)
        return false;
    Eeprom eeprom;
    if (!findEeprom(context, job_.eepromSetup, true, &eeprom))
        return false;
    const EepromChip& chip = eeprom.chip();
    // The plan took a file that fits one of the chips; the probe may have
    // found the other.
    std::vector<uint8_t> image;
    std::string error;
    if (!eepromImageFromFile(job_.writeImage, chip, &image, &error)) {
        context.fail(tr("The save file does not fit the %1: %2; nothing was written.")
                         .arg(eeprom.name(), text(error)));
        return false;
    }

    // What is on the cartridge now, kept before anything is written, under
    // a name no other file has when it is made.
    QString kept;
    {
        makeSaveBackupFolder();
        ImageSink keep;
        const QDateTime now = QDateTime::currentDateTime();
        if (!keep.prepare(rawShape(chip.size), keptSaveName(job_.keptName, now, 1))) {
            context.fail(JobTexts::noMemory(chip.size));
            return false;
        }
        ImageInProgress live(context, keep);
        const EepromRead before =
            readEeprom(*eeprom.port, eeprom.wiring(), chip, controlFor(context));
        if (!before.status.ok()) {
            failRead(context, eeprom, before.status,
                     tr("The save on the serial EEPROM could not be kept: %1."));
            return false;
        }
        std::copy(before.bytes.begin(), before.bytes.end(), keep.space(chip.size));
        keep.took(chip.size);
        const QDateTime when = QDateTime::currentDateTime();
        const QString name = job_.keptName;
        if (!placeUnderOwnName(
                context, keep, [&](int n) { return keptSaveName(name, when, n); }, &kept))
            return false;
        result_.kept << eepromFile(kept, before.bytes);
    }
    context.log(tr("The save that was on the cartridge is kept in %1.").arg(kept));

    WritingScope writing(context);
    const EepromStatus written =
        writeEeprom(*eeprom.port, eeprom.wiring(), chip, image, controlFor(context));
    if (!written.ok()) {
        if (written.error == EepromError::Stopped)
            context.fail(tr("Canceled."));
        else
            context.fail(
                tr("The serial EEPROM could not be written: %1.").arg(eeprom.statusText(written)));
        // What is on it now: nothing new before the first page's write
        // cycle, else the pages before the failure and perhaps the one it
        // failed at.
        if (written.error == EepromError::NoAcknowledge || written.error == EepromError::Stopped)
            context.log(written.written == 0
                            ? tr("Nothing was written to the EEPROM; the save that was on the "
                                 "cartridge is kept in %1.")
                                  .arg(kept)
                            : tr("The EEPROM is written from 0x0000 to %1 only; the save that "
                                 "was on the cartridge is kept in %2.")
                                  .arg(hex(written.written - 1, 4), kept));
        else
            context.log(tr("The EEPROM may now be partly written; the save that was on the "
                           "cartridge is kept in %1.")
                            .arg(kept));
        return false;
    }
    result_.more[QStringLiteral("eeprom")] = eeprom.name();
    result_.more[QStringLiteral("written_bytes")] = chip.size;
    result_.more[QStringLiteral("verified")] = false;
    if (!job_.verifyAfterWrite) {
        context.log(tr("Save EEPROM written, not verified (%1 bytes).").arg(chip.size));
        return true;
    }

    const QString notVerified = tr("The EEPROM was written (%1 bytes) but not read back: it is "
                                   "not verified. The save that was on the cartridge is kept in "
                                   "%2.")
                                    .arg(chip.size)
                                    .arg(kept);
    const EepromRead back = readEeprom(*eeprom.port, eeprom.wiring(), chip, controlFor(context));
    if (!back.status.ok()) {
        failRead(context, eeprom, back.status, tr("The serial EEPROM could not be read back: %1."));
        context.log(notVerified);
        return false;
    }
    if (back.bytes == image) {
        result_.more[QStringLiteral("verified")] = true;
        context.log(tr("Save EEPROM written and verified (%1 bytes).").arg(chip.size));
        return true;
    }
    // A block that does not read back as written is read again: a bad read
    // and a bad write look the same once.
    RangeReader reader(context, eeprom);
    const ReadBackResult confirmed =
        confirmReadBack(image.data(), back.bytes.data(), chip.size, reader.block());
    switch (confirmed.outcome) {
    case ReadBackResult::Written:
        context.log(tr("The read-back differed at first and agreed with the save when read again "
                       "(%1 block reads).")
                        .arg(confirmed.rereads));
        result_.more[QStringLiteral("verified")] = true;
        context.log(tr("Save EEPROM written and verified (%1 bytes).").arg(chip.size));
        return true;
    case ReadBackResult::NotWritten: {
        size_t count = 0;
        for (size_t i = 0; i < chip.size; ++i)
            count += confirmed.agreed[i] != image[i];
        const size_t at = confirmed.offset;
        context.fail(tr("The serial EEPROM does not read back as written: first difference at %1 "
                        "(wrote %2, read %3); %4 bytes differ. The save that was on the cartridge "
                        "is kept in %5.")
                         .arg(hex(uint32_t(at), 4), hex2(image[at]), hex2(confirmed.agreed[at]))
                         .arg(count)
                         .arg(kept));
        return false;
    }
    case ReadBackResult::Unstable:
        context.fail(tr("The serial EEPROM's read-back never agreed with itself from %1: what it "
                        "holds is not known. The save that was on the cartridge is kept in %2.")
                         .arg(hex(uint32_t(confirmed.offset), 4), kept));
        return false;
    case ReadBackResult::ReadFailed:
        failRead(context, eeprom, reader.failed(),
                 tr("The serial EEPROM could not be read back: %1."));
        context.log(notVerified);
        return false;
    }
    return false;
}
