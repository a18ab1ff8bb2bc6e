/*
 * Builds each image in layers: filler bytes from a fixed seed, then a vector table and an identity
 * text written over them. An application image is finished with a CRC-32, which applicationIsValid
 * recomputes; a bootloader image gets none. No state is kept between calls, so the same version or
 * build gives the same bytes.
 */
#include "firmware/firmware_images.h"

#include "cartridge/crc32.h"
#include "device/command_block.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fw {
namespace {

// xorshift32: the same bytes on every machine and every build.
void fillPseudoRandom(uint8_t* p, size_t n, uint32_t seed) {
    // Zero would stay zero through every shift and xor, so it is swapped for a nonzero constant.
    uint32_t x = seed ? seed : 0x9E3779B9u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = uint8_t(x >> 24);
    }
}

// Clears the whole field first, so filler never trails a short text. A text of 16 bytes or more
// leaves no terminating zero, hence the strnlen in imageIdentity.
void putText(uint8_t* p, const std::string& text) {
    memset(p, 0, kIdentitySize);
    memcpy(p, text.data(), std::min(text.size(), size_t(kIdentitySize)));
}

} // namespace

// Leaves *out untouched when the name is unknown.
bool parseBootloader(const std::string& name, Bootloader* out) {
    if (name == "a")
        *out = Bootloader::A;
    else if (name == "b")
        *out = Bootloader::B;
    else if (name == "v2")
        *out = Bootloader::V2;
    else if (name == "other")
        *out = Bootloader::Other;
    else
        return false;
    return true;
}

std::vector<uint8_t> applicationImage(int version) {
    std::vector<uint8_t> image(kApplicationSize);
    fillPseudoRandom(image.data(), image.size(), 0xA5510000u + uint32_t(version));
    // A Cortex-M vector table at the start: initial stack pointer and reset
    // handler inside the application area.
    putLe32(image.data(), 0x20005000);
    // The odd address sets the Thumb bit a Cortex-M needs; the handler itself is at offset 0x200,
    // past the identity text.
    putLe32(image.data() + 4, kApplicationBase + 0x201);
    char identity[32];
    snprintf(identity, sizeof identity, "%s%03d", kApplicationIdentityPrefix, version % 1000);
    putText(image.data() + kImageIdentityOffset, identity);
    // Must come after every other write, since the sum covers all but the last 4 bytes.
    const uint32_t check = crc32(image.data(), int(image.size() - 4));
    putLe32(image.data() + image.size() - 4, check);
    return image;
}

std::vector<uint8_t> bootloaderImage(Bootloader build) {
    std::vector<uint8_t> image(kBootloaderSize);
    uint32_t seed = 0xB0010000u;
    const char* identity = kBootloaderIdentity;
    switch (build) {
    case Bootloader::A:
        seed += 0xA;
        break;
    case Bootloader::B:
        seed += 0xB;
        break;
    case Bootloader::V2:
        seed += 0x2;
        identity = kBootloaderV2Identity;
        break;
    // Same identity as A and B, so only the contents, and thus the page checks, tell it apart.
    case Bootloader::Other:
        seed += 0xF;
        break;
    }
    fillPseudoRandom(image.data(), image.size(), seed);
    putLe32(image.data(), 0x20005000);
    putLe32(image.data() + 4, kBootloaderBase + 0x201);
    putText(image.data() + kImageIdentityOffset, identity);
    return image;
}

std::string imageIdentity(const uint8_t* image, size_t size) {
    if (size < kImageIdentityOffset + kIdentitySize)
        return {};
    const char* text = reinterpret_cast<const char*>(image + kImageIdentityOffset);
    return std::string(text, strnlen(text, kIdentitySize));
}

std::string imageIdentity(const std::vector<uint8_t>& image) {
    return imageIdentity(image.data(), image.size());
}

bool applicationIsValid(const uint8_t* image, size_t size) {
    if (size < 8)
        return false;
    return crc32(image, int(size - 4)) == getLe32(image + size - 4);
}

// Reads a full kFlashPageSize bytes, which the caller must provide.
uint16_t pageCheck(const uint8_t* page) {
    return crc16Xmodem(page, kFlashPageSize);
}

} // namespace fw
