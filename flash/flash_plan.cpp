#include "flash/flash_plan.h"

#include "flash/flash_driver.h"

#include <algorithm>

namespace flash {

namespace {

uint16_t wordOf(const uint8_t* bytes, uint32_t word) {
    return uint16_t(bytes[2 * word] << 8 | bytes[2 * word + 1]);
}

} // namespace

uint32_t planExtent(const FlashIdentity& identity, uint32_t romSize) {
    uint32_t end = 0;
    for (const FlashSector& sector : identity.sectors)
        if (sector.address < romSize)
            end = sector.address + sector.size;
    return end;
}

SectorAction sectorAction(const uint8_t* current, const uint8_t* target, uint32_t size) {
    if (std::equal(current, current + size, target))
        return SectorAction::Keep;
    for (uint32_t i = 0; i < size; ++i)
        if ((current[i] & target[i]) != target[i])
            return SectorAction::EraseAndProgram;
    return SectorAction::Program;
}

std::vector<WordWrite> wordsToProgram(const FlashSector& sector, const uint8_t* current,
                                      const uint8_t* target, bool erased) {
    std::vector<WordWrite> words;
    for (uint32_t w = 0; w < sector.size / 2; ++w) {
        const uint16_t want = wordOf(target, w);
        // After an erase every word reads 0xFFFF; otherwise what it holds.
        const uint16_t has = erased ? 0xFFFF : wordOf(current, w);
        if (want != has)
            words.push_back({sector.word + w, want});
    }
    return words;
}

uint32_t wordsPerPageLoad(const ChipGeometry& geometry, uint32_t busWriteMicros) {
    if (geometry.pageWords == 0)
        return 1;
    const uint32_t fit = 1 + (busWriteMicros ? geometry.pageLoadUs / busWriteMicros : 0);
    return std::min<uint32_t>(fit, geometry.pageWords);
}

ProgramMode cheapestMode(const ChipFound& chip, const std::vector<WordWrite>& words,
                         const PlanOptions& options, uint64_t* cost) {
    const Driver& driver = driverFor(chip.set);
    const uint32_t perLoad = wordsPerPageLoad(chip.geometry, options.busWriteMicros);
    auto costOf = [&](ProgramMode mode) {
        CycleCounter counter;
        ChipPort port(counter, chip.base, false);
        driver.program(port, mode, words, chip.geometry, perLoad,
                       [](const ProgramOp&) { return true; });
        return counter.count;
    };
    // The mode every chip of the set has, when no other is allowed.
    ProgramMode best = chip.set == CommandSet::AmdOld ? ProgramMode::Page : ProgramMode::Word;
    uint64_t bestCost = UINT64_MAX;
    const ProgramMode modes[] = {ProgramMode::Word, ProgramMode::Page, ProgramMode::UnlockBypass,
                                 ProgramMode::WriteBuffer};
    for (ProgramMode mode : modes) {
        if (!driver.has(mode, chip.geometry) || !(options.modes & modeBit(mode)))
            continue;
        // Unlock bypass leaves no room for a poll between its words: only
        // for words done before the next write arrives.
        if (mode == ProgramMode::UnlockBypass &&
            chip.geometry.times.wordUs > options.busWriteMicros)
            continue;
        const uint64_t c = costOf(mode);
        if (c < bestCost) {
            bestCost = c;
            best = mode;
        }
    }
    if (bestCost == UINT64_MAX)
        bestCost = costOf(best);
    *cost = bestCost;
    return best;
}

WritePlan makePlan(const FlashIdentity& identity, const std::vector<uint8_t>& old,
                   const std::vector<uint8_t>& rom, const PlanOptions& options) {
    WritePlan plan;
    plan.romSize = uint32_t(rom.size());
    plan.end = planExtent(identity, plan.romSize);
    plan.old.assign(old.begin(), old.begin() + std::min<size_t>(old.size(), plan.end));
    plan.old.resize(plan.end, 0xFF);
    plan.target = plan.old;
    std::copy(rom.begin(), rom.begin() + std::min<size_t>(rom.size(), plan.end),
              plan.target.begin());
    for (size_t i = 0; i < identity.sectors.size(); ++i) {
        const FlashSector& sector = identity.sectors[i];
        if (sector.address >= plan.romSize)
            break;
        const uint8_t* current = plan.old.data() + sector.address;
        const uint8_t* target = plan.target.data() + sector.address;
        SectorPlan sp{i, sectorAction(current, target, sector.size), ProgramMode::Word, 0, 0};
        if (sp.action != SectorAction::Keep) {
            const bool erase = sp.action == SectorAction::EraseAndProgram;
            const std::vector<WordWrite> words = wordsToProgram(sector, current, target, erase);
            const ChipFound& chip = identity.chips[sector.chip];
            uint64_t cost = 0;
            sp.mode = cheapestMode(chip, words, options, &cost);
            sp.words = uint32_t(words.size());
            CycleCounter eraseCycles;
            if (erase) {
                ChipPort port(eraseCycles, chip.base, false);
                driverFor(chip.set).eraseSector(port, sector.word);
            }
            sp.busWrites = cost + eraseCycles.count;
            if (sector.isProtected && plan.protectedSector < 0)
                plan.protectedSector = int(i);
        }
        plan.sectors.push_back(sp);
    }
    return plan;
}

} // namespace flash
