// The cartridge header fields and the checks on dump images that need no
// game database: save RAM field, texts, checksums and the image's shape.
#include "cartridge/cartridge_header.h"
#include "cartridge/crc32.h"
#include "cartridge/size_text.h"
#include "device/command_block.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Byte i is rom[i % rom.size()], so a size that is no multiple of the ROM ends in a partial copy:
// 0x4000 bytes tiled to 0x6000 give one copy and a half. The ROM must not be empty, or the
// remainder divides by zero.
std::vector<uint8_t> tiled(const std::vector<uint8_t>& rom, size_t size) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = rom[i % rom.size()];
    return image;
}

// Takes the ROM by value, so the caller's bytes stay as they are. The size must be at least the
// ROM's: resize with a smaller one would cut the end off instead of padding.
std::vector<uint8_t> padded(std::vector<uint8_t> rom, size_t size, uint8_t fill) {
    rom.resize(size, fill);
    return rom;
}

} // namespace

// Each row is written into a header by makeRom and read back by parseSaveRamField, so the two must
// agree on the field's bytes before the line and the preset can come out right.
TEST(CartridgeHeader, SaveRamField) {
    struct Case {
        bool declared;
        uint8_t type;
        uint32_t start, end;
        const char* line;
        // What saveRamSizePreset gives, counted from 0x200000 through the end address and not in
        // bytes stored: odd bytes up to 0x203FFF need 0x4000, although half of those addresses are
        // used. It is 0 where no preset fits or there is no usable field.
        int32_t ramSize;
    };
    // In the type byte 0x40 stands for the battery (0xF8 against 0xB8) and the bits 0x18 for the
    // layout: 00 is 16-bit, 10 even bytes, 11 odd bytes, 01 damaged. The length limit counts both
    // ends: 0x210000-0x22FFFF is exactly 0x20000 bytes and passes, 0x200000-0x220000 is one more
    // and is damaged.
    const Case cases[] = {
        {false, 0, 0, 0, "Save RAM: none", 0},
        {true, 0xF8, 0x200001, 0x203FFF, "Save RAM: 0x200001-0x203FFF, odd bytes, battery-backed",
         0x4000},
        {true, 0xB8, 0x200001, 0x207FFF, "Save RAM: 0x200001-0x207FFF, odd bytes", 0x8000},
        {true, 0xF0, 0x200000, 0x20FFFE, "Save RAM: 0x200000-0x20FFFE, even bytes, battery-backed",
         0x10000},
        {true, 0xE0, 0x200000, 0x21FFFF, "Save RAM: 0x200000-0x21FFFF, 16-bit, battery-backed",
         0x20000},
        {true, 0xA0, 0x200000, 0x200000, "Save RAM: 0x200000-0x200000, 16-bit", 0x4000},
        // Present, but it ends beyond what any RAM SIZE option reads.
        {true, 0xA0, 0x210000, 0x22FFFF, "Save RAM: 0x210000-0x22FFFF, 16-bit", 0},
        // Damaged: end below start, start below 0x200000, more than 128 KB,
        // and the layout bits 01.
        {true, 0xF8, 0x203FFF, 0x200001, "Save RAM: unknown (header field damaged)", 0},
        {true, 0xF8, 0x1FFFFF, 0x203FFF, "Save RAM: unknown (header field damaged)", 0},
        {true, 0xF8, 0x200000, 0x220000, "Save RAM: unknown (header field damaged)", 0},
        {true, 0xE8, 0x200001, 0x203FFF, "Save RAM: unknown (header field damaged)", 0},
    };
    for (const Case& c : cases) {
        RomSpec spec;
        spec.size = 0x4000;
        spec.saveRam = c.declared;
        spec.saveRamType = c.type;
        spec.saveRamStart = c.start;
        spec.saveRamEnd = c.end;
        const std::vector<uint8_t> rom = makeRom(spec);
        const SaveRamField field = parseSaveRamField(rom.data());
        // The cast makes a failure show the type as a hex number; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(saveRamLine(field), c.line) << std::hex << int(c.type) << " " << c.start;
        EXPECT_EQ(saveRamSizePreset(field), c.ramSize) << c.line;
    }
}

// Looks at the parsed members themselves, which the table above sees only through the text line
// and the preset.
TEST(CartridgeHeader, SaveRamFieldValues) {
    RomSpec spec;
    spec.size = 0x4000;
    spec.saveRam = true;
    spec.saveRamType = 0xB0; // even bytes, no battery
    spec.saveRamStart = 0x200000;
    spec.saveRamEnd = 0x203FFE;
    // The ROM is a temporary that is gone after this statement, so the checks below also need the
    // field to hold its values itself and not point into the image.
    const SaveRamField field = parseSaveRamField(makeRom(spec).data());
    EXPECT_EQ(field.status, SaveRamField::Present);
    EXPECT_EQ(field.start, 0x200000u);
    EXPECT_EQ(field.end, 0x203FFEu);
    EXPECT_EQ(field.layout, SaveRamLayout::EvenBytes);
    EXPECT_FALSE(field.battery);
}

TEST(CartridgeHeader, TextsAreRawBytesUpToTheFirstZero) {
    RomSpec spec;
    spec.size = 0x4000;
    spec.consoleName = "SEGA GENESIS";
    // One string of 16 characters that is read back as two fields of 8: "(C)T-12 " as the maker
    // and "1993.JUN" as the release date.
    spec.maker = "(C)T-12 1993.JUN";
    spec.domesticTitle = "DOMESTIC";
    spec.overseasTitle = "OVERSEAS";
    spec.serial = "GM T-12345 -01";
    std::vector<uint8_t> rom = makeRom(spec);
    const std::pair<HeaderField, std::string> cases[] = {
        {kConsoleName, "SEGA GENESIS    "},
        {kMakerName, "(C)T-12 "},
        {kReleaseDate, "1993.JUN"},
        {kDomesticTitle, "DOMESTIC" + std::string(40, ' ')},
        {kOverseasTitle, "OVERSEAS" + std::string(40, ' ')},
        {kSerial, "GM T-12345 -01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(headerText(rom.data(), c.first), c.second) << c.first.offset;

    // The overseas title starts at 0x150, so a zero in its sixth byte leaves "OVERS". The one at
    // 0x180 is the serial's first byte and leaves nothing of it.
    rom[0x150 + 5] = 0;
    rom[0x180] = 0;
    EXPECT_EQ(headerText(rom.data(), kOverseasTitle), "OVERS");
    EXPECT_EQ(headerText(rom.data(), kSerial), "");
    // The field's width bounds the text even when no zero follows.
    EXPECT_EQ(headerText(rom.data(), kReleaseDate), "1993.JUN");
}

TEST(CartridgeHeader, SerialsThatNameACartridge) {
    // Once a two-letter type is set aside, zeros, spaces and punctuation name nothing. One other
    // character is enough: the 1 in "GM 00000000-01", the letter O in "GM O0000000-00", or bytes
    // outside ASCII.
    const std::pair<std::string, bool> cases[] = {
        {"GM 00000000-00", false}, // the development kit's placeholder
        {"00000000-00   ", false}, {"GM 00000000   ", false}, {"", false},
        {"              ", false}, {"GM            ", false}, {"GM -.-        ", false},
        {"GM 00001009-00", true},  {"GM 00000000-01", true},  {"GM T-12345 -01", true},
        {"SIK-MINI-00", true},     {"GM O0000000-00", true},  {"\xCA\xFE", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serialNamesCartridge(c.first), c.second) << c.first;
}

TEST(CartridgeHeader, ChecksumsOnHandMadeImages) {
    // Standard: the words from 0x200 on, an odd last byte left out.
    std::vector<uint8_t> image(0x205, 0x11);
    // 0xFFFF + 0x0002 = 0x10001, of which 16 bits keep 0x0001. The 0x77 at 0x204 has no partner
    // and drops out, and the 0x11 bytes below 0x200 would show in the sum if they were counted.
    const uint8_t tail[] = {0xFF, 0xFF, 0x00, 0x02, 0x77};
    std::copy(std::begin(tail), std::end(tail), image.begin() + 0x200);
    EXPECT_EQ(megaDriveChecksum(image.data(), image.size()), 0x0001);
    // An image that ends where the summed area starts has no words to add, so the sum is 0.
    EXPECT_EQ(megaDriveChecksum(image.data(), 0x200), 0x0000);

    // Homebrew: 0x12345678 ^ 0xABCD0000 (field EF01 taken as 0) ^ 0x11223300
    // (a partial word) = 0xA8DB6578, folded 0xA8DB ^ 0x6578.
    image.assign(0x193, 0);
    const uint8_t head[] = {0x12, 0x34, 0x56, 0x78};
    const uint8_t field[] = {0xAB, 0xCD, 0xEF, 0x01};
    const uint8_t last[] = {0x11, 0x22, 0x33};
    std::copy(std::begin(head), std::end(head), image.begin());
    std::copy(std::begin(field), std::end(field), image.begin() + 0x18C);
    std::copy(std::begin(last), std::end(last), image.begin() + 0x190);
    EXPECT_EQ(homebrewChecksum(image.data(), image.size()), 0xCDA3);
    // Cut inside the field: only its first byte is there, and counts as 0.
    EXPECT_EQ(homebrewChecksum(image.data(), 0x18F), 0xEF81);
    // An image that ends long before the checksum field is still valid input: its one word is
    // folded as it stands.
    EXPECT_EQ(homebrewChecksum(image.data(), 4), 0x1234 ^ 0x5678);
}

TEST(RomMaker, HomebrewChecksumWithAndWithoutAKey) {
    for (bool forceKey : {false, true}) {
        RomSpec spec;
        spec.size = 0x40000;
        spec.homebrewChecksum = true;
        spec.forceKey = forceKey;
        spec.key = 0x12345678;
        const std::vector<uint8_t> rom = makeRom(spec);
        // The header stores the checksum with its high byte first, whatever the byte order of the
        // machine running the test.
        const uint16_t stored = uint16_t(rom[0x18E] << 8 | rom[0x18F]);
        EXPECT_EQ(homebrewChecksum(rom.data(), rom.size()), stored) << forceKey;
        // If both sums gave the stored value, the ROM could not tell a reader that uses the
        // homebrew rule from one that uses the standard rule.
        EXPECT_NE(megaDriveChecksum(rom.data(), rom.size()), stored) << forceKey;
        if (forceKey) {
            // The checksum field at 0x18E lies inside these first 0x2000 bytes, so the maker has
            // to satisfy the CRC and the stored checksum at the same time.
            EXPECT_EQ(crc32(rom.data(), 0x2000), spec.key);
        }
    }
}

TEST(RomMaker, RepeatAndBlankTailsAfterARomOfTheirOwn) {
    RomSpec small;
    small.size = 0x20000;
    const std::vector<uint8_t> rom = makeRom(small);

    // A copy of the small spec, so the larger ROM differs from it in size and tail alone and its
    // first 0x20000 bytes can be compared with the small ROM.
    RomSpec spec = small;
    spec.size = 0x100000;
    spec.repeatAfter = 0x20000;
    EXPECT_TRUE(makeRom(spec) == tiled(rom, 0x100000));
    spec.repeatAfter = 0;
    spec.blankAfter = 0x20000;
    EXPECT_TRUE(makeRom(spec) == padded(rom, 0x100000, 0xFF));
    // The images above equal this ROM plus a tail, so their headers give 128 KB as well, although
    // they are 1 MB long.
    EXPECT_EQ(headerRomSize(rom.data()), 0x20000);
}

TEST(RomMaker, PaddedToItsSize) {
    RomSpec spec;
    spec.size = 0x8000;
    // Here the header counts the padding as part of the ROM, unlike the tails in the test above:
    // 0x2000 bytes of content and 0x6000 of 0xFF make a ROM of 0x8000, and the checksum covers
    // them all.
    spec.contentEnd = 0x2000;
    spec.padByte = 0xFF;
    std::vector<uint8_t> rom = makeRom(spec);
    EXPECT_EQ(std::vector<uint8_t>(rom.begin() + 0x2000, rom.end()),
              std::vector<uint8_t>(0x6000, 0xFF));
    EXPECT_EQ(headerRomSize(rom.data()), 0x8000);
    EXPECT_EQ(megaDriveChecksum(rom.data(), rom.size()), uint16_t(rom[0x18E] << 8 | rom[0x18F]));

    // The copies hold the checksum too; the sum over all of them matches it.
    for (uint32_t size : {0x80000u, 0x100000u}) {
        // With 256 KB of content this gives two copies, then four. The header of each later copy
        // lies above 0x200 and is summed, so the stored checksum is part of its own sum: once at
        // 512 KB, three times at 1 MB.
        spec.size = size;
        spec.contentEnd = 0x40000;
        spec.padRepeats = true;
        rom = makeRom(spec);
        EXPECT_TRUE(rom == tiled(std::vector<uint8_t>(rom.begin(), rom.begin() + 0x40000), size));
        EXPECT_EQ(headerRomSize(rom.data()), int32_t(size));
        EXPECT_EQ(megaDriveChecksum(rom.data(), rom.size()), uint16_t(rom[0x18E] << 8 | rom[0x18F]))
            << size;
    }
}

TEST(ImageShape, Table) {
    const std::vector<uint8_t> random = pseudoRandomBytes(0x100000, 7);
    const auto first = [&](size_t n) {
        return std::vector<uint8_t>(random.begin(), random.begin() + long(n));
    };
    // One flipped bit in the very last byte must be enough to make the image Plain, so a
    // comparison that samples or stops early fails here.
    std::vector<uint8_t> almostRepeating = tiled(first(0x20000), 0x100000);
    almostRepeating.back() ^= 1;
    std::vector<uint8_t> fiveMegabytes = tiled(random, 0x500000);

    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        ImageShape::Kind kind;
        // For Repeats the length of the repeated part, for BlankAfter the offset from which the
        // image counts as blank, and 0 for the other kinds.
        size_t period;
        uint8_t fill;
    };
    // The period is the smallest that fits: 128 KB as 1 MB also repeats every 256 KB, but 0x20000
    // is expected. A blank tail is reported from the next power of two, at least 8 KB: 100 KB of
    // content gives 0x20000 and 4 KB gives 0x2000. With 200 KB that would be 256 KB, the whole
    // image, so it is Plain.
    const Case cases[] = {
        {"random", first(0x10000), ImageShape::Plain, 0, 0},
        {"8 KB, nothing smaller to repeat", first(0x2000), ImageShape::Plain, 0, 0},
        {"zeros", std::vector<uint8_t>(0x10000, 0), ImageShape::Uniform, 0, 0x00},
        {"4 KB of 0xFF", std::vector<uint8_t>(0x1000, 0xFF), ImageShape::Uniform, 0, 0xFF},
        {"8 KB eight times", tiled(first(0x2000), 0x10000), ImageShape::Repeats, 0x2000, 0},
        {"16 KB four times", tiled(first(0x4000), 0x10000), ImageShape::Repeats, 0x4000, 0},
        {"128 KB as 1 MB", tiled(first(0x20000), 0x100000), ImageShape::Repeats, 0x20000, 0},
        {"16 KB and a half", tiled(first(0x4000), 0x6000), ImageShape::Repeats, 0x4000, 0},
        {"1 MB as 5 MB", fiveMegabytes, ImageShape::Repeats, 0x100000, 0},
        {"last byte differs", almostRepeating, ImageShape::Plain, 0, 0},
        {"128 KB, then 0xFF", padded(first(0x20000), 0x100000, 0xFF), ImageShape::BlankAfter,
         0x20000, 0xFF},
        {"100 KB, then zeros", padded(first(100 * 1024), 0x40000, 0), ImageShape::BlankAfter,
         0x20000, 0x00},
        {"4 KB, then 0xFF", padded(first(0x1000), 0x4000, 0xFF), ImageShape::BlankAfter, 0x2000,
         0xFF},
        {"200 KB, then 0xFF to 256 KB", padded(first(200 * 1024), 0x40000, 0xFF), ImageShape::Plain,
         0, 0},
    };
    for (const Case& c : cases) {
        const ImageShape shape = imageShape(c.image.data(), c.image.size());
        EXPECT_EQ(shape.kind, c.kind) << c.what;
        EXPECT_EQ(shape.period, c.period) << c.what;
        EXPECT_EQ(shape.fill, c.fill) << c.what;
    }
}

// The size texts roduvo-cli and roduvo-mkrom take; a product that does not
// fit 64 bits must be refused, not wrap to a small size.
TEST(SizeText, Table) {
    // 32 Mbit are 32 * 2^20 / 8 = 0x400000 bytes. The result has 32 bits, so 4096M and
    // 0x100000000, both 2^32, are refused, and so is a size of 0.
    const struct {
        const char* text;
        bool ok;
        uint32_t bytes;
    } cases[] = {
        {"4194304", true, 0x400000},
        {"0x400000", true, 0x400000},
        {"4M", true, 0x400000},
        {"32Mbit", true, 0x400000},
        {"32MBIT", true, 0x400000},
        {"512K", true, 0x80000},
        {"0x20mbit", true, 0x400000},
        {"0", false, 0},
        {"", false, 0},
        {"mbit", false, 0},
        {"-1", false, 0},
        {"4G", false, 0},
        {"4096M", false, 0},
        {"0x100000000", false, 0},
        {"140737488355329Mbit", false, 0}, // 2^47 + 1 times 2^17 wraps to 128 KB
        {"18446744073709551616", false, 0},
        {"4 M", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t bytes = 0;
        EXPECT_EQ(parseSizeText(c.text, &bytes), c.ok) << c.text;
        // The size is compared for accepted texts alone; the table sets no rule for what a refused
        // text leaves in bytes.
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}
