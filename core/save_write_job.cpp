// The save write: a save put back on its cartridge, kept first, read back
// after.
#include "core/cartridge_jobs.h"

#include "cartridge/cartridge_bus.h"
#include "core/image_sink.h"
#include "core/job_policy.h"
#include "core/job_steps.h"
#include "core/save_backups.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

QString hex2(uint8_t v) {
    return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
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

    // What is on the cartridge now, kept before anything is written, under
    // a name no other file has when it is made.
    const uint32_t size = uint32_t(job_.writeImage.size());
    DumpJob read = job_;
    read.saveSize = size;
    QString kept;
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
        if (keepRead.run(jobwire::DumpSave, read, true) != ScriptStep::Outcome::Succeeded)
            return false;
        if (!keep.complete()) {
            context.fail(JobTexts::readShort(keep.done(), keep.size()));
            return false;
        }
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
    const bool readOk =
        readBack.run(jobwire::DumpSave, read, false) == ScriptStep::Outcome::Succeeded;
    if (!readOk || !back.complete()) {
        if (readOk)
            context.fail(JobTexts::readShort(back.done(), back.size()));
        context.log(tr("The save RAM was written (%1 bytes) but not read back: it is not "
                       "verified. The save that was on the cartridge is kept in %2.")
                        .arg(lanes.bytesIn(size))
                        .arg(kept));
        return false;
    }
    const SaveDifference difference =
        compareSave(job_.writeImage.data(), back.bytes(), size, lanes);
    if (difference.count == 0) {
        context.log(tr("Save RAM written and verified (%1 bytes).").arg(lanes.bytesIn(size)));
        result_.more[QStringLiteral("verified")] = true;
        result_.more[QStringLiteral("written_bytes")] = lanes.bytesIn(size);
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
