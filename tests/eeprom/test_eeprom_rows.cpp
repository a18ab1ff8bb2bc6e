// The wiring and chip rows: names, lookups, what the dumper cannot do, save
// files; and the emulated chips, written apart, agreeing with them.
#include "eeprom/eeprom_engine.h"
#include "eeprom/eeprom_rows.h"
#include "emulator/chips/eeprom_wiring.h"
#include "emulator/chips/i2c_eeprom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Rows, TheFamiliesAndChipsAreTheOnesUsersName) {
    EXPECT_EQ(eepromFamilyNames(),
              (std::vector<std::string>{"sega", "ea", "acclaim1", "acclaim2", "codemasters"}));
    std::vector<std::string> chips;
    for (const EepromChip& chip : eepromChips())
        chips.push_back(chip.name);
    EXPECT_EQ(chips, (std::vector<std::string>{"x24c01", "24c01", "24c02", "24c04", "24c08",
                                               "24c16", "24c64", "24c65"}));
}

TEST(Rows, EveryChipRowMatchesTheEmulatedChipOfItsName) {
    for (const EepromChip& chip : eepromChips()) {
        const I2cEeprom::Type* type = I2cEeprom::findType(chip.name);
        ASSERT_NE(type, nullptr) << chip.name;
        EXPECT_EQ(type->size, chip.size) << chip.name;
        EXPECT_EQ(int(type->mode), int(chip.mode)) << chip.name;
        // The engine's page never overruns the chip's, and fits in it whole.
        EXPECT_LE(chip.pageSize, type->pageSize) << chip.name;
        EXPECT_EQ(type->pageSize % chip.pageSize, 0u) << chip.name;
        EXPECT_EQ(chip.size % chip.pageSize, 0u) << chip.name;
    }
    for (const EepromWiring& wiring : eepromWirings()) {
        EepromBoardWiring::Family family;
        EXPECT_TRUE(EepromBoardWiring::findFamily(wiring.name, &family)) << wiring.name;
    }
}

TEST(Rows, OnlyAcclaim2NeedsWhatTheDumperCannotMake) {
    for (const EepromWiring& wiring : eepromWirings()) {
        const std::string need = eepromWiringNeed(wiring);
        if (std::string(wiring.family) == "acclaim2")
            EXPECT_EQ(need, "a byte write on the upper strobe alone at 0x200000 (SCL on D8)");
        else
            EXPECT_EQ(need, "") << wiring.name;
    }
    EepromWiring evenLower = *findEepromWiring("sega");
    evenLower.sdaOut.address = 0x200000;
    evenLower.scl.address = 0x200000;
    EXPECT_EQ(eepromWiringNeed(evenLower),
              "a byte write on the lower strobe alone at the even address 0x200000 (SCL on D1) "
              "and a byte write on the lower strobe alone at the even address 0x200000 (SDA on "
              "D0)");
}

struct ParseCase {
    const char* text;
    std::vector<std::string> setups; // empty: refused
    const char* error;
};

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, GivesEverySetupTheTextCanMean) {
    std::string error;
    std::vector<std::string> names;
    for (const EepromSetup& setup : parseEepromSetup(GetParam().text, &error))
        names.push_back(eepromSetupName(setup));
    EXPECT_EQ(names, GetParam().setups);
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Parse,
    ::testing::Values(
        ParseCase{"sega:x24c01", {"sega:x24c01"}, ""}, ParseCase{"EA:X24C01", {"ea:x24c01"}, ""},
        ParseCase{"acclaim1:24c02", {"acclaim1:24c02", "acclaim1-d0:24c02"}, ""},
        ParseCase{"acclaim1-d0:24c02", {"acclaim1-d0:24c02"}, ""},
        ParseCase{"acclaim2:24c04/24c02", {"acclaim2:24c04", "acclaim2:24c02"}, ""},
        ParseCase{"codemasters:24c16/24c08/24c16", {"codemasters:24c16", "codemasters:24c08"}, ""},
        ParseCase{"sega", {}, "'sega' is not FAMILY:CHIP (for example sega:x24c01)"},
        ParseCase{"konami:24c02",
                  {},
                  "unknown EEPROM family 'konami' (known: sega, ea, acclaim1, acclaim2, "
                  "codemasters)"},
        ParseCase{"sega:24c32",
                  {},
                  "unknown EEPROM chip '24c32' (known: x24c01, 24c01, 24c02, 24c04, 24c08, "
                  "24c16, 24c64, 24c65)"},
        ParseCase{"sega:",
                  {},
                  "unknown EEPROM chip '' (known: x24c01, 24c01, 24c02, 24c04, "
                  "24c08, 24c16, 24c64, 24c65)"},
        ParseCase{"sega:24c02/",
                  {},
                  "unknown EEPROM chip '' (known: x24c01, 24c01, 24c02, "
                  "24c04, 24c08, 24c16, 24c64, 24c65)"}));

TEST(SaveFile, IsTheChipsSizeOrLongerWithBlankBytesOnly) {
    const EepromChip& chip = *findEepromChip("24c02");
    std::vector<uint8_t> image;
    std::string error;
    std::vector<uint8_t> file(256, 0x12);
    EXPECT_TRUE(eepromImageFromFile(file, chip, &image, &error));
    EXPECT_EQ(image, file);
    file.resize(65536, 0xFF); // padded to 64 KB, as one emulator family saves
    EXPECT_TRUE(eepromImageFromFile(file, chip, &image, &error));
    EXPECT_EQ(image, std::vector<uint8_t>(256, 0x12));
    file[0x1234] = 0;
    EXPECT_FALSE(eepromImageFromFile(file, chip, &image, &error));
    EXPECT_EQ(error, "the file holds 65536 bytes, the 24c02 256, and the bytes past it are not "
                     "blank (at 0x1234)");
    EXPECT_FALSE(eepromImageFromFile(std::vector<uint8_t>(255, 0xFF), chip, &image, &error));
    EXPECT_EQ(error, "the file holds 255 bytes, the 24c02 256");
}

TEST(ErrorText, EveryErrorHasOne) {
    for (EepromError error :
         {EepromError::None, EepromError::WriteCycleUnsupported, EepromError::WrongSize,
          EepromError::BusWriteFailed, EepromError::BusReadFailed, EepromError::DataLineStuck,
          EepromError::NoAcknowledge, EepromError::NotAcknowledged, EepromError::WriteCycleTimeout,
          EepromError::Stopped})
        EXPECT_NE(std::string(eepromErrorText(error)), "unknown error");
}
