// The engine against the emulated dumper itself: roduvo-emu mounted with
// --eeprom, found as a drive, and bit-banged through LinkBusPort, one
// CMD.CMD per command file and one DUMP.ROM read per SDA sample, as the
// program does it with a real dumper.
#include "device/bus.h"
#include "device/bus_port.h"
#include "device/device_link.h"
#include "eeprom/eeprom_engine.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace testsupport;

namespace {

std::vector<uint8_t> randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes)
        byte = uint8_t(random());
    return bytes;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// roduvo-emu with an EEPROM board, its save file beside it, and the link to
// it as the program finds one.
struct Dumper {
    Dumper(const std::string& setup, const std::vector<uint8_t>& save,
           std::vector<std::string> extra = {})
        : savePath(files.file("save.bin")), saveOut(files.file("save-out.bin")),
          logPath(files.file("emu.log")) {
        writeFile(savePath, save);
        std::vector<std::string> options = {"--eeprom",          setup,   "--save", savePath,
                                            "--save-out",        saveOut, "--log",  logPath,
                                            "--eeprom-write-us", "1000"};
        options.insert(options.end(), extra.begin(), extra.end());
        emu = std::make_unique<EmulatorMount>(options);
        setenv("RODUVO_DRIVES", emu->dir().c_str(), 1);
        found = findDevice(link, "c:") && initDevice(link) == 512;
        port = std::make_unique<LinkBusPort>(link);
    }
    ~Dumper() { unsetenv("RODUVO_DRIVES"); }
    // Unplugs it: --save-out is written.
    std::vector<uint8_t> savedAtExit() {
        emu->unmount();
        return readFile(saveOut);
    }
    std::string log() const { return readText(logPath); }

    TempDir files;
    std::string savePath, saveOut, logPath;
    std::unique_ptr<EmulatorMount> emu;
    DeviceLink link;
    bool found = false;
    std::unique_ptr<LinkBusPort> port;
};

struct Case {
    const char* setup; // the emulated board
    uint32_t size;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.setup;
}

} // namespace

class ThroughTheDumper : public ::testing::TestWithParam<Case> {};

TEST_P(ThroughTheDumper, ReadWriteAndReadBackEndInTheSaveFile) {
    const Case& c = GetParam();
    const std::vector<uint8_t> before = randomBytes(c.size, 1);
    Dumper dumper(c.setup, before);
    ASSERT_TRUE(dumper.found);
    std::string error;
    const std::vector<EepromSetup> setups = parseEepromSetup(c.setup, &error);
    ASSERT_FALSE(setups.empty()) << error; // the first is the row the name names
    const EepromWiring& wiring = *setups[0].wiring;
    const EepromChip& chip = *setups[0].chip;

    const EepromRead read = readEeprom(*dumper.port, wiring, chip);
    ASSERT_TRUE(read.status.ok()) << eepromStatusText(read.status, setups[0]);
    EXPECT_EQ(read.bytes, before);
    const std::vector<uint8_t> data = randomBytes(c.size, 2);
    const EepromStatus written = writeEeprom(*dumper.port, wiring, chip, data);
    ASSERT_TRUE(written.ok()) << eepromStatusText(written, setups[0]);
    const EepromRead back = readEeprom(*dumper.port, wiring, chip);
    EXPECT_EQ(back.bytes, data);
    EXPECT_EQ(dumper.savedAtExit(), data);

    const std::string log = dumper.log();
    char line[64];
    snprintf(line, sizeof line, "I2C read 0x0000..0x%04X (%u bytes)\n", c.size - 1, c.size);
    EXPECT_NE(log.find(line), std::string::npos) << log.substr(0, 2000);
    snprintf(line, sizeof line, "I2C write 0x0000..0x%04X (%u bytes)\n", chip.pageSize - 1,
             chip.pageSize);
    EXPECT_NE(log.find(line), std::string::npos) << line;
    // The board took every write: none was left for the board's registers.
    EXPECT_EQ(log.find("no register there"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Families, ThroughTheDumper,
                         ::testing::Values(Case{"sega:x24c01", 128}, Case{"ea:x24c01", 128},
                                           Case{"acclaim1:24c02", 256},
                                           Case{"codemasters:24c08", 1024}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.setup;
                             for (char& ch : name)
                                 if (ch == ':')
                                     ch = '_';
                             return name;
                         });

TEST(ThroughTheDumperFaults, NoAcknowledgeIsOneErrorAndTheChipIsUntouched) {
    const std::vector<uint8_t> before = randomBytes(512, 3);
    Dumper dumper("sega:24c04", before, {"--eeprom-no-ack"});
    ASSERT_TRUE(dumper.found);
    const EepromWiring& wiring = *findEepromWiring("sega");
    const EepromChip& chip = *findEepromChip("24c04");
    const EepromStatus status = writeEeprom(*dumper.port, wiring, chip, randomBytes(512, 4));
    EXPECT_EQ(eepromStatusText(status, {&wiring, &chip}),
              "no EEPROM acknowledged on sega:24c04 (SDA read at 0x200001, D0): nothing was "
              "written");
    EXPECT_EQ(dumper.savedAtExit(), before);
    EXPECT_NE(dumper.log().find("I2C 0xA0 not acknowledged: no chip answers"), std::string::npos);
}

TEST(ThroughTheDumperFaults, AStuckWriteIsSeenOnlyByTheReadBack) {
    const std::vector<uint8_t> before = randomBytes(256, 5);
    Dumper dumper("acclaim1-d0:24c02", before, {"--save-stuck-from", "0x80"});
    ASSERT_TRUE(dumper.found);
    const EepromWiring& wiring = *findEepromWiring("acclaim1-d0");
    const EepromChip& chip = *findEepromChip("24c02");
    const std::vector<uint8_t> data = randomBytes(256, 6);
    ASSERT_TRUE(writeEeprom(*dumper.port, wiring, chip, data).ok());
    const EepromRead back = readEeprom(*dumper.port, wiring, chip);
    std::vector<uint8_t> expected(data.begin(), data.begin() + 0x80);
    expected.insert(expected.end(), before.begin() + 0x80, before.end());
    EXPECT_EQ(back.bytes, expected);
}

TEST(ThroughTheDumperProbe, FindsAcclaim1sReadLineAndTheChip) {
    const std::vector<uint8_t> before = randomBytes(512, 7);
    Dumper dumper("acclaim1-d0:24c04", before);
    ASSERT_TRUE(dumper.found);
    std::string error;
    const std::vector<EepromSetup> setups = parseEepromSetup("acclaim1:24c04/24c02", &error);
    const EepromProbe probe = probeEeprom(*dumper.port, setups);
    ASSERT_TRUE(probe.status.ok()) << probe.status.detail;
    EXPECT_EQ(eepromSetupName(setups[probe.chosen]), "acclaim1-d0:24c04") << probe.finding;
    EXPECT_EQ(
        readEeprom(*dumper.port, *setups[probe.chosen].wiring, *setups[probe.chosen].chip).bytes,
        before);
    EXPECT_EQ(dumper.savedAtExit(), before);
    EXPECT_EQ(dumper.log().find("I2C write"), std::string::npos) << "the probe wrote nothing";
}

TEST(ThroughTheDumperRefusal, Acclaim2SendsNoCommandAtAll) {
    Dumper dumper("acclaim2:24c04", randomBytes(512, 8));
    ASSERT_TRUE(dumper.found);
    const std::string logBefore = dumper.log();
    const EepromRead read =
        readEeprom(*dumper.port, *findEepromWiring("acclaim2"), *findEepromChip("24c04"));
    EXPECT_EQ(read.status.error, EepromError::WriteCycleUnsupported);
    dumper.savedAtExit();
    EXPECT_EQ(dumper.log(), logBefore);
}

TEST(ThroughTheDumperSaveFile, ALongerFileIsTakenOnlyWhenItsExtraBytesAreBlank) {
    TempDir files;
    const std::string path = files.file("save.bin");
    std::vector<uint8_t> padded = randomBytes(256, 9);
    padded.resize(65536, 0xFF); // as one emulator family keeps them
    writeFile(path, padded);
    {
        EmulatorMount emu({"--eeprom", "sega:24c02", "--save", path});
        EXPECT_TRUE(emu.mounted());
    }
    padded[300] = 0;
    writeFile(path, padded);
    const std::string dir = files.file("dumper");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const ProcessResult r =
        run({program("roduvo-emu"), dir, "--foreground", "--eeprom", "sega:24c02", "--save", path},
            {}, 20);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "roduvo-emu: the save file holds 65536 bytes, more than the 24c02's 256\n"
                     "Try 'roduvo-emu --help'.\n");
}
