#include "cartridge/crc32.h"

#include <array>
#include <cstring>

namespace {

// Eight tables: the bytes of a 64-bit word are folded in at once (slicing
// by 8), some eight times the speed of one table; a whole cartridge is
// summed in a few milliseconds.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables makeTables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int b = 0; b < 8; ++b)
            c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (size_t k = 1; k < 8; ++k)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr Tables kTables = makeTables();

} // namespace

const uint32_t* crc32Table() {
    return kTables[0].data();
}

uint32_t crc32Update(uint32_t state, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (length >= 8) {
        // Little-endian reading of the word, whatever the machine's order.
        const uint32_t low =
            (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24) ^
            state;
        const uint32_t high =
            uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
        state = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^
                kTables[5][(low >> 16) & 0xFF] ^ kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^
                kTables[2][(high >> 8) & 0xFF] ^ kTables[1][(high >> 16) & 0xFF] ^
                kTables[0][high >> 24];
        p += 8;
        length -= 8;
    }
    while (length--)
        state = (state >> 8) ^ kTables[0][(state ^ *p++) & 0xFF];
    return state;
}

uint32_t crc32(const void* data, int length) {
    return crc32Update(0xFFFFFFFFu, data, length > 0 ? size_t(length) : 0) ^ 0xFFFFFFFFu;
}
