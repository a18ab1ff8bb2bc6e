#include "emulator/chips/flash_chip_families.h"

#include <cstdio>

namespace {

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

std::unique_ptr<FlashChip> makeIntelFlashChip(const FlashChipFacts& facts, uint32_t base,
                                              double timeScale, FlashClock clock, FlashLog log) {
    return std::make_unique<IntelFlashChip>(facts, base, timeScale, std::move(clock),
                                            std::move(log));
}
