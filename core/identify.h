// Recognising a cartridge from the first 8 KB of its ROM.
//
// The key is the CRC-32 of bytes 0..0x1FFF. The game database (gamedb.tsv,
// built in) is searched first, then the 32X table; when neither knows the
// key, the cartridge's own Mega Drive header is used, if it looks sane.
#pragma once

#include "cartridge/cartridge_header.h"

#include <QString>
#include <cstdint>

struct CartridgeInfo {
    QString title;
    QString year;
    QString publisher;
    QString altTitle;
    int32_t size = 0; // ROM size in bytes
    // Where the record came from.
    enum Source { None, GameTable, Game32xTable, BuiltInList, Dat, Header } source = None;
};

struct GameRecord {
    const char* title; // UTF-8
    const char* year;
    const char* publisher;
    const char* altTitle;
    uint32_t size;
    uint32_t crc;
};

struct Game32xRecord {
    uint32_t size;
    uint32_t crc;
    uint32_t reserved;
    const char* title; // UTF-8
};

extern const GameRecord gameTable[];
extern const int gameTableRows;
extern const Game32xRecord game32xTable[];
extern const int game32xTableRows;

constexpr int kIdentifyBytes = 8192;

// Fills info and returns the size in bytes when the cartridge is known (by
// either table or by a sane header); returns 0 and leaves info untouched
// when it is not. data holds 8192 bytes read from bus address 0.
int32_t identifyCartridge(const uint8_t* data, CartridgeInfo* info);

// A text field of the header (data holds at least kHeaderEnd bytes), as the
// reports show it.
QString headerString(const uint8_t* data, HeaderField field);

// Year, publisher and alternative title from the header, as every record
// that does not carry its own takes them.
void fillFromHeader(const uint8_t* data, CartridgeInfo* info);

// The ROM size option a 32X row selects: the row's size if it is one of the
// options, else the next larger option (40 Mbit at most).
uint32_t romSizeClass32x(uint32_t size);
