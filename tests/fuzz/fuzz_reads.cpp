// Repeated reads of any image: the agreement of its passes and re-reads,
// and the diagnosis of what they and the image show.
//
// Input: a bound byte, then the image (up to 64 KB); the second pass and
// every re-read are the image with bytes of the input flipped, taken from
// what is left of it after the image: offset:u16 xor:u8 per flip, a zero xor
// ending the read's flips.
#include "fuzz_input.h"
#include "reads/diagnosis.h"
#include "reads/read_back.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const int bound = in.byte() % 12;
    const size_t imageSize = std::min<size_t>(in.u16() * 2u, 0x10000);
    std::vector<uint8_t> image(imageSize);
    image.resize(in.take(image.data(), imageSize));
    const auto variant = [&](uint8_t* out, size_t offset, size_t length) {
        std::copy(image.begin() + long(offset), image.begin() + long(offset + length), out);
        for (int flips = 0; flips < 8 && !in.empty(); ++flips) {
            const size_t at = in.u16();
            const uint8_t x = in.byte();
            if (!x)
                break;
            if (length)
                out[at % length] ^= x;
        }
    };
    const ReadBlock readBlock = [&](size_t offset, uint8_t* out, size_t length) {
        FUZZ_CHECK(offset + length <= image.size() && length <= kReadBlockSize);
        variant(out, offset, length);
        return true;
    };

    ReadAgreement reads(image, bound);
    FUZZ_CHECK(reads.maxBlockReads() >= kFewestMaxBlockReads);
    FUZZ_CHECK(readSecondPass(reads, readBlock));
    FUZZ_CHECK(playRereads(reads, readBlock));
    FUZZ_CHECK(reads.done() && reads.image().size() == image.size());
    const ReadsSummary summary = reads.summary();
    FUZZ_CHECK(summary.settled + summary.unstable <= summary.differed + summary.unstable);
    FUZZ_CHECK(summary.rereads <= summary.blocks * size_t(reads.maxBlockReads()));
    FUZZ_CHECK(!readsLines(summary).empty());
    for (size_t b = 0; b < reads.blockCount(); ++b) {
        const BlockReads* r = reads.readsOf(b);
        FUZZ_CHECK(!r || r->reads() <= reads.maxBlockReads());
    }
    const ReadsDiagnosis d = diagnoseRom(reads);
    FUZZ_CHECK(diagnosisLines(d).size() ==
               d.dataLines.size() + d.addressLines.size() + d.silentFrom.size());
    diagnoseRomImage(image.data(), image.size());

    const ReadBackResult back =
        confirmReadBack(image.data(), reads.image().data(), image.size(), readBlock, bound);
    FUZZ_CHECK(back.agreed.size() == image.size());
    FUZZ_CHECK(back.outcome != ReadBackResult::ReadFailed);
    return 0;
}
