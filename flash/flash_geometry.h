// A chip's geometry and times: from its row, or from its answer to a CFI
// query.
#pragma once

#include "flash/flash_chips.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace flash {

struct Sector {
    uint32_t offset; // bytes from the chip's first byte
    uint32_t size;
};

struct ChipGeometry {
    uint32_t size = 0; // bytes
    std::vector<Sector> sectors;
    ChipTimes times{};
    bool unlockBypass = false;
    uint16_t bufferWords = 0;
    uint16_t pageWords = 0;
    uint32_t pageLoadUs = 0;
};

ChipGeometry geometryOf(const FlashChipRow& row);

// What a CFI query answered: the command set it names and the geometry.
struct CfiAnswer {
    CommandSet set = CommandSet::AmdNew;
    uint16_t commandSet = 0; // as the chip gave it
    ChipGeometry geometry;
};

// Reads a CFI answer: words[i] is what the chip drove at word offset i
// (i < count; the low byte counts), crossed data lines already undone.
// False, with why, when the answer is not a CFI table this engine can use:
// no "QRY", a command set without a driver, or times, sizes and regions
// that do not add up.
bool parseCfi(const uint16_t* words, size_t count, CfiAnswer* answer, std::string* why);

// The sector holding a byte offset of the chip (the last one for offsets
// past its end).
size_t sectorAt(const ChipGeometry& geometry, uint32_t offset);

} // namespace flash
