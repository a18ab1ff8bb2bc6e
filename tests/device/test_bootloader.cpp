/*
 * Checks the bytes that the update commands leave in a command file on a fake drive. The fixture
 * puts an identity file on the second of two drives and lets the search fill the link; tests then
 * send commands through that link and read the file back to compare headers, payload and padding.
 * The tests outside the fixture make their own drives to exercise the aligned read and the search
 * itself.
 */
#include "device/command_block.h"
#include "drive_fixture.h"
#include "firmware/bootloader.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The first drive stays empty, so every test here also depends on the search passing over it. A
// fatal failure in SetUp keeps the test body from running with an unfilled link.
class Bootloader : public ::testing::Test {
  protected:
    DriveFixture drives{2};
    UpdateLink link;
    void SetUp() override {
        drives.writeIdentity(1, "BOOT_GEN301");
        ASSERT_TRUE(findUpdateDevice(link));
        ASSERT_EQ(link.updateDriveLetter, drives.letter(1));
    }
    // Reads the file anew on each call, so it must be called after the command whose bytes are
    // wanted.
    std::vector<uint8_t> command() const { return drives.readFile(1, "CMD.CMD"); }
};

// Copies n bytes starting at from. There is no bounds check: the file must hold at least from + n
// bytes.
std::vector<uint8_t> bytes(const std::vector<uint8_t>& file, size_t from, size_t n) {
    return std::vector<uint8_t>(file.begin() + long(from), file.begin() + long(from + n));
}

// The range is half open: to itself isn't looked at.
bool zero(const std::vector<uint8_t>& file, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (file[i])
            return false;
    return true;
}

} // namespace

TEST_F(Bootloader, SearchSkipsDrivesWithoutTheFileAndKeepsTheIdentity) {
    // The name has 11 characters, so five zeros are spelled out to fill the 16 bytes compared.
    EXPECT_EQ(0, memcmp(link.updateIdentity, "BOOT_GEN301\0\0\0\0\0", 16));
}

TEST_F(Bootloader, ErasePageBlock) {
    EXPECT_EQ(erasePage(link, 0x8004000), 512);
    const std::vector<uint8_t> f = command();
    ASSERT_EQ(f.size(), 512u);
    // The address follows the three leading bytes in little-endian order: 0x8004000 becomes 00 40
    // 00 08.
    EXPECT_EQ(bytes(f, 0, 7), (std::vector<uint8_t>{0x5A, 0xF0, 0xE0, 0x00, 0x40, 0x00, 0x08}));
    // Stops at 510 because the block's last two bytes are not padding; blockIsSealed judges the
    // block next.
    EXPECT_TRUE(zero(f, 7, 510));
    EXPECT_TRUE(blockIsSealed(f.data()));
}

TEST_F(Bootloader, SingleBlockCommands) {
    // These commands carry no argument, so one loop can check them: two code bytes, then zeros up
    // to 510.
    struct Case {
        int32_t (*send)(UpdateLink&);
        uint8_t code[2];
    };
    const Case cases[] = {{restartDevice, {0xF0, 0xFF}}, {updateInit, {0xF0, 0x0A}}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.send(link), 512);
        const std::vector<uint8_t> f = command();
        EXPECT_EQ(f[1], c.code[0]);
        EXPECT_EQ(f[2], c.code[1]);
        EXPECT_TRUE(zero(f, 3, 510));
    }
    EXPECT_EQ(selectBoot(link, 1), 512);
    EXPECT_EQ(bytes(command(), 1, 6), (std::vector<uint8_t>{0xF0, 0x07, 0x00, 0x01, 0x00, 0x00}));
    // An argument of 0xFE is expected to go out as 0, whereas 1 goes out unchanged.
    EXPECT_EQ(selectBoot(link, 0xFE), 512);
    EXPECT_EQ(bytes(command(), 1, 6), (std::vector<uint8_t>{0xF0, 0x07, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(Bootloader, PageCheckSendsThenReadsTheAnswer) {
    std::vector<uint8_t> dmp(0x8800, 0);
    dmp[0] = 0x34;
    dmp[1] = 0x12;
    // This replaces the identity file from SetUp. The link is already filled, and the answer is
    // now taken from the file's first two bytes, low byte first: 34 12 reads as 0x1234.
    drives.writeFile(1, "Y-DRIVER.DMP", dmp);
    EXPECT_EQ(readPageCheck(link, 0x8000C00), 0x1234);
    EXPECT_EQ(bytes(command(), 1, 6), (std::vector<uint8_t>{0xF0, 0xE2, 0x00, 0x0C, 0x00, 0x08}));
    // With the answer file gone, the check value is expected to be 0.
    remove(drives.file(1, "Y-DRIVER.DMP").c_str());
    EXPECT_EQ(readPageCheck(link, 0x8000C00), 0);
}

TEST_F(Bootloader, WriteFlashOfOnePage) {
    std::vector<uint8_t> data(1024);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 3 + 1);
    // Data travels in chunks of 256 bytes, each in a 512-byte block of its own, so 1024 bytes make
    // four blocks and 2048 bytes of file.
    EXPECT_EQ(writeFlash(link, 0x800B400, data.data(), 1024), 2048);
    const std::vector<uint8_t> f = command();
    ASSERT_EQ(f.size(), 2048u);
    // Block layout: three leading bytes, the address at 3, the length at 7 (00 01 is 256), three
    // zeros, then data from 12.
    EXPECT_EQ(bytes(f, 0, 13), (std::vector<uint8_t>{0x5A, 0xF0, 0xE4, 0x00, 0xB4, 0x00, 0x08, 0x00,
                                                     0x01, 0x00, 0x00, 0x00, data[0]}));
    for (uint32_t i = 0; i < 4; ++i) {
        const uint8_t* b = &f[i * 512];
        EXPECT_TRUE(blockIsSealed(b));
        // Each block carries its own target address; the third, for example, has 0x800B400 + 512 =
        // 0x800B600.
        EXPECT_EQ(getLe32(b + 3), 0x800B400 + i * 256);
        EXPECT_EQ(getLe16(b + 7), 256);
        EXPECT_EQ(0, memcmp(b + 12, data.data() + i * 256, 256));
        // The payload ends at 12 + 256 = 268.
        EXPECT_TRUE(zero(f, i * 512 + 268, i * 512 + 510));
    }
}

TEST_F(Bootloader, WriteFlashOfAShortTail) {
    std::vector<uint8_t> data(300, 0xAB);
    // 300 bytes split into 256 and 44, so the second block gives its length as 0x2C and is zero
    // from byte 56 of the block onwards.
    EXPECT_EQ(writeFlash(link, 0x8004000, data.data(), 300), 1024);
    const std::vector<uint8_t> f = command();
    EXPECT_EQ(getLe32(&f[3]), 0x8004000u);
    EXPECT_EQ(getLe16(&f[7]), 256);
    EXPECT_EQ(getLe32(&f[512 + 3]), 0x8004100u);
    EXPECT_EQ(f[512 + 7], 0x2C);
    EXPECT_EQ(f[512 + 8], 0x00);
    EXPECT_TRUE(zero(f, 512 + 12 + 44, 1022));
}

TEST_F(Bootloader, WriteFlashOfNothing) {
    EXPECT_EQ(writeFlash(link, 0x8004000, nullptr, 0), 0);
    // Sending nothing still leaves a command file, but an empty one. The existence check is needed
    // because command() returns an empty vector for a missing file too.
    EXPECT_TRUE(drives.exists(1, "CMD.CMD"));
    EXPECT_TRUE(command().empty());
}

TEST(ReadAligned, CopiesFromOneReadOf2048Bytes) {
    DriveFixture drives(1);
    std::vector<uint8_t> dmp(0x8000 + 2048);
    for (size_t i = 0; i < dmp.size(); ++i)
        dmp[i] = uint8_t(i);
    drives.writeFile(0, "Y-DRIVER.DMP", dmp);
    platform::logicalDrives();
    uint8_t out[16];
    // The offset isn't on a sector boundary, yet the 16 bytes must start exactly at 0x8005.
    EXPECT_EQ(readAligned("D:\\Y-DRIVER.DMP", out, 16, 0x8005), 16u);
    EXPECT_EQ(0, memcmp(out, dmp.data() + 0x8005, 16));
    EXPECT_EQ(readAligned("D:\\Y-DRIVER.DMP", nullptr, 16, 0x8000), 0u);
    // 1024 bytes are refused with 0, although the file is long enough to supply them.
    EXPECT_EQ(readAligned("D:\\Y-DRIVER.DMP", out, 1024, 0), 0u);
    EXPECT_EQ(readAligned("D:\\NOPE.DMP", out, 16, 0), 0u);
}

TEST(ReadAligned, BytesPastTheEndReadAsZeros) {
    DriveFixture drives(1);
    drives.writeFile(0, "Y-DRIVER.DMP", std::vector<uint8_t>(0x8000 + 4, 0x41));
    platform::logicalDrives();
    uint8_t out[16];
    // Filled with a nonzero value so that zeros found later must have been written by the call.
    memset(out, 0x55, sizeof out);
    // Only four bytes remain at this offset, but the full 16 are reported: out[3] is the last real
    // byte and out[4] the first filled one.
    EXPECT_EQ(readAligned("D:\\Y-DRIVER.DMP", out, 16, 0x8000), 16u);
    EXPECT_EQ(out[3], 0x41);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[15], 0);
}

// A Y-DRIVER.DMP that ends where the identity would begin is no dumper.
TEST(UpdateSearch, DriveTooShortForAnIdentityIsPassedOver) {
    DriveFixture drives(2);
    // The last byte sits at 0x7FFF, so nothing is left to read at 0x8000. Being on the first
    // drive, this file comes before the valid one.
    drives.writeFile(0, "Y-DRIVER.DMP", std::vector<uint8_t>(0x8000, 0));
    drives.writeIdentity(1, "GEN_PCB02_FW309");
    UpdateLink link;
    ASSERT_TRUE(findUpdateDevice(link));
    EXPECT_EQ(link.updateDriveLetter, drives.letter(1));
    EXPECT_EQ(0, memcmp(link.updateIdentity, "GEN_PCB02_FW309\0", 16));
}

TEST(UpdateSearch, NoDrive) {
    DriveFixture drives(2);
    UpdateLink link;
    EXPECT_FALSE(findUpdateDevice(link));
    // A failed search still sets the letter: it ends as the highest drive present, which need not
    // belong to the fixture.
    EXPECT_EQ(link.updateDriveLetter, DriveFixture::highestLetter());
}
