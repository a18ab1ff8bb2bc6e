// The cartridge bus as the chip engines see it (serial EEPROM saves, flash
// writing): writes that travel together in one command file, and reads of
// what the bus shows now. The engines are written against this interface,
// so that a test can put an emulated board behind it in the same process.
//
// What one write does on the bus is the device's write contract
// (device_facts.h): a word write on both strobes at an even address, a byte
// write on the lower strobe at an odd one, and nothing else.
#pragma once

#include "device/device_link.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct BusWrite {
    uint32_t address; // bus byte address
    uint16_t value;   // D15-D0 at an even address; D7-D0 (the low byte) at an odd one
};

class BusPort {
  public:
    virtual ~BusPort() = default;

    // Sends the writes in one command file, in order; each takes effect
    // before any later read. False when the dumper did not take the file.
    virtual bool write(const BusWrite* writes, size_t count) = 0;
    bool write(const std::vector<BusWrite>& writes) { return write(writes.data(), writes.size()); }

    // Reads length bytes of the bus from address on, in one device read
    // (address and length a multiple of kSectorSize for a real drive). False
    // when the dumper delivered fewer.
    virtual bool read(uint32_t address, uint8_t* destination, uint32_t length) = 0;

    // The value on the bus at address, as the board maps it now: the 16-bit
    // word (D15-D0) at an even address, the byte on D7-D0 at an odd one.
    // Costs one short device read (the sector that holds the address).
    // False when the dumper did not answer.
    virtual bool peek(uint32_t address, uint16_t* value);
};

// The bus of a dumper found and initialised through its link (bus.h).
class LinkBusPort : public BusPort {
  public:
    explicit LinkBusPort(DeviceLink& link) : link_(link) {}
    bool write(const BusWrite* writes, size_t count) override;
    using BusPort::write;
    bool read(uint32_t address, uint8_t* destination, uint32_t length) override;

  private:
    DeviceLink& link_;
};
