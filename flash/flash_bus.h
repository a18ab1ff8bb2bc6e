// The bus as the flash drivers drive it: write cycles queued into command
// files, reads counted, and one chip's view of it (its base address, its
// word addresses, and data lines D0/D1 crossed or not).
#pragma once

#include "device/bus_port.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flash {

// What the engine sent and read: every CMD_BUS_WRITE is a 512-byte block,
// so writes are what a write costs.
struct BusCounts {
    uint64_t writes = 0;       // bus write cycles (command blocks)
    uint64_t commandFiles = 0; // command files they travelled in
    uint64_t reads = 0;        // device reads
    uint64_t bytesRead = 0;
};

// Where a driver's write cycles go.
class CycleSink {
  public:
    virtual ~CycleSink() = default;
    virtual void put(uint32_t address, uint16_t value) = 0;
};

// Counts cycles without sending them: what a mode would cost.
class CycleCounter : public CycleSink {
  public:
    void put(uint32_t, uint16_t) override { ++count; }
    uint64_t count = 0;
};

// Cycles queued for the bus, sent in order in command files of at most
// `limit` blocks. Once a send failed, nothing more is sent.
class CommandQueue : public CycleSink {
  public:
    CommandQueue(BusPort& bus, BusCounts& counts, size_t limit)
        : bus_(bus), counts_(counts), limit_(limit) {}
    void put(uint32_t address, uint16_t value) override;
    // Sends what is queued. False when this send or an earlier one failed.
    bool flush();
    bool failed() const { return failed_; }

  private:
    BusPort& bus_;
    BusCounts& counts_;
    size_t limit_;
    std::vector<BusWrite> pending_;
    bool failed_ = false;
};

// D0 and D1 swapped, as a board that crosses them delivers a value; its own
// inverse.
inline uint16_t crossD0D1(uint16_t value) {
    return uint16_t((value & ~3u) | (value & 1) << 1 | (value & 2) >> 1);
}

// One chip as its driver sees the bus: the chip's word addresses, command
// data on D7-D0, and the board's crossed data lines undone where the chip
// reads or drives a value. Data to program is given as the bus is to show
// it: a board that crosses lines on the way in crosses them back on the way
// out.
class ChipPort {
  public:
    ChipPort(CycleSink& sink, uint32_t base, bool crossed)
        : sink_(&sink), base_(base), crossed_(crossed) {}
    void command(uint32_t word, uint8_t data) { sink_->put(address(word), onBus(data)); }
    void data(uint32_t word, uint16_t value) { sink_->put(address(word), value); }
    // A value the chip drove (IDs, CFI, status), as the chip meant it.
    uint16_t fromChip(uint16_t busValue) const { return onBus(busValue); }
    uint32_t address(uint32_t word) const { return base_ + word * 2; }
    uint32_t base() const { return base_; }
    bool crossed() const { return crossed_; }
    ChipPort with(CycleSink& sink) const { return ChipPort(sink, base_, crossed_); }

  private:
    uint16_t onBus(uint16_t value) const { return crossed_ ? crossD0D1(value) : value; }
    CycleSink* sink_;
    uint32_t base_;
    bool crossed_;
};

// Reads length bytes of bus at address into out (sector-aligned for a real
// drive: kSectorSize steps, an aligned buffer from 1 KB on), counting.
bool readBus(BusPort& bus, BusCounts& counts, uint32_t address, uint8_t* out, uint32_t length);
// The big-endian words of a read, as the bus delivered them.
inline uint16_t wordAt(const uint8_t* bytes, size_t word) {
    return uint16_t(bytes[2 * word] << 8 | bytes[2 * word + 1]);
}

} // namespace flash
