// Mega Drive cartridge images for tests, benchmarks and the demo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RomSpec {
    uint32_t size = 0x100000;
    std::string consoleName = "SEGA MEGA DRIVE ";
    std::string maker = "(C)RDVO 2026.DEC";
    std::string domesticTitle = "RODUVO TEST CARTRIDGE";
    std::string overseasTitle = "RODUVO TEST CARTRIDGE";
    std::string serial = "GM 00000000-00";
    uint32_t seed = 1;
    bool saveRam = false;       // declare save RAM: the field "RA", type, 0x20, start, end
    uint8_t saveRamType = 0xF8; // battery-backed, odd bytes
    uint32_t saveRamStart = 0x200001;
    uint32_t saveRamEnd = 0x20FFFF;
    bool forceKey = false; // make the CRC-32 of the first 8 KB equal key
    uint32_t key = 0;
    int64_t romStart = 0; // header fields; the defaults are the truth
    int64_t romEnd = -1;  // -1: size - 1
    bool wrongChecksum = false;
    // The stored checksum word (0x18E), whatever the contents sum to: a
    // header of a known cartridge. -1: the computed one.
    int32_t checksum = -1;
    // Bytes 0..3, the initial stack pointer, which tells apart games that
    // share one header. -1: 0x00FFFE00.
    int64_t firstLong = -1;
    bool homebrewChecksum = false; // store the homebrew kit's checksum instead
    // A dump larger than its ROM: when nonzero and below size, a ROM of this
    // many bytes (its header says so) fills the image over and over ...
    uint32_t repeatAfter = 0;
    // ... or is followed by 0xFF bytes, as an open bus reads.
    uint32_t blankAfter = 0;
    // A ROM padded up to its size, as ROMs are to their chip's: when nonzero
    // and below size, its contents end at contentEnd and padByte fills the
    // rest, or with padRepeats the contents come again (contentEnd divides
    // size an even number of times; standard checksum only). Its header and
    // checksum describe all size bytes. Not with forceKey.
    uint32_t contentEnd = 0;
    uint8_t padByte = 0x00;
    bool padRepeats = false;
};

// A ROM of spec.size bytes: a 68000 vector table, a valid header at 0x100
// (the checksum at 0x18E sums the big-endian words from 0x200 on, or follows
// the homebrew convention), and pseudo-random data from spec.seed.
std::vector<uint8_t> makeRom(const RomSpec& spec);

// Rewrites the 4 bytes at patchAt so that the CRC-32 of data[0..length)
// becomes target. patchAt + 4 <= length.
void forceCrc32(uint8_t* data, size_t length, size_t patchAt, uint32_t target);

// length bytes of pseudo-random data (save RAM images).
std::vector<uint8_t> pseudoRandomBytes(size_t length, uint32_t seed);
