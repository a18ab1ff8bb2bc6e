// Flash chips of cartridges as rows of data: what the autoselect IDs say
// about a chip that answers no CFI query (and the name, program modes and
// times of one that does). The algorithms that drive them live once, in one
// driver per command set (flash_driver.h).
//
// Adding a chip is adding a row: its IDs as autoselect reads them in x16
// mode, its size and sector map in address order, its command set, the
// program modes it has, its typical and maximum times, and where these come
// from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flash {

// The command sets (one driver each).
enum class CommandSet {
    AmdNew, // unlock at words 0x555/0x2AA
    AmdOld, // unlock at words 0x5555/0x2AAA, page program after one AA/55/A0
    Intel,  // the 28F set: one-cycle commands, a status register
};

// How a chip reports a program or erase in progress.
enum class StatusStyle {
    // DQ7 the complement of the datum (0 while erasing), DQ6 toggling with
    // every read cycle, DQ5 once the chip's time limit passed; the chip
    // returns to reading the array by itself.
    Polling,
    // A status register in every read cycle: bit 7 ready, bit 5 erase
    // failed, bit 4 program failed, bit 3 programming voltage low; it stays
    // until the array is asked for again.
    Register,
};

// Ways to program words, cheapest last; a chip has Word or Page and any of
// the others. Each is a bit of a mode mask.
enum class ProgramMode : unsigned {
    Word = 1,         // the full command per word (Intel: x:40, PA:PD)
    Page = 2,         // old parts: AA/55/A0, then the words of one page
    UnlockBypass = 4, // entered once, then x:A0, PA:PD per word
    WriteBuffer = 8,  // AA/55, SA:25, SA:N-1, N words of one buffer page, SA:29
};
constexpr unsigned kAllModes = 15;
constexpr unsigned modeBit(ProgramMode mode) {
    return unsigned(mode);
}
const char* modeName(ProgramMode mode);

struct SectorRun {
    uint16_t count;
    uint32_t size; // bytes
};
// Runs of equal sectors in address order; a count of 0 ends the map.
struct SectorMap {
    SectorRun runs[5];
};

// Typical and maximum times: programs in microseconds (a buffer or a page:
// the whole of one), erases of one sector in milliseconds.
struct ChipTimes {
    uint32_t wordUs, wordMaxUs;
    uint32_t bufferUs, bufferMaxUs;
    uint32_t eraseMs, eraseMaxMs;
};

struct FlashChipRow {
    const char* name;
    uint8_t maker;        // autoselect word 0, low byte
    uint16_t device;      // autoselect word 1 ...
    uint16_t deviceMask;  // ... the bits of it the sources fix
    uint16_t extended[2]; // words 0x0E and 0x0F; {0, 0}: not checked
    uint32_t size;        // bytes
    CommandSet set;
    StatusStyle status;
    SectorMap sectors;
    bool unlockBypass;
    uint16_t bufferWords; // write buffer, 0: none
    uint16_t pageWords;   // page program, 0: none
    uint32_t pageLoadUs;  // a page closes when no load comes for this long
    ChipTimes times;
    bool cfi; // answers a CFI query, whose geometry and times then count
};

extern const FlashChipRow kFlashChips[];
extern const size_t kFlashChipCount;

// The row whose IDs these are, or null.
const FlashChipRow* findChip(uint16_t maker, uint16_t device, uint16_t extended0,
                             uint16_t extended1);

// "Spansion", "Macronix"... for a maker code; null for one not known.
const char* makerName(uint8_t maker);

} // namespace flash
