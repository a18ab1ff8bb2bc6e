#include "emulator/boards/lockon_board.h"

#include <algorithm>

void LockonBoard::readMapped(uint32_t address, uint8_t* out, size_t length) {
    while (length > 0) {
        const bool inWindow =
            address >= kSecondRomAddress && address - kSecondRomAddress < kSecondRomWindow;
        size_t run;
        if (saveRam_.mapped() && inWindow) {
            run = std::min<size_t>(length, kSecondRomWindow - (address - kSecondRomAddress));
            run = copyRom(setup_.secondRom, address - kSecondRomAddress, out, run);
        } else {
            // Up to the window, where the second ROM may begin.
            run = address < kSecondRomAddress
                      ? std::min<size_t>(length, kSecondRomAddress - address)
                      : length;
            EmulatedBoard::readMapped(address, out, run);
        }
        out += run;
        address += uint32_t(run);
        length -= run;
    }
}
