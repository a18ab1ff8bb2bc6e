// I2C bit-banged through the cartridge bus: SCL and SDA are latched by bus
// writes, SDA is read back by a bus read. Every change of a line is one bus
// write; writes are held back and sent together in one command file until a
// read needs the bus to be where they put it, because each command file and
// each read is a round trip to the dumper, and those are the cost.
//
// The lines are open drain: SDA written high is released, and reads back
// low while the chip pulls it down. SCL and SDA never change in the same
// write, so the chip never has to guess which came first; outside START and
// STOP, SDA changes only while SCL is low.
#pragma once

#include "device/bus_port.h"
#include "eeprom/eeprom_rows.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class I2cBus {
  public:
    // Writes past this many go out in a file of their own: a page of the
    // largest chip is about 1,800 writes, which stays in one file.
    static constexpr size_t kMaxWritesPerFile = 2048;

    I2cBus(BusPort& port, const EepromWiring& wiring);

    // False once the dumper failed a write or a read; every later call then
    // does nothing, and failedOnRead says which of the two it was.
    bool ok() const { return !failed_; }
    bool failedOnRead() const { return failedOnRead_; }

    // The board's own switch (bank), when the row has one.
    void boardWrite(const EepromBoardWrite& write);

    // Brings the bus to idle whatever the chip was doing: both lines
    // released, then SCL clocked (up to 9 times) until the chip lets SDA go
    // high, then START and STOP. A START before a write's STOP abandons the
    // write, so a transaction cut off earlier is never finished by this.
    // False (bus still ok) when SDA stays low.
    bool recover();

    // START from idle or, with SCL low, a repeated START. Leaves SCL low.
    void start();
    // STOP from SCL low. Leaves the bus idle (both lines high).
    void stop();
    // 8 bits, MSB first, then the ACK clock without looking at it.
    void sendByte(uint8_t byte);
    // 8 bits, then the ACK clock, looking at SDA while SCL is high. True
    // when the chip acknowledged (false too when the bus failed).
    bool sendByteAcknowledged(uint8_t byte);
    // 8 bits from the chip, then the master's ACK (acknowledge: go on) or
    // NACK (the last byte).
    uint8_t receiveByte(bool acknowledge);
    // 8 clocks with SDA released and a NACK: whatever a chip that
    // acknowledged a read has to say is let go unread.
    void skipByte();

    // Sends what is held back.
    bool flush();

    // The SDA line now, after sending what is held back (one device read).
    bool sampleSda();

  private:
    void setLines(bool scl, bool sda);
    void setScl(bool level) { setLines(level, sda_); }
    void setSda(bool level) { setLines(scl_, level); }
    void queue(uint32_t address, uint16_t value);
    // 8 bits, MSB first, then SDA released and SCL high: the ACK clock's
    // first half.
    void clockOut(uint8_t byte);

    BusPort& port_;
    const EepromWiring& wiring_;
    bool sharedLatch_; // SCL and SDA in one latch: each write carries both
    bool known_ = false;
    bool scl_ = true, sda_ = true;
    std::vector<BusWrite> pending_;
    bool failed_ = false;
    bool failedOnRead_ = false;
};
