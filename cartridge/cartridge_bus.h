// The cartridge bus as the console (and the dumper) sees it: how large it
// is, where save RAM shows, and which board a cartridge too large for it
// needs.
#pragma once

#include <cstdint>

// The cartridge's 4 MB address space. Nothing lies beyond it: a larger ROM
// is reached through its board's banking, as SSF2's.
constexpr uint32_t kCartridgeBusSize = 0x400000;

// Save RAM shows on the bus from 0x200000 while bit 0 of the mapper register
// 0xA130F1 is set, as Sega's boards do it; otherwise the ROM is there. Bit 1
// of the same register write-protects it.
constexpr uint32_t kSaveRamWindow = 0x200000;
constexpr uint32_t kSaveRamSwitch = 0xA130F1;

// A 40 Mbit cartridge does not fit the 4 MB bus, and the board that banks
// such a ROM is Super Street Fighter II's: a cartridge of this size is taken
// for an SSF2 board (MMC type 1) without asking.
constexpr int32_t kSsf2RomSize = 0x500000;
constexpr int kSsf2MapperType = 1;
