// The agreement of repeated reads: which blocks are read again, when a block
// has agreed, what the image and the lines say. The cartridge here is a
// table of which read of which block comes back wrong.
#include "reads/read_agreement.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A cartridge whose n-th read of a block gives the variant its schedule
// says: 0 the truth, k > 0 the truth with flips of its own (two variants
// with different k differ). Reads past the schedule give the truth.
struct FlakyCart {
    std::vector<uint8_t> truth;
    std::map<size_t, std::vector<int>> schedule;
    int flippedWords = 1; // words a wrong read flips
    std::map<size_t, int> readsOf;
    std::vector<size_t> order; // blocks, as read

    FlakyCart(size_t size, uint32_t seed = 5) : truth(pseudoRandomBytes(size, seed)) {}

    void readBlock(size_t block, uint8_t* out) {
        const size_t start = block * kReadBlockSize;
        const size_t length = readBlockLength(truth.size(), block);
        const int n = readsOf[block]++;
        order.push_back(block);
        std::copy(truth.begin() + long(start), truth.begin() + long(start + length), out);
        const auto it = schedule.find(block);
        const int variant = it != schedule.end() && n < int(it->second.size()) ? it->second[n] : 0;
        for (int w = 0; variant > 0 && w < flippedWords; ++w) {
            const size_t at = (size_t(variant - 1) * 2 + size_t(w) * 256) % length;
            out[at] ^= 0x20;
        }
    }
    std::vector<uint8_t> firstPass() {
        std::vector<uint8_t> image(truth.size());
        for (size_t b = 0; b < readBlockCount(truth.size()); ++b)
            readBlock(b, image.data() + b * kReadBlockSize);
        return image;
    }
    ReadBlock reader() {
        return [this](size_t offset, uint8_t* out, size_t length) {
            EXPECT_EQ(offset % kReadBlockSize, 0u);
            EXPECT_EQ(length, readBlockLength(truth.size(), offset / kReadBlockSize));
            readBlock(offset / kReadBlockSize, out);
            return true;
        };
    }
};

// Every read of a block different from all others.
std::vector<int> neverTheSame(int reads) {
    std::vector<int> v;
    for (int i = 1; i <= reads; ++i)
        v.push_back(i);
    return v;
}

} // namespace

TEST(ReadsChoice, NamesAndPasses) {
    const std::pair<const char*, bool> texts[] = {{"auto", true}, {"1", true},    {"2", true},
                                                  {"", false},    {"3", false},   {"AUTO", false},
                                                  {"1 ", false},  {"two", false}, {"0", false}};
    for (const auto& [text, good] : texts) {
        ReadsChoice choice = ReadsChoice::Two;
        EXPECT_EQ(parseReadsChoice(text, &choice), good) << text;
        if (good) {
            EXPECT_EQ(std::string(readsChoiceName(choice)), text);
        } else {
            EXPECT_EQ(choice, ReadsChoice::Two) << text;
        }
    }
    struct Case {
        ReadsChoice choice;
        bool confirmed;
        int passes;
    };
    const Case roms[] = {
        {ReadsChoice::Auto, true, 1}, {ReadsChoice::Auto, false, 2}, {ReadsChoice::One, false, 1},
        {ReadsChoice::Two, true, 2},  {ReadsChoice::One, true, 1},
    };
    for (const Case& c : roms)
        EXPECT_EQ(romPasses(c.choice, c.confirmed), c.passes)
            << readsChoiceName(c.choice) << " " << c.confirmed;

    const std::vector<uint8_t> blank(0x8000, 0xFF), zeros(0x2000, 0x00);
    std::vector<uint8_t> written = blank;
    written[0x7FFF] = 0x12;
    EXPECT_EQ(savePasses(ReadsChoice::Auto, blank.data(), blank.size()), 1);
    EXPECT_EQ(savePasses(ReadsChoice::Auto, zeros.data(), zeros.size()), 1);
    EXPECT_EQ(savePasses(ReadsChoice::Auto, written.data(), written.size()), 2);
    EXPECT_EQ(savePasses(ReadsChoice::Auto, written.data(), 0), 1);
    EXPECT_EQ(savePasses(ReadsChoice::One, written.data(), written.size()), 1);
    EXPECT_EQ(savePasses(ReadsChoice::Two, blank.data(), blank.size()), 2);
}

TEST(ReadBlocks, CountsLengthsAndTheSecondOrder) {
    EXPECT_EQ(readBlockCount(0), 0u);
    EXPECT_EQ(readBlockCount(1), 1u);
    EXPECT_EQ(readBlockCount(4096), 1u);
    EXPECT_EQ(readBlockCount(4097), 2u);
    EXPECT_EQ(readBlockCount(0x400000), 1024u);
    EXPECT_EQ(readBlockLength(4097, 0), 4096u);
    EXPECT_EQ(readBlockLength(4097, 1), 1u);
    EXPECT_EQ(readBlockLength(4097, 2), 0u);
    EXPECT_EQ(secondPassOrder(4), (std::vector<size_t>{3, 2, 1, 0}));
    EXPECT_TRUE(secondPassOrder(0).empty());
}

// The rule on the counts of a block's contents.
TEST(ReadAgreementRule, AgreedAndStillPossible) {
    struct Case {
        std::vector<int> counts;
        int maxReads;
        int agreed;
        bool canStill; // when not agreed
    };
    const Case cases[] = {
        {{1, 1}, 8, -1, true},
        {{1, 1}, 4, -1, true},  // two more of either
        {{1, 1}, 3, -1, false}, // one more read cannot make three
        {{1, 1}, 2, -1, false},
        {{2}, 3, -1, true}, // a third pass's block: one more equal read
        {{3}, 3, 0, true},
        {{3, 1}, 8, 0, true},
        {{1, 3}, 8, 1, true},
        {{3, 3}, 8, -1, true},  // three each: no majority yet
        {{3, 3}, 6, -1, false}, // ... and no read left
        {{3, 2, 1}, 8, -1, true},
        {{2, 1, 1}, 8, -1, true},
        {{2, 1, 1}, 4, -1, false},
        {{1, 1, 1, 1}, 8, -1, true},     // one of them read three times more
        {{1, 1, 1, 1, 1}, 8, -1, true}, // one of them twice more, none other twice
        {{4, 1, 1, 1}, 8, 0, true},
        {{3, 1, 1, 1}, 8, 0, true},      // the others are noise that never came again
        {{3, 2, 1, 1}, 12, -1, true},    // another came twice: a majority decides
        {{4, 2, 1}, 12, 0, true},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 12, -1, true},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 12, -1, false}, // one read left
        {{2, 2, 2, 1}, 8, -1, false},
    };
    for (const Case& c : cases) {
        std::string name;
        for (int n : c.counts)
            name += std::to_string(n) + " ";
        name += "of at most " + std::to_string(c.maxReads);
        EXPECT_EQ(agreedContent(c.counts), c.agreed) << name;
        if (c.agreed < 0) {
            EXPECT_EQ(canStillAgree(c.counts, c.maxReads), c.canStill) << name;
        }
    }
}

TEST(BlockReads, CountsContentsAndTakesTheBitwiseMajority) {
    const std::vector<uint8_t> truth = {0x00, 0xFF, 0x5A};
    BlockReads reads;
    for (int bit = 0; bit < 3; ++bit) {
        std::vector<uint8_t> wrong = truth;
        wrong[size_t(bit)] ^= uint8_t(1 << bit);
        reads.add(wrong.data(), wrong.size());
    }
    reads.add(truth.data(), truth.size());
    reads.add(truth.data(), truth.size());
    EXPECT_EQ(reads.contents.size(), 4u);
    EXPECT_EQ(reads.counts, (std::vector<int>{1, 1, 1, 2}));
    EXPECT_EQ(reads.reads(), 5);
    EXPECT_EQ(reads.bitwiseMajority(), truth);
    // A tie goes to the first read.
    BlockReads tie;
    const std::vector<uint8_t> a = {0x0F}, b = {0xF0};
    tie.add(a.data(), 1);
    tie.add(b.data(), 1);
    EXPECT_EQ(tie.bitwiseMajority(), a);
}

// Cartridges with flaky blocks, read to the end: the lines, the re-reads,
// whether the image is the cartridge and can be trusted.
TEST(ReadAgreement, FlakyBlocksTable) {
    struct Case {
        const char* name;
        size_t size;
        int maxReads;
        std::map<size_t, std::vector<int>> schedule;
        int flippedWords;
        std::vector<std::string> lines;
        size_t rereads;
        bool trustworthy;
        bool imageIsTruth;
    };
    std::map<size_t, std::vector<int>> example, exampleUnstable;
    // 35 blocks read wrong twice (second pass and first re-read) then right
    // twice, one read wrong first, one that needs four re-reads: the
    // example of 37 blocks and 111 reads.
    for (size_t b = 0; b < 35; ++b)
        example[b * 20 + 7] = {0, 1, 2, 0, 0};
    example[800] = {1};
    example[900] = {0, 1, 2, 3, 0, 0, 0};
    exampleUnstable = example;
    for (size_t b = 0; b < 9; ++b)
        exampleUnstable[b * 2 + 1001] = neverTheSame(8);
    const Case cases[] = {
        {"clean", 16 * 4096, 8, {}, 1, {"Reads: 2, all equal."}, 0, true, true},
        {"one block read wrong first",
         16 * 4096,
         8,
         {{3, {1}}},
         1,
         {"Reads: 2; 1 block differed and was re-read until stable (2 reads of 4 KB)."},
         2,
         true,
         true},
        {"one block read wrong twice",
         16 * 4096,
         8,
         {{5, {0, 1, 2}}},
         1,
         {"Reads: 2; 1 block differed and was re-read until stable (3 reads of 4 KB)."},
         3,
         true,
         true},
        {"a block that never agrees",
         16 * 4096,
         8,
         {{2, neverTheSame(8)}},
         1,
         {"Unstable: 1 block never agreed; the image is not trustworthy."},
         5, // then no content can come three times within 8 reads
         false,
         true}, // its bitwise majority happens to be right: still not trusted
        {"the bound leaves no room",
         16 * 4096,
         4,
         {{1, {0, 1, 2, 0, 0}}},
         1,
         {"Unstable: 1 block never agreed; the image is not trustworthy."},
         1, // three reads, three contents: none can reach three of four
         false,
         true}, // two of its three reads right at every bit
        {"one read more in the bound",
         16 * 4096,
         5,
         {{1, {0, 1, 2, 0, 0}}},
         1,
         {"Reads: 2; 1 block differed and was re-read until stable (3 reads of 4 KB)."},
         3,
         true,
         true},
        {"a bound of two: no re-read",
         16 * 4096,
         2,
         {{1, {1}}},
         1,
         {"Unstable: 1 block never agreed; the image is not trustworthy."},
         0,
         false,
         false},
        {"the example",
         0x400000,
         8,
         example,
         1,
         {"Reads: 2; 37 blocks differed and were re-read until stable (111 reads of 4 KB)."},
         111,
         true,
         true},
        {"the example with nine blocks that never agree",
         0x400000,
         8,
         exampleUnstable,
         1,
         {"Reads: 2; 37 blocks differed and were re-read until stable (156 reads of 4 KB).",
          "Unstable: 9 blocks never agreed; the image is not trustworthy."},
         156,
         false,
         true},
        {"a short last block",
         3 * 4096 + 100,
         8,
         {{3, {0, 1}}},
         1,
         {"Reads: 2; 1 block differed and was re-read until stable (2 reads of 4 KB)."},
         2,
         true,
         true},
        // So many flips that both passes may have read one alike: every block
        // is read a third time; the block the passes read alike but the third
        // read not is re-read like the others.
        {"a third pass",
         16 * 4096,
         8,
         {{0, {1}}, {2, {1}}, {4, {0, 1}}, {6, {1}}, {8, {0, 1}}, {10, {1}}, {12, {0, 0, 1}}},
         16,
         {"Reads: 3; 7 blocks differed and were re-read until stable (7 reads of 4 KB)."},
         7,
         true,
         true},
    };
    for (const Case& c : cases) {
        FlakyCart cart(c.size);
        cart.schedule = c.schedule;
        cart.flippedWords = c.flippedWords;
        ReadAgreement agreement(cart.firstPass(), c.maxReads);
        ASSERT_TRUE(readSecondPass(agreement, cart.reader())) << c.name;
        ASSERT_TRUE(playRereads(agreement, cart.reader())) << c.name;
        EXPECT_TRUE(agreement.done()) << c.name;
        const ReadsSummary summary = agreement.summary();
        EXPECT_EQ(readsLines(summary), c.lines) << c.name;
        EXPECT_EQ(summary.rereads, c.rereads) << c.name;
        EXPECT_EQ(summary.trustworthy(), c.trustworthy) << c.name;
        EXPECT_EQ(agreement.image() == cart.truth, c.imageIsTruth) << c.name;
        // Only blocks that differed were read more than twice, unless a
        // third pass read every block; none beyond the bound.
        for (const auto& [block, n] : cart.readsOf) {
            EXPECT_LE(n, c.maxReads) << c.name << " block " << block;
            if (!agreement.thirdPass() && !c.schedule.count(block)) {
                EXPECT_EQ(n, 2) << c.name << " block " << block;
            }
        }
        // Every block that agreed holds the cartridge's bytes.
        for (size_t b = 0; b < agreement.blockCount(); ++b)
            if (agreement.state(b) == BlockState::Equal ||
                agreement.state(b) == BlockState::Settled) {
                EXPECT_TRUE(std::equal(cart.truth.begin() + long(b * kReadBlockSize),
                                       cart.truth.begin() +
                                           long(b * kReadBlockSize + readBlockLength(c.size, b)),
                                       agreement.image().begin() + long(b * kReadBlockSize)))
                    << c.name << " block " << b;
            }
    }
}

// The second pass goes backwards; the rounds of re-reads forwards, then
// backwards.
TEST(ReadAgreement, ReadOrders) {
    FlakyCart cart(8 * 4096);
    cart.schedule = {{1, {0, 1, 2, 0, 0}}, {4, {0, 1, 2, 0, 0}}, {6, {0, 1, 2, 0, 0}}};
    ReadAgreement agreement(cart.firstPass());
    cart.order.clear();
    ASSERT_TRUE(readSecondPass(agreement, cart.reader()));
    EXPECT_EQ(cart.order, (std::vector<size_t>{7, 6, 5, 4, 3, 2, 1, 0}));
    cart.order.clear();
    ASSERT_TRUE(playRereads(agreement, cart.reader()));
    EXPECT_EQ(cart.order, (std::vector<size_t>{1, 4, 6, 6, 4, 1, 1, 4, 6}));
    EXPECT_TRUE(agreement.nextRound().empty());
}

TEST(ReadAgreement, RefusesWhatDoesNotFit) {
    FlakyCart cart(4 * 4096);
    cart.schedule = {{2, {1}}};
    ReadAgreement agreement(cart.firstPass());
    std::vector<uint8_t> shorter(3 * 4096);
    EXPECT_FALSE(agreement.addSecondPass(shorter.data(), shorter.size()));
    EXPECT_EQ(agreement.passes(), 1);
    // One pass: nothing to read again, no lines.
    EXPECT_TRUE(agreement.nextRound().empty());
    EXPECT_TRUE(readsLines(agreement.summary()).empty());
    ASSERT_TRUE(readSecondPass(agreement, cart.reader()));
    EXPECT_FALSE(agreement.addSecondPass(cart.truth.data(), cart.truth.size()));
    EXPECT_FALSE(readSecondPass(agreement, cart.reader()));
    std::vector<uint8_t> block(4096);
    EXPECT_FALSE(agreement.addRead(0, block.data(), block.size())); // read alike
    EXPECT_FALSE(agreement.addRead(2, block.data(), 100));          // wrong length
    EXPECT_FALSE(agreement.addRead(9, block.data(), block.size())); // no such block
    EXPECT_EQ(agreement.state(2), BlockState::Waiting);
    EXPECT_NE(agreement.readsOf(2), nullptr);
    EXPECT_EQ(agreement.readsOf(0), nullptr);
}

// A read that fails leaves the blocks waiting, and they count as never
// agreed: the image is not trusted.
TEST(ReadAgreement, AFailedReadLeavesTheImageUntrusted) {
    FlakyCart cart(8 * 4096);
    cart.schedule = {{3, {1}}, {5, {1}}};
    ReadAgreement agreement(cart.firstPass());
    ASSERT_TRUE(readSecondPass(agreement, cart.reader()));
    int calls = 0;
    const ReadBlock failing = [&](size_t, uint8_t*, size_t) { return ++calls < 2; };
    EXPECT_FALSE(playRereads(agreement, failing));
    EXPECT_FALSE(agreement.done());
    const ReadsSummary summary = agreement.summary();
    EXPECT_FALSE(summary.trustworthy());
    EXPECT_EQ(summary.unstable, 2u);
    EXPECT_EQ(readsLines(summary),
              (std::vector<std::string>{
                  "Unstable: 2 blocks never agreed; the image is not trustworthy."}));
    ReadAgreement failedPass(cart.truth);
    EXPECT_FALSE(readSecondPass(failedPass, failing));
    EXPECT_EQ(failedPass.passes(), 1);
}

// The third pass comes when the differences say both passes may share a
// flip, and not for a few differences in a large image.
TEST(ReadAgreement, TheSharedFlipRisk) {
    struct Case {
        const char* name;
        size_t size;
        size_t differingBlocks;
        int flippedWords;
        bool thirdPass;
    };
    const Case cases[] = {
        {"clean", 0x100000, 0, 1, false},
        {"one word in 4 MB", 0x400000, 1, 1, false},
        {"37 words in 4 MB", 0x400000, 37, 1, false},
        {"a flip in every other block", 0x40000, 32, 16, true},
        {"a bound of two leaves no room", 0x40000, 32, 16, false},
    };
    for (const Case& c : cases) {
        FlakyCart cart(c.size);
        cart.flippedWords = c.flippedWords;
        for (size_t b = 0; b < c.differingBlocks; ++b)
            cart.schedule[b * 2] = {1};
        const bool boundOfTwo = std::string(c.name).find("bound") != std::string::npos;
        ReadAgreement agreement(cart.firstPass(), boundOfTwo ? 2 : kDefaultMaxBlockReads);
        ASSERT_TRUE(readSecondPass(agreement, cart.reader()));
        EXPECT_EQ(agreement.thirdPass(), c.thirdPass) << c.name;
        EXPECT_EQ(agreement.sharedFlipRisk() > kSharedFlipRisk, c.thirdPass || boundOfTwo)
            << c.name;
        EXPECT_EQ(agreement.passes(), c.thirdPass ? 3 : 2) << c.name;
        EXPECT_EQ(agreement.nextRound().size(), c.thirdPass  ? agreement.blockCount()
                                                : boundOfTwo ? 0
                                                             : c.differingBlocks)
            << c.name;
    }
}
