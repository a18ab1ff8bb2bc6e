// Save files in their three layouts (cartridge/save_layout.h), for every
// wiring of the chip and every save window the panel offers: which layout a
// file of a size is, the packed file of a bus image and back, and the
// compare after a write, which looks at the chip's lanes only. The lanes are
// worked out here from the offsets alone, apart from the code under test.
#include "cartridge/cartridge_options.h"
#include "cartridge/save_layout.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

struct Wiring {
    const char* name;
    SaveRamLayout layout;
};

const Wiring kWirings[] = {{"OddBytes", SaveRamLayout::OddBytes},
                           {"EvenBytes", SaveRamLayout::EvenBytes},
                           {"BothLanes", SaveRamLayout::Word}};

// Whether the byte at this offset from 0x200000 is the chip's: D0-D7 are the
// odd addresses, D8-D15 the even ones, a 16-bit chip has both.
bool chipHas(SaveRamLayout layout, uint32_t offset) {
    switch (layout) {
    case SaveRamLayout::OddBytes:
        return offset % 2 == 1;
    case SaveRamLayout::EvenBytes:
        return offset % 2 == 0;
    case SaveRamLayout::Word:
        return true;
    }
    return false;
}

std::vector<uint8_t> pattern(uint32_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return bytes;
}

struct Case {
    Wiring wiring;
    uint32_t window;
};

std::vector<Case> everyCase() {
    std::vector<Case> cases;
    for (const Wiring& w : kWirings)
        for (const CartridgeOption& size : kRamSizes)
            cases.push_back({w, uint32_t(size.value)});
    return cases;
}

class SaveLayoutTable : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(SaveLayoutTable, LanesHoldTheChipsBytes) {
    const Case& c = GetParam();
    const SaveLanes lanes(c.wiring.layout);
    uint32_t count = 0;
    for (uint32_t offset = 0; offset < c.window; ++offset) {
        ASSERT_EQ(lanes.holds(offset), chipHas(c.wiring.layout, offset)) << offset;
        count += chipHas(c.wiring.layout, offset);
    }
    EXPECT_EQ(lanes.bytesIn(c.window), count);
}

// A file of the window's size is the bus image; one of the chip's bytes is
// packed (for a 16-bit chip the two are one); any other size is neither.
TEST_P(SaveLayoutTable, TheFilesSizeTellsItsLayout) {
    const Case& c = GetParam();
    const SaveLanes lanes(c.wiring.layout);
    const bool word = c.wiring.layout == SaveRamLayout::Word;
    SaveFileLayout layout = SaveFileLayout::Packed;
    ASSERT_TRUE(saveFileLayout(c.window, c.window, lanes, &layout));
    EXPECT_EQ(layout, SaveFileLayout::Bus);
    layout = SaveFileLayout::Bus;
    EXPECT_EQ(saveFileLayout(c.window / 2, c.window, lanes, &layout), !word);
    if (!word) {
        EXPECT_EQ(layout, SaveFileLayout::Packed);
    }
    for (size_t other : {size_t(0), size_t(1), size_t(c.window - 1), size_t(c.window + 1),
                         size_t(c.window / 2 + 1), size_t(c.window * 2)}) {
        SaveFileLayout ignored;
        EXPECT_FALSE(saveFileLayout(other, c.window, lanes, &ignored)) << other;
    }
    SaveFileLayout ignored;
    EXPECT_FALSE(saveFileLayout(0, 0, lanes, &ignored)) << "no window, no save";
}

// Packed keeps the chip's bytes in bus order; back on the bus they sit in
// their lanes, the others 0xFF (what an unwired lane reads). A bus image
// stays as it is.
TEST_P(SaveLayoutTable, PackedAndBackAgain) {
    const Case& c = GetParam();
    const SaveLanes lanes(c.wiring.layout);
    const std::vector<uint8_t> bus = pattern(c.window, 3);
    std::vector<uint8_t> expected;
    for (uint32_t offset = 0; offset < c.window; ++offset)
        if (chipHas(c.wiring.layout, offset))
            expected.push_back(bus[offset]);
    const std::vector<uint8_t> packed = packedOf(bus.data(), bus.size(), lanes);
    ASSERT_EQ(packed, expected);

    const std::vector<uint8_t> back = busImageOf(packed, SaveFileLayout::Packed, c.window, lanes);
    ASSERT_EQ(back.size(), c.window);
    for (uint32_t offset = 0; offset < c.window; ++offset)
        ASSERT_EQ(back[offset], chipHas(c.wiring.layout, offset) ? bus[offset] : 0xFF) << offset;
    EXPECT_EQ(busImageOf(bus, SaveFileLayout::Bus, c.window, lanes), bus);
}

// Doubled, as MAME keeps a save: 16-bit little-endian words (bus byte x at
// file byte x ^ 1), an 8-bit chip's byte in both halves of its word. Back
// on the bus the chip's bytes are in their lanes, the others 0xFF; and a
// file made that way (by the emulator) is the same bus image again.
TEST_P(SaveLayoutTable, DoubledAndBackAgain) {
    const Case& c = GetParam();
    const SaveLanes lanes(c.wiring.layout);
    const bool word = c.wiring.layout == SaveRamLayout::Word;
    const std::vector<uint8_t> bus = pattern(c.window, 5);
    std::vector<uint8_t> expected(c.window);
    for (uint32_t k = 0; k < c.window / 2; ++k) {
        const uint8_t chip =
            c.wiring.layout == SaveRamLayout::OddBytes ? bus[2 * k + 1] : bus[2 * k];
        expected[2 * k] = word ? bus[2 * k + 1] : chip;
        expected[2 * k + 1] = word ? bus[2 * k] : chip;
    }
    const std::vector<uint8_t> doubled =
        saveFileOf(bus.data(), bus.size(), SaveFileLayout::Doubled, lanes);
    ASSERT_EQ(doubled, expected);
    EXPECT_EQ(saveFileSize(SaveFileLayout::Doubled, c.window, lanes), c.window);

    const std::vector<uint8_t> back = busImageOf(doubled, SaveFileLayout::Doubled, c.window, lanes);
    ASSERT_EQ(back.size(), c.window);
    for (uint32_t offset = 0; offset < c.window; ++offset)
        ASSERT_EQ(back[offset], chipHas(c.wiring.layout, offset) ? bus[offset] : 0xFF) << offset;
    // And the emulator's file of that bus image is the file again.
    EXPECT_EQ(saveFileOf(back.data(), back.size(), SaveFileLayout::Doubled, lanes), doubled);

    // In pieces of any length, as a dump's bytes arrive, it is the same file.
    std::vector<uint8_t> pieces;
    uint32_t from = 0;
    for (uint32_t end = 0; end < c.window;) {
        end = std::min<uint32_t>(c.window, end + 1 + (end * 7) % 1000);
        const uint32_t upTo = end == c.window ? end : end & ~1u;
        appendSaveFile(bus.data(), from, upTo, SaveFileLayout::Doubled, lanes, &pieces);
        from = upTo;
    }
    EXPECT_EQ(pieces, doubled);
}

// What a file's size and bytes tell: half the window is packed (not for a
// 16-bit chip); the window is doubled when every word's halves are equal
// (one value throughout reads alike in all: the bus image), else the bus
// image; any other size is none.
TEST(SaveLayout, DetectionByTheFilesSizeAndBytes) {
    const uint32_t window = 0x8000;
    std::vector<uint8_t> doubled(window);
    for (uint32_t i = 0; i < window; ++i)
        doubled[i] = uint8_t((i / 2) * 7 + 1);
    std::vector<uint8_t> oneOff = doubled;
    oneOff[window - 1] ^= 1;                   // the last word's halves differ
    std::vector<uint8_t> busOdd(window, 0xFF); // a bus image of an odd-lane chip
    for (uint32_t i = 1; i < window; i += 2)
        busOdd[i] = uint8_t(i);
    const std::vector<uint8_t> blank(window, 0xFF);
    const struct {
        const char* name;
        const std::vector<uint8_t>& file;
        SaveRamLayout lanes;
        bool fits;
        SaveFileLayout layout;
    } cases[] = {
        {"doubled, odd lane", doubled, SaveRamLayout::OddBytes, true, SaveFileLayout::Doubled},
        {"doubled, even lane", doubled, SaveRamLayout::EvenBytes, true, SaveFileLayout::Doubled},
        {"doubled, 16-bit", doubled, SaveRamLayout::Word, true, SaveFileLayout::Doubled},
        {"one word differs", oneOff, SaveRamLayout::OddBytes, true, SaveFileLayout::Bus},
        {"bus image", busOdd, SaveRamLayout::OddBytes, true, SaveFileLayout::Bus},
        {"bus image, 16-bit", busOdd, SaveRamLayout::Word, true, SaveFileLayout::Bus},
        {"blank", blank, SaveRamLayout::OddBytes, true, SaveFileLayout::Bus},
        {"packed", std::vector<uint8_t>(window / 2, 1), SaveRamLayout::OddBytes, true,
         SaveFileLayout::Packed},
        {"half, 16-bit", std::vector<uint8_t>(window / 2, 1), SaveRamLayout::Word, false,
         SaveFileLayout::Bus},
        {"too long", std::vector<uint8_t>(window + 2, 1), SaveRamLayout::OddBytes, false,
         SaveFileLayout::Bus},
        {"empty", std::vector<uint8_t>(), SaveRamLayout::OddBytes, false, SaveFileLayout::Bus},
    };
    for (const auto& c : cases) {
        SaveFileLayout layout = SaveFileLayout::Bus;
        EXPECT_EQ(detectSaveFileLayout(c.file, window, SaveLanes(c.lanes), &layout), c.fits)
            << c.name;
        if (c.fits) {
            EXPECT_EQ(layout, c.layout) << c.name;
        }
        // Where it is told doubled, reading it as the bus image gives the
        // chip the same bytes: the rule loses nothing.
        if (c.fits && layout == SaveFileLayout::Doubled) {
            const SaveLanes lanes(c.lanes);
            const std::vector<uint8_t> asDoubled =
                busImageOf(c.file, SaveFileLayout::Doubled, window, lanes);
            const std::vector<uint8_t> asBus =
                busImageOf(c.file, SaveFileLayout::Bus, window, lanes);
            EXPECT_EQ(compareSave(asDoubled.data(), asBus.data(), window, lanes).count, 0u)
                << c.name;
        }
    }
}

// A difference outside the chip's lanes is the bus, not the save: only the
// chip's bytes count, the first one is named.
TEST_P(SaveLayoutTable, TheCompareLooksAtTheLanesOnly) {
    const Case& c = GetParam();
    const SaveLanes lanes(c.wiring.layout);
    const std::vector<uint8_t> wrote = pattern(c.window, 7);
    std::vector<uint8_t> read = wrote;
    EXPECT_EQ(compareSave(wrote.data(), read.data(), c.window, lanes).count, 0u);

    // Every byte of the other lane read back wrong: no difference.
    for (uint32_t offset = 0; offset < c.window; ++offset)
        if (!chipHas(c.wiring.layout, offset))
            read[offset] = uint8_t(~wrote[offset]);
    EXPECT_EQ(compareSave(wrote.data(), read.data(), c.window, lanes).count, 0u);

    // Three of the chip's bytes wrong, from the middle on.
    std::vector<uint32_t> changed;
    for (uint32_t offset = c.window / 2; changed.size() < 3; ++offset)
        if (chipHas(c.wiring.layout, offset))
            changed.push_back(offset);
    for (uint32_t offset : changed)
        read[offset] = uint8_t(wrote[offset] ^ 0x5A);
    const SaveDifference d = compareSave(wrote.data(), read.data(), c.window, lanes);
    EXPECT_EQ(d.count, 3u);
    EXPECT_EQ(d.first, changed[0]);
    EXPECT_EQ(d.wrote, wrote[changed[0]]);
    EXPECT_EQ(d.read, uint8_t(wrote[changed[0]] ^ 0x5A));
}

INSTANTIATE_TEST_SUITE_P(EveryWiringAndWindow, SaveLayoutTable, ::testing::ValuesIn(everyCase()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.wiring.name) + "_" +
                                    std::to_string(i.param.window / 1024) + "K";
                         });

// A packed file shorter than the chip's bytes fills what it has; the rest
// of the window reads as blank.
TEST(SaveLayout, AShortPackedFileLeavesTheRestBlank) {
    const SaveLanes odd(SaveRamLayout::OddBytes);
    const std::vector<uint8_t> bus = busImageOf({1, 2}, SaveFileLayout::Packed, 8, odd);
    EXPECT_EQ(bus, (std::vector<uint8_t>{0xFF, 1, 0xFF, 2, 0xFF, 0xFF, 0xFF, 0xFF}));
}
