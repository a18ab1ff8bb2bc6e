// A serial EEPROM on its board's wiring, as a chip an emulated board holds
// (emulator/boards/bus_chip.h): the board gives it the write cycles of the
// wiring's write range and the read cycles of its read range, one 16-bit
// cycle at a time, and takes its bytes as the cartridge's save.
//
// The dumper makes word writes and lower-strobe byte writes only, so the
// acclaim2 wiring, which clocks SCL by an upper-strobe byte write, can be
// put on a board but never clocked from the dumper: as on the real thing.
#pragma once

#include "emulator/boards/board.h"
#include "emulator/boards/bus_chip.h"
#include "emulator/chips/eeprom_wiring.h"
#include "emulator/chips/i2c_eeprom.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// What roduvo-emu is asked for: --eeprom FAMILY:CHIP and its faults.
struct EepromOptions {
    std::string setup; // "sega:x24c01"; empty: no EEPROM
    bool noAcknowledge = false;
    int64_t stuckFrom = -1;
    std::chrono::microseconds writeCycle = I2cEeprom::kWriteCycle;
};

class EepromBusChip : public BusChip {
  public:
    // FAMILY:CHIP as --eeprom takes it; false, with the reason, otherwise.
    static bool parse(const std::string& text, EepromBoardWiring::Family* family,
                      const I2cEeprom::Type** type, std::string* error);

    EepromBusChip(EepromBoardWiring::Family family, const I2cEeprom::Type& type,
                  std::vector<uint8_t> bytes);

    // The cycles the wiring decodes.
    BusRange reads() const;
    BusRange writes() const;

    void reset() override;
    void write(uint32_t address, uint16_t value, BusWriteCycle cycle) override;
    uint16_t read(uint32_t address, uint16_t beneath) override;
    std::vector<uint8_t> image() const override;

    EepromBoardWiring& wiring() { return wiring_; }
    // A line in the board's log.
    void say(const std::string& line) const { log(line); }

  private:
    EepromBoardWiring wiring_;
};

// Puts the EEPROM that options ask for on the board, holding bytes (its
// save file: cut or padded with 0xFF to the chip's size). False, with the
// reason, for a setup it does not know.
bool attachEeprom(EmulatedBoard& board, const EepromOptions& options, std::vector<uint8_t> bytes,
                  std::string* error);
