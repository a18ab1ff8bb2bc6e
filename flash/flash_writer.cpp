#include "flash/flash_writer.h"

#include "device/device_facts.h"
#include "flash/flash_driver.h"
#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace flash {

namespace {

// Reads of the bus go in pieces this large: a 64 KB sector in one read.
constexpr uint32_t kReadChunk = 64 * 1024;
// A chip still busy this long after twice its own maximum is taken for one
// that will not answer (the link's own delays are in here too).
constexpr uint64_t kPollSlackUs = 1000000;
// Progress of a program goes out every so many bytes.
constexpr uint64_t kProgressStepBytes = 16 * 1024;

class AlignedBuffer {
  public:
    explicit AlignedBuffer(size_t size)
        : bytes_(static_cast<uint8_t*>(platform::allocAligned(size, false))) {}
    ~AlignedBuffer() { platform::freeAligned(bytes_); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    uint8_t* data() const { return bytes_; }

  private:
    uint8_t* bytes_;
};

} // namespace

FlashTime systemTime() {
    return {
        [] {
            return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
        },
        [](uint64_t micros) { std::this_thread::sleep_for(std::chrono::microseconds(micros)); }};
}

FlashWriter::FlashWriter(BusPort& bus, FlashOptions options, FlashTime time)
    : bus_(bus), options_(std::move(options)), time_(std::move(time)) {}

Outcome FlashWriter::identify(FlashIdentity* identity) {
    tell(Stage::Identify, 0, 1);
    if (!identifyFlash(bus_, counts_, options_.switchSaveRamOff, identity))
        return Outcome::DeviceFailed;
    tell(Stage::Identify, 1, 1);
    return identity->found ? Outcome::Done : Outcome::NoChip;
}

bool FlashWriter::readArrays(CommandQueue& queue, const FlashIdentity& identity) {
    // Status-register chips show their status until asked for the array;
    // the others are back there by themselves.
    for (const ChipFound& chip : identity.chips)
        if (chip.status == StatusStyle::Register) {
            ChipPort port(queue, chip.base, identity.crossed);
            driverFor(chip.set).readArray(port);
        }
    return queue.flush();
}

bool FlashWriter::readRange(uint32_t address, uint32_t length, uint8_t* out, Stage stage,
                            uint64_t done, uint64_t total) {
    AlignedBuffer buffer(kReadChunk);
    if (!buffer.data())
        return false;
    for (uint32_t at = 0; at < length; at += kReadChunk) {
        const uint32_t part = std::min(kReadChunk, length - at);
        // The drive reads whole sectors.
        const uint32_t read = (part + kSectorSize - 1) / kSectorSize * kSectorSize;
        if (!readBus(bus_, counts_, address + at, buffer.data(), read))
            return false;
        memcpy(out + at, buffer.data(), part);
        if (total)
            tell(stage, done + at + part, total);
    }
    return true;
}

Outcome FlashWriter::read(const FlashIdentity& identity, uint32_t length,
                          std::vector<uint8_t>* contents) {
    CommandQueue queue(bus_, counts_, options_.writesPerFile);
    if (!readArrays(queue, identity))
        return Outcome::DeviceFailed;
    contents->assign(length, 0xFF);
    tell(Stage::Read, 0, length);
    return readRange(0, length, contents->data(), Stage::Read, 0, length) ? Outcome::Done
                                                                          : Outcome::DeviceFailed;
}

namespace {

void startReport(const FlashIdentity& identity, const WritePlan& plan, WriteReport* report) {
    const uint32_t romSize = report->romSize;
    *report = WriteReport{};
    report->romSize = romSize;
    report->sectorsTotal = plan.sectors.size();
    for (const SectorPlan& sp : plan.sectors) {
        report->sectors.push_back(sp.sector);
        report->addresses.push_back(identity.sectors[sp.sector].address);
        report->sizes.push_back(identity.sectors[sp.sector].size);
    }
    report->states.assign(plan.sectors.size(), SectorState::Old);
    report->faults.assign(plan.sectors.size(), SectorFault::None);
}

Outcome finish(WriteReport* report, Outcome outcome) {
    report->outcome = outcome;
    return outcome;
}

} // namespace

Outcome FlashWriter::plan(const FlashIdentity& identity, const std::vector<uint8_t>& old,
                          const std::vector<uint8_t>& rom, WritePlan* plan,
                          WriteReport* report) const {
    *report = WriteReport{};
    report->romSize = uint32_t(std::min<size_t>(rom.size(), UINT32_MAX));
    char text[160];
    if (rom.empty())
        return finish(report, Outcome::EmptyFile);
    if (rom.size() > identity.size) {
        snprintf(text, sizeof text, "The file (%u bytes) is larger than the flash (%u bytes).",
                 report->romSize, identity.size);
        report->detail = text;
        return finish(report, Outcome::FileTooLarge);
    }
    if (old.size() < planExtent(identity, uint32_t(rom.size())))
        return finish(report, Outcome::OldContentsMissing);
    *plan = makePlan(identity, old, rom, options_.plan);
    startReport(identity, *plan, report);
    if (plan->protectedSector >= 0) {
        const FlashSector& sector = identity.sectors[plan->protectedSector];
        snprintf(text, sizeof text,
                 "Sector %d at 0x%06X is protected, and the file changes it: nothing was written.",
                 plan->protectedSector, sector.address);
        report->detail = text;
        return finish(report, Outcome::SectorProtected);
    }
    return finish(report, Outcome::Done);
}

FlashWriter::Poll FlashWriter::poll(const ChipFound& chip, bool crossed, uint32_t word,
                                    uint16_t expected, bool erase, uint64_t typicalUs,
                                    uint64_t maxUs) {
    const uint64_t deadline = time_.nowMicros() + 2 * maxUs + kPollSlackUs;
    // No erase ends before its typical time: half of it is waited, not read.
    if (erase)
        time_.sleepMicros(typicalUs / 2);
    const uint64_t pause =
        erase ? std::max<uint64_t>(typicalUs / 16, 1000) : std::max<uint64_t>(typicalUs, 100);
    const uint32_t byte = word * 2;
    const uint32_t window = chip.base + byte / kSectorSize * kSectorSize;
    const size_t at = byte % kSectorSize / 2;
    bool sawDq5 = false, sawWrong = false;
    uint8_t bytes[kSectorSize];
    for (;;) {
        if (!readBus(bus_, counts_, window, bytes, kSectorSize))
            return Poll::DeviceFailed;
        // A read is kSectorSize/2 read cycles in a row: the word polled and
        // its neighbour are two cycles one after the other.
        const uint16_t value = wordAt(bytes, at);
        const uint16_t next = wordAt(bytes, at ^ 1);
        if (chip.status == StatusStyle::Register) {
            const uint16_t status = crossed ? crossD0D1(value) : value;
            if (status & 0x80)
                return (status & 0x38) ? Poll::Failed : Poll::Done;
        } else {
            // DQ7 shows the complement of the datum until the operation
            // ends: the datum itself means done.
            if (value == expected)
                return Poll::Done;
            const bool toggling = (value ^ next) & 0x40;
            if (toggling && (value & 0x20)) {
                // DQ5: past the chip's limit, unless it finished meanwhile.
                if (sawDq5)
                    return Poll::TimedOut;
                sawDq5 = true;
                continue;
            }
            if (!toggling) {
                // Reading its array, and the word is not right: the
                // operation ended without taking (or just ended mid-read).
                if (sawWrong)
                    return Poll::Failed;
                sawWrong = true;
                continue;
            }
        }
        if (time_.nowMicros() > deadline)
            return Poll::NoAnswer;
        time_.sleepMicros(pause);
    }
}

FlashWriter::Run FlashWriter::runSector(CommandQueue& queue, const FlashIdentity& identity,
                                        const WritePlan& plan, size_t position, SectorAction action,
                                        ProgramMode mode, const uint8_t* current, bool careful,
                                        WriteReport* report) {
    const FlashSector& sector = identity.sectors[plan.sectors[position].sector];
    const ChipFound& chip = identity.chips[sector.chip];
    const Driver& driver = driverFor(chip.set);
    ChipPort port(queue, chip.base, identity.crossed);
    const uint8_t* target = plan.target.data() + sector.address;
    const bool erase = action == SectorAction::EraseAndProgram;
    SectorState& state = report->states[position];
    SectorFault& fault = report->faults[position];
    fault = SectorFault::None;

    if (erase) {
        driver.eraseSector(port, sector.word);
        if (!queue.flush())
            return Run::DeviceFailed;
        state = SectorState::Erased;
        const ChipTimes& times = chip.geometry.times;
        const Poll p = poll(chip, identity.crossed, sector.word, 0xFFFF, true,
                            uint64_t(times.eraseMs) * 1000, uint64_t(times.eraseMaxMs) * 1000);
        if (p == Poll::DeviceFailed)
            return Run::DeviceFailed;
        if (p != Poll::Done) {
            state = SectorState::Partial;
            fault = p == Poll::TimedOut   ? SectorFault::EraseTimedOut
                    : p == Poll::NoAnswer ? SectorFault::NoAnswer
                                          : SectorFault::EraseFailed;
            // No program mode is entered yet: a plain recovery.
            driver.recover(port, ProgramMode::Word);
            return queue.flush() ? Run::ChipFailed : Run::DeviceFailed;
        }
        // The blank check: every word of the sector 0xFFFF.
        if (chip.status == StatusStyle::Register)
            driver.readArray(port);
        if (!queue.flush())
            return Run::DeviceFailed;
        // A bit a dirty contact misread once is no bit left unerased: a
        // sector that does not read blank is read twice more, and judged
        // by the bitwise majority of the three reads.
        std::vector<uint8_t> blank(sector.size);
        const auto isBlank = [&blank] {
            return std::all_of(blank.begin(), blank.end(), [](uint8_t b) { return b == 0xFF; });
        };
        if (!readRange(sector.address, sector.size, blank.data(), Stage::Erase, 0, 0))
            return Run::DeviceFailed;
        if (!isBlank()) {
            std::vector<uint8_t> second(sector.size), third(sector.size);
            if (!readRange(sector.address, sector.size, second.data(), Stage::Erase, 0, 0) ||
                !readRange(sector.address, sector.size, third.data(), Stage::Erase, 0, 0))
                return Run::DeviceFailed;
            for (size_t i = 0; i < blank.size(); ++i)
                blank[i] = uint8_t((blank[i] & second[i]) | (blank[i] & third[i]) |
                                   (second[i] & third[i]));
        }
        if (!isBlank()) {
            state = SectorState::Partial;
            fault = SectorFault::NotBlank;
            return Run::ChipFailed;
        }
    }

    const std::vector<WordWrite> words = wordsToProgram(sector, current, target, erase);
    if (words.empty()) {
        state = SectorState::New;
        return Run::Ok;
    }
    state = SectorState::Partial;
    const uint32_t perLoad = wordsPerPageLoad(chip.geometry, options_.plan.busWriteMicros);
    // Operations the chip finishes before the next write can arrive go out
    // back to back, one poll at the end; slower ones, and all of them when
    // careful, are polled one by one.
    const size_t opWords = mode == ProgramMode::WriteBuffer ? chip.geometry.bufferWords
                           : mode == ProgramMode::Page      ? perLoad
                                                            : 1;
    uint64_t typical = 0, most = 0;
    operationTimes(chip.geometry, {words.front(), opWords, mode}, &typical, &most);
    const bool batch = !careful && typical <= options_.plan.busWriteMicros;
    bool chipFailed = false, deviceFailed = false;
    ProgramOp last{words.front(), 1, mode};
    uint64_t told = programDone_;
    auto checkOp = [&](const ProgramOp& op) {
        uint64_t t = 0, m = 0;
        operationTimes(chip.geometry, op, &t, &m);
        const Poll p = poll(chip, identity.crossed, op.last.word, op.last.value, false, t, m);
        if (p == Poll::DeviceFailed)
            return false;
        if (p != Poll::Done) {
            chipFailed = true;
            fault = p == Poll::TimedOut   ? SectorFault::ProgramTimedOut
                    : p == Poll::NoAnswer ? SectorFault::NoAnswer
                                          : SectorFault::ProgramFailed;
            driver.recover(port, op.mode);
        }
        return true;
    };
    driver.program(port, mode, words, chip.geometry, perLoad, [&](const ProgramOp& op) {
        last = op;
        if (!careful) {
            programDone_ += 2 * op.words;
            if (programDone_ - told >= kProgressStepBytes) {
                tell(Stage::Program, programDone_, programTotal_);
                told = programDone_;
            }
        }
        if (queue.failed())
            return !(deviceFailed = true);
        if (batch)
            return true;
        if (!queue.flush() || !checkOp(op))
            return !(deviceFailed = true);
        return true;
    });
    if (deviceFailed || !queue.flush())
        return Run::DeviceFailed;
    if (batch && !checkOp(last))
        return Run::DeviceFailed;
    if (chip.status == StatusStyle::Register)
        driver.readArray(port);
    if (!queue.flush())
        return Run::DeviceFailed;
    if (!careful)
        tell(Stage::Program, programDone_, programTotal_);
    if (chipFailed)
        return Run::ChipFailed;
    state = SectorState::New;
    return Run::Ok;
}

bool FlashWriter::checkSectors(const FlashIdentity& identity, const WritePlan& plan,
                               const std::vector<size_t>& positions, WriteReport* report,
                               std::vector<size_t>* differing, std::vector<uint8_t>* readBack) {
    differing->clear();
    report->first = Difference{};
    readBack->resize(plan.end, 0xFF);
    CommandQueue queue(bus_, counts_, options_.writesPerFile);
    if (!readArrays(queue, identity))
        return false;
    uint64_t total = 0, done = 0;
    for (size_t position : positions)
        total += report->sizes[position];
    tell(Stage::Verify, 0, total);
    for (size_t position : positions) {
        const uint32_t address = report->addresses[position];
        const uint32_t size = report->sizes[position];
        if (!readRange(address, size, readBack->data() + address, Stage::Verify, done, total))
            return false;
        done += size;
        const uint8_t* got = readBack->data() + address;
        const uint8_t* want = plan.target.data() + address;
        const auto mismatch = std::mismatch(got, got + size, want);
        if (mismatch.first == got + size) {
            if (report->states[position] != SectorState::Old ||
                plan.sectors[position].action != SectorAction::Keep)
                report->states[position] = SectorState::New;
            continue;
        }
        report->states[position] = SectorState::Partial;
        differing->push_back(position);
        if (!report->first.found) {
            const uint32_t at = (address + uint32_t(mismatch.first - got)) & ~1u;
            report->first.found = true;
            report->first.address = at;
            report->first.expected = uint16_t(plan.target[at] << 8 | plan.target[at + 1]);
            report->first.actual = uint16_t((*readBack)[at] << 8 | (*readBack)[at + 1]);
            report->first.sector = report->sectors[position];
            report->first.inFile = at < plan.romSize;
        }
    }
    return true;
}

Outcome FlashWriter::verify(const FlashIdentity& identity, const WritePlan& plan,
                            WriteReport* report) {
    if (report->states.size() != plan.sectors.size())
        startReport(identity, plan, report);
    std::vector<size_t> all(plan.sectors.size()), differing;
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    std::vector<uint8_t> readBack;
    if (!checkSectors(identity, plan, all, report, &differing, &readBack))
        return finish(report, Outcome::DeviceFailed);
    return finish(report, differing.empty() ? Outcome::Done : Outcome::VerifyFailed);
}

Outcome FlashWriter::write(const FlashIdentity& identity, const WritePlan& plan,
                           WriteReport* report) {
    if (report->states.size() != plan.sectors.size())
        startReport(identity, plan, report);
    if (plan.protectedSector >= 0)
        return finish(report, Outcome::SectorProtected);
    CommandQueue queue(bus_, counts_, options_.writesPerFile);
    for (const ChipFound& chip : identity.chips)
        if (chip.status == StatusStyle::Register) {
            ChipPort port(queue, chip.base, identity.crossed);
            driverFor(chip.set).clearStatus(port);
            driverFor(chip.set).readArray(port);
        }
    if (!queue.flush())
        return finish(report, Outcome::DeviceFailed);

    uint64_t erases = 0, erased = 0;
    programDone_ = programTotal_ = 0;
    for (const SectorPlan& sp : plan.sectors) {
        erases += sp.action == SectorAction::EraseAndProgram;
        programTotal_ += 2 * uint64_t(sp.words);
    }
    std::vector<size_t> touched, differing;
    std::vector<uint8_t> readBack;
    auto stopNow = [&](size_t position) {
        report->stoppedAt = position;
        // What was written so far is read back, so that the record is true.
        if (!checkSectors(identity, plan, touched, report, &differing, &readBack))
            return finish(report, Outcome::DeviceFailed);
        return finish(report, Outcome::Stopped);
    };
    if (erases)
        tell(Stage::Erase, 0, erases);
    for (size_t position = 0; position < plan.sectors.size(); ++position) {
        const SectorPlan& sp = plan.sectors[position];
        if (sp.action == SectorAction::Keep)
            continue;
        if (stop_ && stop_())
            return stopNow(position);
        touched.push_back(position);
        const Run run = runSector(queue, identity, plan, position, sp.action, sp.mode,
                                  plan.old.data() + report->addresses[position], false, report);
        if (run == Run::DeviceFailed) {
            report->stoppedAt = position;
            return finish(report, Outcome::DeviceFailed);
        }
        if (sp.action == SectorAction::EraseAndProgram)
            tell(Stage::Erase, ++erased, erases);
    }

    // The whole range read back; the sectors that differ programmed once
    // more, carefully (each operation polled), and read back again.
    std::vector<size_t> all(plan.sectors.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    if (!checkSectors(identity, plan, all, report, &differing, &readBack))
        return finish(report, Outcome::DeviceFailed);
    if (!differing.empty()) {
        report->fixPass = differing;
        PlanOptions careful = options_.plan;
        careful.modes &= ~modeBit(ProgramMode::UnlockBypass);
        tell(Stage::Fix, 0, differing.size());
        for (size_t i = 0; i < differing.size(); ++i) {
            const size_t position = differing[i];
            if (stop_ && stop_())
                return stopNow(position);
            if (std::find(touched.begin(), touched.end(), position) == touched.end())
                touched.push_back(position);
            const uint32_t address = report->addresses[position];
            const uint32_t size = report->sizes[position];
            const uint8_t* current = readBack.data() + address;
            const SectorAction action = sectorAction(current, plan.target.data() + address, size);
            const FlashSector& sector = identity.sectors[report->sectors[position]];
            uint64_t cost = 0;
            const ProgramMode mode =
                cheapestMode(identity.chips[sector.chip],
                             wordsToProgram(sector, current, plan.target.data() + address,
                                            action == SectorAction::EraseAndProgram),
                             careful, &cost);
            const SectorFault before = report->faults[position];
            const Run run =
                runSector(queue, identity, plan, position, action, mode, current, true, report);
            if (run == Run::DeviceFailed) {
                report->stoppedAt = position;
                return finish(report, Outcome::DeviceFailed);
            }
            if (report->faults[position] == SectorFault::None)
                report->faults[position] = before;
            tell(Stage::Fix, i + 1, differing.size());
        }
        std::vector<size_t> again;
        if (!checkSectors(identity, plan, differing, report, &again, &readBack))
            return finish(report, Outcome::DeviceFailed);
    }
    report->sectorsRewritten = touched.size();
    return finish(report, report->first.found ? Outcome::VerifyFailed : Outcome::Done);
}

Outcome FlashWriter::writeRom(const std::vector<uint8_t>& rom, FlashIdentity* identity,
                              std::vector<uint8_t>* old, WriteReport* report) {
    *report = WriteReport{};
    Outcome outcome = identify(identity);
    if (outcome != Outcome::Done) {
        report->detail = identity->noChip;
        return finish(report, outcome);
    }
    const uint32_t extent =
        rom.size() > identity->size ? 0 : planExtent(*identity, uint32_t(rom.size()));
    outcome = read(*identity, extent, old);
    if (outcome != Outcome::Done)
        return finish(report, outcome);
    WritePlan plan;
    outcome = this->plan(*identity, *old, rom, &plan, report);
    if (outcome != Outcome::Done)
        return outcome;
    return write(*identity, plan, report);
}

} // namespace flash
