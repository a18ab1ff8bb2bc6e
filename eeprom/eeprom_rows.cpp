#include "eeprom/eeprom_rows.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

std::string lowered(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

constexpr EepromBoardWrite kNoWrite{0, EepromWriteCycle::Word, 0};

} // namespace

const std::vector<EepromWiring>& eepromWirings() {
    using C = EepromWriteCycle;
    static const std::vector<EepromWiring> rows = {
        {"sega",
         "sega",
         {0x200001, C::LowerByte, 1},
         {0x200001, C::LowerByte, 0},
         0x200001,
         0,
         false,
         kNoWrite,
         kNoWrite,
         "Sega and Capcom boards: one latch decoded over 0x200000-0x3FFFFF, written by a byte "
         "write at an odd address (a word write counts too)"},
        {"ea",
         "ea",
         {0x200001, C::LowerByte, 6},
         {0x200001, C::LowerByte, 7},
         0x200001,
         7,
         false,
         kNoWrite,
         kNoWrite,
         "Electronic Arts boards: one latch over 0x200000-0x3FFFFF on the lower strobe, SCL on "
         "D6 and SDA on D7"},
        {"acclaim1",
         "acclaim1",
         {0x200001, C::LowerByte, 1},
         {0x200001, C::LowerByte, 0},
         0x200001,
         1,
         false,
         kNoWrite,
         kNoWrite,
         "Acclaim's NBA Jam board: three public sources read SDA back on D1"},
        {"acclaim1-d0",
         "acclaim1",
         {0x200001, C::LowerByte, 1},
         {0x200001, C::LowerByte, 0},
         0x200001,
         0,
         false,
         kNoWrite,
         kNoWrite,
         "Acclaim's NBA Jam board as one source has it: SDA read back on D0"},
        // The PAL-decoded boards clock SCL with an upper-strobe byte write,
        // which the dumper cannot make: kept as the board is, and refused.
        {"acclaim2",
         "acclaim2",
         {0x200000, C::UpperByte, 8},
         {0x200001, C::LowerByte, 0},
         0x200001,
         0,
         true,
         {0x200000, C::Word, 0x0000},
         {0x200000, C::Word, 0x0001},
         "Acclaim's PAL-decoded boards: SCL by a byte write to 0x200000 (upper strobe), SDA by "
         "one to 0x200001 (lower strobe); a word write to 0x200000-0x2FFFFF switches the bank "
         "(bit 0 clear: the EEPROM readable)"},
        // The read side is shared with a controller port: D0-D6 are pad
        // bits, only D7 is the EEPROM's.
        {"codemasters",
         "codemasters",
         {0x300000, C::Word, 1},
         {0x300000, C::Word, 0},
         0x380001,
         7,
         false,
         kNoWrite,
         kNoWrite,
         "Codemasters boards: writes over 0x300000-0x37FFFF, SDA read back on D7 over "
         "0x380000-0x3FFFFF (D0-D6 are a controller port's)"},
    };
    return rows;
}

const std::vector<EepromChip>& eepromChips() {
    using M = EepromMode;
    static const std::vector<EepromChip> rows = {
        {"x24c01", 128, M::Mode1, 4,
         "Xicor X24C01: 4-byte pages (one source says 8; writing 4 is right for both)"},
        {"24c01", 128, M::Mode2, 8, "24C01: 8-byte pages"},
        {"24c02", 256, M::Mode2, 4,
         "24C02 pages are 8 bytes, the X24C02's (NBA Jam) 4: writing 4 is right for both"},
        {"24c04", 512, M::Mode2, 16, "24C04: 16-byte pages, word-address bit 8 in the device code"},
        {"24c08", 1024, M::Mode2, 16, "24C08: 16-byte pages, bits 9-8 in the device code"},
        {"24c16", 2048, M::Mode2, 16, "24C16: 16-byte pages, bits 10-8 in the device code"},
        {"24c64", 8192, M::Mode3, 32, "24C64: two address bytes, 32-byte pages"},
        {"24c65", 8192, M::Mode3, 64, "24C65: two address bytes, 64-byte pages"},
    };
    return rows;
}

std::vector<std::string> eepromFamilyNames() {
    std::vector<std::string> names;
    for (const EepromWiring& row : eepromWirings())
        if (std::find(names.begin(), names.end(), row.family) == names.end())
            names.push_back(row.family);
    return names;
}

const EepromWiring* findEepromWiring(const std::string& name) {
    const std::string key = lowered(name);
    for (const EepromWiring& row : eepromWirings())
        if (key == row.name)
            return &row;
    return nullptr;
}

const EepromChip* findEepromChip(const std::string& name) {
    const std::string key = lowered(name);
    for (const EepromChip& row : eepromChips())
        if (key == row.name)
            return &row;
    return nullptr;
}

std::vector<const EepromWiring*> eepromWiringsNamed(const std::string& name) {
    const std::string key = lowered(name);
    std::vector<const EepromWiring*> rows;
    for (const EepromWiring& row : eepromWirings())
        if (key == row.family)
            rows.push_back(&row);
    if (rows.empty())
        if (const EepromWiring* row = findEepromWiring(key))
            rows.push_back(row);
    return rows;
}

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::vector<std::string> chipNames() {
    std::vector<std::string> names;
    for (const EepromChip& row : eepromChips())
        names.push_back(row.name);
    return names;
}

} // namespace

std::vector<EepromSetup> parseEepromSetup(const std::string& text, std::string* error) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        *error = "'" + text + "' is not FAMILY:CHIP (for example sega:x24c01)";
        return {};
    }
    const std::string family = text.substr(0, colon);
    const std::vector<const EepromWiring*> wirings = eepromWiringsNamed(family);
    if (wirings.empty()) {
        *error =
            "unknown EEPROM family '" + family + "' (known: " + joined(eepromFamilyNames()) + ")";
        return {};
    }
    std::vector<const EepromChip*> chips;
    const std::string chipList = text.substr(colon + 1);
    size_t begin = 0;
    while (true) {
        const size_t end = std::min(chipList.find('/', begin), chipList.size());
        const std::string name = chipList.substr(begin, end - begin);
        const EepromChip* chip = findEepromChip(name);
        if (!chip) {
            *error = "unknown EEPROM chip '" + name + "' (known: " + joined(chipNames()) + ")";
            return {};
        }
        if (std::find(chips.begin(), chips.end(), chip) == chips.end())
            chips.push_back(chip);
        if (end == chipList.size())
            break;
        begin = end + 1;
    }
    std::vector<EepromSetup> setups;
    for (const EepromWiring* wiring : wirings)
        for (const EepromChip* chip : chips)
            setups.push_back({wiring, chip});
    return setups;
}

std::string eepromSetupName(const EepromSetup& setup) {
    return std::string(setup.wiring->name) + ":" + setup.chip->name;
}

namespace {

// What a write cycle at an address needs of the dumper, "" when it makes it.
std::string cycleNeed(EepromWriteCycle cycle, uint32_t address) {
    char at[16];
    snprintf(at, sizeof at, "0x%06X", unsigned(address));
    switch (cycle) {
    case EepromWriteCycle::Word:
        if (address & 1)
            return std::string("a word write at the odd address ") + at;
        return "";
    case EepromWriteCycle::LowerByte:
        if (!(address & 1))
            return std::string("a byte write on the lower strobe alone at the even address ") + at;
        return "";
    case EepromWriteCycle::UpperByte:
        return std::string("a byte write on the upper strobe alone at ") + at;
    }
    return "an unknown write cycle";
}

std::string lineNeed(const EepromLine& line, const char* what) {
    std::string need = cycleNeed(line.cycle, line.address);
    if (need.empty())
        return "";
    return need + " (" + what + " on D" + std::to_string(line.bit) + ")";
}

} // namespace

std::string eepromWiringNeed(const EepromWiring& wiring) {
    std::vector<std::string> needs;
    for (const std::string& need :
         {lineNeed(wiring.scl, "SCL"), lineNeed(wiring.sdaOut, "SDA"),
          wiring.hasBankSwitch ? cycleNeed(wiring.eepromIn.cycle, wiring.eepromIn.address) : "",
          wiring.hasBankSwitch ? cycleNeed(wiring.romBack.cycle, wiring.romBack.address) : ""})
        if (!need.empty() && std::find(needs.begin(), needs.end(), need) == needs.end())
            needs.push_back(need);
    std::string text;
    for (size_t i = 0; i < needs.size(); ++i)
        text += (i == 0 ? "" : i + 1 == needs.size() ? " and " : ", ") + needs[i];
    return text;
}

bool eepromImageFromFile(const std::vector<uint8_t>& file, const EepromChip& chip,
                         std::vector<uint8_t>* image, std::string* error) {
    if (file.size() < chip.size) {
        *error = "the file holds " + std::to_string(file.size()) + " bytes, the " + chip.name +
                 " " + std::to_string(chip.size);
        return false;
    }
    const auto extra = std::find_if(file.begin() + chip.size, file.end(),
                                    [](uint8_t byte) { return byte != 0xFF; });
    if (extra != file.end()) {
        char at[24];
        snprintf(at, sizeof at, "0x%zX", size_t(extra - file.begin()));
        *error = "the file holds " + std::to_string(file.size()) + " bytes, the " + chip.name +
                 " " + std::to_string(chip.size) + ", and the bytes past it are not blank (at " +
                 at + ")";
        return false;
    }
    image->assign(file.begin(), file.begin() + chip.size);
    return true;
}
