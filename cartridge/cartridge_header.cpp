#include "cartridge/cartridge_header.h"

#include "cartridge/byte_order.h"
#include "cartridge/cartridge_bus.h"
#include "cartridge/cartridge_options.h"
#include "cartridge/limits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kSmallestRom = 0x2000;

} // namespace

std::string headerText(const uint8_t* image, HeaderField field) {
    const char* p = reinterpret_cast<const char*>(image + field.offset);
    return std::string(p, strnlen(p, field.width));
}

int32_t headerRomSize(const uint8_t* image) {
    const uint32_t start = getBe32(image + kRomStartOffset);
    const uint32_t end = getBe32(image + kRomEndOffset);
    // end + 1 must still be a positive int32_t: the Info command prints it.
    if (start != 0 || end == 0 || end >= 0x7FFFFFFFu)
        return 0;
    return int32_t(end + 1);
}

bool serialNamesCartridge(const std::string& serial) {
    const auto letter = [](unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
    // A type ("GM " a game, "AI " an educational title) says nothing of which.
    const size_t from =
        serial.size() >= 3 && letter(serial[0]) && letter(serial[1]) && serial[2] == ' ' ? 3 : 0;
    for (size_t i = from; i < serial.size(); ++i) {
        const unsigned char c = serial[i];
        if (letter(c) || (c >= '1' && c <= '9') || c >= 0x80)
            return true;
    }
    return false;
}

bool serialEntryFits(const uint8_t* image, int64_t entrySize) {
    if (!serialNamesCartridge(headerText(image, kSerial)))
        return false;
    const int32_t headerSize = headerRomSize(image);
    return headerSize == 0 || entrySize < 0 || entrySize == headerSize;
}

SaveRamField parseSaveRamField(const uint8_t* image) {
    const uint8_t* p = image + kSaveRamOffset;
    SaveRamField field;
    if (p[0] != 'R' || p[1] != 'A')
        return field;
    field.status = SaveRamField::Damaged;
    const uint8_t type = p[2];
    field.battery = (type & 0x40) != 0;
    switch ((type >> 3) & 3) {
    case 0:
        field.layout = SaveRamLayout::Word;
        break;
    case 2:
        field.layout = SaveRamLayout::EvenBytes;
        break;
    case 3:
        field.layout = SaveRamLayout::OddBytes;
        break;
    default:
        return field;
    }
    field.start = getBe32(p + 4);
    field.end = getBe32(p + 8);
    if (field.end < field.start || field.start < kSaveRamWindow ||
        uint64_t(field.end) + 1 - field.start > kLargestSave)
        return field;
    field.status = SaveRamField::Present;
    return field;
}

std::string saveRamLine(const SaveRamField& field) {
    if (field.status == SaveRamField::None)
        return "Save RAM: none";
    if (field.status == SaveRamField::Damaged)
        return "Save RAM: unknown (header field damaged)";
    const char* layout = field.layout == SaveRamLayout::OddBytes    ? "odd bytes"
                         : field.layout == SaveRamLayout::EvenBytes ? "even bytes"
                                                                    : "16-bit";
    char line[80];
    snprintf(line, sizeof line, "Save RAM: 0x%06X-0x%06X, %s%s", unsigned(field.start),
             unsigned(field.end), layout, field.battery ? ", battery-backed" : "");
    return line;
}

int32_t saveRamSizePreset(const SaveRamField& field) {
    if (field.status != SaveRamField::Present)
        return 0;
    const int32_t size =
        smallestOptionCovering(kRamSizes, uint64_t(field.end) + 1 - kSaveRamWindow);
    return size > 0 ? size : 0;
}

uint16_t megaDriveChecksum(const uint8_t* image, size_t size) {
    uint16_t sum = 0;
    for (size_t i = kHeaderEnd; i + 1 < size; i += 2)
        sum = uint16_t(sum + (image[i] << 8 | image[i + 1]));
    return sum;
}

uint16_t homebrewChecksum(const uint8_t* image, size_t size) {
    uint32_t x = 0;
    size_t i = 0;
    for (; i + 4 <= size; i += 4)
        x ^= getBe32(image + i);
    if (i < size) {
        uint8_t last[4] = {};
        memcpy(last, image + i, size - i);
        x ^= getBe32(last);
    }
    // The field's own bytes count as zero: take back what they added.
    if (size > kChecksumOffset)
        x ^= uint32_t(image[kChecksumOffset]) << 8;
    if (size > kChecksumOffset + 1)
        x ^= image[kChecksumOffset + 1];
    return uint16_t(x ^ (x >> 16));
}

ImageShape imageShape(const uint8_t* image, size_t size) {
    ImageShape shape;
    if (size == 0)
        return shape;
    // Where the run of the last byte's value that ends the image begins.
    const uint8_t last = image[size - 1];
    size_t tail = size - 1;
    while (tail > 0 && image[tail - 1] == last)
        --tail;
    if (tail == 0) {
        shape.kind = ImageShape::Uniform;
        shape.fill = last;
        return shape;
    }
    // image[i] == image[i - period] for every i >= period: one comparison
    // per candidate, and most fail within the first bytes.
    for (size_t period = kSmallestRom; period < size; period *= 2) {
        if (memcmp(image + period, image, size - period) == 0) {
            shape.kind = ImageShape::Repeats;
            shape.period = period;
            return shape;
        }
    }
    size_t period = kSmallestRom;
    while (period < tail)
        period *= 2;
    if (period < size) {
        shape.kind = ImageShape::BlankAfter;
        shape.period = period;
        shape.fill = last;
    }
    return shape;
}

bool blankFromHalf(const uint8_t* image, size_t size) {
    if (size == 0)
        return false;
    const size_t half = size / 2;
    // Every byte equals its neighbour exactly when all are the same.
    return memcmp(image + half, image + half + 1, size - half - 1) == 0;
}

namespace {

// Whether the image equals itself with one address bit flipped (bit 1 and
// up: image[a] == image[a ^ 2^k] for every a): what a dump through an
// address line that does not make contact gives. Its words then pair up, and
// their XOR is the stored field whatever the ROM holds.
bool mirrorsOnAnAddressBit(const uint8_t* image, size_t size) {
    for (size_t bit = 2; bit < size; bit <<= 1) {
        bool mirrored = true;
        for (size_t start = 0; mirrored && start + bit < size; start += 2 * bit)
            mirrored =
                memcmp(image + start, image + start + bit, std::min(bit, size - start - bit)) == 0;
        if (mirrored)
            return true;
    }
    return false;
}

} // namespace

HeaderChecksum headerChecksum(const uint8_t* image, size_t size, const ImageShape& shape) {
    if (size < kHeaderEnd)
        return HeaderChecksum::Bad;
    const uint16_t stored = uint16_t(image[kChecksumOffset] << 8 | image[kChecksumOffset + 1]);
    if (stored == megaDriveChecksum(image, size))
        return HeaderChecksum::Standard;
    const bool homebrewMeaningful = shape.kind != ImageShape::Repeats &&
                                    shape.kind != ImageShape::Uniform &&
                                    !mirrorsOnAnAddressBit(image, size);
    if (homebrewMeaningful && stored == homebrewChecksum(image, size))
        return HeaderChecksum::Homebrew;
    return HeaderChecksum::Bad;
}

SizeConfirmation sizeConfirmation(const uint8_t* image, size_t size, const ImageShape& shape,
                                  HeaderChecksum checksum) {
    if (size < kHeaderEnd || checksum == HeaderChecksum::Bad)
        return SizeConfirmation::None;
    const int32_t headerSize = headerRomSize(image);
    const bool kitDefault = headerSize == int32_t(kKitDefaultRomEnd + 1);
    if (headerSize > 0 && size_t(headerSize) == size &&
        (checksum == HeaderChecksum::Standard || !kitDefault))
        return SizeConfirmation::Header;
    if (kitDefault && size != kKitDefaultRomEnd + 1 && checksum == HeaderChecksum::Homebrew &&
        shape.kind != ImageShape::Repeats && !blankFromHalf(image, size))
        return SizeConfirmation::KitChecksum;
    return SizeConfirmation::None;
}

size_t advisedRomSize(const uint8_t* image, size_t size, const ImageShape& shape) {
    if (size < kHeaderEnd)
        return shape.period;
    const size_t headerSize = size_t(headerRomSize(image));
    const bool shapeHolds =
        shape.kind == ImageShape::BlankAfter ||
        (shape.kind == ImageShape::Repeats && shape.period > 0 && headerSize % shape.period == 0);
    if (headerSize <= shape.period || headerSize >= size || !shapeHolds)
        return shape.period;
    const ImageShape rom = imageShape(image, headerSize);
    const bool confirmed =
        sizeConfirmation(image, headerSize, rom, headerChecksum(image, headerSize, rom)) ==
        SizeConfirmation::Header;
    return confirmed ? headerSize : shape.period;
}
