// The read-back after a write: a difference is read again before the write
// is called a failure. The cartridge here holds either what was written or
// what was there before, and its reads go wrong as a table says.
#include "reads/read_back.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::vector<size_t> notKept;              // blocks whose write did not stick
    std::map<size_t, std::vector<int>> wrong; // block -> per read: 0 right, k a bad read of its own
    bool failRead;                            // the first re-read fails
    ReadBackResult::Outcome outcome;
    size_t offset;
    size_t rereadBlocks;
    size_t rereads;
};

} // namespace

TEST(ReadBack, TellsABadReadFromABadWrite) {
    constexpr size_t kSize = 4 * 4096 + 512; // a short last block
    const std::vector<uint8_t> before = pseudoRandomBytes(kSize, 1);
    std::vector<uint8_t> written = pseudoRandomBytes(kSize, 2);
    // The first bytes of block 2 are the same before and after: the first
    // difference of a write that did not stick is further on.
    std::copy(before.begin() + 2 * 4096, before.begin() + 2 * 4096 + 10,
              written.begin() + 2 * 4096);
    const Case cases[] = {
        {"read back as written", {}, {}, false, ReadBackResult::Written, 0, 0, 0},
        // The first read-back of block 1 was bad; three re-reads give three
        // right reads of four.
        {"a bad read", {}, {{1, {1}}}, false, ReadBackResult::Written, 0, 1, 3},
        {"bad reads in two blocks, the short one too",
         {},
         {{0, {1, 0, 2}}, {4, {1}}},
         false,
         ReadBackResult::Written,
         0,
         2,
         7},
        {"a write that did not stick",
         {2},
         {},
         false,
         ReadBackResult::NotWritten,
         2 * 4096 + 10,
         1,
         2},
        {"... read badly at first",
         {2},
         {{2, {0, 1}}},
         false,
         ReadBackResult::NotWritten,
         2 * 4096 + 10,
         1,
         3},
        {"a block that never agrees",
         {},
         {{3, {1, 2, 3, 4, 5, 6, 7, 8}}},
         false,
         ReadBackResult::Unstable,
         3 * 4096,
         1,
         6}, // seven reads, seven contents: none can come three times in eight
        {"a write that did not stick outweighs a block that never agrees",
         {2},
         {{0, {1, 2, 3, 4, 5, 6, 7, 8}}},
         false,
         ReadBackResult::NotWritten,
         2 * 4096 + 10,
         2,
         8},
        {"the re-read fails", {}, {{1, {1}}}, true, ReadBackResult::ReadFailed, 4096, 1, 0},
    };
    for (const Case& c : cases) {
        // What the cartridge holds after the write.
        std::vector<uint8_t> held = written;
        for (size_t b : c.notKept)
            std::copy(before.begin() + long(b * 4096),
                      before.begin() + long(b * 4096 + readBlockLength(kSize, b)),
                      held.begin() + long(b * 4096));
        std::map<size_t, int> reads;
        const auto readOnce = [&](size_t block, uint8_t* out) {
            const size_t start = block * 4096, length = readBlockLength(kSize, block);
            std::copy(held.begin() + long(start), held.begin() + long(start + length), out);
            const int n = reads[block]++;
            const auto it = c.wrong.find(block);
            if (it != c.wrong.end() && n < int(it->second.size()) && it->second[n] > 0)
                out[size_t(it->second[n]) * 7 % length] ^= 0x10;
        };
        std::vector<uint8_t> readBack(kSize);
        for (size_t b = 0; b < readBlockCount(kSize); ++b)
            readOnce(b, readBack.data() + b * 4096);
        bool failed = false;
        const ReadBlock again = [&](size_t offset, uint8_t* out, size_t length) {
            EXPECT_EQ(length, readBlockLength(kSize, offset / 4096)) << c.name;
            if (c.failRead && !failed) {
                failed = true;
                return false;
            }
            readOnce(offset / 4096, out);
            return true;
        };
        const ReadBackResult r =
            confirmReadBack(written.data(), readBack.data(), kSize, again, kDefaultMaxBlockReads);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(r.offset, c.offset) << c.name;
        EXPECT_EQ(r.rereadBlocks, c.rereadBlocks) << c.name;
        EXPECT_EQ(r.rereads, c.rereads) << c.name;
        if (c.outcome == ReadBackResult::Written || c.outcome == ReadBackResult::NotWritten) {
            EXPECT_EQ(r.agreed, held) << c.name;
        }
    }
}
