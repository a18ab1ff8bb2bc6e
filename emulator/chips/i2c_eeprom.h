// An emulated serial EEPROM (X24C01, 24C01-24C16, 24C64/65), bit for bit as
// the datasheets describe it: it sees SCL and SDA, finds START and STOP on
// SDA edges while SCL is high, shifts bits in on SCL's rising edge and
// changes its own output after the falling one, acknowledges by pulling SDA
// low through the 9th clock, and writes a page only at the STOP that ends
// it, then takes a write cycle during which it acknowledges nothing.
//
// It knows no bus: a board's wiring (eeprom_wiring.h) drives its lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class I2cEeprom {
  public:
    using Clock = std::chrono::steady_clock;

    enum class Mode { Mode1, Mode2, Mode3 };
    struct Type {
        const char* name;
        uint32_t size;
        Mode mode;
        uint32_t pageSize; // the page buffer: a write wraps within it
    };
    // x24c01, 24c01, 24c02, 24c04, 24c08, 24c16, 24c64, 24c65.
    static const std::vector<Type>& types();
    static const Type* findType(const std::string& name);

    // A write cycle as the datasheets give it ("typically 5 ms").
    static constexpr std::chrono::microseconds kWriteCycle{5000};

    // bytes: the chip's contents, cut or padded with 0xFF (a blank chip) to
    // its size.
    I2cEeprom(const Type& type, std::vector<uint8_t> bytes);
    I2cEeprom(const I2cEeprom&) = delete;
    I2cEeprom& operator=(const I2cEeprom&) = delete;

    // --- Options and faults ------------------------------------------------
    void setWriteCycle(std::chrono::microseconds duration) { writeCycle_ = duration; }
    // The time the write cycle is measured in; steady_clock unless a test
    // gives its own.
    void setClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }
    // No chip answers: SDA is never pulled low.
    void setNoAcknowledge(bool on) { noAcknowledge_ = on; }
    // Writes to addresses from here on are acknowledged but not kept.
    void setStuckFrom(int64_t address) { stuckFrom_ = address; }
    // One decoded line per transaction. A line repeated is counted, and
    // said when another comes or at flushLog.
    void setLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }
    void flushLog() const { log(""); }

    // --- The lines ---------------------------------------------------------
    // The master's SCL and SDA (open drain: true is released). Both given
    // at once are taken in the order a careful master would have made them:
    // SDA before a rising SCL, after a falling one.
    void drive(bool scl, bool sda);
    // SDA as it reads now: low when either side pulls it low.
    bool sda() const { return masterSda_ && !pullingLow_; }
    bool scl() const { return scl_; }

    // --- What a test or the emulator asks ----------------------------------
    const Type& type() const { return type_; }
    const std::vector<uint8_t>& bytes() const { return memory_; }
    bool busy() const; // in a write cycle
    unsigned writeCycles() const { return writeCycles_; }
    // Writes that changed SCL and SDA together (a careful master makes none).
    unsigned simultaneousChanges() const { return simultaneousChanges_; }

  private:
    enum class Phase {
        Idle,    // waiting for START
        Control, // the first byte
        Address, // word-address bytes (modes 2 and 3)
        Write,   // data bytes into the page buffer
        Read,    // sending
        Ignore,  // not for this chip, or done: waiting for START or STOP
    };

    enum class AckClock {
        None,
        Chip,   // the 9th clock of a byte received: the chip acknowledges (or not)
        Master, // the 9th clock of a byte sent: the master acknowledges (or not)
    };

    void setScl(bool level);
    void setSda(bool level);
    void pull(bool low);
    void onStart();
    void onStop();
    void commitPage();
    void risingEdge();
    void fallingEdge();
    bool byteReceived(uint8_t byte); // true: acknowledge
    void log(const std::string& line) const;
    std::string range(uint32_t first, uint32_t count) const;

    Type type_;
    std::vector<uint8_t> memory_;
    std::chrono::microseconds writeCycle_ = kWriteCycle;
    std::function<Clock::time_point()> now_;
    bool noAcknowledge_ = false;
    int64_t stuckFrom_ = -1;
    std::function<void(const std::string&)> log_;

    // The lines
    bool scl_ = true;
    bool masterSda_ = true;
    bool pullingLow_ = false;
    bool lineSda_ = true;

    // The protocol
    Phase phase_ = Phase::Idle;
    int bits_ = 0; // bits of the current byte clocked in or out
    uint8_t shift_ = 0;
    AckClock ack_ = AckClock::None;
    bool masterAcknowledged_ = false;
    uint8_t lastControl_ = 0;
    uint32_t address_ = 0; // the chip's address counter
    int addressBytesLeft_ = 0;
    uint8_t highAddress_ = 0;
    Clock::time_point busyUntil_{};

    // The page being received: its bytes land at page base | offset,
    // wrapping within the page.
    std::vector<int> pageBuffer_; // -1: not written in this transaction
    uint32_t writeStart_ = 0;
    uint32_t writeCount_ = 0;

    // What the transaction did, for its log line.
    bool anyByte_ = false;
    uint32_t readStart_ = 0;
    uint32_t readCount_ = 0;
    mutable std::string lastLine_;
    mutable unsigned repeats_ = 0;

    unsigned writeCycles_ = 0;
    unsigned simultaneousChanges_ = 0;
};
