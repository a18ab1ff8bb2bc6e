// What a write changes, sector by sector, decided before anything is
// written: a sector already equal is left alone; one whose new words only
// clear bits is programmed without an erase; the others are erased,
// blank-checked and programmed. Words already right are not programmed,
// and each sector takes the program mode that costs the fewest bus writes.
#pragma once

#include "flash/flash_detect.h"
#include "flash/flash_driver.h"

#include <cstdint>
#include <vector>

namespace flash {

enum class SectorAction { Keep, Program, EraseAndProgram };

struct SectorPlan {
    size_t sector; // index in FlashIdentity::sectors
    SectorAction action;
    ProgramMode mode;   // how its words are programmed
    uint32_t words;     // words to program
    uint64_t busWrites; // erase and program cycles
};

struct WritePlan {
    uint32_t romSize = 0;
    // Bytes 0..end are what the plan covers: every sector the file reaches,
    // whole. target is what they are to hold (the file, then the old
    // contents of the last sector after its end); old what they held.
    uint32_t end = 0;
    std::vector<uint8_t> target;
    std::vector<uint8_t> old;
    std::vector<SectorPlan> sectors; // every sector the file reaches, in address order
    // A sector the file changes that is protected: the first such, or -1.
    int protectedSector = -1;
};

// How the link delivers writes: the dumper is a USB full-speed device, and
// a bus write is one 512-byte command block; full speed moves at most 19
// bulk packets of 64 bytes a millisecond, so one block arrives 0.42 ms
// after the one before at the soonest. A chip operation that takes less
// needs no poll before the next command; a page load window shorter than it
// closes after one word.
constexpr uint32_t kBusWriteMicros = 420;

struct PlanOptions {
    uint32_t busWriteMicros = kBusWriteMicros;
    unsigned modes = kAllModes; // the program modes allowed
};

// The bytes from 0 a plan for a file of romSize needs to know the old
// contents of: to the end of the last sector the file reaches.
uint32_t planExtent(const FlashIdentity& identity, uint32_t romSize);

// Plans the write of rom over old (at least planExtent bytes of what the
// flash holds now). The caller has checked that rom fits the flash.
WritePlan makePlan(const FlashIdentity& identity, const std::vector<uint8_t>& old,
                   const std::vector<uint8_t>& rom, const PlanOptions& options);

// What programs sector s from current to target (bytes of the sector):
// the action, and the words that need programming.
SectorAction sectorAction(const uint8_t* current, const uint8_t* target, uint32_t size);
std::vector<WordWrite> wordsToProgram(const FlashSector& sector, const uint8_t* current,
                                      const uint8_t* target, bool erased);
// The cheapest mode the chip has for these words, and its cost in writes.
ProgramMode cheapestMode(const ChipFound& chip, const std::vector<WordWrite>& words,
                         const PlanOptions& options, uint64_t* cost);
// How many words of a page reach the chip before the page closes.
uint32_t wordsPerPageLoad(const ChipGeometry& geometry, uint32_t busWriteMicros);

} // namespace flash
