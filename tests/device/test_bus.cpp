#include "device/bus.h"
#include "device/command_block.h"
#include "device/device_link.h"
#include "drive_fixture.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A dumper folder: identity, and a DUMP.ROM whose byte at a is a pattern.
class Bus : public ::testing::Test {
  protected:
    DriveFixture drives{1};
    DeviceLink link;
    std::vector<uint8_t> rom;
    uint8_t* buf = nullptr;

    void SetUp() override {
        drives.writeIdentity(0, "GEN_PCB02_FW310");
        rom.resize(0x200400);
        for (size_t i = 0; i < rom.size(); ++i)
            rom[i] = uint8_t((i >> 8) ^ (i * 13));
        drives.writeFile(0, "DUMP.ROM", rom);
        ASSERT_TRUE(findDevice(link, "c:"));
        buf = static_cast<uint8_t*>(platform::allocAligned(16384));
    }
    void TearDown() override { platform::freeAligned(buf); }
};

} // namespace

TEST_F(Bus, InitFillsHooksAndWritesTheInitFile) {
    EXPECT_EQ(link.hooks.busRead, nullptr);
    EXPECT_EQ(initDevice(link), 512);
    EXPECT_EQ(link.hooks.busRead, &busRead);
    EXPECT_EQ(link.hooks.busWrite, &busWrite);
    std::vector<uint8_t> expect(512, 0);
    expect[0] = 0x5A;
    expect[1] = 0x13;
    expect[2] = 0x01;
    expect[510] = 0x1A;
    expect[511] = 0xB6;
    EXPECT_EQ(drives.readFile(0, "CMD.CMD"), expect);
}

TEST_F(Bus, InitFillsHooksEvenWhenTheSendFails) {
    // A link whose drive handle is gone.
    link.drive.close();
    EXPECT_EQ(initDevice(link), 0);
    EXPECT_EQ(link.hooks.busRead, &busRead);
}

struct ReadCase {
    uint32_t address;
    uint32_t length;
    int32_t result;
};

class BusRead : public Bus, public ::testing::WithParamInterface<std::tuple<ReadCase, bool>> {};

TEST_P(BusRead, DeliversTheBytesAtTheAddress) {
    const ReadCase& c = std::get<0>(GetParam());
    // Kept open between reads (the job runner) or opened for each one.
    link.keepDumpRomOpen = std::get<1>(GetParam());
    memset(buf, 0xEE, 16384);
    EXPECT_EQ(busRead(link, 0, buf, 1024), 1024);
    memset(buf, 0xEE, 16384);
    EXPECT_EQ(busRead(link, c.address, buf, c.length), c.result);
    if (c.result > 0) {
        EXPECT_EQ(0, memcmp(buf, rom.data() + c.address, size_t(c.result)));
    }
    // Short reads go through the scratch buffer and pass on only what was
    // delivered; long ones land in place.
    const uint32_t untouched = c.length < 1024 ? uint32_t(std::max(c.result, 0)) : c.length;
    for (uint32_t i = untouched; i <= c.length; ++i)
        ASSERT_EQ(buf[i], 0xEE) << "nothing stored past what was delivered, at " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusRead,
    ::testing::Combine(::testing::Values(ReadCase{0, 8192, 8192},        // long, direct
                                         ReadCase{0x1000, 1024, 1024},   // direct at 1024
                                         ReadCase{0x1000, 1023, 1023},   // short, via scratch
                                         ReadCase{0x200000, 2, 2},       // save RAM area
                                         ReadCase{0x10000, 0, 0},        // nothing
                                         ReadCase{0x200000, 4096, 1024}, // runs off the end
                                         ReadCase{0x200200, 1000, 512}), // short, off the end
                       ::testing::Bool()));

// A new search drops the kept file: the link reads what the drive holds now.
TEST_F(Bus, ANewSearchDropsTheKeptDumpRom) {
    link.keepDumpRomOpen = true;
    ASSERT_EQ(busRead(link, 0, buf, 4096), 4096);
    EXPECT_EQ(0, memcmp(buf, rom.data(), 4096));
    remove(drives.file(0, "DUMP.ROM").c_str());
    drives.writeFile(0, "DUMP.ROM", std::vector<uint8_t>(8192, 0x77));
    ASSERT_TRUE(findDevice(link, "c:"));
    ASSERT_EQ(busRead(link, 0, buf, 4096), 4096);
    EXPECT_EQ(buf[0], 0x77);
}

// A short read after a full one: the scratch buffer's old bytes stay in it.
TEST_F(Bus, ShortReadPassesOnOnlyWhatItGot) {
    ASSERT_EQ(busRead(link, 0x1FFC00, buf, 1000), 1000);
    memset(buf, 0xEE, 16384);
    EXPECT_EQ(busRead(link, 0x200200, buf, 1000), 512);
    EXPECT_EQ(0, memcmp(buf, rom.data() + 0x200200, 512));
    EXPECT_EQ(buf[512], 0xEE);
}

TEST_F(Bus, MissingDumpRomReadsNothing) {
    remove(drives.file(0, "DUMP.ROM").c_str());
    EXPECT_EQ(busRead(link, 0, buf, 8192), 0);
    EXPECT_EQ(busRead(link, 0, buf, 16), 0);
}

TEST_F(Bus, WriteOfThreePairsIsOneFileInOrder) {
    const int32_t addresses[] = {0xA130F3, 0xA130F5, 0xA130F1};
    const int32_t values[] = {8, 0x12345, 1};
    EXPECT_EQ(busWrite(link, addresses, values, 3), 1536);
    const std::vector<uint8_t> file = drives.readFile(0, "CMD.CMD");
    ASSERT_EQ(file.size(), 1536u);
    for (int i = 0; i < 3; ++i) {
        const uint8_t* b = &file[size_t(i) * 512];
        EXPECT_TRUE(blockIsSealed(b));
        EXPECT_EQ(getLe16(b + 1), CMD_BUS_WRITE);
        EXPECT_EQ(getLe32(b + 3), uint32_t(addresses[i]));
        EXPECT_EQ(getLe16(b + 7), 1);
        EXPECT_EQ(getLe16(b + 9), uint16_t(values[i]));
    }
    EXPECT_EQ(file[512 + 9], 0x45);
    EXPECT_EQ(file[512 + 10], 0x23);
}

TEST_F(Bus, WriteOfNoPairsWritesAnEmptyFile) {
    EXPECT_EQ(busWrite(link, nullptr, nullptr, 0), 0);
    EXPECT_TRUE(drives.exists(0, "CMD.CMD"));
    EXPECT_TRUE(drives.readFile(0, "CMD.CMD").empty());
}
