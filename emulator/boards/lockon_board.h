// A lock-on board: a 2 MB ROM from address 0 and a second ROM of up to
// 256 KB, which bit 0 of 0xA130F1 maps at 0x300000 (the same bit that maps
// the save RAM over 0x200000, which the second ROM then covers from
// 0x300000 to 0x33FFFF). roduvo-emu --board lockon --rom MAIN --lockon-rom
// SECOND.
#pragma once

#include "emulator/boards/board.h"

class LockonBoard : public EmulatedBoard {
  public:
    static constexpr uint32_t kSecondRomAddress = 0x300000;
    static constexpr uint32_t kSecondRomWindow = 0x40000;

    using EmulatedBoard::EmulatedBoard;

  protected:
    void readMapped(uint32_t address, uint8_t* out, size_t length) override;
};
