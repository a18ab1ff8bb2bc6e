// Save RAM files in the two layouts emulators use.
//
// Save RAM sits at 0x200000 on the 16-bit cartridge bus; an 8-bit chip is
// wired to one byte lane only (most often the odd bytes, D0-D7). A save
// file is either the bus image (the window from 0x200000, both lanes: what
// the dumper reads) or packed (only the chip's own lane, half the window).
// For a 16-bit chip the two are the same.
#pragma once

#include "cartridge/cartridge_header.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum class SaveFileLayout { Bus, Packed };

// The lanes a chip is wired to, as offsets from 0x200000 see them.
struct SaveLanes {
    explicit SaveLanes(SaveRamLayout wiring) : layout(wiring) {}
    // Whether the chip keeps the byte at this offset of the bus image.
    bool holds(uint32_t offset) const {
        return layout == SaveRamLayout::Word || (offset & 1) == (layout == SaveRamLayout::OddBytes);
    }
    // The chip's bytes in a window of that many bus bytes.
    uint32_t bytesIn(uint32_t window) const {
        return layout == SaveRamLayout::Word ? window : window / 2;
    }
    SaveRamLayout layout;
};

// Which layout a file of fileSize bytes is for a save window of that many
// bus bytes: the bus image is the window, a packed file the chip's lane of
// it. False when it is neither (a 16-bit chip's files are all bus images).
bool saveFileLayout(size_t fileSize, uint32_t window, SaveLanes lanes, SaveFileLayout* layout);

// The bus image of a file in either layout (bytes of the other lane 0xFF).
std::vector<uint8_t> busImageOf(const std::vector<uint8_t>& file, SaveFileLayout layout,
                                uint32_t window, SaveLanes lanes);

// The packed file of a bus image: the chip's lane only.
std::vector<uint8_t> packedOf(const uint8_t* bus, size_t size, SaveLanes lanes);

// The first of the chip's bytes that reads back other than it was written,
// and how many do.
struct SaveDifference {
    uint32_t count = 0;
    uint32_t first = 0; // offset from 0x200000
    uint8_t wrote = 0;
    uint8_t read = 0;
};
SaveDifference compareSave(const uint8_t* wrote, const uint8_t* read, uint32_t size,
                           SaveLanes lanes);
