// Emulated NOR flash chips, bit for bit from the facts on cartridge flash
// (command cycles in x16 mode, data on D7-D0, status bits, autoselect and
// CFI answers, programs that only clear bits, erase and program times).
//
// A chip sees what its pins see: write cycles at a byte offset inside its
// window with the value on D15-D0, and read cycles, one 16-bit word each.
// It knows nothing of the dumper or of the board around it: a board
// (FlashCartridge, flash_cartridge.h) decodes its chip selects, wires its
// data lines, and routes the bus to it. Time comes from the board's clock,
// so an erase takes as long as the board says time has passed.
//
// The chips are described independently of the flash engine's own chip
// table (flash/), so that a wrong row there is caught here.
#pragma once

#include "device/device_facts.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Nanoseconds since the board started: the time a chip measures its
// operations against.
using FlashClock = std::function<uint64_t()>;
// One decoded line per command a chip takes ("FLASH sector erase 0x010000").
using FlashLog = std::function<void(const std::string& line)>;

// The command sets (CARTRIDGE-FACTS, flash): the AMD set with its unlock
// cycles at words 0x555/0x2AA, the older parts that unlock at words
// 0x5555/0x2AAA and program by pages, and Intel's 28F set.
enum class FlashFamily { AmdNew, AmdOld, Intel };

// How a busy chip answers a read cycle: DQ7 the complement of the datum,
// DQ6 toggling, DQ5 past the time limit (and back to the array when done);
// or a status register, bit 7 ready, bits 5/4 erase/program failed, kept
// until the system asks for the array again.
enum class FlashStatusStyle { Polling, Register };

struct FlashSectorRun {
    uint32_t count;
    uint32_t size; // bytes
};

// A chip as its data sheet describes it. Times are nanoseconds: typical
// (what an operation takes here) and maximum (when DQ5 or an error bit
// rises for an operation that cannot finish).
struct FlashChipFacts {
    const char* option; // "s29gl064n"
    const char* name;   // "S29GL064N"
    FlashFamily family;
    FlashStatusStyle status;
    uint16_t maker;  // autoselect word 0 (x16)
    uint16_t device; // autoselect word 1
    bool extendedIds;
    uint16_t extended[2];                // autoselect words 0x0E, 0x0F
    uint32_t size;                       // bytes
    std::vector<FlashSectorRun> sectors; // address order
    bool unlockBypass;
    uint32_t bufferWords; // write buffer; 0 = none
    uint32_t pageWords;   // page program (old parts); 0 = none
    uint64_t pageLoadNs;  // the page closes when no write comes for this long
    uint64_t wordNs, wordMaxNs;
    uint64_t bufferNs, bufferMaxNs; // one buffer, whatever its count
    uint64_t eraseNs, eraseMaxNs;   // one sector
    // Programming a 0 back to 1: some parts run to their time limit and set
    // DQ5; the others report success and the bit stays 0.
    bool zeroToOneFails;
    // CFI answer, words from offset 0x10 on (low byte each); empty: the
    // chip takes no CFI query.
    std::vector<uint16_t> cfi;
};

class FlashChip {
  public:
    // base: where the chip's window starts on the cartridge bus, for the log.
    FlashChip(const FlashChipFacts& facts, uint32_t base, double timeScale, FlashClock clock,
              FlashLog log);
    virtual ~FlashChip() = default;

    // One write cycle at a byte offset of the chip's window (A0 of the bus
    // is not a chip pin: offset / 2 is the chip's word address).
    void write(uint32_t offset, uint16_t value);
    // One read cycle: what the chip drives on D15-D0 for this word.
    uint16_t read(uint32_t offset);

    const FlashChipFacts& facts() const { return facts_; }
    size_t sectorCount() const { return sectorStart_.size(); }
    uint32_t sectorAddress(size_t sector) const { return sectorStart_[sector] * 2; }
    // Faults: a protected sector refuses programs and erases; a stuck word
    // never programs.
    void protect(size_t sector) { protected_.at(sector) = true; }
    void stick(uint32_t offset) { stuck_.push_back(offset / 2 % words_.size()); }

    // The array, word by word, as the chip's own pins order the bits.
    std::vector<uint16_t>& array() { return words_; }
    const std::vector<uint16_t>& array() const { return words_; }

  protected:
    // Per family: a write cycle at a word address, a read answer outside
    // the array (status, IDs, CFI). Called with finished operations settled.
    virtual void take(uint32_t word, uint16_t value) = 0;
    virtual uint16_t answer(uint32_t word) = 0;
    virtual bool readsArray() const = 0;
    // The family's state once an operation ends: done, run past its time
    // limit, or refused by a protected sector.
    enum class Ended { Done, Failed, Refused };
    virtual void operationEnded(Ended how) = 0;

    // Operations in progress: what a read shows until they end.
    enum class Operation { None, Program, Erase };
    // The operation running, or the last one (a failed one stays until a
    // reset, and its status with it).
    struct Pending {
        Operation kind = Operation::None;
        std::vector<std::pair<uint32_t, uint16_t>> words; // program: word, datum
        std::vector<size_t> sectors;                      // erase
        uint64_t doneAt = 0;
        bool fails = false;     // runs to its time limit and fails
        bool refused = false;   // protected: nothing changes
        uint16_t lastDatum = 0; // for DQ7
    };
    // Starts an operation at startAt (now, or when a page load closed).
    void startProgram(std::vector<std::pair<uint32_t, uint16_t>> words, uint64_t typicalNs,
                      uint64_t maxNs, uint64_t startAt, const std::string& what);
    void startErase(std::vector<size_t> sectors, const std::string& what);
    // Per family: what time alone changes before a cycle (a page load that
    // closes).
    virtual void elapse() {}
    bool busy() const { return running_; }
    // Status word of a Polling chip while busy or failed.
    uint16_t pollingStatus(uint32_t word, bool failed);

    size_t sectorOf(uint32_t word) const;
    uint64_t now() const { return clock_(); }
    uint64_t scaled(uint64_t ns) const;
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    uint32_t busAddress(uint32_t word) const { return base_ + word * 2; }

    const FlashChipFacts& facts_;
    std::vector<uint16_t> words_;
    std::vector<uint32_t> sectorStart_; // first word of each sector
    std::vector<bool> protected_;
    std::vector<uint32_t> stuck_;
    Pending pending_;
    bool running_ = false;
    bool dq6_ = false;
    bool dq2_ = false;

  private:
    void settle();
    uint32_t base_;
    double timeScale_;
    FlashClock clock_;
    FlashLog log_;
};

// A chip of the family its facts name.
std::unique_ptr<FlashChip> makeFlashChip(const FlashChipFacts& facts, uint32_t base,
                                         double timeScale, FlashClock clock, FlashLog log);

// The chips the emulated dumper can hold, by the name an option gives them.
const FlashChipFacts* flashChipFacts(const std::string& name);
