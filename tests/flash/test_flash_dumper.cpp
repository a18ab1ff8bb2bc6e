// The flash engine against the emulated dumper itself: roduvo-emu mounted
// with --flash, found as a drive, and written through LinkBusPort, one
// CMD.CMD per command file and DUMP.ROM reads for polls and the read-back,
// as the program does it with a real dumper. The flash's contents come back
// through --rom-out when the emulator ends.
#include "device/bus.h"
#include "device/bus_port.h"
#include "device/device_link.h"
#include "flash/flash_writer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace testsupport;
using namespace flash;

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

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// roduvo-emu with a flash cartridge holding rom, and the link to it as the
// program finds one. Chip times at a thousandth: the link's own pace stays.
struct Dumper {
    Dumper(const std::string& chip, const std::vector<uint8_t>& rom,
           std::vector<std::string> extra = {})
        : romPath(files.file("flash.md")), romOut(files.file("flash-out.md")),
          logPath(files.file("emu.log")) {
        writeFile(romPath, rom);
        std::vector<std::string> options = {"--flash", chip,        "--rom",
                                            romPath,   "--rom-out", romOut,
                                            "--log",   logPath,     "--flash-time-scale",
                                            "0.001"};
        options.insert(options.end(), extra.begin(), extra.end());
        emu = std::make_unique<EmulatorMount>(options);
        setenv("RODUVO_DRIVES", emu->dir().c_str(), 1);
        found = findDevice(link, "c:") && initDevice(link) == 512;
        port = std::make_unique<LinkBusPort>(link);
    }
    ~Dumper() { unsetenv("RODUVO_DRIVES"); }
    std::vector<uint8_t> flashAtExit() {
        emu->unmount();
        return readFile(romOut);
    }
    std::string log() const { return readText(logPath); }

    TempDir files;
    std::string romPath, romOut, logPath;
    std::unique_ptr<EmulatorMount> emu;
    DeviceLink link;
    bool found = false;
    std::unique_ptr<LinkBusPort> port;
};

TEST(FlashDumper, WritesThroughTheDeviceAndOnlyWhatChanged) {
    const std::vector<uint8_t> old = randomBytes(4 << 20, 1);
    Dumper dumper("s29gl064n", old);
    ASSERT_TRUE(dumper.found);
    std::vector<uint8_t> rom = randomBytes(0x30000, 2);
    std::copy(old.begin() + 0x10000, old.begin() + 0x20000, rom.begin() + 0x10000);
    FlashWriter writer(*dumper.port);
    FlashIdentity identity;
    std::vector<uint8_t> kept;
    WriteReport report;
    ASSERT_EQ(writer.writeRom(rom, &identity, &kept, &report), Outcome::Done) << reportText(report);
    EXPECT_EQ(reportText(report),
              "ROM written and verified (196608 bytes, 2 of 3 sectors rewritten).");
    EXPECT_EQ(flashSummary(identity),
              "S29GL064N (uniform), 4 MB on the bus of its 8 MB, 64 sectors, none protected");
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), old.begin())) << "the copy is the old flash";

    const std::string log = dumper.log();
    EXPECT_NE(log.find("FLASH s29gl064n: 1 chip, 4194304 bytes on the bus, 128 sectors"),
              std::string::npos);
    EXPECT_NE(log.find("FLASH CFI query"), std::string::npos);
    EXPECT_NE(log.find("FLASH autoselect"), std::string::npos);
    EXPECT_NE(log.find("FLASH sector erase 0x000000\n"), std::string::npos);
    EXPECT_EQ(log.find("FLASH sector erase 0x010000\n"), std::string::npos) << "kept as it was";
    EXPECT_NE(log.find("FLASH sector erase 0x020000\n"), std::string::npos);
    EXPECT_EQ(count(log, "FLASH buffer program "), 2u * 2048);
    EXPECT_EQ(count(log, "ignored: busy"), 0u) << "no command reached a busy chip";

    const std::vector<uint8_t> after = dumper.flashAtExit();
    ASSERT_EQ(after.size(), 4u << 20);
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), after.begin()));
    EXPECT_TRUE(std::equal(after.begin() + 0x30000, after.end(), old.begin() + 0x30000));
}

TEST(FlashDumper, FaultsOfTheCommandLineReachTheEngine) {
    struct Case {
        std::vector<std::string> options;
        Outcome outcome;
        const char* text; // the start of the report's line
    };
    const Case cases[] = {
        {{"--flash-protect", "1"},
         Outcome::SectorProtected,
         "Sector 1 at 0x004000 is protected, and the file changes it"},
        {{"--flash-stuck", "0x000102"},
         Outcome::VerifyFailed,
         "ROM verify failed at 0x000102: the file has 0x"},
        {{"--flash-swap-d0d1"}, Outcome::Done, "ROM written and verified (65536 bytes"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> old = randomBytes(2 << 20, 3);
        Dumper dumper("2xm29f160", old, c.options);
        ASSERT_TRUE(dumper.found);
        const std::vector<uint8_t> rom = randomBytes(0x10000, 4);
        FlashWriter writer(*dumper.port);
        FlashIdentity identity;
        std::vector<uint8_t> kept;
        WriteReport report;
        EXPECT_EQ(writer.writeRom(rom, &identity, &kept, &report), c.outcome) << reportText(report);
        EXPECT_EQ(reportText(report).rfind(c.text, 0), 0u) << reportText(report);
        EXPECT_EQ(identity.chips.size(), 2u);
        const std::vector<uint8_t> after = dumper.flashAtExit();
        if (c.outcome == Outcome::SectorProtected) {
            EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + old.size()), old);
        } else if (c.outcome == Outcome::Done) {
            EXPECT_TRUE(std::equal(rom.begin(), rom.end(), after.begin()));
        }
    }
}

TEST(FlashDumper, ADumperThatVanishesMidWriteIsSaid) {
    const std::vector<uint8_t> old = randomBytes(1 << 20, 5);
    // Identification, the old contents and the first sectors' blank checks
    // and polls fit in 600 KB of DUMP.ROM; the read-back of the third
    // sector does not.
    Dumper dumper("mx29lv640", old, {"--vanish-after", "600000"});
    ASSERT_TRUE(dumper.found);
    FlashWriter writer(*dumper.port);
    FlashIdentity identity;
    std::vector<uint8_t> kept;
    WriteReport report;
    EXPECT_EQ(writer.writeRom(randomBytes(0x40000, 6), &identity, &kept, &report),
              Outcome::DeviceFailed);
    const std::string text = reportText(report);
    EXPECT_EQ(text.rfind("The dumper stopped answering during sector ", 0), 0u) << text;
    EXPECT_NE(text.find("new: sectors 0-"), std::string::npos) << text;
}

TEST(FlashDumper, TheCommandLineRefusesWhatDoesNotFit) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    TempDir files;
    const std::string big = files.file("big.md");
    writeFile(big, std::vector<uint8_t>(0x80001, 0));
    const Case cases[] = {
        {{"--flash", "29f999"},
         "--flash needs mx29f1610, mx29l3211, s29gl064n, m29w320, "
         "mx29lv640, 28f400 or 2xm29f160"},
        {{"--flash-swap-d0d1"},
         "--flash-protect, --flash-stuck and --flash-swap-d0d1 need --flash"},
        {{"--flash", "28f400", "--flash-protect", "7"},
         "--flash-protect: the 28f400 has 7 sectors (0 to 6)"},
        {{"--flash", "28f400", "--flash-stuck", "0x101"},
         "--flash-stuck needs an even bus address below 0x400000"},
        {{"--flash", "28f400", "--rom", big},
         "the ROM is larger than the 28f400 (524288 bytes on the bus)"},
        {{"--flash", "28f400", "--flash-time-scale", "-1"},
         "--flash-time-scale needs a number from 0 to 1000"},
    };
    for (const Case& c : cases) {
        TempDir parent;
        std::vector<std::string> argv = {program("roduvo-emu"), parent.path(), "--foreground"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult r = run(argv, {}, 20);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, std::string("roduvo-emu: ") + c.message + "\nTry 'roduvo-emu --help'.\n");
    }
}

} // namespace
