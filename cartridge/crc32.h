// The standard CRC-32 (ISO 3309, ITU-T V.42: zlib's and PNG's): the key of
// the built-in game database, and the checksum DATs list for every dump.
// Reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, final
// complement; "123456789" gives 0xCBF43926.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 of length bytes; a length of 0 or less gives 0.
uint32_t crc32(const void* data, int length);

// The CRC-32 register carried over length more bytes, without the initial
// and final inversions: for a sum taken in pieces (start with 0xFFFFFFFF,
// invert at the end).
uint32_t crc32Update(uint32_t state, const void* data, size_t length);

// Its 256-entry table.
const uint32_t* crc32Table();
