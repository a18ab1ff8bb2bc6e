// The flash side of an emulated cartridge: one chip, or two (the second
// selected by A21, at byte 0x200000), wired to the cartridge bus.
//
// A board holds one and routes to it: every bus write cycle in the flash's
// window (write), every read cycle (readWord, one 16-bit word each, or read
// for a run of bytes, word by word), and it asks covers() which addresses
// are the flash's. The wiring is where the board's faults live: data lines
// D0 and D1 crossed between the edge and the chip, a chip too small for its
// window repeating over it.
//
// /WE comes from the lower write strobe: a word write reaches the chip with
// D15-D0, a lower-strobe byte write with D7-D0 and the undriven upper lines
// read as 1.
#pragma once

#include "emulator/chips/flash_chip.h"

#include <memory>
#include <string>
#include <vector>

struct FlashFaults {
    std::vector<uint32_t> protectedSectors; // cartridge sector numbers, from 0 in address order
    std::vector<uint32_t> stuckAddresses;   // bus byte addresses of words that never program
    bool swapD0D1 = false;                  // D0 and D1 crossed on the board
    bool mirror = false;                    // a chip smaller than its window repeats over it
};

class FlashCartridge {
  public:
    // The cartridges by option name: "s29gl064n", ..., "2xm29f160".
    static std::vector<std::string> names();
    // A cartridge of that name with those faults; null (and *error) when the
    // name or a fault does not fit it.
    static std::unique_ptr<FlashCartridge> make(const std::string& name, const FlashFaults& faults,
                                                double timeScale, FlashClock clock, FlashLog log,
                                                std::string* error);

    const std::string& name() const { return name_; }
    // Bytes of bus from 0 that the flash answers.
    uint32_t size() const { return size_; }
    bool covers(uint32_t address) const { return address < size_; }
    size_t sectorCount() const;

    // The contents as the bus shows them in read mode: at load, the rest of
    // the flash erased; false when the image is larger than the flash.
    bool load(const std::vector<uint8_t>& image, std::string* error);
    std::vector<uint8_t> image() const;

    // Bus cycles in the flash's window.
    void write(uint32_t address, uint16_t value, BusWriteCycle cycle);
    uint16_t readWord(uint32_t address);
    void read(uint32_t address, uint8_t* out, size_t length);

    FlashChip& chip(size_t index) { return *chips_[index]; }
    size_t chipCount() const { return chips_.size(); }

  private:
    FlashCartridge() = default;
    // Which chip answers a bus address, and at what offset of its window.
    bool route(uint32_t address, size_t* chip, uint32_t* offset) const;
    uint16_t wire(uint16_t value) const;

    std::string name_;
    std::vector<std::unique_ptr<FlashChip>> chips_;
    uint32_t window_ = 0; // bus bytes per chip select
    uint32_t size_ = 0;
    bool swap_ = false;
    bool mirror_ = false;
};
