// A plain I2C master for the tests, written apart from the engine: it sets
// the two lines through whatever function it is given and reads SDA back,
// so the emulated chip can be driven bit by bit without the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

class LineMaster {
  public:
    LineMaster(std::function<void(bool scl, bool sda)> drive, std::function<bool()> readSda)
        : drive_(std::move(drive)), readSda_(std::move(readSda)) {}

    void idle() { set(true, true); }
    void start() { // from idle, or SCL low (a repeated START)
        if (!scl_) {
            set(false, true);
            set(true, true);
        }
        set(true, false);
        set(false, false);
    }
    void stop() {
        set(false, false);
        set(true, false);
        set(true, true);
    }
    // True when the chip acknowledged.
    bool send(uint8_t byte) {
        for (int bit = 7; bit >= 0; --bit) {
            set(false, (byte >> bit) & 1);
            set(true, sda_);
            set(false, sda_);
        }
        set(false, true);
        set(true, true);
        const bool acknowledged = !readSda_();
        set(false, true);
        return acknowledged;
    }
    uint8_t receive(bool acknowledge) {
        uint8_t byte = 0;
        set(false, true);
        for (int bit = 0; bit < 8; ++bit) {
            set(true, true);
            byte = uint8_t(byte << 1 | (readSda_() ? 1 : 0));
            set(false, true);
        }
        set(false, !acknowledge);
        set(true, !acknowledge);
        set(false, !acknowledge);
        set(false, true);
        return byte;
    }
    // Half a bit of a byte: SCL left high in the middle of a transaction.
    void clockHigh() { set(true, sda_); }

  private:
    void set(bool scl, bool sda) {
        if (scl == scl_ && sda == sda_)
            return;
        // One line at a time, as a careful master does.
        if (scl != scl_ && sda != sda_) {
            if (scl) {
                drive_(scl_, sda);
                drive_(scl, sda);
            } else {
                drive_(scl, sda_);
                drive_(scl, sda);
            }
        } else {
            drive_(scl, sda);
        }
        scl_ = scl;
        sda_ = sda;
    }

    std::function<void(bool, bool)> drive_;
    std::function<bool()> readSda_;
    bool scl_ = true, sda_ = true;
};
