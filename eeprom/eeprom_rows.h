// Serial EEPROM saves as rows of data: how each board family wires the
// chip's clock (SCL) and data (SDA) lines to the cartridge bus, and what
// each chip is. The I2C engine (eeprom_engine.h) is written once against
// these rows; a new board or chip is a new row.
//
// Facts from the chips' datasheets and the cartridge facts sheet. Where the
// sources disagree both answers are rows, and the probe (probeEeprom)
// chooses between them without writing anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Which write cycle latches a line. The dumper makes only the first two
// (device_facts.h: a word write at an even address, a lower-strobe byte
// write at an odd one); a row that needs an upper-strobe byte write is kept
// as the board is, and refused before any bus write (eepromWiringNeed).
enum class EepromWriteCycle {
    Word,      // /UWR and /LWR, D15-D0
    LowerByte, // /LWR alone, D7-D0
    UpperByte, // /UWR alone, D15-D8
};

// One latched output line: a write cycle at address sets it to data bit
// `bit` (D0..D15) of the value written.
struct EepromLine {
    uint32_t address;
    EepromWriteCycle cycle;
    uint8_t bit;
};

// A whole write that a board takes as a switch (a bank register).
struct EepromBoardWrite {
    uint32_t address;
    EepromWriteCycle cycle;
    uint16_t value;
};

struct EepromWiring {
    const char* name;   // the row: "acclaim1", "acclaim1-d0"
    const char* family; // what a user names: "acclaim1"
    EepromLine scl;
    EepromLine sdaOut;
    uint32_t sdaInAddress; // a read of the bus there shows the SDA line ...
    uint8_t sdaInBit;      // ... on this data line (the word's at an even address, else D7-D0's)
    // The board's switch that shows the EEPROM instead of the ROM, and the
    // one that shows the ROM again after (hasBankSwitch false: none).
    bool hasBankSwitch;
    EepromBoardWrite eepromIn;
    EepromBoardWrite romBack;
    const char* source; // where the row comes from, and how sure it is
};

enum class EepromMode {
    Mode1, // X24C01: the first byte is a 7-bit word address and R/W, no device code
    Mode2, // 24C01-24C16: device code 1010, the top word-address bits in its A bits
    Mode3, // 24C32 and larger: device code 1010 000, two address bytes
};

struct EepromChip {
    const char* name; // "x24c01", "24c02" ...
    uint32_t size;    // bytes
    EepromMode mode;
    uint16_t pageSize; // bytes one write transaction may carry (a page, aligned)
    const char* source;
};

// Every row, in the order a probe tries them (the better-sourced first).
const std::vector<EepromWiring>& eepromWirings();
const std::vector<EepromChip>& eepromChips();

// The family names a user may give ("sega", "ea", "acclaim1", "acclaim2",
// "codemasters"), each once, in row order.
std::vector<std::string> eepromFamilyNames();

// Lookups by name, case-insensitive; null when there is no such row.
// findEepromWiring takes a row's own name ("acclaim1-d0") as well.
const EepromWiring* findEepromWiring(const std::string& name);
const EepromChip* findEepromChip(const std::string& name);
// The rows a name stands for: a family's every row (acclaim1: both of its
// SDA-in lines), or the one row a row name names. Empty when unknown.
std::vector<const EepromWiring*> eepromWiringsNamed(const std::string& name);

// What one wiring-and-chip pair is; a list of them is what a probe chooses
// from.
struct EepromSetup {
    const EepromWiring* wiring = nullptr;
    const EepromChip* chip = nullptr;
};

// "FAMILY:CHIP" as a user or the game list gives it. CHIP may name
// alternatives with '/' ("acclaim2:24c04/24c02"); a family with more rows
// gives each. Returns every setup the text can mean (probe when more than
// one), or an empty list and the reason in *error.
std::vector<EepromSetup> parseEepromSetup(const std::string& text, std::string* error);
// "sega:x24c01", a setup's name as parseEepromSetup takes it.
std::string eepromSetupName(const EepromSetup& setup);

// What the dumper cannot do for this wiring, as a sentence ("a byte write
// on the upper strobe alone at 0x200000 (SCL on D8)"), or "" when it can
// drive every line and switch.
std::string eepromWiringNeed(const EepromWiring& wiring);

// A save file's bytes as the chip's image: exactly the chip's size; a
// longer file only when every byte past the chip's size is 0xFF (emulators
// that pad). False, with the reason in *error, otherwise.
bool eepromImageFromFile(const std::vector<uint8_t>& file, const EepromChip& chip,
                         std::vector<uint8_t>* image, std::string* error);
