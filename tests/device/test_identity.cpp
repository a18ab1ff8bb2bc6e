#include "firmware/identity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

struct IdentityCase {
    const char* bytes; // up to 16, zero-padded
    size_t length;
    IdentityInfo::Program program;
    bool isApplication;
    long version;
    const char* text;
};

const IdentityCase kCases[] = {
    {"GEN_PCB02_FW310", 15, IdentityInfo::Application, true, 310, "GEN_PCB02_FW310"},
    {"GEN_PCB02_FW309", 15, IdentityInfo::Application, true, 309, "GEN_PCB02_FW309"},
    {"GEN_PCB02_FW299", 15, IdentityInfo::Unsupported, true, 299, "GEN_PCB02_FW299"},
    {"BOOT_GEN301", 11, IdentityInfo::Bootloader, false, 0, "BOOT_GEN301"},
    {"BOOT_GEN_V2_400", 15, IdentityInfo::BootloaderV2, false, 400, "BOOT_GEN_V2_400"},
    {"BOOT_GEN_V2_4", 13, IdentityInfo::Unsupported, false, 4, "BOOT_GEN_V2_4"},
    {"", 0, IdentityInfo::Unsupported, false, 0, ""},
    // All 16 bytes used: the version is the last four, nothing beyond.
    {"GEN_PCB02_FW3999", 16, IdentityInfo::Application, true, 3999, "GEN_PCB02_FW3999"},
    // strtol's own rules for what follows the name: blanks, a sign, junk.
    {"GEN_PCB02_FW 42", 15, IdentityInfo::Unsupported, true, 42, "GEN_PCB02_FW 42"},
    {"GEN_PCB02_FW-1", 14, IdentityInfo::Unsupported, true, -1, "GEN_PCB02_FW-1"},
    {"GEN_PCB02_FWx31", 15, IdentityInfo::Unsupported, true, 0, "GEN_PCB02_FWx31"},
    {"GEN\0PCB02_FW310", 15, IdentityInfo::Unsupported, false, 310, "GEN"},
};

class Identity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, ClassifiesTheSixteenBytes) {
    const IdentityCase& c = GetParam();
    uint8_t bytes[kIdentitySize] = {};
    memcpy(bytes, c.bytes, c.length);
    const IdentityInfo info = parseIdentity(bytes);
    EXPECT_EQ(info.program, c.program);
    EXPECT_EQ(info.isApplication, c.isApplication);
    EXPECT_EQ(info.version, c.version);
    EXPECT_EQ(info.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, Identity, ::testing::ValuesIn(kCases));

// The device need not end the identity with a zero: digits in the bytes
// after the sixteen must not become part of the version.
TEST(IdentityBounds, StopsAtTheSixteenthByte) {
    uint8_t buffer[32];
    memset(buffer, '9', sizeof buffer);
    memcpy(buffer, "GEN_PCB02_FW3105", 16);
    const IdentityInfo info = parseIdentity(buffer);
    EXPECT_EQ(info.version, 3105);
    EXPECT_EQ(info.text, "GEN_PCB02_FW3105");

    // An exact allocation, so that a sanitized build sees any read past it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[kIdentitySize]);
    memcpy(exact.get(), "GEN_PCB02_FW3105", kIdentitySize);
    EXPECT_EQ(parseIdentity(exact.get()).version, 3105);
}

} // namespace
