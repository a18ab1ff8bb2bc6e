// Finding the flash on a cartridge: reset, CFI query, autoselect, for one
// chip at 0 and a second one at 0x200000; data lines D0/D1 crossed or not;
// which sectors are protected.
#pragma once

#include "flash/flash_bus.h"
#include "flash/flash_geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace flash {

struct ChipFound {
    std::string name;     // the row's, or "unknown chip ..." for one known by CFI alone
    uint16_t ids[4] = {}; // autoselect words 0, 1, 0x0E, 0x0F as the chip meant them
    const FlashChipRow* row = nullptr;
    CommandSet set = CommandSet::AmdNew;
    StatusStyle status = StatusStyle::Polling;
    bool cfi = false;      // geometry and times came from its CFI answer
    ChipGeometry geometry; // the whole chip
    uint32_t base = 0;     // bus byte address of its first byte
    uint32_t reach = 0;    // bytes of it the bus reaches (A1-A22: 4 MB at most)
};

// A sector as the cartridge bus sees it.
struct FlashSector {
    uint32_t address; // bus byte address
    uint32_t size;
    size_t chip;   // index in FlashIdentity::chips
    uint32_t word; // its first word, as its chip counts
    bool protectionKnown;
    bool isProtected;
};

struct FlashIdentity {
    bool found = false;
    bool crossed = false; // D0 and D1 crossed between the edge and the chips
    std::vector<ChipFound> chips;
    std::vector<FlashSector> sectors; // address order
    uint32_t size = 0;                // bus bytes of flash from 0
    // When nothing answered: what the ID reads gave, for the user.
    std::string noChip;
};

// Identifies the flash through bus; false when the dumper stopped taking
// commands or answering reads (*identity is then incomplete). Switches save
// RAM mapped over the ROM off first when asked (it would hide a second
// chip).
bool identifyFlash(BusPort& bus, BusCounts& counts, bool switchSaveRamOff, FlashIdentity* identity);

// The sector holding a bus address, or -1.
int sectorAtAddress(const FlashIdentity& identity, uint32_t address);

} // namespace flash
