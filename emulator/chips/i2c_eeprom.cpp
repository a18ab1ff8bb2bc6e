#include "emulator/chips/i2c_eeprom.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string hex(uint32_t value, int digits) {
    char text[16];
    snprintf(text, sizeof text, "0x%0*X", digits, unsigned(value));
    return text;
}

} // namespace

const std::vector<I2cEeprom::Type>& I2cEeprom::types() {
    // Pages as the datasheets give them. The 24C02 here is the X24C02 of
    // NBA Jam, whose pages are 4 bytes (other 24C02s have 8): the smaller
    // page is the one a careless writer would overrun.
    static const std::vector<Type> rows = {
        {"x24c01", 128, Mode::Mode1, 4},  {"24c01", 128, Mode::Mode2, 8},
        {"24c02", 256, Mode::Mode2, 4},   {"24c04", 512, Mode::Mode2, 16},
        {"24c08", 1024, Mode::Mode2, 16}, {"24c16", 2048, Mode::Mode2, 16},
        {"24c64", 8192, Mode::Mode3, 32}, {"24c65", 8192, Mode::Mode3, 64},
    };
    return rows;
}

const I2cEeprom::Type* I2cEeprom::findType(const std::string& name) {
    for (const Type& type : types())
        if (name == type.name)
            return &type;
    return nullptr;
}

I2cEeprom::I2cEeprom(const Type& type, std::vector<uint8_t> bytes)
    : type_(type), memory_(std::move(bytes)), now_([] { return Clock::now(); }),
      pageBuffer_(type.pageSize, -1) {
    memory_.resize(type_.size, 0xFF);
}

bool I2cEeprom::busy() const {
    return now_() < busyUntil_;
}

// Repeats of one line (a poll the chip does not acknowledge, again and
// again) are counted, not written out each time.
void I2cEeprom::log(const std::string& line) const {
    if (!log_)
        return;
    if (!line.empty() && line == lastLine_) {
        ++repeats_;
        return;
    }
    if (repeats_)
        log_("  (the line above " + std::to_string(repeats_) + " more times)");
    repeats_ = 0;
    lastLine_ = line;
    if (!line.empty())
        log_(line);
}

std::string I2cEeprom::range(uint32_t first, uint32_t count) const {
    const uint32_t last = (first + count - 1) % type_.size;
    return hex(first, 4) + ".." + hex(last, 4) + " (" + std::to_string(count) +
           (count == 1 ? " byte)" : " bytes)");
}

void I2cEeprom::drive(bool scl, bool sda) {
    const bool sclChanges = scl != scl_;
    const bool sdaChanges = sda != masterSda_;
    if (sclChanges && sdaChanges) {
        ++simultaneousChanges_;
        log("I2C: SCL and SDA changed in one write (a real chip may see either first)");
    }
    if (sclChanges && !scl) {
        setScl(false);
        setSda(sda);
    } else {
        setSda(sda);
        setScl(scl);
    }
}

void I2cEeprom::setSda(bool level) {
    masterSda_ = level;
    const bool line = sda();
    if (line == lineSda_)
        return;
    lineSda_ = line;
    // The chip changes SDA only while SCL is low: an edge while SCL is high
    // is the master's START or STOP.
    if (scl_) {
        if (line)
            onStop();
        else
            onStart();
    }
}

void I2cEeprom::setScl(bool level) {
    if (level == scl_)
        return;
    scl_ = level;
    if (level)
        risingEdge();
    else
        fallingEdge();
}

// Called only while SCL is low, so no START or STOP comes of it.
void I2cEeprom::pull(bool low) {
    pullingLow_ = low && !noAcknowledge_;
    lineSda_ = sda();
}

void I2cEeprom::onStart() {
    if (phase_ != Phase::Idle) {
        // A repeated START: a page not ended by STOP is dropped; a read
        // ends here; an address written without data is what the read
        // that follows starts from.
        if (phase_ == Phase::Write && writeCount_ > 0)
            log("I2C write at " + hex(writeStart_, 4) + " abandoned (" +
                std::to_string(writeCount_) + " bytes not written): START before STOP");
        if (readCount_ > 0)
            log("I2C read " + range(readStart_, readCount_));
    }
    phase_ = Phase::Control;
    bits_ = 0;
    shift_ = 0;
    ack_ = AckClock::None;
    writeCount_ = 0;
    readCount_ = 0;
    std::fill(pageBuffer_.begin(), pageBuffer_.end(), -1);
}

void I2cEeprom::onStop() {
    if (phase_ == Phase::Write && writeCount_ > 0) {
        commitPage();
    } else if (readCount_ > 0) {
        log("I2C read " + range(readStart_, readCount_));
    } else if (phase_ == Phase::Write) {
        log("I2C address " + hex(address_, 4) + " set, nothing written");
    } else if (phase_ == Phase::Address) {
        log("I2C " + hex(lastControl_, 2) + " acknowledged, nothing written");
    } else if (phase_ == Phase::Control && !anyByte_) {
        log("I2C START, STOP: nothing sent");
    }
    phase_ = Phase::Idle;
    ack_ = AckClock::None;
    anyByte_ = false;
    writeCount_ = 0;
    readCount_ = 0;
}

void I2cEeprom::commitPage() {
    const uint32_t page = type_.pageSize;
    const uint32_t base = writeStart_ & ~(page - 1);
    uint32_t lost = 0;
    int64_t firstLost = -1;
    for (uint32_t offset = 0; offset < page; ++offset) {
        if (pageBuffer_[offset] < 0)
            continue;
        const uint32_t at = base | offset;
        if (stuckFrom_ >= 0 && at >= uint64_t(stuckFrom_)) {
            ++lost;
            if (firstLost < 0 || at < firstLost)
                firstLost = at;
            continue;
        }
        memory_[at] = uint8_t(pageBuffer_[offset]);
    }
    std::string line = "I2C write " + hex(writeStart_, 4) + ".." +
                       hex(base | ((writeStart_ + writeCount_ - 1) & (page - 1)), 4) + " (" +
                       std::to_string(writeCount_) + (writeCount_ == 1 ? " byte" : " bytes");
    if ((writeStart_ & (page - 1)) + writeCount_ > page)
        line += ", wrapped within the page at " + hex(base, 4);
    line += ")";
    if (lost)
        line += ": " + std::to_string(lost) + " from " + hex(uint32_t(firstLost), 4) +
                " not kept (stuck)";
    log(line);
    address_ = base | ((writeStart_ + writeCount_) & (page - 1));
    busyUntil_ = now_() + writeCycle_;
    ++writeCycles_;
}

void I2cEeprom::risingEdge() {
    switch (ack_) {
    case AckClock::Chip:
        return; // the master looks at our ACK now
    case AckClock::Master:
        masterAcknowledged_ = !lineSda_;
        return;
    case AckClock::None:
        break;
    }
    switch (phase_) {
    case Phase::Control:
    case Phase::Address:
    case Phase::Write:
        if (bits_ < 8) {
            shift_ = uint8_t(shift_ << 1 | (lineSda_ ? 1 : 0));
            ++bits_;
        }
        return;
    case Phase::Read:
        if (bits_ < 8)
            ++bits_;
        return;
    case Phase::Idle:
    case Phase::Ignore:
        return;
    }
}

void I2cEeprom::fallingEdge() {
    switch (ack_) {
    case AckClock::Chip:
        // The 9th clock is over: let SDA go, and start sending if this
        // byte began a read.
        ack_ = AckClock::None;
        bits_ = 0;
        shift_ = 0;
        pull(false);
        if (phase_ == Phase::Read)
            pull(!((memory_[address_] >> 7) & 1));
        return;
    case AckClock::Master:
        ack_ = AckClock::None;
        bits_ = 0;
        if (masterAcknowledged_) {
            pull(!((memory_[address_] >> 7) & 1));
        } else {
            phase_ = Phase::Ignore; // NACK: the master has read enough
        }
        return;
    case AckClock::None:
        break;
    }
    switch (phase_) {
    case Phase::Control:
    case Phase::Address:
    case Phase::Write:
        if (bits_ == 8) {
            anyByte_ = true;
            const bool acknowledge = byteReceived(shift_);
            ack_ = AckClock::Chip;
            pull(acknowledge);
        }
        return;
    case Phase::Read:
        if (bits_ == 8) {
            // The byte is out: release SDA for the master's ACK.
            ++readCount_;
            address_ = (address_ + 1) % type_.size;
            ack_ = AckClock::Master;
            pull(false);
        } else if (bits_ > 0) {
            pull(!((memory_[address_] >> (7 - bits_)) & 1));
        }
        return;
    case Phase::Idle:
    case Phase::Ignore:
        return;
    }
}

bool I2cEeprom::byteReceived(uint8_t byte) {
    switch (phase_) {
    case Phase::Control: {
        lastControl_ = byte;
        const bool read = byte & 1;
        bool forUs = false;
        switch (type_.mode) {
        case Mode::Mode1:
            forUs = true; // no device code: any first byte is an address
            break;
        case Mode::Mode2: {
            const uint8_t pageBits = type_.size > 256 ? uint8_t(type_.size / 256 - 1) : 0;
            const uint8_t pins = uint8_t(~pageBits & 0x07);
            forUs = (byte & 0xF0) == 0xA0 && ((byte >> 1) & pins) == 0;
            highAddress_ = uint8_t((byte >> 1) & pageBits);
            break;
        }
        case Mode::Mode3:
            forUs = (byte & 0xFE) == 0xA0;
            break;
        }
        const char* why = noAcknowledge_ ? "no chip answers"
                          : busy()       ? "busy in its write cycle"
                          : !forUs       ? "not this chip's device code"
                                         : nullptr;
        if (why) {
            log("I2C " + hex(byte, 2) + " not acknowledged: " + why);
            phase_ = Phase::Ignore;
            return false;
        }
        if (type_.mode == Mode::Mode1)
            address_ = byte >> 1;
        if (read) {
            phase_ = Phase::Read;
            readStart_ = address_;
            readCount_ = 0;
        } else if (type_.mode == Mode::Mode1) {
            phase_ = Phase::Write;
            writeStart_ = address_;
        } else {
            phase_ = Phase::Address;
            addressBytesLeft_ = type_.mode == Mode::Mode2 ? 1 : 2;
        }
        return true;
    }
    case Phase::Address:
        if (type_.mode == Mode::Mode2) {
            address_ = (uint32_t(highAddress_) << 8 | byte) % type_.size;
        } else if (addressBytesLeft_ == 2) {
            highAddress_ = byte;
        } else {
            address_ = (uint32_t(highAddress_) << 8 | byte) % type_.size;
        }
        if (--addressBytesLeft_ == 0) {
            phase_ = Phase::Write;
            writeStart_ = address_;
        }
        return true;
    case Phase::Write: {
        const uint32_t page = type_.pageSize;
        pageBuffer_[(writeStart_ + writeCount_) & (page - 1)] = byte;
        ++writeCount_;
        return true;
    }
    case Phase::Idle:
    case Phase::Read:
    case Phase::Ignore:
        break;
    }
    return false;
}
