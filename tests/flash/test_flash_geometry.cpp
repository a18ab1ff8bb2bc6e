// CFI answers read into geometries and times, and the answers that are
// refused; the chip rows' own sector maps.
#include "flash/flash_geometry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace flash;

namespace {

// A CFI answer as words at offsets 0..0x4F: an AMD-set 4 MB chip, 63 x 64 KB
// then 8 x 8 KB, a 32-byte buffer, primary table at 0x40.
std::vector<uint16_t> answer() {
    std::vector<uint16_t> w(0x50, 0);
    w[0x10] = 'Q';
    w[0x11] = 'R';
    w[0x12] = 'Y';
    w[0x13] = 0x02;
    w[0x15] = 0x40;
    w[0x1F] = 4;  // 16 us a word
    w[0x20] = 8;  // 256 us a buffer
    w[0x21] = 10; // 1024 ms a sector
    w[0x23] = 4;  // x16
    w[0x24] = 2;  // x4
    w[0x25] = 3;  // x8
    w[0x27] = 22; // 4 MB
    w[0x28] = 2;
    w[0x2A] = 5; // 32 bytes
    w[0x2C] = 2;
    w[0x2D] = 62; // 63 sectors ...
    w[0x2F] = 0x00;
    w[0x30] = 0x01; // ... of 64 KB
    w[0x31] = 7;    // 8 sectors ...
    w[0x33] = 0x20; // ... of 8 KB
    w[0x40] = 'P';
    w[0x41] = 'R';
    w[0x42] = 'I';
    w[0x43] = '1';
    w[0x44] = '1';
    w[0x4F] = 3; // top boot
    return w;
}

TEST(FlashCfi, ReadsGeometryTimesAndBuffer) {
    const std::vector<uint16_t> w = answer();
    CfiAnswer a;
    std::string why;
    ASSERT_TRUE(parseCfi(w.data(), w.size(), &a, &why)) << why;
    EXPECT_EQ(a.set, CommandSet::AmdNew);
    const ChipGeometry& g = a.geometry;
    EXPECT_EQ(g.size, 4u << 20);
    ASSERT_EQ(g.sectors.size(), 71u);
    EXPECT_EQ(g.sectors[62].offset, 62u * 0x10000);
    EXPECT_EQ(g.sectors[63].offset, 0x3F0000u);
    EXPECT_EQ(g.sectors[63].size, 0x2000u);
    EXPECT_EQ(g.sectors[70].offset, 0x3FE000u);
    EXPECT_EQ(g.times.wordUs, 16u);
    EXPECT_EQ(g.times.wordMaxUs, 256u);
    EXPECT_EQ(g.times.bufferUs, 256u);
    EXPECT_EQ(g.times.bufferMaxUs, 1024u);
    EXPECT_EQ(g.times.eraseMs, 1024u);
    EXPECT_EQ(g.times.eraseMaxMs, 8192u);
    EXPECT_EQ(g.bufferWords, 16);
    EXPECT_EQ(sectorAt(g, 0x3F1FFF), 63u);
    EXPECT_EQ(sectorAt(g, 0x3F2000), 64u);
}

TEST(FlashCfi, ATopBootTableListedFromTheTopIsTurnedRound) {
    std::vector<uint16_t> w = answer();
    // The same regions, the 8 KB ones first.
    w[0x2D] = 7;
    w[0x2F] = 0x20;
    w[0x30] = 0x00;
    w[0x31] = 62;
    w[0x33] = 0x00;
    w[0x34] = 0x01;
    CfiAnswer a;
    std::string why;
    ASSERT_TRUE(parseCfi(w.data(), w.size(), &a, &why)) << why;
    EXPECT_EQ(a.geometry.sectors.front().size, 0x10000u);
    EXPECT_EQ(a.geometry.sectors.back().size, 0x2000u);
    // A bottom-boot flag keeps them where they are.
    w[0x4F] = 2;
    ASSERT_TRUE(parseCfi(w.data(), w.size(), &a, &why));
    EXPECT_EQ(a.geometry.sectors.front().size, 0x2000u);
}

TEST(FlashCfi, RefusesAnswersThatDoNotAddUp) {
    struct Case {
        size_t offset;
        uint16_t value;
        const char* why;
    };
    const Case cases[] = {
        {0x12, 'X', "no CFI answer"},
        {0x13, 0x05, "the CFI answer names a command set without a driver"},
        {0x27, 40, "the CFI answer gives a size no cartridge chip has"},
        {0x21, 0, "the CFI answer gives no sector erase time"},
        {0x1F, 30, "the CFI answer gives times no cartridge chip has"},
        {0x2C, 0, "the CFI answer gives no usable erase regions"},
        {0x2C, 9, "the CFI answer gives no usable erase regions"},
        {0x2D, 61, "the CFI erase regions do not cover the chip"},
        {0x2D, 63, "the CFI erase regions are larger than the chip"},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> w = answer();
        w[c.offset] = c.value;
        CfiAnswer a;
        std::string why;
        EXPECT_FALSE(parseCfi(w.data(), w.size(), &a, &why)) << c.why;
        EXPECT_EQ(why, c.why);
    }
    const std::vector<uint16_t> w = answer();
    CfiAnswer a;
    std::string why;
    EXPECT_FALSE(parseCfi(w.data(), 0x20, &a, &why)) << "cut short";
}

TEST(FlashCfi, IntelSetsAndAnIntelCfiAnswer) {
    std::vector<uint16_t> w = answer();
    w[0x13] = 0x03;
    CfiAnswer a;
    std::string why;
    ASSERT_TRUE(parseCfi(w.data(), w.size(), &a, &why)) << why;
    EXPECT_EQ(a.set, CommandSet::Intel);
}

TEST(FlashChipRows, EverySectorMapCoversItsChip) {
    for (size_t i = 0; i < kFlashChipCount; ++i) {
        const FlashChipRow& row = kFlashChips[i];
        const ChipGeometry g = geometryOf(row);
        uint32_t end = 0;
        for (const Sector& s : g.sectors) {
            EXPECT_EQ(s.offset, end) << row.name;
            end += s.size;
        }
        EXPECT_EQ(end, row.size) << row.name;
        EXPECT_GT(row.times.wordUs, 0u) << row.name;
        EXPECT_GE(row.times.wordMaxUs, row.times.wordUs) << row.name;
        EXPECT_GE(row.times.eraseMaxMs, row.times.eraseMs) << row.name;
        EXPECT_EQ(findChip(row.maker, row.device, row.extended[0], row.extended[1]), &row)
            << row.name << ": its IDs find it first";
    }
}

} // namespace
