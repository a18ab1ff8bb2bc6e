#include "emulator/chips/flash_chip.h"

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

namespace {

// The AMD command set, both unlock families: the new parts decode the
// unlock cycles on A10-A0 (words 0x555/0x2AA), the old ones on A14-A0
// (words 0x5555/0x2AAA) and program by pages. Data is read on D7-D0; the
// upper lines are don't care for commands.
class AmdFlashChip : public FlashChip {
  public:
    using FlashChip::FlashChip;

  private:
    enum class State {
        Read,
        Unlock1,
        Unlock2,
        Autoselect,
        Cfi,
        ProgramSetup,
        EraseSetup,
        EraseUnlock1,
        EraseUnlock2,
        BypassProgram,
        BypassReset,
        BufferCount,
        BufferLoad,
        BufferConfirm,
        PageLoad,
        Failed,
    };

    bool oldFamily() const { return facts_.family == FlashFamily::AmdOld; }
    uint32_t unlock1() const { return oldFamily() ? 0x5555 : 0x555; }
    uint32_t unlock2() const { return oldFamily() ? 0x2AAA : 0x2AA; }
    uint32_t decoded(uint32_t word) const { return word & (oldFamily() ? 0x7FFF : 0x7FF); }
    bool registerStatus() const { return facts_.status == FlashStatusStyle::Register; }

    void reset() {
        state_ = State::Read;
        statusMode_ = false;
        abort_ = false;
        log("FLASH reset");
    }
    void notACommand(uint32_t word, uint16_t value) {
        log("FLASH write 0x%06X = 0x%04X is no command here: back to read mode", busAddress(word),
            value);
        state_ = State::Read;
    }
    void ignored(uint32_t word, uint16_t value, const char* why) {
        log("FLASH write 0x%06X = 0x%04X ignored: %s", busAddress(word), value, why);
    }

    void elapse() override {
        // The page program begins once no load has come for the load time.
        if (state_ != State::PageLoad || pageWords_.empty())
            return;
        const uint64_t closes = lastLoadAt_ + scaled(facts_.pageLoadNs);
        if (now() < closes)
            return;
        char what[96];
        snprintf(what, sizeof what, "FLASH page program 0x%06X (%zu word%s)",
                 busAddress(pageWords_.front().first), pageWords_.size(),
                 pageWords_.size() == 1 ? "" : "s");
        const uint64_t count = pageWords_.size();
        startProgram(std::move(pageWords_), facts_.wordNs * count, facts_.wordMaxNs * count, closes,
                     what);
        pageWords_.clear();
        state_ = State::Read;
    }

    void take(uint32_t word, uint16_t value) override {
        const uint8_t data = uint8_t(value);
        const uint32_t at = decoded(word);
        if (busy()) {
            ignored(word, value, "busy");
            return;
        }
        switch (state_) {
        case State::Failed:
            // A failed operation holds its status until a reset.
            if (data == 0xF0)
                reset();
            else
                ignored(word, value, "the last operation failed; it takes a reset");
            return;
        case State::Read:
            if (bypass_) {
                if (data == 0xA0)
                    state_ = State::BypassProgram;
                else if (data == 0x90)
                    state_ = State::BypassReset;
                else
                    ignored(word, value, "unlock bypass takes only A0 and 90");
                return;
            }
            if (data == 0xF0 && !abort_)
                reset();
            else if (at == unlock1() && data == 0xAA)
                state_ = State::Unlock1;
            else if (!abort_ && !facts_.cfi.empty() && (word & 0xFF) == 0x55 && data == 0x98)
                enterCfi(false);
            else if (abort_)
                ignored(word, value, "an aborted buffer load takes the unlock and F0");
            else
                notACommand(word, value);
            return;
        case State::Unlock1:
            if (at == unlock2() && data == 0x55)
                state_ = State::Unlock2;
            else
                notACommand(word, value);
            return;
        case State::Unlock2:
            unlocked(word, value);
            return;
        case State::Autoselect:
            if (data == 0xF0)
                reset();
            else if (!facts_.cfi.empty() && (word & 0xFF) == 0x55 && data == 0x98)
                enterCfi(true);
            else
                ignored(word, value, "autoselect takes only F0 or the CFI query");
            return;
        case State::Cfi:
            if (data == 0xF0) {
                state_ = cfiFromAutoselect_ ? State::Autoselect : State::Read;
                log("FLASH CFI exit");
            } else {
                ignored(word, value, "CFI takes only F0");
            }
            return;
        case State::ProgramSetup:
        case State::BypassProgram: {
            const bool bypassed = state_ == State::BypassProgram;
            state_ = State::Read;
            char what[80];
            snprintf(what, sizeof what, "FLASH program 0x%06X = 0x%04X%s", busAddress(word), value,
                     bypassed ? " (bypass)" : "");
            startProgram({{word, value}}, facts_.wordNs, facts_.wordMaxNs, now(), what);
            return;
        }
        case State::BypassReset:
            state_ = State::Read;
            if (data == 0x00) {
                bypass_ = false;
                log("FLASH unlock bypass exit");
            }
            return;
        case State::EraseSetup:
            if (at == unlock1() && data == 0xAA)
                state_ = State::EraseUnlock1;
            else
                notACommand(word, value);
            return;
        case State::EraseUnlock1:
            if (at == unlock2() && data == 0x55)
                state_ = State::EraseUnlock2;
            else
                notACommand(word, value);
            return;
        case State::EraseUnlock2:
            if (at == unlock1() && data == 0x10) {
                state_ = State::Read;
                std::vector<size_t> all(sectorCount());
                for (size_t i = 0; i < all.size(); ++i)
                    all[i] = i;
                startErase(std::move(all), "FLASH chip erase");
            } else if (data == 0x30) {
                state_ = State::Read;
                const size_t sector = sectorOf(word);
                char what[64];
                snprintf(what, sizeof what, "FLASH sector erase 0x%06X",
                         busAddress(sectorStart_[sector]));
                startErase({sector}, what);
            } else {
                notACommand(word, value);
            }
            return;
        case State::BufferCount:
            // SA:N-1, then N words of one write-buffer page, then SA:29.
            if (sectorOf(word) != bufferSector_ || uint32_t(data) + 1 > facts_.bufferWords) {
                abortBuffer(word, value);
                return;
            }
            bufferLeft_ = uint32_t(data) + 1;
            bufferLoad_.clear();
            state_ = State::BufferLoad;
            return;
        case State::BufferLoad:
            if (!bufferLoad_.empty() &&
                word / facts_.bufferWords != bufferLoad_.front().first / facts_.bufferWords) {
                abortBuffer(word, value);
                return;
            }
            bufferLoad_.emplace_back(word, value);
            if (--bufferLeft_ == 0)
                state_ = State::BufferConfirm;
            return;
        case State::BufferConfirm: {
            if (data != 0x29 || sectorOf(word) != bufferSector_) {
                abortBuffer(word, value);
                return;
            }
            state_ = State::Read;
            char what[80];
            snprintf(what, sizeof what, "FLASH buffer program 0x%06X (%zu word%s)",
                     busAddress(bufferLoad_.front().first), bufferLoad_.size(),
                     bufferLoad_.size() == 1 ? "" : "s");
            startProgram(std::move(bufferLoad_), facts_.bufferNs, facts_.bufferMaxNs, now(), what);
            bufferLoad_.clear();
            return;
        }
        case State::PageLoad:
            if (pageWords_.empty() ||
                word / facts_.pageWords == pageWords_.front().first / facts_.pageWords) {
                // A word loaded twice takes the later datum.
                auto same = std::find_if(pageWords_.begin(), pageWords_.end(),
                                         [&](const auto& loaded) { return loaded.first == word; });
                if (same != pageWords_.end())
                    same->second = value;
                else
                    pageWords_.emplace_back(word, value);
                lastLoadAt_ = now();
            } else {
                ignored(word, value, "outside the page being loaded");
            }
            return;
        }
    }

    // The third cycle after AA/55.
    void unlocked(uint32_t word, uint16_t value) {
        const uint8_t data = uint8_t(value);
        const bool atUnlock = decoded(word) == unlock1();
        state_ = State::Read;
        if (atUnlock && data == 0xF0) {
            reset();
        } else if (abort_) {
            ignored(word, value, "an aborted buffer load takes F0");
        } else if (atUnlock && data == 0x90) {
            state_ = State::Autoselect;
            log("FLASH autoselect");
        } else if (atUnlock && data == 0xA0) {
            state_ = oldFamily() ? State::PageLoad : State::ProgramSetup;
            pageWords_.clear();
        } else if (atUnlock && data == 0x80) {
            state_ = State::EraseSetup;
        } else if (atUnlock && data == 0x20 && facts_.unlockBypass) {
            bypass_ = true;
            log("FLASH unlock bypass");
        } else if (data == 0x25 && facts_.bufferWords) {
            state_ = State::BufferCount;
            bufferSector_ = sectorOf(word);
        } else if (atUnlock && data == 0x70 && registerStatus()) {
            statusMode_ = true;
            log("FLASH read status");
        } else if (atUnlock && data == 0x50 && registerStatus()) {
            status_ &= uint16_t(~0x30);
            log("FLASH clear status");
        } else {
            notACommand(word, value);
        }
    }

    void enterCfi(bool fromAutoselect) {
        cfiFromAutoselect_ = fromAutoselect;
        state_ = State::Cfi;
        log("FLASH CFI query");
    }

    void abortBuffer(uint32_t word, uint16_t value) {
        // DQ1 reports the abort until the write-to-buffer-abort reset.
        log("FLASH write 0x%06X = 0x%04X breaks the buffer load: aborted", busAddress(word), value);
        state_ = State::Read;
        abort_ = true;
    }

    bool readsArray() const override {
        if (busy() || abort_ || statusMode_)
            return false;
        return state_ != State::Autoselect && state_ != State::Cfi && state_ != State::Failed;
    }

    uint16_t answer(uint32_t word) override {
        if (registerStatus() && (busy() || statusMode_))
            return busy() ? 0x0000 : status_;
        if (busy() || state_ == State::Failed)
            return pollingStatus(word, state_ == State::Failed);
        if (abort_) {
            dq6_ = !dq6_;
            return uint16_t((~pending_.lastDatum & 0x80) | (dq6_ ? 0x40 : 0) | 0x02);
        }
        const uint32_t offset = word & 0xFF;
        if (state_ == State::Cfi)
            return offset >= 0x10 && offset - 0x10 < facts_.cfi.size() ? facts_.cfi[offset - 0x10]
                                                                       : 0x0000;
        // Autoselect: maker, device, protection of the sector read, and the
        // extended device words.
        switch (offset) {
        case 0x00:
            return facts_.maker;
        case 0x01:
            return facts_.device;
        case 0x02:
            return protected_[sectorOf(word)] ? 0x0001 : 0x0000;
        case 0x0E:
            return facts_.extendedIds ? facts_.extended[0] : 0x0000;
        case 0x0F:
            return facts_.extendedIds ? facts_.extended[1] : 0x0000;
        default:
            return 0x0000;
        }
    }

    void operationEnded(Ended how) override {
        state_ = State::Read;
        if (registerStatus()) {
            // Stays in status mode until the reset; bit 7 ready, bit 5 erase
            // failed, bit 4 program failed.
            statusMode_ = true;
            status_ = 0x80;
            if (how != Ended::Done)
                status_ |= pending_.kind == Operation::Erase ? 0x20 : 0x10;
            return;
        }
        if (how == Ended::Failed)
            state_ = State::Failed;
    }

    State state_ = State::Read;
    bool bypass_ = false;
    bool abort_ = false;
    bool cfiFromAutoselect_ = false;
    bool statusMode_ = false;
    uint16_t status_ = 0x80;
    size_t bufferSector_ = 0;
    uint32_t bufferLeft_ = 0;
    std::vector<std::pair<uint32_t, uint16_t>> bufferLoad_;
    std::vector<std::pair<uint32_t, uint16_t>> pageWords_;
    uint64_t lastLoadAt_ = 0;
};

// Intel's 28F set: one-cycle commands on D7-D0 at any address, a status
// register (bit 7 ready, bit 5 erase failed, bit 4 program failed, bit 3
// VPP low) shown after every program or erase until x:FF.
class IntelFlashChip : public FlashChip {
  public:
    using FlashChip::FlashChip;

  private:
    enum class Mode { Array, Identifier, Status, ProgramSetup, EraseSetup };

    void take(uint32_t word, uint16_t value) override {
        const uint8_t data = uint8_t(value);
        if (busy()) {
            if (data != 0x70)
                log("FLASH write 0x%06X = 0x%04X ignored: busy", busAddress(word), value);
            return;
        }
        switch (mode_) {
        case Mode::ProgramSetup: {
            mode_ = Mode::Status;
            char what[64];
            snprintf(what, sizeof what, "FLASH program 0x%06X = 0x%04X", busAddress(word), value);
            startProgram({{word, value}}, facts_.wordNs, facts_.wordMaxNs, now(), what);
            return;
        }
        case Mode::EraseSetup:
            mode_ = Mode::Status;
            if (data == 0xD0) {
                const size_t block = sectorOf(word);
                char what[64];
                snprintf(what, sizeof what, "FLASH block erase 0x%06X",
                         busAddress(sectorStart_[block]));
                startErase({block}, what);
            } else {
                status_ |= 0x30;
                log("FLASH erase setup 0x%06X = 0x%04X is not confirmed: command sequence error",
                    busAddress(word), value);
            }
            return;
        default:
            break;
        }
        switch (data) {
        case 0xFF:
            mode_ = Mode::Array;
            log("FLASH read array");
            return;
        case 0x90:
            mode_ = Mode::Identifier;
            log("FLASH autoselect");
            return;
        case 0x70:
            mode_ = Mode::Status;
            log("FLASH read status");
            return;
        case 0x50:
            status_ &= uint16_t(~0x38);
            log("FLASH clear status");
            return;
        case 0x40:
        case 0x10:
            mode_ = Mode::ProgramSetup;
            return;
        case 0x20:
            mode_ = Mode::EraseSetup;
            return;
        default:
            mode_ = Mode::Array;
            log("FLASH write 0x%06X = 0x%04X is no command: read array", busAddress(word), value);
            return;
        }
    }

    bool readsArray() const override { return !busy() && mode_ == Mode::Array; }

    uint16_t answer(uint32_t word) override {
        if (busy())
            return status_ & ~0x80;
        if (mode_ != Mode::Identifier)
            return status_;
        // Word 0 maker, word 1 device. Word 2 of a block answers its lock
        // as Intel's later boot block parts do (this part's sheet leaves it
        // open): 1 locked, 0 not.
        const uint32_t offset = word & 0xFF;
        if (offset == 0)
            return facts_.maker;
        if (offset == 1)
            return facts_.device;
        if (offset == 2)
            return protected_[sectorOf(word)] ? 0x0001 : 0x0000;
        return 0x0000;
    }

    void operationEnded(Ended how) override {
        status_ |= 0x80;
        if (how != Ended::Done)
            status_ |= pending_.kind == Operation::Erase ? 0x20 : 0x10;
        mode_ = Mode::Status;
    }

    Mode mode_ = Mode::Array;
    uint16_t status_ = 0x80;
};

} // namespace

std::unique_ptr<FlashChip> makeFlashChip(const FlashChipFacts& facts, uint32_t base,
                                         double timeScale, FlashClock clock, FlashLog log) {
    if (facts.family == FlashFamily::Intel)
        return std::make_unique<IntelFlashChip>(facts, base, timeScale, std::move(clock),
                                                std::move(log));
    return std::make_unique<AmdFlashChip>(facts, base, timeScale, std::move(clock), std::move(log));
}
