#include "device/identify.h"

#include "device/cartridge_options.h"
#include "device/command_block.h"

#include <cstring>

#include "gamedb_data.inc"

namespace {

// A header text: the field up to its first zero byte, nothing trimmed.
QString headerText(const uint8_t* data, int offset, int width) {
    const char* p = reinterpret_cast<const char*>(data + offset);
    return QString::fromLocal8Bit(p, int(strnlen(p, size_t(width))));
}

void fillFromHeader(const uint8_t* data, CartridgeInfo* info) {
    info->year = headerText(data, 0x118, 8);
    info->publisher = headerText(data, 0x110, 8);
    info->altTitle = headerText(data, 0x120, 48);
}

} // namespace

uint32_t romSizeClass32x(uint32_t size) {
    for (const CartridgeOption& option : kRomSizes)
        if (size <= uint32_t(option.value))
            return uint32_t(option.value);
    return uint32_t(kRomSizes[kRomSizes.size() - 1].value);
}

int32_t identifyCartridge(const uint8_t* data, CartridgeInfo* info) {
    const uint32_t key = crc32(data, kIdentifyBytes);

    for (int i = 0; i < gameTableRows; ++i) {
        const GameRecord& row = gameTable[i];
        if (row.crc != key)
            continue;
        info->title = QString::fromUtf8(row.title);
        info->year = QString::fromUtf8(row.year);
        info->publisher = QString::fromUtf8(row.publisher);
        info->altTitle = QString::fromUtf8(row.altTitle);
        info->size = int32_t(row.size);
        return info->size;
    }

    for (int i = 0; i < game32xTableRows; ++i) {
        const Game32xRecord& row = game32xTable[i];
        if (row.crc != key)
            continue;
        info->title = QString::fromUtf8(row.title);
        fillFromHeader(data, info);
        info->size = int32_t(romSizeClass32x(row.size));
        return info->size;
    }

    const uint32_t start = getBe32(data + 0x1A0);
    const uint32_t end = getBe32(data + 0x1A4);
    // The size, end + 1, is returned as an int32: a larger one is no header.
    if (start != 0 || end == 0 || end >= 0x7FFFFFFFu)
        return 0;
    info->title = headerText(data, 0x100, 16);
    fillFromHeader(data, info);
    info->size = int32_t(end + 1);
    return info->size;
}
