#include "reads/read_back.h"

#include <algorithm>
#include <cstring>

ReadBackResult confirmReadBack(const uint8_t* written, const uint8_t* readBack, size_t size,
                               const ReadBlock& readBlock, int maxBlockReads) {
    const int maxReads = std::clamp(maxBlockReads, kFewestMaxBlockReads, kMostMaxBlockReads);
    ReadBackResult result;
    result.agreed.assign(readBack, readBack + size);

    struct Doubt {
        size_t block;
        BlockReads reads;
        int agreed = -1;
        bool open = true;
    };
    std::vector<Doubt> doubts;
    for (size_t block = 0; block < readBlockCount(size); ++block) {
        const size_t start = block * kReadBlockSize;
        const size_t length = readBlockLength(size, block);
        if (memcmp(written + start, readBack + start, length) == 0)
            continue;
        Doubt doubt{block, {}};
        doubt.reads.add(readBack + start, length);
        doubt.open = canStillAgree(doubt.reads.counts, maxReads);
        doubts.push_back(std::move(doubt));
    }
    result.rereadBlocks = doubts.size();

    std::vector<uint8_t> buffer(kReadBlockSize);
    for (unsigned round = 0;; ++round) {
        std::vector<Doubt*> open;
        for (Doubt& d : doubts)
            if (d.open)
                open.push_back(&d);
        if (open.empty())
            break;
        if (round % 2)
            std::reverse(open.begin(), open.end());
        for (Doubt* d : open) {
            const size_t start = d->block * kReadBlockSize;
            const size_t length = readBlockLength(size, d->block);
            if (!readBlock(start, buffer.data(), length)) {
                result.outcome = ReadBackResult::ReadFailed;
                result.offset = start;
                return result;
            }
            ++result.rereads;
            d->reads.add(buffer.data(), length);
            d->agreed = agreedContent(d->reads.counts);
            d->open = d->agreed < 0 && canStillAgree(d->reads.counts, maxReads);
        }
    }

    // A block that agreed on other bytes says more than one that never
    // agreed: the first of those is the result, else the first unstable one.
    for (const Doubt& d : doubts) {
        const size_t start = d.block * kReadBlockSize;
        const std::vector<uint8_t> content =
            d.agreed >= 0 ? d.reads.contents[size_t(d.agreed)] : d.reads.bitwiseMajority();
        std::copy(content.begin(), content.end(), result.agreed.begin() + long(start));
        if (d.agreed < 0) {
            if (result.outcome != ReadBackResult::NotWritten &&
                result.outcome != ReadBackResult::Unstable) {
                result.outcome = ReadBackResult::Unstable;
                result.offset = start;
            }
            continue;
        }
        const auto differs = std::mismatch(content.begin(), content.end(), written + start).first;
        if (differs != content.end() && result.outcome != ReadBackResult::NotWritten) {
            result.outcome = ReadBackResult::NotWritten;
            result.offset = start + size_t(differs - content.begin());
        }
    }
    return result;
}
