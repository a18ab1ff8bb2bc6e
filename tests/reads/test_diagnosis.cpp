// What the differences between reads and the image say about the contacts:
// data lines from counts and from reads, address lines and silent chips from
// images the test makes faulty itself, and the clean images that must get
// no diagnosis at all.
#include "reads/diagnosis.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> rom(uint32_t size, uint32_t seed = 11,
                         const std::function<void(RomSpec&)>& change = nullptr) {
    RomSpec spec;
    spec.size = size;
    spec.seed = seed;
    if (change)
        change(spec);
    return makeRom(spec);
}

// What a dumper reads with address line A_k held at a level: the word at
// the address with bit k forced (0xFF past the ROM).
std::vector<uint8_t> stuck(const std::vector<uint8_t>& cart, int k, bool high) {
    std::vector<uint8_t> image(cart.size());
    for (size_t a = 0; a < image.size(); ++a) {
        const size_t seen = high ? a | size_t(1) << k : a & ~(size_t(1) << k);
        image[a] = seen < cart.size() ? cart[seen] : 0xFF;
    }
    return image;
}

// ... and with nothing answering from `from` to `to`.
std::vector<uint8_t> silent(std::vector<uint8_t> image, size_t from, size_t to = SIZE_MAX,
                            uint8_t fill = 0xFF) {
    for (size_t a = from; a < image.size() && a < to; ++a)
        image[a] = fill;
    return image;
}

// A ROM padded with copies of its first part, its checksum right (or
// wrong in every copy).
std::vector<uint8_t> paddedByCopies(uint32_t size, uint32_t contents, bool wrongChecksum) {
    std::vector<uint8_t> image = rom(size, 13, [&](RomSpec& s) {
        s.contentEnd = contents;
        s.padRepeats = true;
    });
    // Every copy holds the checksum field, and all but the first are summed:
    // a word changed in every copy makes it wrong.
    if (wrongChecksum)
        for (size_t at = 0x301; at < image.size(); at += contents)
            image[at] ^= 0x01;
    return image;
}

// An agreement whose first pass read `first` and every later read the
// cartridge: the blocks that differed settle on the cartridge's bytes.
ReadAgreement settled(const std::vector<uint8_t>& cart, const std::vector<uint8_t>& first) {
    ReadAgreement agreement(first);
    const ReadBlock truth = [&](size_t offset, uint8_t* out, size_t length) {
        std::copy(cart.begin() + long(offset), cart.begin() + long(offset + length), out);
        return true;
    };
    EXPECT_TRUE(readSecondPass(agreement, truth));
    EXPECT_TRUE(playRereads(agreement, truth));
    EXPECT_TRUE(agreement.summary().trustworthy());
    EXPECT_EQ(agreement.image(), cart);
    return agreement;
}

// cart with `flips` bits flipped on data line `line`, spread over it.
std::vector<uint8_t> flippedOn(const std::vector<uint8_t>& cart, int line, int flips,
                               size_t stride = 4099 * 2) {
    std::vector<uint8_t> image = cart;
    for (int i = 0; i < flips; ++i) {
        const size_t word = (size_t(i) * stride / 2) % (image.size() / 2);
        image[word * 2 + (line >= 8 ? 0 : 1)] ^= uint8_t(1 << (line & 7));
    }
    return image;
}

} // namespace

TEST(Diagnosis, EvenSpreadChance) {
    EXPECT_DOUBLE_EQ(evenSpreadChance(10, 0), 1.0);
    EXPECT_DOUBLE_EQ(evenSpreadChance(10, 11), 0.0);
    EXPECT_NEAR(evenSpreadChance(8, 8), std::pow(1.0 / 16, 8), 1e-20);
    EXPECT_DOUBLE_EQ(evenSpreadChance(160, 10), 1.0); // at the mean
    // Against the sum of the binomial's terms, term by term.
    for (const auto& [n, k] : std::vector<std::pair<int, int>>{{20, 5}, {32, 8}, {100, 20}}) {
        double sum = 0;
        for (int i = k; i <= n; ++i)
            sum += std::exp(std::lgamma(n + 1) - std::lgamma(i + 1) - std::lgamma(n - i + 1) +
                            i * std::log(1.0 / 16) + (n - i) * std::log(15.0 / 16));
        EXPECT_NEAR(evenSpreadChance(uint64_t(n), uint64_t(k)) / sum, 1.0, 1e-9) << n << " " << k;
    }
}

// The lines named from counts of differing bits: what a dirty contact
// gives, and what faults that strike every line give.
TEST(Diagnosis, DataLinesFromCounts) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, uint64_t>> bits; // line, count; others as `rest`
        uint64_t rest;
        std::vector<int> lines;
    };
    const Case cases[] = {
        {"nothing differs", {}, 0, {}},
        {"eight flips on D5", {{5, 8}}, 0, {5}},
        {"seven are too few", {{5, 7}}, 0, {}},
        {"a glitch or two", {{3, 1}, {9, 2}}, 0, {}},
        {"D13, with a little noise", {{13, 100}}, 2, {13}},
        {"eight on D5 in noise as large", {{5, 8}}, 1, {}},
        {"two dirty lines side by side", {{5, 40}, {6, 40}}, 0, {5, 6}},
        {"four at once", {{0, 30}, {1, 30}, {2, 30}, {3, 30}}, 0, {0, 1, 2, 3}},
        {"five at once is no contact", {{0, 30}, {1, 30}, {2, 30}, {3, 30}, {4, 30}}, 0, {}},
        {"every line alike", {}, 100, {}},
        {"a little uneven, many differences", {{7, 7000}}, 6200, {}},
        {"an address fault's spread over 16 lines", {{15, 12}}, 9, {}},
    };
    for (const Case& c : cases) {
        DataLineCounts counts;
        for (int line = 0; line < kDataLineCount; ++line)
            counts.bits[line] = c.rest;
        for (const auto& [line, n] : c.bits)
            counts.bits[line] = n;
        EXPECT_EQ(unreliableDataLines(counts), c.lines) << c.name;
    }
}

// The bits the reads differ in, by line: the even byte of a word on
// D15-D8, the odd one on D7-D0, or every byte on one lane for a packed save.
TEST(Diagnosis, DataLinesFromReads) {
    const std::vector<uint8_t> cart = pseudoRandomBytes(0x20000, 3);
    struct Case {
        int flippedLine; // as a word read sees it
        BusLanes lanes;
        int counted; // the line the counts put it on
    };
    const Case cases[] = {
        {5, BusLanes::Word, 5},   {13, BusLanes::Word, 13}, {0, BusLanes::Word, 0},
        {15, BusLanes::Word, 15}, {13, BusLanes::Low, 5},   {5, BusLanes::High, 13},
    };
    for (const Case& c : cases) {
        ReadAgreement reads = settled(cart, flippedOn(cart, c.flippedLine, 12));
        const DataLineCounts counts = dataLineCounts(reads, c.lanes);
        EXPECT_EQ(counts.total(), 12u) << c.flippedLine;
        EXPECT_EQ(counts.bits[c.counted], 12u) << c.flippedLine;
        EXPECT_EQ(diagnoseSave(reads, c.lanes).dataLines, std::vector<int>{c.counted});
    }
    // A clean read: nothing to count, nothing named.
    ReadAgreement clean = settled(cart, cart);
    EXPECT_EQ(dataLineCounts(clean, BusLanes::Word).total(), 0u);
    EXPECT_FALSE(diagnoseSave(clean, BusLanes::Word).any());
}

// An address line that lost contact while blocks were read: those reads
// hold another block's words. Named from the reads, not from data lines.
TEST(Diagnosis, AnAddressLineFromTheReads) {
    const std::vector<uint8_t> cart = rom(0x40000, 17);
    std::vector<uint8_t> first = cart;
    for (size_t block : {3, 7, 40}) {
        const size_t other = block ^ (size_t(1) << (17 - 12));
        std::copy(cart.begin() + long(other * 4096), cart.begin() + long(other * 4096 + 4096),
                  first.begin() + long(block * 4096));
    }
    ReadAgreement reads = settled(cart, first);
    const AddressLineEvidence evidence = addressLineEvidence(reads);
    EXPECT_GT(evidence.differingWords, 3000u);
    EXPECT_EQ(evidence.explained[17], evidence.differingWords);
    const ReadsDiagnosis d = diagnoseRom(reads);
    EXPECT_EQ(d.addressLines, std::vector<int>{17});
    EXPECT_TRUE(d.dataLines.empty());
    EXPECT_TRUE(d.silentFrom.empty());
    // A flaky data line's reads explain no address line.
    ReadAgreement flaky = settled(cart, flippedOn(cart, 5, 40));
    const ReadsDiagnosis f = diagnoseRom(flaky);
    EXPECT_EQ(f.dataLines, std::vector<int>{5});
    EXPECT_TRUE(f.addressLines.empty());
}

// Images the way a dumper reads them through a fault that never changes,
// and clean ones: what the image and its header alone show.
TEST(Diagnosis, FromTheImageTable) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        std::vector<int> addressLines;
        std::vector<uint32_t> silentFrom;
    };
    const std::vector<uint8_t> oneMb = rom(0x100000), twoMb = rom(0x200000, 12);
    const Case cases[] = {
        {"clean", oneMb, {}, {}},
        {"clean, 2 MB", twoMb, {}, {}},
        {"A17 stuck at 0", stuck(oneMb, 17, false), {17}, {}},
        // The header itself is read from 0x20100: none to go by.
        {"A17 stuck at 1", stuck(oneMb, 17, true), {17}, {}},
        {"A20 stuck at 0, the top line", stuck(twoMb, 20, false), {20}, {}},
        // 0x0FFFFF is the development kit's end too: a 512 KB kit ROM read
        // at 1 MB looks the same.
        {"A19 stuck at 0, the top line of a 1 MB ROM", stuck(oneMb, 19, false), {}, {}},
        {"A1 stuck at 0", stuck(oneMb, 1, false), {1}, {}},
        {"A8 stuck at 0: the vectors for a header", stuck(oneMb, 8, false), {8}, {}},
        {"A12 stuck at 1", stuck(oneMb, 12, true), {12}, {}},
        {"A21 stuck at 1 looks like a 2 MB ROM read twice", stuck(rom(0x400000), 21, true), {}, {}},
        {"mirrored halves, padded by copies", paddedByCopies(0x100000, 0x80000, false), {}, {}},
        {"quarters, padded by copies", paddedByCopies(0x100000, 0x40000, false), {}, {}},
        {"mirrored halves the header says differ",
         paddedByCopies(0x200000, 0x100000, true),
         {20},
         {}},
        {"quarters the header says differ", paddedByCopies(0x200000, 0x80000, true), {19, 20}, {}},
        {"a 512 KB ROM read at 1 MB",
         rom(0x100000, 11, [](RomSpec& s) { s.repeatAfter = 0x80000; }),
         {},
         {}},
        {"a kit ROM of 256 KB read at 1 MB",
         rom(0x100000, 11,
             [](RomSpec& s) {
                 s.repeatAfter = 0x40000;
                 s.romEnd = 0x0FFFFF;
                 s.homebrewChecksum = true;
             }),
         {},
         {}},
        {"a 512 KB ROM then an open bus",
         rom(0x100000, 11, [](RomSpec& s) { s.blankAfter = 0x80000; }),
         {},
         {}},
        {"open bus from 0x180000", silent(twoMb, 0x180000), {}, {0x180000}},
        {"zeros from 0x100000", silent(twoMb, 0x100000, SIZE_MAX, 0x00), {}, {0x100000}},
        {"a silent chip in the middle", silent(twoMb, 0x80000, 0x100000), {}, {0x80000}},
        {"open bus from an odd place: no chip's", silent(twoMb, 0x123456), {}, {}},
        {"padded with 0xFF, checksum right",
         rom(0x200000, 12,
             [](RomSpec& s) {
                 s.contentEnd = 0x180000;
                 s.padByte = 0xFF;
             }),
         {},
         {}},
        {"padded with 0xFF from 0x17F123, checksum wrong",
         rom(0x200000, 12,
             [](RomSpec& s) {
                 s.contentEnd = 0x17F123;
                 s.padByte = 0xFF;
                 s.wrongChecksum = true;
             }),
         {},
         {}},
        {"a wrong checksum alone",
         rom(0x100000, 11, [](RomSpec& s) { s.wrongChecksum = true; }),
         {},
         {}},
        {"no cartridge", std::vector<uint8_t>(0x100000, 0xFF), {}, {}},
        {"zeros", std::vector<uint8_t>(0x100000, 0x00), {}, {}},
        {"shorter than a header", std::vector<uint8_t>(0x100, 0x12), {}, {}},
    };
    for (const Case& c : cases) {
        const ReadsDiagnosis d = diagnoseRomImage(c.image.data(), c.image.size());
        EXPECT_EQ(d.addressLines, c.addressLines) << c.name;
        EXPECT_EQ(d.silentFrom, c.silentFrom) << c.name;
        EXPECT_TRUE(d.dataLines.empty()) << c.name;
        // The same image read twice alike says the same.
        ReadAgreement twice(c.image);
        ASSERT_TRUE(twice.addSecondPass(c.image.data(), c.image.size()));
        const ReadsDiagnosis r = diagnoseRom(twice);
        EXPECT_EQ(r.addressLines, c.addressLines) << c.name;
        EXPECT_EQ(r.silentFrom, c.silentFrom) << c.name;
    }
}

// A block that never agreed makes the header's checksum no evidence: the
// image then names no address line and no silent chip.
TEST(Diagnosis, NothingFromTheImageWhenBlocksNeverAgreed) {
    const std::vector<uint8_t> image = silent(stuck(rom(0x100000), 17, false), 0xC0000);
    ASSERT_EQ(diagnoseRomImage(image.data(), image.size()).addressLines, std::vector<int>{17});
    ASSERT_EQ(diagnoseRomImage(image.data(), image.size()).silentFrom,
              std::vector<uint32_t>{0xC0000});
    std::vector<uint8_t> second = image;
    second[0x1001] ^= 0x20;
    ReadAgreement reads(image, 2);
    ASSERT_TRUE(reads.addSecondPass(second.data(), second.size()));
    ASSERT_FALSE(reads.summary().trustworthy());
    const ReadsDiagnosis d = diagnoseRom(reads);
    EXPECT_TRUE(d.addressLines.empty());
    EXPECT_TRUE(d.silentFrom.empty());
}

TEST(Diagnosis, Lines) {
    ReadsDiagnosis d;
    EXPECT_TRUE(diagnosisLines(d).empty());
    d.dataLines = {5, 13};
    d.addressLines = {17};
    d.silentFrom = {0x180000, 0x80000};
    EXPECT_EQ(diagnosisLines(d), (std::vector<std::string>{
                                     "data line D5 reads unreliably: clean the contacts",
                                     "data line D13 reads unreliably: clean the contacts",
                                     "address line A17 may not make contact",
                                     "nothing answers from 0x180000: a chip may not be selected",
                                     "nothing answers from 0x080000: a chip may not be selected",
                                 }));
}
