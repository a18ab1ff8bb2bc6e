// The save write: a save put back on its cartridge, kept first, read back
// after.
#include "core/cartridge_jobs.h"

#include "cartridge/cartridge_bus.h"
#include "core/image_sink.h"
#include "core/job_policy.h"
#include "core/job_steps.h"
#include "core/repeated_reads.h"
#include "core/save_backups.h"
#include "reads/read_back.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

QString hex2(uint8_t v) {
    return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
}

// How often the save is read before a write: as a save dump.
int keptPasses(const DumpJob& job, const uint8_t* image, size_t size) {
    const std::vector<uint8_t> lanes = packedOf(image, size, SaveLanes(job.saveLanes));
    return savePasses(job.reads, lanes.data(), lanes.size());
}

// A read-back that did not show what was written, read again through reads
// until each block that differs agrees with itself: a bad read and a bad
// write look the same once. Only the chip's lanes count.
ReadBackResult confirmWrite(const DumpJob& job, const uint8_t* readBack, uint32_t size,
                            ImageReads& reads) {
    const SaveLanes lanes(job.saveLanes);
    const std::vector<uint8_t> first(readBack, readBack + size);
    std::vector<uint8_t> written = job.writeImage;
    for (uint32_t i = 0; i < size; ++i)
        if (!lanes.holds(i))
            written[i] = first[i];
    return confirmReadBack(written.data(), first.data(), size, blockReader(reads, first, lanes),
                           job.maxBlockReads);
}

} // namespace

// A save put back on its cartridge: the script must be able to write it;
// the save that is there is kept first; the image is written; and it is
// read back and compared, lane by lane, unless the job says not to. One
// runner and one session with the dumper for all of it.
bool SaveWriteJob::run(JobContext& context) {
    if (takeDumper(context) != TakeDumper::Ready)
        return false;
    const QString script = QFileInfo(job_.scriptPath).fileName();
    ScriptStep look(context, ScriptStep::Role::Inspect, nullptr);
    if (look.run(jobwire::Inspect, job_, true) != ScriptStep::Outcome::Succeeded)
        return false;
    result_.scriptFunctions = look.functions();
    result_.saveWiring = look.wiring();
    if (!(look.functions() & jobwire::HasSaveWrite)) {
        context.fail(tr("Not enabled in this client"));
        context.log(
            tr("The board script %1 has no save_write: it cannot write save RAM.").arg(script));
        return false;
    }
    // The lanes the save goes to, before anything touches the cartridge:
    // the user's, the header's or the board's (the plan's), else the
    // script's word; a write to lanes nobody said could destroy the save.
    if (!job_.saveLanesKnown) {
        if (look.wiring() == SaveWiring::Unknown) {
            context.fail(tr("The save RAM's lanes are not known: the header declares no save "
                            "RAM and neither the board nor its script says how the chip is "
                            "wired. Give --save-lanes odd, even or both (SAVE LANES under "
                            "Reading... in the window); nothing was written."));
            return false;
        }
        const SaveLanes lanes(saveLanesOf(look.wiring()));
        SaveFileLayout layout = SaveFileLayout::Bus;
        QString problem;
        if (!saveFileFits(job_.saveFile, job_.saveFileBytes, job_.saveSize, lanes,
                          job_.saveFileGiven, &layout, &problem)) {
            context.fail(problem);
            return false;
        }
        job_.saveLanes = lanes.layout;
        job_.writeImage = busImageOf(job_.saveFileBytes, layout, job_.saveSize, lanes);
        context.log(tr("The board script says the save RAM is on the %1 bytes.")
                        .arg(BackupJob::laneName(lanes.layout)));
    }

    // What is on the cartridge now, kept before anything is written, under
    // a name no other file has when it is made.
    const uint32_t size = uint32_t(job_.writeImage.size());
    DumpJob read = job_;
    read.saveSize = size;
    QString kept;
    ReadsSummary keptSummary;
    {
        // Made by the plan; made again if it has gone since.
        makeSaveBackupFolder();
        ImageSink keep;
        const QDateTime now = QDateTime::currentDateTime();
        if (!keep.prepare(saveShapeOf(read, size), keptSaveName(job_.keptName, now, 1))) {
            context.fail(JobTexts::noMemory(size));
            return false;
        }
        ImageInProgress live(context, keep);
        ScriptStep keepRead(context, ScriptStep::Role::KeepRead, &keep);
        // Read as a save dump is: again when it is not all one value, so
        // that the copy kept is one the cartridge gave twice.
        RepeatedReads keptReads(
            context, read, jobwire::DumpSave, ScriptStep::Role::KeepRead, keep,
            [&read](const uint8_t* image, size_t n) { return keptPasses(read, image, n); },
            SaveLanes(job_.saveLanes));
        if (job_.reads != ReadsChoice::One)
            keptReads.attach(keepRead);
        if (keepRead.run(jobwire::DumpSave, read, true) != ScriptStep::Outcome::Succeeded)
            return false;
        if (!keep.complete()) {
            context.fail(JobTexts::readShort(keep.done(), keep.size()));
            return false;
        }
        if (!keptReads.finish())
            return false;
        if (const ReadAgreement* agreement = keptReads.agreement())
            keep.replaceBytes(agreement->image().data());
        keptSummary = keptReads.summary();
        const QDateTime when = QDateTime::currentDateTime();
        const QString name = job_.keptName;
        if (!placeUnderOwnName(
                context, keep, [&](int n) { return keptSaveName(name, when, n); }, &kept))
            return false;
        const std::vector<uint8_t> keptBytes = keep.fileBytes();
        JobFile copy =
            JobFile::of(QStringLiteral("save"), kept, keptBytes.data(), keptBytes.size());
        copy.layout = QLatin1String(saveFileLayoutName(read.saveFileLayout));
        result_.kept << copy;
    }
    context.log(tr("The save that was on the cartridge is kept in %1.").arg(kept));
    // A save that never read the same twice has no trustworthy copy: it is
    // not written over.
    if (!keptSummary.trustworthy()) {
        for (const std::string& line : readsLines(keptSummary))
            context.log(QString::fromStdString(line));
        context.fail(tr("The save on the cartridge did not read the same each time, so the copy "
                        "kept may not be what it holds: nothing was written. Clean the "
                        "cartridge's contacts and write the save again."));
        return false;
    }

    WritingScope writing(context);
    ScriptStep write(context, ScriptStep::Role::Write, nullptr);
    if (write.run(jobwire::WriteSave, job_, job_.verifyAfterWrite) !=
        ScriptStep::Outcome::Succeeded) {
        // Stopped or failed once writing began: what is on it now is not known.
        if (write.writeStarted())
            context.log(tr("The save RAM may now be partly written; the save that was on the "
                           "cartridge is kept in %1.")
                            .arg(kept));
        return false;
    }
    const SaveLanes lanes(job_.saveLanes);
    if (!job_.verifyAfterWrite) {
        context.log(tr("Save RAM written, not verified (%1 bytes).").arg(lanes.bytesIn(size)));
        result_.more[QStringLiteral("verified")] = false;
        result_.more[QStringLiteral("written_bytes")] = lanes.bytesIn(size);
        return true;
    }

    ImageSink back;
    if (!back.prepare(ImageSink::Shape{size, false, SaveFileLayout::Bus, lanes})) {
        context.fail(JobTexts::noMemory(size));
        return false;
    }
    ScriptStep readBack(context, ScriptStep::Role::ReadBack, &back);
    // A read-back that differs from the save is read again where it
    // differs before the write is called failed.
    std::optional<ReadBackResult> confirmed;
    bool confirmLeft = false;
    if (job_.reads != ReadsChoice::One)
        readBack.onScriptSucceeded([&](RunnerRereads* rereads) {
            if (!back.complete() ||
                compareSave(job_.writeImage.data(), back.bytes(), size, lanes).count == 0)
                return;
            if (!rereads) {
                confirmLeft = true;
                return;
            }
            ReplayedReads again(context, *rereads, size);
            confirmed = confirmWrite(job_, back.bytes(), size, again);
        });
    bool readOk = readBack.run(jobwire::DumpSave, read, job_.reads != ReadsChoice::One) ==
                  ScriptStep::Outcome::Succeeded;
    if (readOk && back.complete() && confirmLeft) {
        ScriptReruns again(context, read, jobwire::DumpSave, ScriptStep::Role::ReadBack, size);
        confirmed = confirmWrite(job_, back.bytes(), size, again);
    }
    if (confirmed && confirmed->outcome == ReadBackResult::ReadFailed)
        readOk = false;
    if (!readOk || !back.complete()) {
        if (readOk)
            context.fail(JobTexts::readShort(back.done(), back.size()));
        context.log(tr("The save RAM was written (%1 bytes) but not read back: it is not "
                       "verified. The save that was on the cartridge is kept in %2.")
                        .arg(lanes.bytesIn(size))
                        .arg(kept));
        return false;
    }
    if (confirmed && confirmed->outcome == ReadBackResult::Unstable) {
        context.fail(
            tr("The save RAM's read-back did not read the same each time from 0x%1: "
               "whether it holds the save is not known. Clean the cartridge's contacts "
               "and read the save to check it. The save that was on the cartridge is "
               "kept in %2.")
                .arg(QString::number(kSaveRamWindow + confirmed->offset, 16).toUpper(), kept));
        return false;
    }
    // What the cartridge holds: the read-back, with what its re-reads agreed on.
    const uint8_t* held = confirmed ? confirmed->agreed.data() : back.bytes();
    const SaveDifference difference = compareSave(job_.writeImage.data(), held, size, lanes);
    if (difference.count == 0) {
        context.log(tr("Save RAM written and verified (%1 bytes).").arg(lanes.bytesIn(size)));
        result_.more[QStringLiteral("verified")] = true;
        result_.more[QStringLiteral("written_bytes")] = lanes.bytesIn(size);
        if (confirmed && confirmed->rereadBlocks == 1)
            context.log(tr("Read-back: 1 block differed and read as written when read again "
                           "(%1 reads of 4 KB).")
                            .arg(confirmed->rereads));
        else if (confirmed && confirmed->rereadBlocks > 1)
            context.log(tr("Read-back: %1 blocks differed and read as written when read again "
                           "(%2 reads of 4 KB).")
                            .arg(confirmed->rereadBlocks)
                            .arg(confirmed->rereads));
        return true;
    }
    context.fail(tr("The save RAM does not read back as written: first difference at 0x%1 (wrote "
                    "%2, read %3); %4 bytes differ. The save that was on the cartridge is kept in "
                    "%5.")
                     .arg(QString::number(kSaveRamWindow + difference.first, 16).toUpper(),
                          hex2(difference.wrote), hex2(difference.read))
                     .arg(difference.count)
                     .arg(kept));
    return false;
}
