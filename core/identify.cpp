/*
 * Looks a cartridge up by linear scans, from the most specific source to the least, and returns at
 * the first match, so of two rows with one key the earlier wins. Whatever a source does not carry
 * is filled in from the cartridge's header.
 */
#include "core/identify.h"

#include "cartridge/cartridge_header.h"
#include "cartridge/cartridge_options.h"
#include "cartridge/crc32.h"
#include "device/command_block.h"

#include "gamedb_data.inc"

QString headerString(const uint8_t* data, HeaderField field) {
    const std::string text = headerText(data, field);
    // Decoded in the system's local 8-bit encoding, so bytes beyond ASCII can read differently
    // from one machine to another.
    return QString::fromLocal8Bit(text.data(), int(text.size()));
}

// Leaves title, size and source to the caller, which sets them itself.
void fillFromHeader(const uint8_t* data, CartridgeInfo* info) {
    info->year = headerString(data, kReleaseDate);
    info->publisher = headerString(data, kMakerName);
    info->altTitle = headerString(data, kDomesticTitle);
}

uint32_t romSizeClass32x(uint32_t size) {
    const int32_t option = smallestOptionCovering(kRomSizes, size);
    // No option covers a size above the last one, which then stands in: 6 MB becomes 40 Mbit,
    // 5242880 bytes.
    return uint32_t(option > 0 ? option : kRomSizes[kRomSizes.size() - 1].value);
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
        info->source = CartridgeInfo::GameTable;
        return info->size;
    }

    for (int i = 0; i < game32xTableRows; ++i) {
        const Game32xRecord& row = game32xTable[i];
        if (row.crc != key)
            continue;
        info->title = QString::fromUtf8(row.title);
        fillFromHeader(data, info);
        info->size = int32_t(romSizeClass32x(row.size));
        info->source = CartridgeInfo::Game32xTable;
        return info->size;
    }

    const int32_t size = headerRomSize(data);
    // Tested before the first write to info, which keeps it untouched on failure.
    if (size == 0)
        return 0;
    info->title = headerString(data, kConsoleName);
    fillFromHeader(data, info);
    info->size = size;
    info->source = CartridgeInfo::Header;
    return size;
}
