#include "emulator/chips/flash_chip.h"

#include "emulator/chips/flash_chip_families.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

// A program of an address in a protected sector shows busy for about 1 us,
// an erase of protected sectors only for about 100 us; then the chip is back
// in read mode and nothing changed (Macronix and Spansion data sheets).
constexpr uint64_t kRefusedProgramNs = 1000;
constexpr uint64_t kRefusedEraseNs = 100000;

} // namespace

FlashChip::FlashChip(const FlashChipFacts& facts, uint32_t base, double timeScale, FlashClock clock,
                     FlashLog log)
    : facts_(facts), words_(facts.size / 2, 0xFFFF), base_(base), timeScale_(timeScale),
      clock_(std::move(clock)), log_(std::move(log)) {
    uint32_t word = 0;
    for (const FlashSectorRun& run : facts.sectors)
        for (uint32_t i = 0; i < run.count; ++i) {
            sectorStart_.push_back(word);
            word += run.size / 2;
        }
    protected_.assign(sectorStart_.size(), false);
}

uint64_t FlashChip::scaled(uint64_t ns) const {
    return uint64_t(double(ns) * timeScale_);
}

void FlashChip::log(const char* format, ...) {
    if (!log_)
        return;
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log_(line);
}

size_t FlashChip::sectorOf(uint32_t word) const {
    const auto after = std::upper_bound(sectorStart_.begin(), sectorStart_.end(), word);
    return size_t(after - sectorStart_.begin()) - 1;
}

void FlashChip::settle() {
    elapse();
    if (!running_ || now() < pending_.doneAt)
        return;
    running_ = false;
    Ended how = pending_.refused ? Ended::Refused : pending_.fails ? Ended::Failed : Ended::Done;
    if (!pending_.refused) {
        if (pending_.kind == Operation::Program) {
            // Programming clears bits and never sets one; a stuck word keeps
            // what it holds.
            for (const auto& [word, datum] : pending_.words)
                if (std::find(stuck_.begin(), stuck_.end(), word) == stuck_.end())
                    words_[word] &= datum;
        } else {
            for (size_t sector : pending_.sectors) {
                const uint32_t first = sectorStart_[sector];
                const uint32_t end = sector + 1 < sectorStart_.size() ? sectorStart_[sector + 1]
                                                                      : uint32_t(words_.size());
                std::fill(words_.begin() + first, words_.begin() + end, 0xFFFF);
            }
        }
    }
    if (how == Ended::Failed)
        log("FLASH %s at 0x%06X ran past its time limit (DQ5)",
            pending_.kind == Operation::Program ? "program" : "erase",
            busAddress(pending_.kind == Operation::Program ? pending_.words.back().first
                                                           : sectorStart_[pending_.sectors[0]]));
    operationEnded(how);
}

void FlashChip::write(uint32_t offset, uint16_t value) {
    settle();
    take(offset / 2 % uint32_t(words_.size()), value);
}

uint16_t FlashChip::read(uint32_t offset) {
    settle();
    const uint32_t word = offset / 2 % uint32_t(words_.size());
    return readsArray() ? words_[word] : answer(word);
}

void FlashChip::startProgram(std::vector<std::pair<uint32_t, uint16_t>> words, uint64_t typicalNs,
                             uint64_t maxNs, uint64_t startAt, const std::string& what) {
    pending_ = Pending{};
    pending_.kind = Operation::Program;
    pending_.lastDatum = words.back().second;
    running_ = true;
    const size_t sector = sectorOf(words.front().first);
    if (protected_[sector]) {
        pending_.refused = true;
        pending_.doneAt = startAt + scaled(kRefusedProgramNs);
        log("%s refused: sector %zu is protected", what.c_str(), sector);
        pending_.words = std::move(words);
        return;
    }
    for (const auto& [word, datum] : words) {
        const uint16_t old = words_[word];
        const bool isStuck = std::find(stuck_.begin(), stuck_.end(), word) != stuck_.end();
        if ((isStuck && (old & datum) != old) || (facts_.zeroToOneFails && (datum & ~old)))
            pending_.fails = true;
    }
    pending_.doneAt = startAt + scaled(pending_.fails ? maxNs : typicalNs);
    pending_.words = std::move(words);
    log("%s", what.c_str());
}

void FlashChip::startErase(std::vector<size_t> sectors, const std::string& what) {
    pending_ = Pending{};
    pending_.kind = Operation::Erase;
    running_ = true;
    std::vector<size_t> open;
    for (size_t sector : sectors)
        if (!protected_[sector])
            open.push_back(sector);
    if (open.empty()) {
        pending_.refused = true;
        pending_.sectors = std::move(sectors);
        pending_.doneAt = now() + scaled(kRefusedEraseNs);
        log("%s refused: sector %zu is protected", what.c_str(), pending_.sectors[0]);
        return;
    }
    pending_.doneAt = now() + scaled(facts_.eraseNs * open.size());
    pending_.sectors = std::move(open);
    log("%s", what.c_str());
}

uint16_t FlashChip::pollingStatus(uint32_t word, bool failed) {
    // DQ6 toggles with every read cycle, DQ2 with every one inside a sector
    // being erased; DQ7 is the complement of the datum (0 while erasing);
    // DQ3 says the erase has begun. D15-D8 carry nothing: 0 here.
    dq6_ = !dq6_;
    uint16_t status = dq6_ ? 0x40 : 0x00;
    if (failed)
        status |= 0x20;
    if (pending_.kind == Operation::Program) {
        status |= ~pending_.lastDatum & 0x80;
    } else {
        status |= 0x08;
        const size_t sector = sectorOf(word);
        if (std::find(pending_.sectors.begin(), pending_.sectors.end(), sector) !=
            pending_.sectors.end()) {
            dq2_ = !dq2_;
            status |= dq2_ ? 0x04 : 0x00;
        }
    }
    return status;
}

std::unique_ptr<FlashChip> makeFlashChip(const FlashChipFacts& facts, uint32_t base,
                                         double timeScale, FlashClock clock, FlashLog log) {
    if (facts.family == FlashFamily::Intel)
        return makeIntelFlashChip(facts, base, timeScale, std::move(clock), std::move(log));
    return makeAmdFlashChip(facts, base, timeScale, std::move(clock), std::move(log));
}
