#include "flash/flash_geometry.h"

#include <algorithm>
#include <cstdio>

namespace flash {

ChipGeometry geometryOf(const FlashChipRow& row) {
    ChipGeometry geometry;
    geometry.size = row.size;
    uint32_t offset = 0;
    for (const SectorRun& run : row.sectors.runs)
        for (uint32_t i = 0; i < run.count; ++i) {
            geometry.sectors.push_back({offset, run.size});
            offset += run.size;
        }
    geometry.times = row.times;
    geometry.unlockBypass = row.unlockBypass;
    geometry.bufferWords = row.bufferWords;
    geometry.pageWords = row.pageWords;
    geometry.pageLoadUs = row.pageLoadUs;
    return geometry;
}

namespace {

// CFI offsets (words), each answer in the low byte.
constexpr size_t kQuery = 0x10;        // "QRY"
constexpr size_t kCommandSet = 0x13;   // 2 bytes
constexpr size_t kPrimaryTable = 0x15; // 2 bytes
constexpr size_t kWordTyp = 0x1F;      // 2^n us
constexpr size_t kBufferTyp = 0x20;    // 2^n us, 0: no buffer
constexpr size_t kEraseTyp = 0x21;     // 2^n ms
constexpr size_t kWordMax = 0x23;      // typical x 2^n
constexpr size_t kBufferMax = 0x24;
constexpr size_t kEraseMax = 0x25;
constexpr size_t kSize = 0x27;        // 2^n bytes
constexpr size_t kBufferBytes = 0x2A; // 2^n, 2 bytes
constexpr size_t kRegions = 0x2C;
constexpr size_t kRegionTable = 0x2D; // 4 bytes a region
// Limits that no cartridge chip comes near; past them an answer is noise.
constexpr unsigned kMaxRegions = 8;
constexpr size_t kMaxSectors = 4096;
constexpr unsigned kMinSizeLog2 = 16, kMaxSizeLog2 = 26; // 64 KB .. 64 MB
// A maximum the chip does not give: so many times its typical.
constexpr unsigned kMaxFactorLog2WhenAbsent = 4;

bool fail(std::string* why, const char* text) {
    *why = text;
    return false;
}

} // namespace

bool parseCfi(const uint16_t* words, size_t count, CfiAnswer* answer, std::string* why) {
    auto byteAt = [&](size_t offset) -> unsigned {
        return offset < count ? unsigned(words[offset] & 0xFF) : 0;
    };
    if (count <= kRegionTable || byteAt(kQuery) != 'Q' || byteAt(kQuery + 1) != 'R' ||
        byteAt(kQuery + 2) != 'Y')
        return fail(why, "no CFI answer");
    const unsigned commandSet = byteAt(kCommandSet) | byteAt(kCommandSet + 1) << 8;
    answer->commandSet = uint16_t(commandSet);
    if (commandSet == 0x0002 || commandSet == 0x0004)
        answer->set = CommandSet::AmdNew;
    else if (commandSet == 0x0001 || commandSet == 0x0003)
        answer->set = CommandSet::Intel;
    else
        return fail(why, "the CFI answer names a command set without a driver");

    ChipGeometry& geometry = answer->geometry;
    geometry = ChipGeometry{};
    const unsigned sizeLog2 = byteAt(kSize);
    if (sizeLog2 < kMinSizeLog2 || sizeLog2 > kMaxSizeLog2)
        return fail(why, "the CFI answer gives a size no cartridge chip has");
    geometry.size = uint32_t(1) << sizeLog2;

    const unsigned wordTyp = byteAt(kWordTyp), eraseTyp = byteAt(kEraseTyp);
    const unsigned bufferTyp = byteAt(kBufferTyp);
    unsigned wordMax = byteAt(kWordMax), eraseMax = byteAt(kEraseMax);
    unsigned bufferMax = byteAt(kBufferMax);
    if (wordTyp > 12 || eraseTyp > 16 || bufferTyp > 14 || wordMax > 10 || eraseMax > 10 ||
        bufferMax > 10)
        return fail(why, "the CFI answer gives times no cartridge chip has");
    if (eraseTyp == 0)
        return fail(why, "the CFI answer gives no sector erase time");
    wordMax = wordMax ? wordMax : kMaxFactorLog2WhenAbsent;
    eraseMax = eraseMax ? eraseMax : kMaxFactorLog2WhenAbsent;
    bufferMax = bufferMax ? bufferMax : kMaxFactorLog2WhenAbsent;
    geometry.times.wordUs = uint32_t(1) << wordTyp;
    geometry.times.wordMaxUs = geometry.times.wordUs << wordMax;
    geometry.times.eraseMs = uint32_t(1) << eraseTyp;
    geometry.times.eraseMaxMs = geometry.times.eraseMs << eraseMax;
    const unsigned bufferLog2 = byteAt(kBufferBytes) | byteAt(kBufferBytes + 1) << 8;
    // The x16 interface: a buffer of 2^n bytes holds 2^(n-1) words. Its
    // count travels on D7-D0, so 256 words are the most a load can say.
    if (bufferTyp && bufferLog2 >= 2 && bufferLog2 <= 12) {
        geometry.bufferWords = uint16_t(std::min(1u << bufferLog2, 512u) / 2);
        geometry.times.bufferUs = uint32_t(1) << bufferTyp;
        geometry.times.bufferMaxUs = geometry.times.bufferUs << bufferMax;
    }

    const unsigned regions = byteAt(kRegions);
    if (regions == 0 || regions > kMaxRegions || kRegionTable + 4 * regions > count)
        return fail(why, "the CFI answer gives no usable erase regions");
    struct Region {
        uint32_t count, size;
    };
    std::vector<Region> list;
    uint64_t total = 0;
    for (unsigned r = 0; r < regions; ++r) {
        const size_t at = kRegionTable + 4 * r;
        const uint32_t sectors = (byteAt(at) | byteAt(at + 1) << 8) + 1;
        const uint32_t units = byteAt(at + 2) | byteAt(at + 3) << 8;
        // Sizes in units of 256 bytes; 0 means 128 bytes.
        const uint32_t size = units ? units * 256 : 128;
        total += uint64_t(sectors) * size;
        if (total > geometry.size)
            return fail(why, "the CFI erase regions are larger than the chip");
        list.push_back({sectors, size});
    }
    if (total != geometry.size)
        return fail(why, "the CFI erase regions do not cover the chip");

    // Some top-boot parts list their regions from the top end. The primary
    // table's boot flag (version 1.1 on) says where the boot sectors are: 3
    // means the small ones belong at the top.
    const size_t primary = byteAt(kPrimaryTable) | byteAt(kPrimaryTable + 1) << 8;
    if (primary && primary + 0x0F < count && byteAt(primary) == 'P' && byteAt(primary + 1) == 'R' &&
        byteAt(primary + 2) == 'I' && byteAt(primary + 3) == '1' && byteAt(primary + 4) >= '1' &&
        byteAt(primary + 0x0F) == 3 && list.size() > 1 && list.front().size < list.back().size)
        std::reverse(list.begin(), list.end());

    uint32_t offset = 0;
    for (const Region& region : list)
        for (uint32_t i = 0; i < region.count; ++i) {
            if (geometry.sectors.size() == kMaxSectors)
                return fail(why, "the CFI answer gives more sectors than any cartridge chip has");
            geometry.sectors.push_back({offset, region.size});
            offset += region.size;
        }
    return true;
}

size_t sectorAt(const ChipGeometry& geometry, uint32_t offset) {
    const auto after = std::upper_bound(
        geometry.sectors.begin(), geometry.sectors.end(), offset,
        [](uint32_t value, const Sector& sector) { return value < sector.offset; });
    return after == geometry.sectors.begin() ? 0 : size_t(after - geometry.sectors.begin()) - 1;
}

} // namespace flash
