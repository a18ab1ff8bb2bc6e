// Bad contacts between the dumper and the cartridge: what a dirty or worn
// edge connector does to the reads, whatever the board.
//
// The bus is 16 bits wide: a word at even address 2w carries its even byte
// on D15-D8 and its odd byte on D7-D0. A faulty contact changes what the
// dumper reads, never what a write does to the cartridge:
//
//   - a flaky data line reads flipped now and then: each time a word crosses
//     the bus, its bit on that line flips with the line's rate;
//   - a stuck address line holds A_K at 0 or 1, so the cartridge answers a
//     read of a with the word at a with bit K forced;
//   - an open bus from an address on: nothing answers there (a chip that is
//     not selected) and the dumper's pull-ups read 0xFF. A floating line
//     reads high through a dirty contact too, so flaky lines leave it be.
//
// The cartridge sees the address after its stuck lines: an open bus and the
// board's decoding go by that address. Whether a word's bit flips on its n-th
// read is a function of the seed, the line, the word's address and n alone,
// so the same seed gives the same faults however the reads are cut up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ContactFaults {
    struct FlakyLine {
        int line = 0;    // D0..D15
        double rate = 0; // probability of a flip per word read, 0..1
    };
    struct StuckLine {
        int line = 0; // A1..A21: the byte address bit (the 68000 has no A0)
        bool high = false;
    };
    std::vector<FlakyLine> flaky; // one entry per line
    std::vector<StuckLine> stuck; // one entry per line
    int64_t openBusFrom = -1;     // bus address; -1: every address answers
    bool seedGiven = false;
    uint64_t seed = 0;

    bool any() const { return !flaky.empty() || !stuck.empty() || openBusFrom >= 0; }
};

// The option values, as the emulator's command line takes them. Each returns
// false (and changes nothing) for a value that is not one: "N:RATE" with N
// from 0 to 15 and RATE from 0 to 1 (decimal or with an exponent: 5:1e-3);
// "K:0" or "K:1" with K from 1 to 21; an address below 0x400000 (decimal or
// 0x hex); a seed from 0 to 2^64 - 1. A line given again replaces its entry.
bool addFlakyDataLine(const std::string& value, ContactFaults* faults);
bool addStuckAddressLine(const std::string& value, ContactFaults* faults);
bool setOpenBusFrom(const std::string& value, ContactFaults* faults);
bool setFaultSeed(const std::string& value, ContactFaults* faults);

class Contacts {
  public:
    // Fills out with length bytes of the bus from address on, as the board
    // answers them (out, address as the board sees it, length).
    using BusRead = std::function<void(uint8_t* out, uint32_t address, size_t length)>;

    // Without a seed in faults, one is drawn now (seed() tells which).
    explicit Contacts(const ContactFaults& faults);

    // A read of the bus through the contacts: the board is asked for what
    // the cartridge sees, and the dumper gets what the contacts let through.
    // address + length stays within the 4 MB bus.
    void read(uint8_t* out, uint32_t address, size_t length, const BusRead& bus);

    bool any() const { return faults_.any(); }
    uint64_t seed() const { return faults_.seed; }
    // "data line D5 flips at rate 0.001, A17 stuck at 1, open bus from
    // 0x180000, seed 42", for the emulator's log.
    std::string describe() const;

  private:
    uint32_t seenAddress(uint32_t address) const { return (address & ~stuckMask_) | stuckValue_; }
    bool floats(uint32_t address) const {
        return faults_.openBusFrom >= 0 && seenAddress(address) >= uint64_t(faults_.openBusFrom);
    }
    void flip(uint8_t* out, uint32_t address, size_t length);

    ContactFaults faults_;
    uint32_t stuckMask_ = 0;
    uint32_t stuckValue_ = 0;
    // How often each word of the bus has been read: the n of its n-th read.
    std::vector<uint32_t> wordReads_;
};
