#include "device/cartridge_header.h"
#include "device/command_block.h"
#include "tools/rom_image/rom_image.h"
#include "worker/identify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> first8k(const RomSpec& spec) {
    std::vector<uint8_t> rom = makeRom(spec);
    rom.resize(kIdentifyBytes, 0xFF);
    return rom;
}

std::vector<uint8_t> keyed(uint32_t key, uint32_t size = 0x100000) {
    RomSpec spec;
    spec.size = size;
    spec.forceKey = true;
    spec.key = key;
    spec.maker = "(C)SEGA 1994.OCT";
    spec.domesticTitle = "DOOM";
    return first8k(spec);
}

void putBe32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
    d[at] = uint8_t(v >> 24);
    d[at + 1] = uint8_t(v >> 16);
    d[at + 2] = uint8_t(v >> 8);
    d[at + 3] = uint8_t(v);
}

CartridgeInfo untouched() {
    CartridgeInfo info;
    info.title = "keep";
    info.size = 12345;
    return info;
}

} // namespace

TEST(Identify, GameTableRowWinsOverLaterRowsWithTheSameKey) {
    CartridgeInfo info;
    EXPECT_EQ(identifyCartridge(keyed(0x9FD07B6A).data(), &info), 0x200000);
    EXPECT_EQ(info.title, "Sonic & Knuckles (World)");
    EXPECT_EQ(info.year, "19??");
    EXPECT_EQ(info.publisher, "????");
    EXPECT_EQ(info.altTitle, "????");
    EXPECT_EQ(info.size, 0x200000);
}

TEST(Identify, GameTableTexts) {
    struct Row {
        uint32_t key;
        const char* title;
        const char* year;
        const char* publisher;
        QString altTitle;
        int32_t size;
    };
    const Row rows[] = {
        {0xD41B8E89, "Mega Games 10 (Bra)", "199?", ">", "", 0x400000},
        {0x9F3374B7, "Shi Liu Zhang Ma Jiang (Chi)", "199?", "City Man",
         QString::fromUtf8("\u5341\u516d\u5f20\u9ebb\u5c06"), 0x100000},
        {0x5BE684F3, "16 Ton (Jpn, SegaNet)", "1991", "Sega", "", 0x40000},
        {0x9EFC4EA0, "Super Street Fighter II - The New Challengers (Euro)", "1994", "Capcom", "",
         0x500000},
        {0xBEC0451F, "[BIOS] Sega TMSS (World)", "19??", "????", "????", 0x4000},
    };
    for (const Row& r : rows) {
        CartridgeInfo info;
        EXPECT_EQ(identifyCartridge(keyed(r.key).data(), &info), r.size) << r.title;
        EXPECT_EQ(info.title, r.title);
        EXPECT_EQ(info.year, r.year);
        EXPECT_EQ(info.publisher, r.publisher);
        EXPECT_EQ(info.altTitle, r.altTitle);
    }
}

TEST(Identify, Table32xTakesTheTitleFromTheTableAndTheRestFromTheHeader) {
    CartridgeInfo info;
    EXPECT_EQ(identifyCartridge(keyed(0xF20620BE).data(), &info), 0x400000);
    EXPECT_EQ(info.title, "Doom (Europe) (Beta) (1994-10-02)");
    EXPECT_EQ(info.publisher, "(C)SEGA ");
    EXPECT_EQ(info.year, "1994.OCT");
    EXPECT_TRUE(info.altTitle.startsWith("DOOM "));
    EXPECT_EQ(info.altTitle.size(), 48);
    CartridgeInfo sample;
    EXPECT_EQ(identifyCartridge(keyed(0x4C0A0718).data(), &sample), 0x80000);
}

TEST(Identify, SizeClassOf32xRows) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x6000, 0x20000},    {0x20000, 0x20000},   {0x80000, 0x80000},   {0xA0001, 0xC0000},
        {0x300000, 0x300000}, {0x380000, 0x400000}, {0x400000, 0x400000}, {0x600000, 0x500000}};
    for (const auto& c : cases)
        EXPECT_EQ(romSizeClass32x(c.first), c.second) << std::hex << c.first;
}

TEST(Identify, HeaderFallback) {
    RomSpec spec;
    spec.size = 0x100000;
    spec.consoleName = "SEGA GENESIS    ";
    std::vector<uint8_t> data = first8k(spec);
    CartridgeInfo info;
    EXPECT_EQ(identifyCartridge(data.data(), &info), 0x100000);
    EXPECT_EQ(info.title, "SEGA GENESIS    ");
    EXPECT_EQ(info.publisher, "(C)RDVO ");
    EXPECT_EQ(info.year, "2026.DEC");
    EXPECT_EQ(info.altTitle.size(), 48);

    // Fields that end early, or start with zero.
    data[0x104] = 0;
    data[0x120] = 0;
    EXPECT_EQ(identifyCartridge(data.data(), &info), 0x100000);
    EXPECT_EQ(info.title, "SEGA");
    EXPECT_EQ(info.altTitle, "");
}

TEST(Identify, HeadersThatAreNotSane) {
    struct Case {
        uint32_t start, end;
    };
    // An end of 0x7FFFFFFF gives end + 1 = 0x80000000, no positive size.
    for (const Case& c : {Case{0, 0x80000000}, Case{0, 0xFFFFFFFF}, Case{0, 0x7FFFFFFF},
                          Case{0x200, 0xFFFFF}, Case{0, 0}}) {
        RomSpec spec;
        spec.size = 0x100000;
        std::vector<uint8_t> data = first8k(spec);
        putBe32(data, 0x1A0, c.start);
        putBe32(data, 0x1A4, c.end);
        CartridgeInfo info = untouched();
        EXPECT_EQ(identifyCartridge(data.data(), &info), 0) << std::hex << c.start << " " << c.end;
        EXPECT_EQ(info.title, "keep");
        EXPECT_EQ(info.size, 12345);
    }
    std::vector<uint8_t> blank(kIdentifyBytes, 0xFF);
    CartridgeInfo info = untouched();
    EXPECT_EQ(identifyCartridge(blank.data(), &info), 0);
    EXPECT_EQ(info.title, "keep");
}

TEST(Identify, EndFieldGivesTheSize) {
    RomSpec spec;
    spec.size = 0x100000;
    spec.romEnd = 0x000FFFFF;
    std::vector<uint8_t> data = first8k(spec);
    CartridgeInfo info;
    EXPECT_EQ(identifyCartridge(data.data(), &info), 0x100000);
    putBe32(data, 0x1A4, 999999);
    EXPECT_EQ(identifyCartridge(data.data(), &info), 1000000);
    putBe32(data, 0x1A4, 0x7FFFFFFE);
    EXPECT_EQ(identifyCartridge(data.data(), &info), 0x7FFFFFFF);
    putBe32(data, 0x1A4, 1);
    EXPECT_EQ(identifyCartridge(data.data(), &info), 2);
}

TEST(RomMaker, ForgedKeysAndChecksums) {
    for (uint32_t key : {0x9FD07B6Au, 0x00000000u, 0xFFFFFFFFu, 0x12345678u}) {
        RomSpec spec;
        spec.size = 0x40000;
        spec.forceKey = true;
        spec.key = key;
        const std::vector<uint8_t> rom = makeRom(spec);
        EXPECT_EQ(crc32(rom.data(), kIdentifyBytes), key);
        EXPECT_EQ(megaDriveChecksum(rom.data(), rom.size()),
                  uint16_t(rom[0x18E] << 8 | rom[0x18F]));
    }
}
