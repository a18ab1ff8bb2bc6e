// A chip on the emulated cartridge that answers bus cycles itself: a serial
// EEPROM behind its wiring (SCL and SDA driven by writes, SDA read back on a
// data line), a NOR flash (commands written, status and data read a cycle
// at a time, erases that take time). A board holds such chips and routes
// the cycles of their ranges to them (board.h).
#pragma once

#include "device/device_facts.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Where a board's and its chips' log lines go: one line each, without its
// line break.
using BoardLog = std::function<void(const std::string& line)>;

// A line made as printf makes it.
std::string formatLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

class BusChip {
  public:
    virtual ~BusChip() = default;

    // CMD_DEVICE_INIT reached the board. The default keeps the chip as it is
    // (an EEPROM or a flash chip does not see the dumper's init).
    virtual void reset() {}

    // One write cycle at address, as the dumper makes it (the write
    // contract, device_facts.h): a Word cycle at an even address drives
    // D15-D0 with both strobes, a LowerByte cycle at an odd one D7-D0 with
    // /LWR alone.
    virtual void write(uint32_t address, uint16_t value, BusWriteCycle cycle) = 0;

    // One 16-bit read cycle at the even address: the word the data lines
    // carry. beneath is what the board shows there without the chip, for
    // the lines the chip does not drive (an EEPROM drives SDA only).
    virtual uint16_t read(uint32_t address, uint16_t beneath) = 0;

    // What the chip holds now: for --save-out (an EEPROM's bytes, raw and
    // linear) or --rom-out (a flash chip's).
    virtual std::vector<uint8_t> image() const = 0;

    // The board gives the chip its log when it attaches it.
    void setLog(BoardLog log) { log_ = std::move(log); }

  protected:
    void log(const std::string& line) const {
        if (log_)
            log_(line);
    }

  private:
    BoardLog log_;
};
