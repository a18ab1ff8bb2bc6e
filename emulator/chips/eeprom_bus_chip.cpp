#include "emulator/chips/eeprom_bus_chip.h"

#include <string>

namespace {

std::string names() {
    std::string text;
    for (const auto& [name, family] : EepromBoardWiring::families())
        text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

std::string typeNames() {
    std::string text;
    for (const I2cEeprom::Type& type : I2cEeprom::types())
        text += (text.empty() ? "" : ", ") + std::string(type.name);
    return text;
}

} // namespace

bool EepromBusChip::parse(const std::string& text, EepromBoardWiring::Family* family,
                          const I2cEeprom::Type** type, std::string* error) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        *error = "--eeprom needs FAMILY:CHIP (families " + names() + "; chips " + typeNames() + ")";
        return false;
    }
    if (!EepromBoardWiring::findFamily(text.substr(0, colon), family)) {
        *error = "--eeprom: unknown family " + text.substr(0, colon) + " (" + names() + ")";
        return false;
    }
    *type = I2cEeprom::findType(text.substr(colon + 1));
    if (!*type) {
        *error = "--eeprom: unknown chip " + text.substr(colon + 1) + " (" + typeNames() + ")";
        return false;
    }
    return true;
}

EepromBusChip::EepromBusChip(EepromBoardWiring::Family family, const I2cEeprom::Type& type,
                             std::vector<uint8_t> bytes)
    : wiring_(family, std::make_unique<I2cEeprom>(type, std::move(bytes))) {
    // The board gives this chip its log when it attaches it.
    wiring_.chip().setLog([this](const std::string& line) { log(line); });
}

BusRange EepromBusChip::reads() const {
    using Family = EepromBoardWiring::Family;
    switch (wiring_.family()) {
    case Family::Sega:
    case Family::Ea:
        return {0x200000, 0x400000};
    case Family::Acclaim1:
    case Family::Acclaim1D0:
        return {0x200000, 0x200002};
    case Family::Acclaim2:
        return {0x200000, 0x300000};
    case Family::Codemasters:
        return {0x380000, 0x400000};
    }
    return {};
}

BusRange EepromBusChip::writes() const {
    using Family = EepromBoardWiring::Family;
    switch (wiring_.family()) {
    case Family::Sega:
    case Family::Ea:
        return {0x200000, 0x400000};
    case Family::Acclaim1:
    case Family::Acclaim1D0:
        return {0x200000, 0x200002};
    case Family::Acclaim2:
        return {0x200000, 0x300000};
    case Family::Codemasters:
        return {0x300000, 0x380000};
    }
    return {};
}

void EepromBusChip::reset() {
    wiring_.reset();
    wiring_.chip().flushLog();
}

void EepromBusChip::write(uint32_t address, uint16_t value, BusWriteCycle cycle) {
    // A lower-strobe byte write drives D7-D0 alone.
    if (cycle == BusWriteCycle::Word)
        wiring_.write(address, value, BusStrobes::Both);
    else
        wiring_.write(address, uint16_t(value & 0xFF), BusStrobes::Lower);
}

uint16_t EepromBusChip::read(uint32_t address, uint16_t beneath) {
    uint16_t word = beneath;
    wiring_.read(address, beneath, &word);
    return word;
}

std::vector<uint8_t> EepromBusChip::image() const {
    // Said before the image is taken at exit: the last line's repeats.
    wiring_.chip().flushLog();
    return wiring_.chip().bytes();
}

bool attachEeprom(EmulatedBoard& board, const EepromOptions& options, std::vector<uint8_t> bytes,
                  std::string* error) {
    EepromBoardWiring::Family family;
    const I2cEeprom::Type* type = nullptr;
    if (!EepromBusChip::parse(options.setup, &family, &type, error))
        return false;
    // A save file may be shorter (the rest of the chip blank) or padded
    // with 0xFF, as some emulators keep them; other bytes past the chip
    // would be lost.
    for (size_t i = type->size; i < bytes.size(); ++i)
        if (bytes[i] != 0xFF) {
            *error = "the save file holds " + std::to_string(bytes.size()) +
                     " bytes, more than the " + type->name + "'s " + std::to_string(type->size);
            return false;
        }
    auto chip = std::make_unique<EepromBusChip>(family, *type, std::move(bytes));
    I2cEeprom& eeprom = chip->wiring().chip();
    eeprom.setNoAcknowledge(options.noAcknowledge);
    eeprom.setStuckFrom(options.stuckFrom);
    eeprom.setWriteCycle(options.writeCycle);
    const BusRange reads = chip->reads(), writes = chip->writes();
    EepromBusChip* attached = chip.get();
    board.attach(std::move(chip), reads, writes, ChipImage::Save);
    std::string faults;
    if (options.noAcknowledge)
        faults += ", no chip answers";
    if (options.stuckFrom >= 0)
        faults += ", writes from " + std::to_string(options.stuckFrom) + " on do not stick";
    attached->say(formatLine("EEPROM %s: %u bytes, write cycle %lld us%s", options.setup.c_str(),
                             unsigned(type->size),
                             static_cast<long long>(options.writeCycle.count()), faults.c_str()));
    return true;
}
