// The EEPROM on an emulated board, in this process: the dumper model takes
// the engine's command files and DUMP.ROM reads as the FUSE front end hands
// them over, and its board routes the cycles to the chip (EepromBusChip).
#include "device/bus.h"
#include "device/bus_port.h"
#include "device/command_block.h"
#include "eeprom/eeprom_engine.h"
#include "emulator/chips/eeprom_bus_chip.h"
#include "emulator/dumper_model.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes)
        byte = uint8_t(random());
    return bytes;
}

// The dumper as the engine sees it: CMD.CMD written whole, DUMP.ROM read.
class DumperBusPort : public BusPort {
  public:
    explicit DumperBusPort(DumperModel& dumper) : dumper_(dumper) {}
    bool write(const BusWrite* writes, size_t count) override {
        CommandFile file;
        for (size_t i = 0; i < count; ++i)
            file.add(makeBusWriteBlock(int32_t(writes[i].address), writes[i].value));
        sealBlocks(file.data(), file.length());
        return dumper_.truncateCommand(0) == 0 &&
               dumper_.writeCommand(file.data(), size_t(file.length()), 0) == file.length();
    }
    using BusPort::write;
    bool read(uint32_t address, uint8_t* destination, uint32_t length) override {
        return dumper_.read(DumperModel::File::DumpRom, destination, length, address) ==
               int(length);
    }

  private:
    DumperModel& dumper_;
};

// A 4 MB ROM whose every word differs from its neighbours': what a board
// shows beneath the EEPROM's lines.
std::vector<uint8_t> fullRom() {
    return randomBytes(0x400000, 99);
}

struct Cartridge {
    Cartridge(const std::string& setup, std::vector<uint8_t> bytes,
              std::vector<uint8_t> rom = fullRom())
        : rom(rom), dumper(EmulatorOptions{}, {std::move(rom), {}, {}}, nullptr), port(dumper) {
        EepromOptions options;
        options.setup = setup;
        options.writeCycle = std::chrono::microseconds(200);
        std::string error;
        attached = attachEeprom(dumper.board(), options, std::move(bytes), &error);
        EXPECT_TRUE(attached) << error;
    }
    uint16_t word(uint32_t address) {
        uint8_t bytes[2];
        dumper.board().read(address, bytes, 2);
        return uint16_t(bytes[0] << 8 | bytes[1]);
    }
    uint16_t romWord(uint32_t address) const {
        return uint16_t(rom[address] << 8 | rom[address + 1]);
    }
    std::vector<uint8_t> rom;
    DumperModel dumper;
    DumperBusPort port;
    bool attached = false;
};

} // namespace

class OnABoard : public ::testing::TestWithParam<const char*> {};

TEST_P(OnABoard, TheEngineReadsAndWritesItThroughTheDumperModel) {
    std::string error;
    const std::vector<EepromSetup> setups = parseEepromSetup(GetParam(), &error);
    ASSERT_FALSE(setups.empty()) << error;
    const EepromSetup setup = setups[0];
    const std::vector<uint8_t> before = randomBytes(setup.chip->size, 1);
    Cartridge cartridge(GetParam(), before);
    const EepromRead read = readEeprom(cartridge.port, *setup.wiring, *setup.chip);
    ASSERT_TRUE(read.status.ok()) << eepromStatusText(read.status, setup);
    EXPECT_EQ(read.bytes, before);
    const std::vector<uint8_t> data = randomBytes(setup.chip->size, 2);
    ASSERT_TRUE(writeEeprom(cartridge.port, *setup.wiring, *setup.chip, data).ok());
    EXPECT_EQ(readEeprom(cartridge.port, *setup.wiring, *setup.chip).bytes, data);
    // The board's save (--save-out) is the chip's bytes; the ROM below the
    // EEPROM's window is the ROM.
    EXPECT_EQ(cartridge.dumper.board().saveImage(), data);
    EXPECT_EQ(cartridge.word(0x1FFFFE), cartridge.romWord(0x1FFFFE));
}

INSTANTIATE_TEST_SUITE_P(Families, OnABoard,
                         ::testing::Values("sega:24c16", "ea:x24c01", "acclaim1:24c04",
                                           "acclaim1-d0:24c02", "codemasters:24c08"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == ':' || c == '-')
                                     c = '_';
                             return name;
                         });

TEST(OnABoardLines, TheEepromsLinesOverTheRomThatIsBeneath) {
    {
        Cartridge sega("sega:24c02", {});
        // SDA high (idle) on D0; D15-D1 are the ROM's where the board shows it.
        EXPECT_EQ(sega.word(0x300000), uint16_t(sega.romWord(0x300000) | 1));
        EXPECT_EQ(sega.word(0x200000), uint16_t(sega.romWord(0x200000) | 1));
    }
    {
        Cartridge codemasters("codemasters:24c16", {});
        // SDA on D7, the pad's bits (nothing pressed) on D0-D6, the ROM on
        // D15-D8; below 0x380000 the ROM alone.
        EXPECT_EQ(codemasters.word(0x380000),
                  uint16_t((codemasters.romWord(0x380000) & 0xFF00) | 0x00FF));
        EXPECT_EQ(codemasters.word(0x37FFFE), codemasters.romWord(0x37FFFE));
    }
}

TEST(OnABoardLines, Acclaim2ShowsTheRomAfterResetAndTheEepromAfterItsWordWrite) {
    Cartridge cartridge("acclaim2:24c04", {});
    EXPECT_EQ(cartridge.word(0x200000), cartridge.romWord(0x200000));
    ASSERT_TRUE(cartridge.port.write({{0x200000, 0x0000}}));
    EXPECT_EQ(cartridge.word(0x200000), 0xFFFF); // SDA high on D0, no ROM there
    EXPECT_EQ(cartridge.word(0x2FFFFE), 0xFFFF);
    EXPECT_EQ(cartridge.word(0x300000), cartridge.romWord(0x300000));
    // CMD_DEVICE_INIT resets the board, and the bank with it.
    CommandFile init;
    init.add(CommandBlock(CMD_DEVICE_INIT));
    sealBlocks(init.data(), init.length());
    ASSERT_EQ(cartridge.dumper.truncateCommand(0), 0);
    ASSERT_EQ(cartridge.dumper.writeCommand(init.data(), size_t(init.length()), 0), init.length());
    EXPECT_EQ(cartridge.word(0x200000), cartridge.romWord(0x200000));
    // And the engine refuses the board before anything reaches it.
    const EepromRead read =
        readEeprom(cartridge.port, *findEepromWiring("acclaim2"), *findEepromChip("24c04"));
    EXPECT_EQ(read.status.error, EepromError::WriteCycleUnsupported);
}

TEST(OnABoardLines, TheSaveRamSwitchIsStillTheBoards) {
    Cartridge cartridge("codemasters:24c08", randomBytes(1024, 3));
    ASSERT_TRUE(cartridge.port.write({{kSaveRamSwitch, 0x01}}));
    // The board's save RAM (none here) is mapped over 0x200000; the EEPROM's
    // window at 0x380000 is the EEPROM's still.
    EXPECT_EQ(cartridge.word(0x380000) & 0x00FF, 0x00FF);
    const EepromRead read =
        readEeprom(cartridge.port, *findEepromWiring("codemasters"), *findEepromChip("24c08"));
    EXPECT_EQ(read.bytes, randomBytes(1024, 3));
}
