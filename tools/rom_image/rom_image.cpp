#include "tools/rom_image/rom_image.h"

#include "cartridge/cartridge_header.h"
#include "cartridge/crc32.h"
#include "device/command_block.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

void putText(std::vector<uint8_t>& rom, size_t at, size_t width, const std::string& text) {
    for (size_t i = 0; i < width; ++i)
        rom[at + i] = i < text.size() ? uint8_t(text[i]) : ' ';
}

void putBe32(std::vector<uint8_t>& rom, size_t at, uint32_t v) {
    rom[at] = uint8_t(v >> 24);
    rom[at + 1] = uint8_t(v >> 16);
    rom[at + 2] = uint8_t(v >> 8);
    rom[at + 3] = uint8_t(v);
}

} // namespace

std::vector<uint8_t> pseudoRandomBytes(size_t length, uint32_t seed) {
    std::vector<uint8_t> out(length);
    uint32_t x = seed * 2654435761u + 0x6D2B79F5u;
    for (size_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = uint8_t(x >> 11);
    }
    return out;
}

void forceCrc32(uint8_t* data, size_t length, size_t patchAt, uint32_t target) {
    const uint32_t* table = crc32Table();
    // The table's top bytes are all different, so each can name its index.
    std::array<uint8_t, 256> indexOfTop{};
    for (int i = 0; i < 256; ++i)
        indexOfTop[table[i] >> 24] = uint8_t(i);

    const uint32_t before = crc32Update(0xFFFFFFFFu, data, patchAt);
    // Run the register back from the wanted end through the bytes after the
    // patch, to the state that must follow the four patched bytes.
    uint32_t after = target ^ 0xFFFFFFFFu;
    for (size_t i = length; i-- > patchAt + 4;) {
        const uint8_t idx = indexOfTop[after >> 24];
        after = ((after ^ table[idx]) << 8) | uint8_t(idx ^ data[i]);
    }
    uint8_t idx[4];
    for (int k = 3; k >= 0; --k) {
        idx[k] = indexOfTop[after >> 24];
        after = (after ^ table[idx[k]]) << 8;
    }
    uint32_t state = before;
    for (int k = 0; k < 4; ++k) {
        data[patchAt + size_t(k)] = uint8_t((state ^ idx[k]) & 0xFF);
        state = (state >> 8) ^ table[idx[k]];
    }
}

std::vector<uint8_t> makeRom(const RomSpec& spec) {
    const uint32_t romBytes = spec.repeatAfter ? spec.repeatAfter : spec.blankAfter;
    if (romBytes && romBytes < spec.size) {
        RomSpec inner = spec;
        inner.size = romBytes;
        inner.repeatAfter = inner.blankAfter = 0;
        std::vector<uint8_t> rom = makeRom(inner);
        rom.resize(spec.size, 0xFF);
        if (spec.repeatAfter)
            for (size_t i = romBytes; i < rom.size(); ++i)
                rom[i] = rom[i - romBytes];
        return rom;
    }

    std::vector<uint8_t> rom = pseudoRandomBytes(spec.size, spec.seed);
    if (rom.size() < 0x200)
        return rom;
    std::fill(rom.begin(), rom.begin() + 0x100, 0);
    putBe32(rom, 0,
            spec.firstLong >= 0 ? uint32_t(spec.firstLong) : 0x00FFFE00); // initial stack pointer
    putBe32(rom, 4, 0x00000200);                                          // reset vector
    putText(rom, 0x100, 16, spec.consoleName);
    putText(rom, 0x110, 16, spec.maker);
    putText(rom, 0x120, 48, spec.domesticTitle);
    putText(rom, 0x150, 48, spec.overseasTitle);
    putText(rom, 0x180, 14, spec.serial);
    putText(rom, 0x190, 16, "J");
    putBe32(rom, 0x1A0, uint32_t(spec.romStart));
    putBe32(rom, 0x1A4, uint32_t(spec.romEnd >= 0 ? spec.romEnd : int64_t(spec.size) - 1));
    putBe32(rom, 0x1A8, 0x00FF0000);
    putBe32(rom, 0x1AC, 0x00FFFFFF);
    if (spec.saveRam) {
        rom[0x1B0] = 'R';
        rom[0x1B1] = 'A';
        rom[0x1B2] = spec.saveRamType;
        rom[0x1B3] = 0x20;
        putBe32(rom, 0x1B4, spec.saveRamStart);
        putBe32(rom, 0x1B8, spec.saveRamEnd);
    } else {
        putText(rom, 0x1B0, 12, "");
    }
    putText(rom, 0x1BC, 12, "");
    putText(rom, 0x1C8, 40, "");
    putText(rom, 0x1F0, 16, "JUE");

    const bool padded = spec.contentEnd >= kHeaderEnd && spec.contentEnd < spec.size;
    if (padded && spec.padRepeats) {
        for (size_t i = spec.contentEnd; i < rom.size(); ++i)
            rom[i] = rom[i - spec.contentEnd];
        // Every copy holds the checksum, so it is summed as well; the last
        // word of the notes, summed in every copy but the first (an odd
        // number of times), takes up the difference.
        const uint32_t timesSummed = spec.size / spec.contentEnd - 1;
        const size_t notesWord = 0x1EE;
        const auto putNotesWord = [&](uint32_t word) {
            for (size_t at = notesWord; at < rom.size(); at += spec.contentEnd) {
                rom[at] = uint8_t(word >> 8);
                rom[at + 1] = uint8_t(word);
            }
        };
        putNotesWord(0);
        const uint16_t stored = uint16_t(rom[0x18E] << 8 | rom[0x18F]);
        const uint16_t sum = megaDriveChecksum(rom.data(), rom.size());
        for (uint32_t word = 0; word <= 0xFFFF; ++word) {
            if (uint16_t(sum + timesSummed * word) == stored) {
                putNotesWord(word);
                break;
            }
        }
        return rom;
    }
    if (padded)
        std::fill(rom.begin() + spec.contentEnd, rom.end(), spec.padByte);

    // The key patch sits in the last 4 bytes of the first 8 KB; a word
    // right after it, outside the key's range, puts the header checksum back.
    const bool canForce =
        spec.forceKey && rom.size() >= (spec.homebrewChecksum ? 0x2004u : 0x2002u);
    const uint16_t checksum = spec.homebrewChecksum ? homebrewChecksum(rom.data(), rom.size())
                                                    : megaDriveChecksum(rom.data(), rom.size());
    rom[0x18E] = uint8_t(checksum >> 8);
    rom[0x18F] = uint8_t(checksum);
    if (canForce) {
        const uint32_t before = getBe32(&rom[0x1FFC]);
        forceCrc32(rom.data(), 0x2000, 0x1FFC, spec.key);
        if (spec.homebrewChecksum) {
            // Both words are aligned: XOR the patch's change out again.
            putBe32(rom, 0x2000, getBe32(&rom[0x2000]) ^ before ^ getBe32(&rom[0x1FFC]));
        } else {
            const uint16_t drift = uint16_t(megaDriveChecksum(rom.data(), rom.size()) - checksum);
            const uint16_t word = uint16_t((rom[0x2000] << 8 | rom[0x2001]) - drift);
            rom[0x2000] = uint8_t(word >> 8);
            rom[0x2001] = uint8_t(word);
        }
    }
    if (spec.wrongChecksum || spec.checksum >= 0) {
        if (spec.checksum >= 0) {
            rom[0x18E] = uint8_t(spec.checksum >> 8);
            rom[0x18F] = uint8_t(spec.checksum);
        } else {
            rom[0x18F] ^= 0x5A;
        }
        if (canForce)
            forceCrc32(rom.data(), 0x2000, 0x1FFC, spec.key);
    }
    return rom;
}
