// Many seeded flaky cartridges, read through the emulator's own contacts:
// no block is ever taken as agreed with bytes the cartridge does not hold,
// the diagnosis names the flaky line or nothing, never another line, and
// faults that strike every line alike name none. The chance that honest
// reads give a wrong block three equal times is computed, not hoped for.
#include "emulator/contacts.h"
#include "reads/diagnosis.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kRomSize = 0x40000; // 64 blocks
constexpr size_t kWordsPerBlock = kReadBlockSize / 2;

// With one data line flipping at rate p per word read, a block read is a
// draw of its n bits on that line, each flipped alone with chance p. The
// chance that c reads of a block (c = 2 or 3) all give one and the same
// wrong content, summed over the wrong contents W, is
//   sum_W q_W^c = ((1-p)^c + p^c)^n - (1-p)^(cn),
// the first term summing q^c over every content, the second taking out the
// right one. Computed as e^b (e^(a-b) - 1) to keep its digits.
double sameWrongContent(double p, int copies, size_t n) {
    const double a = double(n) * std::log1p(-1 + std::pow(1 - p, copies) + std::pow(p, copies));
    const double b = double(copies) * double(n) * std::log1p(-p);
    return std::exp(b) * std::expm1(a - b);
}

double choose3(int m) {
    return double(m) * (m - 1) * (m - 2) / 6;
}

struct Outcome {
    bool trustworthy = false;
    size_t wrongAccepted = 0; // blocks Equal or Settled with bytes not the cartridge's
    double bound = 0;         // the chance of any, by the formula
    ReadsDiagnosis diagnosis;
    DataLineCounts counts;
    std::vector<std::string> lines;
};

Outcome readThrough(const std::vector<uint8_t>& cart, const ContactFaults& faults, int flakyLine,
                    double rate) {
    Contacts contacts(faults);
    const Contacts::BusRead bus = [&](uint8_t* out, uint32_t address, size_t length) {
        for (size_t i = 0; i < length; ++i)
            out[i] = address + i < cart.size() ? cart[address + i] : 0xFF;
    };
    const ReadBlock readBlock = [&](size_t offset, uint8_t* out, size_t length) {
        contacts.read(out, uint32_t(offset), length, bus);
        return true;
    };
    std::vector<uint8_t> first(cart.size());
    for (size_t at = 0; at < first.size(); at += 0x10000)
        contacts.read(first.data() + at, uint32_t(at), 0x10000, bus);
    ReadAgreement reads(first);
    EXPECT_TRUE(readSecondPass(reads, readBlock));
    EXPECT_TRUE(playRereads(reads, readBlock));

    Outcome o;
    const ReadsSummary summary = reads.summary();
    o.trustworthy = summary.trustworthy();
    o.lines = readsLines(summary);
    const double pairs = sameWrongContent(rate, 2, kWordsPerBlock);
    const double triples =
        choose3(reads.maxBlockReads()) * sameWrongContent(rate, 3, kWordsPerBlock);
    for (size_t b = 0; b < reads.blockCount(); ++b) {
        const BlockState state = reads.state(b);
        if (state != BlockState::Equal && state != BlockState::Settled)
            continue;
        const size_t start = b * kReadBlockSize;
        if (memcmp(reads.image().data() + start, cart.data() + start, kReadBlockSize) != 0)
            ++o.wrongAccepted;
        // Taken on two reads, or on three equal ones among at most the bound.
        const bool onTwo = state == BlockState::Equal && !reads.thirdPass();
        o.bound += flakyLine >= 0 ? (onTwo ? pairs : triples) : 0;
    }
    o.diagnosis = diagnoseRom(reads);
    o.counts = dataLineCounts(reads, BusLanes::Word);
    return o;
}

std::vector<uint8_t> cartridge(uint32_t seed) {
    RomSpec spec;
    spec.size = kRomSize;
    spec.seed = seed;
    return makeRom(spec);
}

} // namespace

// The bound itself: reads that are honest majority votes take a wrong block
// with a chance below one in a million at any rate, and the formula is the
// sum it stands for.
TEST(ReadsStatistics, TheBoundOnAWrongBlock) {
    double worst = 0;
    for (double p = 1e-6; p < 0.5; p *= 1.1)
        worst = std::max(worst,
                         choose3(kDefaultMaxBlockReads) * sameWrongContent(p, 3, kWordsPerBlock));
    EXPECT_LT(worst, 1e-6);
    EXPECT_GT(worst, 1e-8); // the formula is not zero by mistake
    // Against the sum over contents with j flipped bits, for a small block.
    for (double p : {0.01, 0.1, 0.3})
        for (int c : {2, 3}) {
            const int n = 12;
            double sum = 0;
            for (int j = 1; j <= n; ++j)
                sum += std::tgamma(n + 1) / std::tgamma(j + 1) / std::tgamma(n - j + 1) *
                       std::pow(std::pow(p, j) * std::pow(1 - p, n - j), c);
            EXPECT_NEAR(sameWrongContent(p, c, size_t(n)) / sum, 1.0, 1e-9) << p << " " << c;
        }
}

// One flaky line per cartridge, at rates from 1e-5 to 1e-2 per word read.
TEST(ReadsStatistics, FlakyLinesNeverGiveAWrongBlockOrAWrongLine) {
    const double rates[] = {1e-5, 3e-5, 1e-4, 3e-4, 1e-3, 3e-3, 1e-2};
    size_t images = 0, trusted = 0, named = 0, wrong = 0;
    double bound = 0;
    for (uint32_t i = 0; i < 210; ++i) {
        const std::vector<uint8_t> cart = cartridge(100 + i);
        const int line = int(i % 16);
        const double rate = rates[i % 7];
        ContactFaults faults;
        ASSERT_TRUE(addFlakyDataLine(std::to_string(line) + ":" + std::to_string(rate), &faults));
        ASSERT_TRUE(setFaultSeed(std::to_string(5000 + i), &faults));
        const Outcome o = readThrough(cart, faults, line, rate);
        ++images;
        trusted += o.trustworthy;
        wrong += o.wrongAccepted;
        bound += o.bound;
        const std::string name = "line D" + std::to_string(line) + " at " + std::to_string(rate);
        // The diagnosis names this line or none, and nothing else.
        EXPECT_TRUE(o.diagnosis.dataLines.empty() ||
                    o.diagnosis.dataLines == std::vector<int>{line})
            << name;
        EXPECT_TRUE(o.diagnosis.addressLines.empty()) << name;
        EXPECT_TRUE(o.diagnosis.silentFrom.empty()) << name;
        // ... and names it whenever eight of its bits differed.
        if (o.counts.bits[line] >= 8) {
            EXPECT_EQ(o.diagnosis.dataLines, std::vector<int>{line}) << name;
        }
        named += !o.diagnosis.dataLines.empty();
        EXPECT_EQ(o.counts.total(), o.counts.bits[line]) << name;
        EXPECT_FALSE(o.lines.empty()) << name;
    }
    EXPECT_EQ(wrong, 0u);
    // The run's own chance of a wrong block: what observing none means.
    EXPECT_LT(bound, 0.05) << bound;
    // The rates cover both ends: some images trusted, some not, most named.
    EXPECT_GT(trusted, images / 4) << trusted;
    EXPECT_LT(trusted, images) << trusted;
    EXPECT_GT(named, images / 2) << named;
}

// Clean cartridges read twice alike, and faults that strike all sixteen
// lines alike: no line is named.
TEST(ReadsStatistics, NoDiagnosisWithoutEvidence) {
    for (uint32_t i = 0; i < 12; ++i) {
        const std::vector<uint8_t> cart = cartridge(300 + i);
        ContactFaults clean;
        ASSERT_TRUE(setFaultSeed(std::to_string(i), &clean));
        const Outcome c = readThrough(cart, clean, -1, 0);
        EXPECT_EQ(c.lines, std::vector<std::string>{"Reads: 2, all equal."});
        EXPECT_FALSE(c.diagnosis.any());
        EXPECT_TRUE(c.trustworthy);

        ContactFaults everyLine;
        const double rate = i % 2 ? 2e-5 : 2e-4;
        for (int line = 0; line < 16; ++line)
            ASSERT_TRUE(
                addFlakyDataLine(std::to_string(line) + ":" + std::to_string(rate), &everyLine));
        ASSERT_TRUE(setFaultSeed(std::to_string(700 + i), &everyLine));
        const Outcome n = readThrough(cart, everyLine, -1, rate);
        EXPECT_GT(n.counts.total(), 16u) << i;
        EXPECT_TRUE(n.diagnosis.dataLines.empty()) << i << ": D" << n.diagnosis.dataLines.front();
        EXPECT_EQ(n.wrongAccepted, 0u) << i;
    }
}
