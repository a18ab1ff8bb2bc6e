// How a cartridge board connects a serial EEPROM (i2c_eeprom.h) to the
// cartridge bus: which write cycle at which address latches SCL and SDA,
// which data line of which read shows SDA, and the board's own switches.
// Five families, from the cartridge facts:
//
//   sega         a latch over 0x200000-0x3FFFFF, lower strobe: SCL D1, SDA D0;
//                reads there show SDA on D0
//   ea           the same range and strobe: SCL D6, SDA D7; SDA read on D7
//   acclaim1     0x200000/1, either strobe: SCL D1, SDA D0; SDA read on D1
//                (acclaim1-d0: on D0, as one source has it)
//   acclaim2     SCL by an upper-strobe byte write to 0x200000 (D8), SDA by a
//                lower-strobe one to 0x200001 (D0); a word write to
//                0x200000-0x2FFFFF switches the bank: bit 0 set shows the ROM
//                there, clear the EEPROM, SDA on D0 of 0x200001
//   codemasters  writes over 0x300000-0x37FFFF (D1 SCL, D0 SDA); reads over
//                0x380000-0x3FFFFF show SDA on D7 and a controller port's
//                pad bits on D0-D6
//
// A board holds one of these, gives it every write cycle and asks it about
// every read cycle before its ROM.
#pragma once

#include "emulator/chips/i2c_eeprom.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The strobes a write cycle asserts, and so the data lines it drives.
enum class BusStrobes {
    Both,  // a word write: D15-D0
    Lower, // /LWR alone: D7-D0
    Upper, // /UWR alone: D15-D8
};

class EepromBoardWiring {
  public:
    enum class Family { Sega, Ea, Acclaim1, Acclaim1D0, Acclaim2, Codemasters };
    // "sega", "ea", "acclaim1", "acclaim1-d0", "acclaim2", "codemasters".
    static const std::vector<std::pair<const char*, Family>>& families();
    static bool findFamily(const std::string& name, Family* family);
    static const char* familyName(Family family);

    EepromBoardWiring(Family family, std::unique_ptr<I2cEeprom> chip);

    // A write cycle at address (value as the data lines carry it: D15-D0).
    // True when it is the EEPROM's or the board's switch: the board gives
    // it to nothing else.
    bool write(uint32_t address, uint16_t value, BusStrobes strobes);
    // A read cycle of the word at address (even); beneath is what the board
    // shows there without the EEPROM. True when the EEPROM side drives data
    // lines there: *word is then beneath with those lines replaced (SDA, the
    // pad's, or all sixteen where acclaim2's bank hides the ROM, the rest
    // high). False: the board shows beneath alone.
    bool read(uint32_t address, uint16_t beneath, uint16_t* word) const;

    // The board's reset: the ROM shown where a bank switch can hide it. The
    // chip keeps its state (it has power).
    void reset();

    // Codemasters: what the controller port shows on D0-D6 (1: not pressed).
    void setPadBits(uint8_t bits) { padBits_ = bits & 0x7F; }

    Family family() const { return family_; }
    I2cEeprom& chip() { return *chip_; }
    const I2cEeprom& chip() const { return *chip_; }
    bool romShown() const { return romShown_; }

  private:
    void latch(bool scl, bool sda);

    Family family_;
    std::unique_ptr<I2cEeprom> chip_;
    bool scl_ = true, sda_ = true; // what the latches hold
    bool romShown_ = true;         // acclaim2's bank
    uint8_t padBits_ = 0x7F;
};
