// The built-in game list: every cartridge of MAME's Mega Drive and 32X
// software lists (megadriv.xml, 32x.xml, made into constant data at build
// time) and the rows of our own table (core/gamedb_own.tsv) for what they
// lack: names, sizes, image hashes, boards and save memories.
//
// Info asks it what a cartridge is from its header (identify), the dump's
// report whether an image is one it lists (findImage), and the save jobs
// what a cartridge saves to (GameFacts::save).
#pragma once

#include "core/game_list_data.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <cstdint>
#include <optional>

// What a cartridge saves to.
struct SaveFacts {
    SaveKind kind = SaveKind::Unknown;
    // Sram, Fram: the window's bytes from 0x200000 (the bus image a save
    // dump reads); Eeprom: the chip's bytes.
    uint32_t bytes = 0;
    // Eeprom: the wiring (sega, ea, acclaim1, acclaim2, codemasters) and the
    // chip (x24c01, 24c01, 24c02, 24c04, 24c08, 24c16, 24c64, 24c65); empty
    // when unknown. altChip: the other chip some sources give, else empty.
    QString eepromFamily;
    QString eepromChip;
    QString eepromAltChip;
};

// One row of the list.
struct GameFacts {
    QString title;
    QString year;
    QString publisher;
    QString altTitle;
    QString serial; // as the list gives it; several, with regions, in MAME's
    QString board;  // MAME's slot type ("rom_sram", "rom_ssf2"...); empty: plain ROM
    uint32_t size = 0;
    bool hasImageHash = false; // crc and sha1 are those of an image of size bytes
    uint32_t crc = 0;
    QByteArray sha1Hex; // lower case; empty without an image hash
    SaveFacts save;
    bool console32x = false;
    bool ownRow = false; // from our table; source says where its facts come from
    QString source;
};

class GameList {
  public:
    explicit GameList(const GameListData& data) : data_(data) {}
    // The list built into the program.
    static const GameList& builtIn();

    int size() const { return int(data_.rowCount); }
    // Row i, 0 <= i < size(), in list order (MAME's Mega Drive list, its
    // 32X list, our table).
    GameFacts row(int i) const { return facts(uint32_t(i)); }

    // The cartridge whose header this is (image holds at least 0x200
    // bytes): first a row of our own table with its serial, checksum and,
    // where it keys on one, first long word, unless the header declares SRAM
    // of more than 2 bytes for a row that says EEPROM (such games exist
    // patched to SRAM under their serial); else a row of the lists whose
    // serial it carries (not a placeholder serial), the one of the header's
    // ROM size first, else the first listed. None when no row names it.
    std::optional<GameFacts> identify(const uint8_t* image) const;

    // The row whose image this is: CRC-32, SHA-1 (hex, either case) and
    // size all equal. None when none is.
    std::optional<GameFacts> findImage(uint32_t crc, const QByteArray& sha1Hex, qint64 size) const;

    // The rows of the lists that carry this header serial, in list order.
    QVector<GameFacts> forSerial(const QString& headerSerial) const;

  private:
    GameFacts facts(uint32_t row) const;
    const char* text(uint32_t offset) const { return data_.text + offset; }

    const GameListData& data_;
};

// An EEPROM save as the EEPROM engine's parseEepromSetup takes it:
// "FAMILY:CHIP", with the other chip after a '/' ("acclaim2:24c04/24c02");
// empty when the save is no EEPROM or its wiring is not known.
QString eepromSetupText(const SaveFacts& save);

// The chip's size in bytes by its name (x24c01 ... 24c65), 0 for none.
uint32_t eepromChipBytes(const QString& chip);
