/*
 * Follows a command from a 512-byte block in memory to the CMD.CMD file on a drive. The checksums
 * come first, then sealing, which puts 0x5A in front of a block and a check into its last two
 * bytes, the two that crc16 leaves out. Sending needs a DeviceLink that findDevice has filled, and
 * it seals the blocks before they are written. The last tests look at the file write itself and at
 * how its outcome becomes a byte count, where 0 stands for failure.
 */
#include "cartridge/crc32.h"
#include "device/bus.h"
#include "device/command_block.h"
#include "device/device_link.h"
#include "drive_fixture.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// The digits 1 to 9 are the customary check input for both sums, so these constants pin
// polynomial, start value and bit order. A negative length counts as empty and gives 0.
TEST(Checksums, CheckValues) {
    const char* check = "123456789";
    EXPECT_EQ(crc16Xmodem(reinterpret_cast<const uint8_t*>(check), 9), 0x31C3);
    EXPECT_EQ(crc32(check, 9), 0xCBF43926u);
    EXPECT_EQ(crc32(check, 0), 0u);
    EXPECT_EQ(crc32(check, -5), 0u);
}

// The sum taken a word at a time equals the one taken a byte at a time, for
// every length and alignment around a word, and in pieces.
TEST(Checksums, Crc32WordsAndBytesAgree) {
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 131 + 7);
    // The reference shares crc32Table with the code under test, so a wrong table would pass here;
    // the fixed value in CheckValues is what catches it.
    const auto bytewise = [](const uint8_t* p, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i)
            c = (c >> 8) ^ crc32Table()[(c ^ p[i]) & 0xFF];
        return c ^ 0xFFFFFFFFu;
    };
    // Steps of 7 reach every length modulo 8: 0, 7, 14 and on to 49 leave 0, 7, 6 and on to 1.
    for (size_t from = 0; from < 9; ++from)
        for (size_t n = 0; n + from <= data.size(); n += 7) {
            ASSERT_EQ(crc32(data.data() + from, int(n)), n ? bytewise(data.data() + from, n) : 0u)
                << from << " " << n;
            const size_t half = n / 2;
            // crc32Update takes and returns the running value without the final inversion, so
            // calls can be chained. For n = 7 the pieces are 3 and 4 bytes, and the inversion is
            // applied once, after both.
            const uint32_t pieces = crc32Update(crc32Update(0xFFFFFFFFu, data.data() + from, half),
                                                data.data() + from + half, n - half);
            ASSERT_EQ(pieces ^ 0xFFFFFFFFu, bytewise(data.data() + from, n));
        }
}

TEST(Checksums, Crc16CoversAllButTheLastTwoBytes) {
    uint8_t block[512] = {};
    memcpy(block, "123456789", 9);
    const uint16_t before = crc16(block, 512);
    block[510] = 0xAA;
    block[511] = 0x55;
    EXPECT_EQ(crc16(block, 512), before);
    block[509] = 1;
    EXPECT_NE(crc16(block, 512), before);
    // Single bytes give the table entries: 0x0000, 0x1021, ... 0x1EF0.
    const uint8_t one[] = {1, 0, 0};
    const uint8_t last[] = {255, 0, 0};
    // A length of 3 leaves one byte to sum, so the result is that byte's table entry.
    EXPECT_EQ(crc16(one, 3), 0x1021);
    EXPECT_EQ(crc16(last, 3), 0x1EF0);
}

TEST(CommandBlock, InitBlockBytes) {
    CommandBlock b(CMD_DEVICE_INIT);
    ASSERT_TRUE(sealBlocks(b.bytes, 512));
    EXPECT_EQ(b.bytes[0], 0x5A);
    EXPECT_EQ(b.bytes[1], 0x13);
    EXPECT_EQ(b.bytes[2], 0x01);
    for (int i = 3; i < 510; ++i)
        ASSERT_EQ(b.bytes[i], 0) << i;
    EXPECT_EQ(b.bytes[510], 0x1A);
    EXPECT_EQ(b.bytes[511], 0xB6);
    EXPECT_TRUE(blockIsSealed(b.bytes));
}

// The ten bytes are the command code, the address in four bytes, a 1 in two bytes and the value in
// two, all low byte first: address 0x12345678 becomes 78 56 34 12.
struct BusWriteCase {
    int32_t address;
    int32_t value;
    uint8_t expect[10]; // bytes 1..10
};

class BusWriteLayout : public ::testing::TestWithParam<BusWriteCase> {};

TEST_P(BusWriteLayout, Bytes) {
    const BusWriteCase& c = GetParam();
    const CommandBlock block = makeBusWriteBlock(c.address, c.value);
    EXPECT_EQ(0, memcmp(block.bytes + 1, c.expect, 10));
    for (int i = 11; i < 510; ++i)
        ASSERT_EQ(block.bytes[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusWriteLayout,
    ::testing::Values(
        BusWriteCase{
            0x12345678, 0xABCD, {0x13, 0x06, 0x78, 0x56, 0x34, 0x12, 0x01, 0x00, 0xCD, 0xAB}},
        // values above 0xFFFF go out as their low 16 bits
        BusWriteCase{
            0xA130F3, 0x12345, {0x13, 0x06, 0xF3, 0x30, 0xA1, 0x00, 0x01, 0x00, 0x45, 0x23}},
        BusWriteCase{-1, -2, {0x13, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0xFE, 0xFF}}));

TEST(CommandBlock, SealingOverwritesTagAndCheck) {
    std::vector<uint8_t> blocks(3 * 512, 0);
    // Stale bytes where the check goes: sealing must replace them.
    blocks[510] = blocks[511] = 0x77;
    blocks[512 + 7] = 0x42;
    ASSERT_TRUE(sealBlocks(blocks.data(), int(blocks.size())));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(blocks[size_t(i) * 512], 0x5A);
        EXPECT_TRUE(blockIsSealed(&blocks[size_t(i) * 512]));
    }
    // A change in the second block changes only the second check.
    std::vector<uint8_t> changed = blocks;
    changed[512 + 100] ^= 1;
    ASSERT_TRUE(sealBlocks(changed.data(), int(changed.size())));
    // The checks lie at 510, 512 + 510 = 1022 and 1024 + 510 = 1534.
    EXPECT_EQ(0, memcmp(&changed[510], &blocks[510], 2));
    EXPECT_NE(0, memcmp(&changed[1022], &blocks[1022], 2));
    EXPECT_EQ(0, memcmp(&changed[1534], &blocks[1534], 2));
}

TEST(CommandBlock, BadBlocksAreNotSealed) {
    CommandBlock b(CMD_DEVICE_INIT);
    sealBlocks(b.bytes, 512);
    CommandBlock wrongTag = b;
    wrongTag.bytes[0] = 0x5B;
    CommandBlock wrongCheck = b;
    wrongCheck.bytes[511] ^= 1;
    EXPECT_FALSE(blockIsSealed(wrongTag.bytes));
    EXPECT_FALSE(blockIsSealed(wrongCheck.bytes));
}

// 700 is one block and 188 bytes over. The refusal comes before the first block is touched, or
// byte 0 would read 0x5A.
TEST(CommandBlock, PartialBlockIsRefused) {
    std::vector<uint8_t> buffer(700, 0x11);
    EXPECT_FALSE(sealBlocks(buffer.data(), 700));
    EXPECT_EQ(buffer[0], 0x11);
}

class SendCommand : public ::testing::Test {
  protected:
    DriveFixture drives{1};
    DeviceLink link;
    void SetUp() override {
        drives.writeIdentity(0, "GEN_PCB02_FW310");
        // A fatal failure in SetUp skips the test body, so the tests can rely on a link that has
        // found its drive.
        ASSERT_TRUE(findDevice(link, "c:"));
    }
};

// The blocks go in unsealed, yet the file equals them afterwards: sendCommand seals in the
// caller's own buffer, which therefore has to be writable.
TEST_F(SendCommand, WritesSealedBlocksAsOneFile) {
    std::vector<uint8_t> blocks(2 * 512, 0);
    blocks[1] = 0x13;
    blocks[2] = 0x06;
    EXPECT_EQ(sendCommand(link, blocks.data(), 1024), 1024);
    const std::vector<uint8_t> file = drives.readFile(0, "CMD.CMD");
    EXPECT_EQ(file, blocks);
    EXPECT_TRUE(blockIsSealed(&file[0]));
    EXPECT_TRUE(blockIsSealed(&file[512]));
}

// Zero is a whole number of blocks, so it is not refused as 700 is: the old file is replaced by an
// empty one. Both cases return 0.
TEST_F(SendCommand, EmptyCommandCreatesEmptyFileAndFails) {
    drives.writeFile(0, "CMD.CMD", std::vector<uint8_t>(512, 1));
    uint8_t dummy[1] = {};
    EXPECT_EQ(sendCommand(link, dummy, 0), 0);
    EXPECT_TRUE(drives.exists(0, "CMD.CMD"));
    EXPECT_TRUE(drives.readFile(0, "CMD.CMD").empty());
}

TEST_F(SendCommand, PartialBlockWritesNothing) {
    std::vector<uint8_t> buffer(700, 0);
    EXPECT_EQ(sendCommand(link, buffer.data(), 700), 0);
    EXPECT_FALSE(drives.exists(0, "CMD.CMD"));
}

TEST_F(SendCommand, ALinkThatFoundNothingSendsNothing) {
    DeviceLink never;
    CommandBlock block(CMD_DEVICE_INIT);
    EXPECT_EQ(sendCommand(never, block.bytes, kBlockSize), 0);
    EXPECT_FALSE(drives.exists(0, "CMD.CMD"));
}

TEST(WriteNewFile, CreatesAndReplaces) {
    DriveFixture drives(1);
    const std::string path = drives.file(0, "out.bin");
    const uint8_t a[] = {1, 2, 3, 4, 5};
    const uint8_t b[] = {9, 8};
    EXPECT_EQ(writeNewFile(path.c_str(), a, 5), 5);
    // The second write is shorter on purpose: without truncation the file would hold 9, 8, 3, 4,
    // 5.
    EXPECT_EQ(writeNewFile(path.c_str(), b, 2), 2);
    EXPECT_EQ(drives.readFile(0, "out.bin"), std::vector<uint8_t>({9, 8}));
    const std::string missing = drives.file(0, "no-such-folder/out.bin");
    EXPECT_EQ(writeNewFile(missing.c_str(), a, 5), 0);
}

// Both command senders count a write by one rule: a write call that failed
// counts nothing, whatever it reported on its way to failing.
struct WriteCase {
    const char* name;
    platform::IoResult result;
    int32_t counted;
};

class WrittenCount : public ::testing::TestWithParam<WriteCase> {};

// A short write that succeeded still counts its 100 bytes, while one that failed after 300 counts
// 0.
TEST_P(WrittenCount, FailedWritesCountNothing) {
    EXPECT_EQ(writtenCount(GetParam().result), GetParam().counted);
}

INSTANTIATE_TEST_SUITE_P(Table, WrittenCount,
                         ::testing::Values(WriteCase{"NotCreated", {false, false, 0}, 0},
                                           WriteCase{"FailedPartWay", {true, false, 300}, 0},
                                           WriteCase{"FailedAtOnce", {true, false, 0}, 0},
                                           WriteCase{"Whole", {true, true, 1024}, 1024},
                                           WriteCase{"Short", {true, true, 100}, 100}),
                         [](const ::testing::TestParamInfo<WriteCase>& i) {
                             return std::string(i.param.name);
                         });

#ifndef _WIN32
// A file that opens but takes no byte: the write call itself fails.
TEST(WriteNewFile, FailedWriteCallCountsNothing) {
    const uint8_t block[512] = {};
    EXPECT_EQ(writeNewFile("/dev/full", block, 512), 0);
}
#endif
