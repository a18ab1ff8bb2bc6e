/*
 * Checks how a dumper is found among the drives and what is remembered about it. DriveFixture
 * offers folders as drives from D: on, and findDevice goes through the letters until a removable
 * drive yields an identity from its Y-DRIVER.DMP. The link then holds letter, folder, label and
 * identity, which later calls use without a new search. probeDumper makes the same search but
 * reports into a plain struct that it clears on failure, whereas a link keeps its earlier
 * identity. The meaning of a letter can change when another fixture is set up, so the order of
 * fixtures and searches matters here.
 */
#include "device/device_link.h"
#include "drive_fixture.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace {

// Frees the buffer when the scope ends, also when a failed ASSERT leaves the test early.
struct AlignedBuffer {
    explicit AlignedBuffer(size_t n) : p(static_cast<uint8_t*>(platform::allocAligned(n))) {}
    ~AlignedBuffer() { platform::freeAligned(p); }
    uint8_t* p;
};

// The array must hold 20 bytes, because getDeviceIdentity fills that many whatever the length of
// the text. A link that has found nothing gives an empty string.
std::string identity(const DeviceLink& link) {
    char text[20];
    getDeviceIdentity(link, text);
    return text;
}

} // namespace

// Which of several fake drives is taken: "-" no Y-DRIVER.DMP, "short" a
// Y-DRIVER.DMP of exactly 0x8000 bytes, anything else an identity.
struct DiscoveryCase {
    const char* name;
    // Entry 0 becomes D:, entry 1 E: and so on, so a letter minus 'D' is the index.
    std::vector<std::string> drives;
    bool found;
    char letter;
    const char* identity;
};

static void fillDrives(DriveFixture& drives, const DiscoveryCase& c) {
    for (size_t i = 0; i < c.drives.size(); ++i) {
        // The identity starts at offset 0x8000, so a file of exactly that length ends where it
        // would begin and has no identity byte to give. A "-" matches neither branch and leaves
        // the folder without the file.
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
    DeviceLink link;
    EXPECT_EQ(findDevice(link, "c:"), c.found);
    if (c.found) {
        EXPECT_EQ(link.drivePath[0], c.letter);
        // The path is the letter and a colon, with no backslash after it.
        EXPECT_STREQ(link.drivePath + 1, ":");
        EXPECT_EQ(identity(link), c.identity);
        EXPECT_EQ(link.folder(), drives.folder(c.letter - 'D'));
    } else {
        EXPECT_EQ(identity(link), "");
        EXPECT_EQ(link.root, "");
    }
}

// An unusable drive does not end the search: with "short" on D: the dumper on E: is still taken.
// Bootloader identities count as found just like application ones.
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
    DeviceLink link;
    ASSERT_TRUE(findDevice(link, "c:"));
    char text[24];
    // The filler makes both faults visible: a missing terminator and a copy that runs past byte
    // 19.
    memset(text, 0x7F, sizeof text);
    getDeviceIdentity(link, text);
    EXPECT_EQ(std::string(text), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(text[19], 0);
    EXPECT_EQ(text[20], 0x7F); // exactly 20 bytes copied
}

// After a failed search the identity says nothing about the present drives, and drivePath names
// the last letter tried, not a dumper. The result of findDevice is what tells.
TEST(DeviceLinkState, FailedSearchKeepsEarlierIdentityAndEndsOnHighestLetter) {
    DeviceLink link;
    {
        // This fixture ends with the block, so the second search meets just the three empty
        // drives.
        DriveFixture drives(1);
        drives.writeIdentity(0, "GEN_PCB02_FW310");
        ASSERT_TRUE(findDevice(link, "c:"));
    }
    DriveFixture empty(3);
    EXPECT_FALSE(findDevice(link, "c:"));
    EXPECT_EQ(identity(link), "GEN_PCB02_FW310");
    EXPECT_EQ(link.drivePath[0], DriveFixture::highestLetter());
}

// Each link is its own: a search by one changes nothing of another, and a
// link keeps the folder it found even when the letters come to mean other
// folders (another look at the drives, by the status line or another job).
TEST(DeviceLinkState, LinksShareNothingAndKeepTheirDrive) {
    DriveFixture first(2);
    first.writeIdentity(1, "GEN_PCB02_FW309");
    DeviceLink a;
    ASSERT_TRUE(findDevice(a, "c:"));
    ASSERT_EQ(a.drivePath[0], 'E');

    // Both sets are alive and both use D: and E:. Once b has searched, a letter leads into the
    // second set, so a can reach its files only through the folder it stored.
    DriveFixture second(2);
    second.writeIdentity(0, "GEN_PCB02_FW310");
    DeviceLink b;
    ASSERT_TRUE(findDevice(b, "c:"));
    EXPECT_EQ(b.drivePath[0], 'D');
    EXPECT_EQ(identity(a), "GEN_PCB02_FW309");
    EXPECT_EQ(a.folder(), first.folder(1));
    EXPECT_EQ(b.folder(), second.folder(0));
    // E: now names a folder of the second set; a's files are still its own.
    EXPECT_EQ(a.filePath(DeviceFile::Identity).rfind(first.folder(1), 0), 0u);
}

TEST(DeviceLinkState, NamedDrivesAreRemovable) {
    DriveFixture drives(3);
    // The result is dropped: the call is there to look at the drives before driveType is asked
    // about their letters, since no findDevice runs in this test.
    platform::logicalDrives();
    for (int i = 0; i < 3; ++i) {
        const char root[3] = {drives.letter(i), ':', 0};
        EXPECT_EQ(platform::driveType(root), unsigned(platform::DriveRemovable)) << root;
    }
    EXPECT_EQ(platform::driveType("C:"), unsigned(platform::DriveFixed));
    EXPECT_EQ(platform::driveType("Q:"), unsigned(platform::DriveNoRootDir));
}

TEST(DeviceLinkState, LabelOfTheFoundDriveIsKept) {
    // With five drives, index 2 is F: and has drives on both sides, while index 4 is H:, the last.
    // A label taken from a neighbour would show in the comparison.
    for (int dumper : {2, 4}) {
        DriveFixture drives(5);
        drives.writeIdentity(dumper, "GEN_PCB02_FW310");
        DeviceLink link;
        ASSERT_TRUE(findDevice(link, "c:"));
        char label[20];
        getDriveLabel(link, label);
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
    // The file carries a complete identity, so the drive type is the one thing that can rule this
    // drive out.
    memcpy(dmp.data() + 0x8000, "GEN_PCB02_FW310", 15);
    {
        // The inner block closes the stream, so the data is in the file before findDevice looks
        // for it.
        std::ofstream out(fixed + "\\Y-DRIVER.DMP", std::ios::binary);
        out.write(reinterpret_cast<const char*>(dmp.data()), std::streamsize(dmp.size()));
    }
    EXPECT_EQ(platform::driveType(fixed.c_str()), unsigned(platform::DriveFixed));
    DeviceLink link;
    EXPECT_FALSE(findDevice(link, "c:"));
    drives.writeIdentity(0, "BOOT_GEN301");
    ASSERT_TRUE(findDevice(link, "c:"));
    EXPECT_EQ(link.drivePath[0], drives.letter(0));
    remove((fixed + "\\Y-DRIVER.DMP").c_str());
}

TEST(DeviceLinkState, StartLetter) {
    DriveFixture drives(2);
    drives.writeIdentity(0, "GEN_PCB02_FW310");
    drives.writeIdentity(1, "BOOT_GEN301");
    DeviceLink link;
    // D: holds an identity too, so getting E shows that the search began at the letter given.
    ASSERT_TRUE(findDevice(link, "e:"));
    EXPECT_EQ(link.drivePath[0], 'E');
    // An upper-case start, or none, begins at A (and still finds D first).
    ASSERT_TRUE(findDevice(link, "E:"));
    EXPECT_EQ(link.drivePath[0], 'D');
    ASSERT_TRUE(findDevice(link, nullptr));
    EXPECT_EQ(link.drivePath[0], 'D');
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
    // Length comes before offset in the arguments: this asks for 4096 bytes from 1024. The later
    // read from 6144 gets 8192 - 6144 = 2048.
    EXPECT_EQ(readFileAt(path, buf.p, 4096, 1024), 4096);
    EXPECT_EQ(0, memcmp(buf.p, data.data() + 1024, 4096));
    // A read that runs into the end of the file is short.
    EXPECT_EQ(readFileAt(path, buf.p, 4096, 6144), 2048);
    // The end of the file, an offset far past it, a missing file and a missing drive all return 0,
    // so the count alone cannot tell them apart.
    EXPECT_EQ(readFileAt(path, buf.p, 1024, 8192), 0);
    EXPECT_EQ(readFileAt(path, buf.p, 1024, 1 << 20), 0);
    EXPECT_EQ(readFileAt("D:\\NOPE.BIN", buf.p, 1024, 0), 0);
    EXPECT_EQ(readFileAt("Q:\\DATA.BIN", buf.p, 1024, 0), 0);
}

// The probe runs the same search as findDevice, over the same table.
TEST_P(Discovery, ProbeFindsTheSameDrive) {
    const DiscoveryCase& c = GetParam();
    DriveFixture drives(int(c.drives.size()));
    fillDrives(drives, c);
    DumperProbe probe;
    // Old contents are planted so that a failed probe has to clear the fields, not merely leave
    // them alone.
    memset(probe.label, 'x', sizeof probe.label);
    probe.folder = "stale";
    EXPECT_EQ(probeDumper(&probe, "c:"), c.found);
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
    // A null probe is allowed and gives just the yes or no.
    EXPECT_EQ(probeDumper(nullptr, "c:"), c.found);
}

TEST(DumperProbe, SixteenIdentityBytesAndAnEighteenCharacterLabelStayTerminated) {
    DriveFixture drives(5);
    drives.writeIdentity(4, "ABCDEFGHIJKLMNOPQRST");
    DumperProbe probe;
    ASSERT_TRUE(probeDumper(&probe));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(probe.identity)), "ABCDEFGHIJKLMNOP");
    // The array has one byte more than the identity, and that byte must stay zero when all 16 are
    // used.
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
    // The same struct is used again: the result for D: must replace the one for E:.
    ASSERT_TRUE(probeDumper(&probe, "d:"));
    EXPECT_STREQ(probe.driveRoot, "D:");
}
