// Super Street Fighter II's board, for ROMs larger than the bus: eight
// 512 KB windows; window 0 (0x000000) always shows page 0, and window k
// (1..7, at k * 0x80000) the page last written to its bank register
// 0xA130F1 + 2k (0xA130F3 ... 0xA130FF), which latches D7-D0 on the lower
// strobe. After init window k shows page k.
#pragma once

#include "emulator/boards/board.h"

class Ssf2Board : public EmulatedBoard {
  public:
    static constexpr uint32_t kWindow = 0x80000;
    static constexpr uint32_t kFirstBankRegister = 0xA130F3;

    using EmulatedBoard::EmulatedBoard;

  protected:
    void resetRegisters() override;
    size_t readRom(uint32_t address, uint8_t* out, size_t length) override;
    void writeMapped(uint32_t address, uint16_t value, BusWriteCycle cycle) override;

  private:
    uint8_t banks_[8] = {0, 1, 2, 3, 4, 5, 6, 7};
};
