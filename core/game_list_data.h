// The built-in game list as constant data: what tools/gamedb_gen makes at
// build time from MAME's software lists and our own table
// (core/gamedb_own.tsv), and what GameList (game_list.h) reads. Plain
// structs of numbers: texts are offsets into one block of NUL-terminated
// UTF-8 strings, so the data needs no relocation and no loading step.
#pragma once

#include <cstdint>

enum class SaveKind : uint8_t {
    Unknown, // nothing says
    None,    // the cartridge has no save memory
    Sram,    // battery-backed SRAM from 0x200000
    Eeprom,  // a serial EEPROM (the family names its wiring)
    Fram,    // ferroelectric RAM from 0x200000, read like SRAM
};

enum GameListFlag : uint8_t {
    kImageHash = 1, // crc and sha1 are those of the whole image, of size bytes
    kConsole32x = 2,
    kOwnRow = 4, // from our own table
};

struct GameListRow {
    // Offsets into GameListData::text; 0 is the empty text.
    uint32_t title;
    uint32_t year;
    uint32_t publisher;
    uint32_t altTitle;
    uint32_t serial;       // as the list gives it (several, with regions, in MAME's)
    uint32_t board;        // MAME's slot type ("rom_sram", "rom_eeprom_mode1"...); empty: plain ROM
    uint32_t eepromFamily; // Eeprom: sega, ea, acclaim1, acclaim2, codemasters; empty: unknown
    uint32_t eepromChip;   // x24c01, 24c01 ... 24c65
    uint32_t eepromAltChip; // the other chip where sources disagree; empty when none
    uint32_t source;        // our rows: where the facts come from
    uint32_t size;          // ROM bytes
    uint32_t crc;
    uint32_t saveBytes; // Sram, Fram: the window from 0x200000; Eeprom: the chip's bytes
    uint8_t sha1[20];
    uint8_t flags;
    SaveKind saveKind;
    uint8_t reserved[2];
};

// A number under which a row's serial is found (dat::serialKeyHashes).
struct GameListSerial {
    uint32_t hash;
    uint32_t row;
};

// A row of our own table, keyed by the header: serial (text offset),
// checksum, and the first long word where headers are shared.
struct GameListOwnKey {
    enum : uint8_t { kChecksum = 1, kFirstLong = 2 };
    uint32_t serial;
    uint32_t firstLong;
    uint32_t row;
    uint16_t checksum;
    uint8_t keys;
    uint8_t reserved;
};

struct GameListData {
    const char* text;
    const GameListRow* rows;
    uint32_t rowCount;
    const GameListSerial* serials; // by hash, then row
    uint32_t serialCount;
    const uint32_t* byCrc; // rows with an image hash, by CRC-32, then row
    uint32_t crcCount;
    const GameListOwnKey* own; // in table order
    uint32_t ownCount;
};
