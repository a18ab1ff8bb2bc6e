#include "eeprom/i2c_bus.h"

I2cBus::I2cBus(BusPort& port, const EepromWiring& wiring)
    : port_(port), wiring_(wiring), sharedLatch_(wiring.scl.address == wiring.sdaOut.address &&
                                                 wiring.scl.cycle == wiring.sdaOut.cycle) {}

void I2cBus::queue(uint32_t address, uint16_t value) {
    if (failed_)
        return;
    pending_.push_back({address, value});
    if (pending_.size() >= kMaxWritesPerFile)
        flush();
}

void I2cBus::boardWrite(const EepromBoardWrite& write) {
    queue(write.address, write.value);
}

void I2cBus::setLines(bool scl, bool sda) {
    const auto bitOf = [](const EepromLine& line, bool level) {
        return uint16_t(level ? 1u << line.bit : 0u);
    };
    if (sharedLatch_) {
        if (known_ && scl == scl_ && sda == sda_)
            return;
        queue(wiring_.scl.address, uint16_t(bitOf(wiring_.scl, scl) | bitOf(wiring_.sdaOut, sda)));
    } else {
        // Latches of their own: each write sets one line, SDA first.
        if (!known_ || sda != sda_)
            queue(wiring_.sdaOut.address, bitOf(wiring_.sdaOut, sda));
        if (!known_ || scl != scl_)
            queue(wiring_.scl.address, bitOf(wiring_.scl, scl));
    }
    known_ = true;
    scl_ = scl;
    sda_ = sda;
}

bool I2cBus::flush() {
    if (failed_ || pending_.empty())
        return !failed_;
    if (!port_.write(pending_))
        failed_ = true;
    pending_.clear();
    return !failed_;
}

bool I2cBus::sampleSda() {
    if (!flush())
        return true;
    uint16_t value = 0;
    if (!port_.peek(wiring_.sdaInAddress, &value)) {
        failed_ = true;
        failedOnRead_ = true;
        return true;
    }
    return (value >> wiring_.sdaInBit) & 1;
}

bool I2cBus::recover() {
    // Whatever the latch holds, both lines released: the state every
    // command file of this bus ends in, so a run cut off earlier sees no
    // edge here.
    known_ = false;
    setLines(true, true);
    // A chip in the middle of sending holds SDA low on a 0 bit; clocking on
    // lets it finish its byte, and the ACK clock without an ACK ends it.
    for (int clock = 0; clock < 10; ++clock) {
        if (sampleSda()) {
            if (!ok())
                return false;
            setSda(false); // START
            setSda(true);  // STOP
            return true;
        }
        setScl(false);
        setScl(true);
    }
    return false;
}

void I2cBus::start() {
    if (scl_ && !sda_)
        setScl(false);
    if (!scl_) {
        setSda(true);
        setScl(true);
    }
    setSda(false);
    setScl(false);
}

void I2cBus::stop() {
    if (scl_)
        setScl(false);
    setSda(false);
    setScl(true);
    setSda(true);
}

void I2cBus::clockOut(uint8_t byte) {
    for (int bit = 7; bit >= 0; --bit) {
        setSda((byte >> bit) & 1);
        setScl(true);
        setScl(false);
    }
    // SDA let go for the chip's acknowledge, on the ninth clock.
    setSda(true);
    setScl(true);
}

void I2cBus::sendByte(uint8_t byte) {
    clockOut(byte);
    setScl(false);
}

bool I2cBus::sendByteAcknowledged(uint8_t byte) {
    clockOut(byte);
    const bool acknowledged = !sampleSda();
    setScl(false);
    return acknowledged && ok();
}

uint8_t I2cBus::receiveByte(bool acknowledge) {
    setSda(true);
    uint8_t byte = 0;
    for (int bit = 7; bit >= 0; --bit) {
        setScl(true);
        byte = uint8_t(byte << 1 | (sampleSda() ? 1 : 0));
        setScl(false);
    }
    setSda(!acknowledge);
    setScl(true);
    setScl(false);
    setSda(true);
    return byte;
}

void I2cBus::skipByte() {
    setSda(true);
    for (int clock = 0; clock < 9; ++clock) {
        setScl(true);
        setScl(false);
    }
}
