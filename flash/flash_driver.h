// One driver per command set: the cycles that make a chip read its array,
// answer its IDs, erase a sector and program words. Drivers only queue
// cycles; the writer sends them, polls and decides (flash_writer.h).
//
// Command cycles carry their data on D7-D0 with D15-D8 at 0 (x16 mode).
#pragma once

#include "flash/flash_bus.h"
#include "flash/flash_geometry.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace flash {

// A word to program: its word address in the chip and the value the bus is
// to show there.
struct WordWrite {
    uint32_t word;
    uint16_t value;
};

// One program operation of the chip, queued: the last word it programs (the
// one to poll), how many words, and what kind of operation it was.
struct ProgramOp {
    WordWrite last;
    size_t words;
    ProgramMode mode;
};
// Called after each operation is queued; false stops the driver there (it
// still leaves the chip's mode as it found it).
using OperationQueued = std::function<bool(const ProgramOp&)>;

class Driver {
  public:
    virtual ~Driver() = default;
    virtual CommandSet set() const = 0;
    // Back to reading the array, from any mode.
    virtual void readArray(ChipPort& port) const = 0;
    virtual void autoselect(ChipPort& port) const = 0;
    void cfiQuery(ChipPort& port) const { port.command(0x55, 0x98); }
    virtual void eraseSector(ChipPort& port, uint32_t sectorWord) const = 0;
    // Clears a status register's error bits (nothing for polling chips).
    virtual void clearStatus(ChipPort&) const {}
    // After an operation failed: what brings the chip back to taking
    // commands (a reset, leaving unlock bypass).
    virtual void recover(ChipPort& port, ProgramMode mode) const = 0;

    virtual bool has(ProgramMode mode, const ChipGeometry& geometry) const = 0;
    // Queues the cycles that program words (ascending, within one sector)
    // in mode. wordsPerLoad: how many words of a page reach the chip before
    // its page closes (the link is slower than a page load).
    virtual void program(ChipPort& port, ProgramMode mode, const std::vector<WordWrite>& words,
                         const ChipGeometry& geometry, uint32_t wordsPerLoad,
                         const OperationQueued& queued) const = 0;
};

const Driver& driverFor(CommandSet set);

// How long one operation of this kind takes, typically and at most (us).
void operationTimes(const ChipGeometry& geometry, const ProgramOp& op, uint64_t* typicalUs,
                    uint64_t* maxUs);

} // namespace flash
