#include "emulator/chips/eeprom_wiring.h"

#include <utility>

namespace {

bool bit(uint16_t value, int line) {
    return (value >> line) & 1;
}

// The data lines a write cycle drives: a byte write on one strobe leaves
// the other lane's lines undriven.
bool drivesLower(BusStrobes strobes) {
    return strobes != BusStrobes::Upper;
}

bool within(uint32_t address, uint32_t first, uint32_t last) {
    return address >= first && address <= last;
}

} // namespace

const std::vector<std::pair<const char*, EepromBoardWiring::Family>>&
EepromBoardWiring::families() {
    static const std::vector<std::pair<const char*, Family>> names = {
        {"sega", Family::Sega},         {"ea", Family::Ea},
        {"acclaim1", Family::Acclaim1}, {"acclaim1-d0", Family::Acclaim1D0},
        {"acclaim2", Family::Acclaim2}, {"codemasters", Family::Codemasters},
    };
    return names;
}

bool EepromBoardWiring::findFamily(const std::string& name, Family* family) {
    for (const auto& [text, value] : families())
        if (name == text) {
            *family = value;
            return true;
        }
    return false;
}

const char* EepromBoardWiring::familyName(Family family) {
    for (const auto& [text, value] : families())
        if (value == family)
            return text;
    return "?";
}

EepromBoardWiring::EepromBoardWiring(Family family, std::unique_ptr<I2cEeprom> chip)
    : family_(family), chip_(std::move(chip)) {}

void EepromBoardWiring::latch(bool scl, bool sda) {
    scl_ = scl;
    sda_ = sda;
    chip_->drive(scl, sda);
}

void EepromBoardWiring::reset() {
    romShown_ = true;
}

bool EepromBoardWiring::write(uint32_t address, uint16_t value, BusStrobes strobes) {
    switch (family_) {
    case Family::Sega:
    case Family::Ea:
        if (!within(address, 0x200000, 0x3FFFFF))
            return false;
        // The latch is clocked by the lower strobe: a word write counts, an
        // upper-strobe byte write does nothing.
        if (drivesLower(strobes)) {
            if (family_ == Family::Sega)
                latch(bit(value, 1), bit(value, 0));
            else
                latch(bit(value, 6), bit(value, 7));
        }
        return true;
    case Family::Acclaim1:
    case Family::Acclaim1D0:
        if (!within(address, 0x200000, 0x200001))
            return false;
        latch(bit(value, 1), bit(value, 0)); // either strobe
        return true;
    case Family::Acclaim2:
        if (!within(address, 0x200000, 0x2FFFFF))
            return false;
        // The PAL tells the three cycles apart: a word write is the bank
        // switch, a byte write on one strobe alone is one line.
        if (strobes == BusStrobes::Both) {
            romShown_ = bit(value, 0);
            return true;
        }
        if (strobes == BusStrobes::Upper && address == 0x200000) {
            latch(bit(value, 8), sda_);
            return true;
        }
        if (strobes == BusStrobes::Lower && address == 0x200001) {
            latch(scl_, bit(value, 0));
            return true;
        }
        return false;
    case Family::Codemasters:
        if (!within(address, 0x300000, 0x37FFFF))
            return false;
        if (drivesLower(strobes))
            latch(bit(value, 1), bit(value, 0));
        return true;
    }
    return false;
}

bool EepromBoardWiring::read(uint32_t address, uint16_t beneath, uint16_t* word) const {
    const uint16_t sda = chip_->sda() ? 1 : 0;
    address &= ~1u;
    // The lines the EEPROM side drives, and what it puts on them.
    uint16_t mask = 0, lines = 0;
    switch (family_) {
    case Family::Sega:
        if (!within(address, 0x200000, 0x3FFFFF))
            return false;
        mask = 0x0001;
        lines = sda;
        break;
    case Family::Ea:
        if (!within(address, 0x200000, 0x3FFFFF))
            return false;
        mask = 0x0080;
        lines = uint16_t(sda << 7);
        break;
    case Family::Acclaim1:
    case Family::Acclaim1D0:
        if (address != 0x200000)
            return false;
        mask = family_ == Family::Acclaim1 ? 0x0002 : 0x0001;
        lines = family_ == Family::Acclaim1 ? uint16_t(sda << 1) : sda;
        break;
    case Family::Acclaim2:
        // The bank switched to the EEPROM takes the ROM off the bus there.
        if (romShown_ || !within(address, 0x200000, 0x2FFFFF))
            return false;
        mask = 0xFFFF;
        lines = uint16_t(0xFFFE | sda);
        break;
    case Family::Codemasters:
        if (!within(address, 0x380000, 0x3FFFFF))
            return false;
        mask = 0x00FF;
        lines = uint16_t(sda << 7 | padBits_);
        break;
    }
    *word = uint16_t((beneath & ~mask) | (lines & mask));
    return true;
}
