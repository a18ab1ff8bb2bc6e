// Save RAM files in the three layouts emulators use.
//
// Save RAM sits at 0x200000 on the 16-bit cartridge bus; an 8-bit chip is
// wired to one byte lane only (most often the odd bytes, D0-D7). A save
// file is one of:
//
//   Bus      the window from 0x200000, both lanes, in bus order: what the
//            dumper reads (big-endian 16-bit words; BlastEm's file of a
//            16-bit chip)
//   Packed   only the chip's own lane, half the window (BlastEm's file of
//            an 8-bit chip); for a 16-bit chip the same as Bus
//   Doubled  the window as little-endian 16-bit words, an 8-bit chip's byte
//            in both halves of its word (MAME's file: it keeps every save
//            RAM as 16-bit words and a byte write fills both halves); for a
//            16-bit chip the bus image with each word's bytes swapped
//
// What the file alone tells (detectSaveFileLayout): half the window is
// packed; the window whose every word has two equal halves is doubled
// (unless every byte is one value, which reads the same in every layout);
// any other file of the window is the bus image. A 16-bit chip's bus and
// doubled files cannot be told apart by their bytes (only the byte order
// differs): the user says which.
#pragma once

#include "cartridge/cartridge_header.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum class SaveFileLayout { Bus, Packed, Doubled };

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

// The size of the file in that layout of a save window of that many bus
// bytes.
uint32_t saveFileSize(SaveFileLayout layout, uint32_t window, SaveLanes lanes);

// Which layout a file of fileSize bytes is by its size alone, for a save
// window of that many bus bytes: the window is the bus image (or doubled:
// its bytes tell, see detectSaveFileLayout), a packed file the chip's lane
// of it. False when it is neither (a 16-bit chip's files are all the
// window).
bool saveFileLayout(size_t fileSize, uint32_t window, SaveLanes lanes, SaveFileLayout* layout);

// Which layout a file is by its size and its bytes: as saveFileLayout, and
// a file of the window whose every 16-bit word has equal halves (and whose
// bytes are not all one value) is doubled. False when its size is neither.
bool detectSaveFileLayout(const std::vector<uint8_t>& file, uint32_t window, SaveLanes lanes,
                          SaveFileLayout* layout);

// The bus image of a file in any layout (bytes of the other lane 0xFF; a
// short file leaves the rest of the window 0xFF).
std::vector<uint8_t> busImageOf(const std::vector<uint8_t>& file, SaveFileLayout layout,
                                uint32_t window, SaveLanes lanes);

// The file in that layout of the bus bytes [from, to) of an image; from is
// even, and so is to unless it is the image's end. Appended to *out, so
// that an image that arrives in pieces is written as it comes.
void appendSaveFile(const uint8_t* bus, uint32_t from, uint32_t to, SaveFileLayout layout,
                    SaveLanes lanes, std::vector<uint8_t>* out);

// The file in that layout of a whole bus image.
std::vector<uint8_t> saveFileOf(const uint8_t* bus, size_t size, SaveFileLayout layout,
                                SaveLanes lanes);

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
