#include "emulator/boards/ssf2_board.h"

#include <algorithm>

void Ssf2Board::resetRegisters() {
    for (int k = 0; k < 8; ++k)
        banks_[k] = uint8_t(k);
}

size_t Ssf2Board::readRom(uint32_t address, uint8_t* out, size_t length) {
    const uint32_t window = address / kWindow;
    const uint64_t romOffset = uint64_t(banks_[window % 8]) * kWindow + address % kWindow;
    return copyRom(setup_.rom, romOffset, out,
                   std::min<size_t>(length, kWindow - address % kWindow));
}

void Ssf2Board::writeMapped(uint32_t address, uint16_t value, BusWriteCycle cycle) {
    for (int k = 1; k < 8; ++k) {
        uint8_t page = 0;
        if (latchesLowerByte(address, value, cycle, kFirstBankRegister + 2 * uint32_t(k - 1),
                             &page)) {
            banks_[k] = page;
            log(formatLine("BUS_WRITE 0x%06X = 0x%04X: page %u at 0x%06X", address, value, page,
                           k * kWindow));
            return;
        }
    }
    EmulatedBoard::writeMapped(address, value, cycle);
}
