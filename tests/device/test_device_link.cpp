#include "device/device_link.h"
#include "drive_fixture.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace {

struct AlignedBuffer {
    explicit AlignedBuffer(size_t n) : p(static_cast<uint8_t*>(platform::allocAligned(n))) {}
    ~AlignedBuffer() { platform::freeAligned(p); }
    uint8_t* p;
};

std::string identity() {
    char text[20];
    getDeviceIdentity(text);
    return text;
}

} // namespace

// Which of several fake drives is taken: "-" no Y-DRIVER.DMP, "short" a
// Y-DRIVER.DMP of exactly 0x8000 bytes, anything else an identity.
struct DiscoveryCase {
    const char* name;
    std::vector<std::string> drives;
    bool found;
    char letter;
    const char* identity;
};

static void fillDrives(DriveFixture& drives, const DiscoveryCase& c) {
    for (size_t i = 0; i < c.drives.size(); ++i) {
        if (c.drives[i] == "short")
            drives.writeFile(int(i), "Y-DRIVER.DMP", std::vector<uint8_t>(0x8000, 0x33));
        else if (c.drives[i] != "-")
            drives.writeIdentity(int(i), c.drives[i]);
    }
}

class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, FirstRemovableDriveWithIdentityWins) {
    const DiscoveryCase& c = GetParam();
    DriveFixture drives(int(c.drives.size()));
    fillDrives(drives, c);
    resetDeviceLink();
    EXPECT_EQ(findDevice("c:"), c.found);
    if (c.found) {
        EXPECT_EQ(deviceLink().drivePath[0], c.letter);
        EXPECT_STREQ(deviceLink().drivePath + 1, ":");
        EXPECT_EQ(identity(), c.identity);
    } else {
        EXPECT_EQ(identity(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Discovery,
    ::testing::Values(DiscoveryCase{"NoDrive", {"-", "-"}, false, 0, ""},
                      DiscoveryCase{"Single", {"GEN_PCB02_FW310"}, true, 'D', "GEN_PCB02_FW310"},
                      DiscoveryCase{"FirstOfTwoWins",
                                    {"-", "GEN_PCB02_FW309", "-", "BOOT_GEN301"},
                                    true,
                                    'E',
                                    "GEN_PCB02_FW309"},
                      DiscoveryCase{"MissingFileSkipped",
                                    {"-", "-", "-", "-", "GEN_PCB02_FW310"},
                                    true,
                                    'H',
                                    "GEN_PCB02_FW310"},
                      DiscoveryCase{"ExactlyTheIdentityOffsetIsNoDumper",
                                    {"short", "BOOT_GEN_V2_400"},
                                    true,
                                    'E',
                                    "BOOT_GEN_V2_400"},
                      DiscoveryCase{"OnlyShortFile", {"short"}, false, 0, ""}),
    [](const ::testing::TestParamInfo<DiscoveryCase>& i) { return std::string(i.param.name); });

TEST(DeviceLinkState, IdentityOfSixteenCharactersStaysTerminated) {
    DriveFixture drives(1);
    drives.writeIdentity(0, "ABCDEFGHIJKLMNOPQRST");
    resetDeviceLink();
    ASSERT_TRUE(findDevice("c:"));
    char text[24];
    memset(text, 0x7F, sizeof text);
    getDeviceIdentity(text);
    EXPECT_EQ(std::string(text), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(text[19], 0);
    EXPECT_EQ(text[20], 0x7F); // exactly 20 bytes copied
}

TEST(DeviceLinkState, NullDestinationsDoNothing) {
    getDriveLabel(nullptr);
    getDeviceIdentity(nullptr);
    SUCCEED() << "no crash";
}

TEST(DeviceLinkState, FailedSearchKeepsEarlierIdentityAndEndsOnHighestLetter) {
    {
        DriveFixture drives(1);
        drives.writeIdentity(0, "GEN_PCB02_FW310");
        resetDeviceLink();
        ASSERT_TRUE(findDevice("c:"));
    }
    DriveFixture empty(3);
    EXPECT_FALSE(findDevice("c:"));
    EXPECT_EQ(identity(), "GEN_PCB02_FW310");
    EXPECT_EQ(deviceLink().drivePath[0], DriveFixture::highestLetter());
}

TEST(DeviceLinkState, NamedDrivesAreRemovable) {
    DriveFixture drives(3);
    platform::logicalDrives();
    for (int i = 0; i < 3; ++i) {
        const char root[3] = {drives.letter(i), ':', 0};
        EXPECT_EQ(platform::driveType(root), unsigned(platform::DriveRemovable)) << root;
    }
    EXPECT_EQ(platform::driveType("C:"), unsigned(platform::DriveFixed));
    EXPECT_EQ(platform::driveType("Q:"), unsigned(platform::DriveNoRootDir));
}

TEST(DeviceLinkState, LabelOfTheFoundDriveIsKept) {
    for (int dumper : {2, 4}) {
        DriveFixture drives(5);
        drives.writeIdentity(dumper, "GEN_PCB02_FW310");
        resetDeviceLink();
        ASSERT_TRUE(findDevice("c:"));
        char label[20];
        getDriveLabel(label);
        EXPECT_EQ(std::string(label), drives.label(dumper));
        EXPECT_EQ(label[19], 0);
    }
}

TEST(DeviceLinkState, FixedDrivesArePassedOver) {
    const std::string fixed = DriveFixture::fixedDrive();
    if (fixed.empty())
        GTEST_SKIP() << "no fixed drive can be made here";
    DriveFixture drives(1);
    std::vector<uint8_t> dmp(0x8800, 0);
    memcpy(dmp.data() + 0x8000, "GEN_PCB02_FW310", 15);
    {
        std::ofstream out(fixed + "\\Y-DRIVER.DMP", std::ios::binary);
        out.write(reinterpret_cast<const char*>(dmp.data()), std::streamsize(dmp.size()));
    }
    EXPECT_EQ(platform::driveType(fixed.c_str()), unsigned(platform::DriveFixed));
    resetDeviceLink();
    EXPECT_FALSE(findDevice("c:"));
    drives.writeIdentity(0, "BOOT_GEN301");
    ASSERT_TRUE(findDevice("c:"));
    EXPECT_EQ(deviceLink().drivePath[0], drives.letter(0));
    remove((fixed + "\\Y-DRIVER.DMP").c_str());
}

TEST(DeviceLinkState, StartLetter) {
    DriveFixture drives(2);
    drives.writeIdentity(0, "GEN_PCB02_FW310");
    drives.writeIdentity(1, "BOOT_GEN301");
    resetDeviceLink();
    ASSERT_TRUE(findDevice("e:"));
    EXPECT_EQ(deviceLink().drivePath[0], 'E');
    // An upper-case start, or none, begins at A (and still finds D first).
    ASSERT_TRUE(findDevice("E:"));
    EXPECT_EQ(deviceLink().drivePath[0], 'D');
    ASSERT_TRUE(findDevice(nullptr));
    EXPECT_EQ(deviceLink().drivePath[0], 'D');
}

TEST(ReadFileAt, LongShortMissingAndPastTheEnd) {
    DriveFixture drives(1);
    std::vector<uint8_t> data(8192);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + 3);
    drives.writeFile(0, "DATA.BIN", data);
    platform::logicalDrives();
    AlignedBuffer buf(8192);
    const char* path = "D:\\DATA.BIN";
    EXPECT_EQ(readFileAt(path, buf.p, 4096, 1024), 4096);
    EXPECT_EQ(0, memcmp(buf.p, data.data() + 1024, 4096));
    // A read that runs into the end of the file is short.
    EXPECT_EQ(readFileAt(path, buf.p, 4096, 6144), 2048);
    EXPECT_EQ(readFileAt(path, buf.p, 1024, 8192), 0);
    EXPECT_EQ(readFileAt(path, buf.p, 1024, 1 << 20), 0);
    EXPECT_EQ(readFileAt("D:\\NOPE.BIN", buf.p, 1024, 0), 0);
    EXPECT_EQ(readFileAt("Q:\\DATA.BIN", buf.p, 1024, 0), 0);
}

// The probe runs the same search as findDevice, over the same table, but
// leaves the device link as it was.
TEST_P(Discovery, ProbeFindsTheSameDriveAndLeavesTheLinkAlone) {
    const DiscoveryCase& c = GetParam();
    DriveFixture drives(int(c.drives.size()));
    fillDrives(drives, c);
    memset(&deviceLink(), 0x5A, sizeof(DeviceLink));
    const DeviceLink before = deviceLink();
    DumperProbe probe;
    memset(probe.label, 'x', sizeof probe.label);
    probe.folder = "stale";
    EXPECT_EQ(probeDumper(&probe, "c:"), c.found);
    EXPECT_EQ(memcmp(&before, &deviceLink(), sizeof(DeviceLink)), 0);
    if (c.found) {
        const int index = c.letter - 'D';
        EXPECT_EQ(probe.driveRoot, std::string(1, c.letter) + ":");
        EXPECT_STREQ(reinterpret_cast<const char*>(probe.identity), c.identity);
        EXPECT_EQ(probe.label, drives.label(index));
        EXPECT_EQ(probe.folder, drives.folder(index));
    } else {
        EXPECT_STREQ(probe.driveRoot, "");
        EXPECT_STREQ(probe.label, "");
        EXPECT_EQ(probe.identity[0], 0);
        EXPECT_EQ(probe.folder, "");
    }
    EXPECT_EQ(probeDumper(nullptr, "c:"), c.found);
    resetDeviceLink();
}

TEST(DumperProbe, SixteenIdentityBytesAndAnEighteenCharacterLabelStayTerminated) {
    DriveFixture drives(5);
    drives.writeIdentity(4, "ABCDEFGHIJKLMNOPQRST");
    DumperProbe probe;
    ASSERT_TRUE(probeDumper(&probe));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(probe.identity)), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(probe.identity[kIdentitySize], 0);
    EXPECT_EQ(probe.label, drives.label(4)); // under Wine an 18-character label
    EXPECT_EQ(probe.label[19], 0);
}

TEST(DumperProbe, StartsWhereItIsTold) {
    DriveFixture drives(2);
    drives.writeIdentity(0, "GEN_PCB02_FW309");
    drives.writeIdentity(1, "BOOT_GEN301");
    DumperProbe probe;
    ASSERT_TRUE(probeDumper(&probe, "e:"));
    EXPECT_STREQ(probe.driveRoot, "E:");
    EXPECT_STREQ(reinterpret_cast<const char*>(probe.identity), "BOOT_GEN301");
    ASSERT_TRUE(probeDumper(&probe, "d:"));
    EXPECT_STREQ(probe.driveRoot, "D:");
}
