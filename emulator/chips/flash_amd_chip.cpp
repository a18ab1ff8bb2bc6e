#include "emulator/chips/flash_chip_families.h"

#include <algorithm>
#include <cstdio>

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

} // namespace

std::unique_ptr<FlashChip> makeAmdFlashChip(const FlashChipFacts& facts, uint32_t base,
                                            double timeScale, FlashClock clock, FlashLog log) {
    return std::make_unique<AmdFlashChip>(facts, base, timeScale, std::move(clock), std::move(log));
}
