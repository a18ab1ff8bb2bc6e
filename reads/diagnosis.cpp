#include "reads/diagnosis.h"

#include "cartridge/cartridge_header.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// See unreliableDataLines.
constexpr uint64_t kLineEvidenceBits = 8;
constexpr double kLineShare = 0.25;
constexpr double kEvenSpreadChance = 1e-6;
// See unconnectedAddressLines.
constexpr uint64_t kAddressEvidenceWords = 8;
// See silentRegions.
constexpr size_t kSilentRegion = 0x10000;
constexpr size_t kSilentSlack = 256;

uint16_t wordAt(const uint8_t* image, size_t offset) {
    return uint16_t(image[offset] << 8 | image[offset + 1]);
}

// The reads of each block that differed, with the block the image holds.
template <typename Visit> void eachDifferingRead(const ReadAgreement& reads, Visit visit) {
    const std::vector<uint8_t>& image = reads.image();
    for (size_t block = 0; block < reads.blockCount(); ++block) {
        const BlockReads* r = reads.readsOf(block);
        if (!r)
            continue;
        const size_t start = block * kReadBlockSize;
        for (size_t c = 0; c < r->contents.size(); ++c)
            visit(start, r->contents[c], image.data() + start, r->counts[c]);
    }
}

// image[a] == image[a ^ 2^k] for every a below limit.
bool equalsItselfWithBitFlipped(const uint8_t* image, size_t limit, int k) {
    const size_t half = size_t(1) << k;
    for (size_t low = 0; low + half < limit; low += 2 * half) {
        const size_t high = low + half;
        if (memcmp(image + low, image + high, std::min(half, limit - high)) != 0)
            return false;
    }
    return true;
}

bool oneWord(const uint8_t* image, size_t size) {
    return size < 4 || memcmp(image, image + 2, size - 2) == 0;
}

// What the header says of the image within its trusted ROM size.
struct HeaderView {
    size_t romSize = 0; // 0: no header to go by
    // The development kit writes this end whatever the ROM's size: it does
    // not say that the ROM is not smaller.
    bool kitEnd = false;
    bool standardMatches = false;
    bool homebrewMatches = false;
};

HeaderView headerView(const uint8_t* image, size_t size) {
    HeaderView view;
    view.romSize = size ? trustedRomSize(image, size) : 0;
    if (view.romSize == 0)
        return view;
    view.kitEnd = view.romSize == kKitDefaultRomEnd + 1;
    const uint16_t stored = uint16_t(image[kChecksumOffset] << 8 | image[kChecksumOffset + 1]);
    view.standardMatches = megaDriveChecksum(image, view.romSize) == stored;
    view.homebrewMatches = homebrewChecksum(image, view.romSize) == stored;
    return view;
}

int highestLineBelow(size_t limit) {
    int k = 0;
    while (k < kHighestAddressLine && (size_t(1) << (k + 1)) < limit)
        ++k;
    return k;
}

} // namespace

uint64_t DataLineCounts::total() const {
    uint64_t n = 0;
    for (uint64_t b : bits)
        n += b;
    return n;
}

DataLineCounts dataLineCounts(const ReadAgreement& reads, BusLanes lanes) {
    DataLineCounts counts;
    eachDifferingRead(reads, [&](size_t start, const std::vector<uint8_t>& content,
                                 const uint8_t* held, int times) {
        for (size_t i = 0; i < content.size(); ++i) {
            const uint8_t diff = content[i] ^ held[i];
            if (!diff)
                continue;
            // D15-D8 carry the even byte of a word, D7-D0 the odd one.
            const bool high =
                lanes == BusLanes::High || (lanes == BusLanes::Word && (start + i) % 2 == 0);
            for (int b = 0; b < 8; ++b)
                if (diff >> b & 1)
                    counts.bits[(high ? 8 : 0) + b] += uint64_t(times);
        }
    });
    return counts;
}

double evenSpreadChance(uint64_t total, uint64_t onLine) {
    if (onLine == 0)
        return 1;
    if (onLine > total)
        return 0;
    const double p = 1.0 / kDataLineCount;
    const double n = double(total);
    // At or below the mean the tail is about a half or more.
    if (double(onLine) <= n * p)
        return 1;
    // The terms fall from the first one on: sum until they stop counting.
    const double logFirst = std::lgamma(n + 1) - std::lgamma(double(onLine) + 1) -
                            std::lgamma(n - double(onLine) + 1) + double(onLine) * std::log(p) +
                            (n - double(onLine)) * std::log1p(-p);
    double sum = 0, term = 1;
    for (uint64_t i = onLine; i <= total && term > 1e-17 * sum; ++i) {
        sum += term;
        // term(i + 1) / term(i) = (n - i) / (i + 1) * p / (1 - p)
        term *= (n - double(i)) / (double(i) + 1) * p / (1 - p);
    }
    return std::min(1.0, std::exp(logFirst) * sum);
}

std::vector<int> unreliableDataLines(const DataLineCounts& counts) {
    std::vector<int> lines;
    const uint64_t total = counts.total();
    for (int line = 0; line < kDataLineCount; ++line) {
        const uint64_t on = counts.bits[line];
        if (on >= kLineEvidenceBits && double(on) >= kLineShare * double(total) &&
            kDataLineCount * evenSpreadChance(total, on) < kEvenSpreadChance)
            lines.push_back(line);
    }
    return lines;
}

AddressLineEvidence addressLineEvidence(const ReadAgreement& reads) {
    AddressLineEvidence evidence;
    const std::vector<uint8_t>& image = reads.image();
    const size_t size = image.size();
    eachDifferingRead(reads, [&](size_t start, const std::vector<uint8_t>& content,
                                 const uint8_t* held, int times) {
        for (size_t i = 0; i + 1 < content.size(); i += 2) {
            const uint16_t read = wordAt(content.data(), i);
            const uint16_t there = wordAt(held, i);
            if (read == there)
                continue;
            evidence.differingWords += uint64_t(times);
            const size_t address = start + i;
            for (int k = 1; k <= kHighestAddressLine; ++k) {
                const size_t other = address ^ (size_t(1) << k);
                if (other + 1 < size && wordAt(image.data(), other) == read)
                    evidence.explained[k] += uint64_t(times);
            }
        }
    });
    return evidence;
}

size_t trustedRomSize(const uint8_t* image, size_t size) {
    if (size < kHeaderEnd)
        return 0;
    const int32_t declared = headerRomSize(image);
    if (declared <= int32_t(kHeaderEnd) || size_t(declared) > size)
        return 0;
    return size_t(declared);
}

std::vector<int> unconnectedAddressLines(const uint8_t* image, size_t size,
                                         const AddressLineEvidence* evidence) {
    std::vector<bool> named(kHighestAddressLine + 1, false);
    const HeaderView header = headerView(image, size);
    // The homebrew checksum, a XOR of the words, holds for any image that
    // equals itself with a bit flipped (the pairs cancel): only the
    // standard one can say the halves differ.
    const size_t limit = header.romSize ? header.romSize : size;
    if (!header.standardMatches && limit >= 4 && !oneWord(image, limit)) {
        const int top = highestLineBelow(limit);
        int repeatsFrom = top + 1;
        if (!header.romSize || header.kitEnd) {
            // Nothing says how large the ROM is: a smaller one read over its
            // size repeats on every bit from its own size up, while a line
            // that does not make contact repeats on its bit and not on some
            // bit above it.
            while (repeatsFrom > 1 && equalsItselfWithBitFlipped(image, limit, repeatsFrom - 1))
                --repeatsFrom;
            --repeatsFrom;
        }
        for (int k = 1; k < repeatsFrom; ++k)
            named[k] = equalsItselfWithBitFlipped(image, limit, k);
    }
    if (evidence)
        for (int k = 1; k <= kHighestAddressLine; ++k)
            if (evidence->explained[k] >= kAddressEvidenceWords &&
                2 * evidence->explained[k] >= evidence->differingWords)
                named[k] = true;
    std::vector<int> lines;
    for (int k = 1; k <= kHighestAddressLine; ++k)
        if (named[k])
            lines.push_back(k);
    return lines;
}

std::vector<uint32_t> silentRegions(const uint8_t* image, size_t size) {
    std::vector<uint32_t> starts;
    const HeaderView header = headerView(image, size);
    if (!header.romSize || header.standardMatches)
        return starts;
    // A right homebrew checksum vouches for the image, unless the image
    // equals itself with some bit flipped (see unconnectedAddressLines).
    if (header.homebrewMatches) {
        bool meaningful = true;
        for (int k = 1; meaningful && k <= highestLineBelow(header.romSize); ++k)
            meaningful = !equalsItselfWithBitFlipped(image, header.romSize, k);
        if (meaningful)
            return starts;
    }
    const size_t romSize = header.romSize;
    const size_t end = romSize & ~size_t(1);
    for (size_t at = 0; at < end;) {
        const uint16_t fill = wordAt(image, at);
        size_t runEnd = at + 2;
        while (runEnd < end && wordAt(image, runEnd) == fill)
            runEnd += 2;
        const size_t from = (at + kSilentRegion - 1) / kSilentRegion * kSilentRegion;
        const size_t to = runEnd >= end ? romSize : runEnd / kSilentRegion * kSilentRegion;
        if (from - at <= kSilentSlack && to > from && to - from >= kSilentRegion)
            starts.push_back(uint32_t(from));
        at = runEnd;
    }
    return starts;
}

ReadsDiagnosis diagnoseRom(const ReadAgreement& reads) {
    ReadsDiagnosis d;
    d.dataLines = unreliableDataLines(dataLineCounts(reads, BusLanes::Word));
    const AddressLineEvidence evidence = addressLineEvidence(reads);
    // A block that never agreed makes the checksum's no worth nothing: the
    // image then says nothing of the address lines or the chips.
    if (!reads.summary().trustworthy()) {
        d.addressLines = unconnectedAddressLines(nullptr, 0, &evidence);
        return d;
    }
    d.addressLines = unconnectedAddressLines(reads.image().data(), reads.size(), &evidence);
    d.silentFrom = silentRegions(reads.image().data(), reads.size());
    return d;
}

ReadsDiagnosis diagnoseRomImage(const uint8_t* image, size_t size) {
    ReadsDiagnosis d;
    d.addressLines = unconnectedAddressLines(image, size);
    d.silentFrom = silentRegions(image, size);
    return d;
}

ReadsDiagnosis diagnoseSave(const ReadAgreement& reads, BusLanes lanes) {
    ReadsDiagnosis d;
    d.dataLines = unreliableDataLines(dataLineCounts(reads, lanes));
    return d;
}

std::vector<std::string> diagnosisLines(const ReadsDiagnosis& diagnosis) {
    std::vector<std::string> lines;
    char line[96];
    for (int d : diagnosis.dataLines) {
        snprintf(line, sizeof line, "data line D%d reads unreliably: clean the contacts", d);
        lines.push_back(line);
    }
    for (int a : diagnosis.addressLines) {
        snprintf(line, sizeof line, "address line A%d may not make contact", a);
        lines.push_back(line);
    }
    for (uint32_t from : diagnosis.silentFrom) {
        snprintf(line, sizeof line, "nothing answers from 0x%06X: a chip may not be selected",
                 unsigned(from));
        lines.push_back(line);
    }
    return lines;
}
