#include "core/flash_write_job.h"

#include "cartridge/cartridge_header.h"
#include "core/file_names.h"
#include "core/identify.h"
#include "core/image_sink.h"
#include "core/job_steps.h"
#include "core/save_backups.h"
#include "device/bus_port.h"
#include "device/device_facts.h"
#include "platform/platform.h"
#include "reads/read_agreement.h"
#include "reads/read_back.h"

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <cstring>

using namespace flash;

namespace {

QString hex6(uint32_t value) {
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(value, 6, 16, QLatin1Char('0')).toUpper();
}

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// A buffer uncached reads can land in.
class AlignedBytes {
  public:
    explicit AlignedBytes(size_t size)
        : bytes_(static_cast<uint8_t*>(platform::allocAligned(size, false))) {}
    ~AlignedBytes() { platform::freeAligned(bytes_); }
    AlignedBytes(const AlignedBytes&) = delete;
    AlignedBytes& operator=(const AlignedBytes&) = delete;
    uint8_t* data() const { return bytes_; }

  private:
    uint8_t* bytes_;
};

// The name the kept contents take: the old image's own, from its header
// ("flash" when it gives none, as a blank chip does).
QString keptBaseName(const std::vector<uint8_t>& old) {
    if (old.size() < kHeaderEnd)
        return {};
    return proposedBaseName(
        {headerString(old.data(), kOverseasTitle), headerString(old.data(), kDomesticTitle)});
}

// The sectors the engine found differing after its fix pass, read again:
// a dirty contact reads wrong now and then, a word that did not take reads
// wrong every time. Sectors that now read back as the plan wants are new;
// the first difference that stays is the report's. DeviceFailed when a
// read did not come back.
Outcome confirmDifferences(BusPort& bus, const WritePlan& plan, WriteReport* report,
                           std::vector<size_t>* unstable, size_t* settled) {
    BusCounts counts;
    AlignedBytes block(kReadBlockSize);
    Difference first;
    bool left = false;
    for (size_t position = 0; position < report->states.size(); ++position) {
        if (report->states[position] != SectorState::Partial)
            continue;
        const uint32_t address = report->addresses[position];
        const uint32_t size = report->sizes[position];
        AlignedBytes back(size);
        if (!back.data() || !block.data() || !readBus(bus, counts, address, back.data(), size)) {
            report->stoppedAt = position;
            report->outcome = Outcome::DeviceFailed;
            return Outcome::DeviceFailed;
        }
        const ReadBlock readBlock = [&](size_t offset, uint8_t* out, size_t length) {
            // The drive reads whole sectors.
            const uint32_t whole = uint32_t((length + kSectorSize - 1) / kSectorSize * kSectorSize);
            if (!readBus(bus, counts, address + uint32_t(offset), block.data(), whole))
                return false;
            memcpy(out, block.data(), length);
            return true;
        };
        const uint8_t* want = plan.target.data() + address;
        const ReadBackResult result = confirmReadBack(want, back.data(), size, readBlock);
        if (result.outcome == ReadBackResult::ReadFailed) {
            report->stoppedAt = position;
            report->outcome = Outcome::DeviceFailed;
            return Outcome::DeviceFailed;
        }
        if (result.outcome == ReadBackResult::Written) {
            report->states[position] = SectorState::New;
            ++*settled;
            continue;
        }
        left = true;
        if (result.outcome == ReadBackResult::Unstable)
            unstable->push_back(position);
        // Where the agreed contents (or, unstable, their best guess) first
        // differ from what the plan wants.
        const auto at = std::mismatch(result.agreed.begin(), result.agreed.end(), want).first;
        const uint32_t offset = uint32_t(at - result.agreed.begin()) & ~1u;
        if (first.found || offset >= size)
            continue;
        first.found = true;
        first.address = address + offset;
        first.expected = uint16_t(want[offset] << 8 | want[offset + 1]);
        first.actual = uint16_t(result.agreed[offset] << 8 | result.agreed[offset + 1]);
        first.sector = report->sectors[position];
        first.inFile = first.address < plan.romSize;
    }
    if (!left) {
        report->first = Difference{};
        report->outcome = Outcome::Done;
        return Outcome::Done;
    }
    if (first.found)
        report->first = first;
    report->outcome = Outcome::VerifyFailed;
    return Outcome::VerifyFailed;
}

// What the flash holds, read a second time, block by block the other way
// round, and the blocks whose two reads differ read again until they
// agree (reads/read_agreement.h): the copy kept, and the plan made from
// it, are what the flash holds, through a dirty contact too. False, with
// the reason said, when the dumper stopped answering or a block never
// agreed (nothing is written then).
bool readAgain(JobContext& context, BusPort& bus, std::vector<uint8_t>* old) {
    BusCounts counts;
    AlignedBytes block(kReadBlockSize);
    const uint32_t size = uint32_t(old->size());
    uint64_t done = 0;
    bool stopped = false;
    const ReadBlock readBlock = [&](size_t offset, uint8_t* out, size_t length) {
        // Nothing is written yet: a stop ends the job at once.
        if (context.stopAsked() || context.killAsked())
            return !(stopped = true);
        // The drive reads whole sectors.
        const uint32_t whole = uint32_t((length + kSectorSize - 1) / kSectorSize * kSectorSize);
        if (!block.data() || !readBus(bus, counts, uint32_t(offset), block.data(), whole))
            return false;
        memcpy(out, block.data(), length);
        done += length;
        context.progress(int(std::min<uint64_t>(done, size)), int(size));
        return true;
    };
    ReadAgreement agreement(*old);
    if (!readSecondPass(agreement, readBlock) || !playRereads(agreement, readBlock)) {
        if (stopped) {
            context.fail(FlashWriteJob::tr("Canceled."));
            context.log(FlashWriteJob::tr("Nothing was written."));
            return false;
        }
        context.fail(FlashWriteJob::tr(
            "The dumper stopped answering while the flash was read: nothing was written."));
        return false;
    }
    const ReadsSummary reads = agreement.summary();
    if (!reads.trustworthy()) {
        context.fail(FlashWriteJob::tr("What the flash holds read differently each time (%1 "
                                       "blocks of 4 KB never agreed): the cartridge's contacts "
                                       "may be dirty. Clean them and write again; nothing was "
                                       "written.")
                         .arg(reads.unstable));
        return false;
    }
    if (reads.differed)
        context.log(FlashWriteJob::tr("%1 blocks of 4 KB read differently twice and were read "
                                      "again until they agreed.")
                        .arg(reads.differed));
    *old = agreement.image();
    return true;
}

} // namespace

FlashWriteJob::FlashWriteJob(const JobPlan& plan, FlashTime time)
    : rom_(plan.job().writeImage), file_(plan.options().romFile), time_(std::move(time)) {}

QString FlashWriteJob::chipNames(const FlashIdentity& identity) {
    const std::vector<ChipFound>& chips = identity.chips;
    if (chips.size() == 2 && chips[0].name == chips[1].name)
        return QStringLiteral("2 x ") + text(chips[0].name);
    QStringList names;
    for (const ChipFound& chip : chips)
        names << text(chip.name);
    return names.join(QStringLiteral(" + "));
}

QString FlashWriteJob::question(const QString& file, const FlashIdentity& identity, size_t changing,
                                size_t total, const QString& kept) {
    return tr("Write %1 onto the flash cartridge (%2)? %3 of its %4 sectors are erased or "
              "programmed; what it holds there now is kept in %5.")
        .arg(QFileInfo(file).fileName(), chipNames(identity))
        .arg(changing)
        .arg(total)
        .arg(kept);
}

bool FlashWriteJob::run(JobContext& context) {
    result_.more[QStringLiteral("rom_file")] = file_;
    if (takeDumper(context) != TakeDumper::Ready)
        return false;
    BusPort* bus = context.dumper().bus();
    if (!bus) {
        context.fail(ScriptStep::hostText(jobwire::InitError, {}));
        return false;
    }
    context.dumper().markInitialised();

    bool verifying = false;
    FlashWriter writer(*bus, FlashOptions{}, time_);
    writer.setStopCheck([&context] { return context.stopAsked() || context.killAsked(); });
    writer.setProgress([&](Stage stage, uint64_t done, uint64_t total) {
        switch (stage) {
        case Stage::Read:
        case Stage::Program:
            context.progress(int(done), int(total));
            break;
        case Stage::Verify:
            if (!verifying && done == 0)
                context.log(tr("Reading the flash back (%1 bytes)...").arg(total));
            verifying = true;
            context.progress(int(done), int(total));
            break;
        case Stage::Fix:
            if (done == 0)
                context.log(total == 1 ? tr("1 sector did not read back as the file: it is "
                                            "programmed once more.")
                                       : tr("%1 sectors did not read back as the file: they are "
                                            "programmed once more.")
                                             .arg(total));
            break;
        case Stage::Identify:
        case Stage::Erase:
            break;
        }
    });

    // 1. The chip, and what refuses the write before anything is read.
    FlashIdentity identity;
    switch (writer.identify(&identity)) {
    case Outcome::Done:
        break;
    case Outcome::NoChip:
        context.fail(text(identity.noChip) + QLatin1Char(' ') + tr("Nothing was written."));
        return false;
    default:
        context.fail(tr("The dumper stopped answering while the flash was identified: nothing was "
                        "written."));
        return false;
    }
    context.log(tr("Flash: %1").arg(text(flashSummary(identity))));
    WritePlan plan;
    WriteReport report;
    if (rom_.size() > identity.size) {
        writer.plan(identity, {}, rom_, &plan, &report);
        context.fail(text(reportText(report)));
        return false;
    }

    // 2. What the flash holds where the file goes, read and kept first.
    const uint32_t extent = planExtent(identity, uint32_t(rom_.size()));
    context.log(tr("Reading what the flash holds now (0x000000-%1)...").arg(hex6(extent - 1)));
    std::vector<uint8_t> old;
    if (writer.read(identity, extent, &old) != Outcome::Done) {
        context.fail(
            tr("The dumper stopped answering while the flash was read: nothing was written."));
        return false;
    }
    if (!readAgain(context, *bus, &old))
        return false;
    if (writer.plan(identity, old, rom_, &plan, &report) != Outcome::Done) {
        context.fail(text(reportText(report)));
        return false;
    }
    QString kept;
    {
        // Made by the plan; made again if it has gone since.
        makeRomBackupFolder();
        const QString name = keptBaseName(old);
        const QDateTime when = QDateTime::currentDateTime();
        ImageSink keep;
        ImageSink::Shape shape;
        shape.size = extent;
        if (!keep.prepare(shape, keptRomName(name, when, 1))) {
            context.fail(JobTexts::noMemory(extent));
            return false;
        }
        ImageInProgress live(context, keep);
        memcpy(keep.space(extent), old.data(), extent);
        keep.took(extent);
        if (!placeUnderOwnName(
                context, keep, [&](int n) { return keptRomName(name, when, n); }, &kept)) {
            context.log(tr("Nothing was written."));
            return false;
        }
        result_.kept << JobFile::of(QStringLiteral("rom"), kept, old.data(), extent);
    }
    context.log(tr("What the flash held there is kept in %1.").arg(kept));

    size_t erase = 0, program = 0;
    for (const SectorPlan& sector : plan.sectors) {
        erase += sector.action == SectorAction::EraseAndProgram;
        program += sector.action == SectorAction::Program;
    }
    const size_t total = plan.sectors.size();
    if (erase + program == 0)
        context.log(tr("The flash holds the file already: no sector changes."));
    else
        context.log(tr("%1 of %2 sectors change: %3 erased and programmed, %4 programmed without "
                       "an erase.")
                        .arg(erase + program)
                        .arg(total)
                        .arg(erase)
                        .arg(program));

    // 3. The user's word, where the front end asks for it.
    const auto canceled = [&] {
        context.fail(tr("Canceled."));
        context.log(tr("Nothing was written; what the flash held is kept in %1.").arg(kept));
        return false;
    };
    if (context.stopAsked() || context.killAsked())
        return canceled();
    if (erase + program > 0 &&
        !context.confirm(question(file_, identity, erase + program, total, kept))) {
        if (context.stopAsked() || context.killAsked())
            return canceled();
        context.fail(tr("The flash was not written: the write was declined. What it holds is kept "
                        "in %1.")
                         .arg(kept));
        return false;
    }

    // 4 and 5. The writes, the read-back and the fix pass; a difference read
    // again before it is called a failure.
    WritingScope writing(context);
    Outcome outcome = writer.write(identity, plan, &report);
    std::vector<size_t> unstable;
    size_t settled = 0;
    if (outcome == Outcome::VerifyFailed)
        outcome = confirmDifferences(*bus, plan, &report, &unstable, &settled);
    result_.more[QStringLiteral("verified")] = outcome == Outcome::Done;
    result_.more[QStringLiteral("sectors")] = qulonglong(report.sectorsTotal);
    result_.more[QStringLiteral("sectors_rewritten")] = qulonglong(report.sectorsRewritten);
    if (settled)
        context.log(settled == 1 ? tr("1 sector read back wrong, then right each time it was "
                                      "read again: the cartridge's contacts may be dirty.")
                                 : tr("%1 sectors read back wrong, then right each time they "
                                      "were read again: the cartridge's contacts may be dirty.")
                                       .arg(settled));
    const QString line = text(reportText(report));
    if (outcome == Outcome::Done) {
        context.log(line);
        return true;
    }
    for (size_t position : unstable)
        context.log(tr("Sector %1 at %2 read back differently each time: the cartridge's contacts "
                       "may be dirty. Clean them and write the file again.")
                        .arg(report.sectors[position])
                        .arg(hex6(report.addresses[position])));
    context.fail(line + QLatin1Char(' ') +
                 tr("What the flash held before the write is kept in %1.").arg(kept));
    return false;
}
