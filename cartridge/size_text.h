// Sizes as people write them: 4194304, 0x400000, 4M, 512K, 32Mbit.
#pragma once

#include <cstdint>
#include <string>

// Parses decimal or 0x-hex bytes, with an optional K (1024) or M (1024 * 1024)
// suffix, or NNMbit (NN * 0x20000 bytes). Returns false for anything else,
// for zero and for sizes above 0xFFFFFFFF.
bool parseSizeText(const std::string& text, uint32_t* bytes);
