// The one builder of entries that every DAT reader feeds: a game at a time,
// its ROMs with the fields the index looks them up by, and where their texts
// (game name, rom name, serial) are in the file, to be read when asked.
#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace dat {

// Bytes of the DAT: where a text is, as the file gives it (escaped, in XML).
struct Text {
    quint32 offset = 0;
    quint32 length = 0;
};

// One ROM as the index keeps it: fixed size and no pointers, so that a
// table is a few flat arrays that go to the cache as they are.
struct Record {
    enum Flags : quint8 {
        HasCrc = 1,
        HasSha1 = 2,
        SerialInElement = 4, // XML: the serial is a <serial> element's text, not an attribute
        GameInElement = 8,   // XML: the game's name is an element's text (<description>)
    };
    static constexpr quint8 kAllFlags = HasCrc | HasSha1 | SerialInElement | GameInElement;

    qint64 size = -1; // -1 when the DAT gives none
    Text game;
    Text rom;
    Text serial; // the rom's, else the game's; empty when neither has one
    quint32 crc = 0;
    quint8 sha1[20] = {};
    quint8 flags = 0;
    quint8 reserved[7] = {};
};
static_assert(sizeof(Record) == 64, "a record is written to the cache as it is");

// A serial as a reader found it: where it is, whether it says anything, and
// the numbers of its keys (serialKeyHashes: one for each serial it lists,
// kMaxKeys at most).
struct Serial {
    static constexpr size_t kMaxKeys = 8;
    Text text;
    bool inElement = false;
    bool empty = true;
    std::vector<quint32> keys;
};
// From the serial's text (decoded) ...
Serial makeSerial(Text text, bool inElement, const QString& decoded);
// ... or from its bytes, when they need no decoding.
Serial makeSerial(Text text, const char* utf8, int length);

// The fields of a rom that the index keeps, named alike in both formats.
enum class RomField { Other, Name, Size, Crc, Sha1, Serial };

template <typename Key> RomField romField(const Key& key) {
    if (key == QLatin1String("name"))
        return RomField::Name;
    if (key == QLatin1String("size"))
        return RomField::Size;
    if (key == QLatin1String("crc"))
        return RomField::Crc;
    if (key == QLatin1String("sha1"))
        return RomField::Sha1;
    if (key == QLatin1String("serial"))
        return RomField::Serial;
    return RomField::Other;
}

// A size, CRC or SHA-1 from its UTF-8 text. One that does not read as one
// counts as none.
void setSize(Record* rom, const char* text, int length);
void setCrc(Record* rom, const char* text, int length);
void setSha1(Record* rom, const char* text, int length);

// The serial key of one entry: records[entry]'s key has this number.
struct SerialKey {
    quint32 hash;
    quint32 entry;
};

// "it lists more than N ROMs"
QString tooManyRoms();

class Builder {
  public:
    // Bounds the index's memory (a file of minimal entries at the size
    // limit would list seven million ROMs); the largest published DATs list
    // a few hundred thousand.
    static constexpr int kMaxRoms = 1000000;

    // Room for this many ROMs, a guess from the file's size: the records
    // are then written once, not copied as they grow.
    void reserve(size_t roms);

    // A game's name and serial may come in any order, before or after its
    // ROMs: the ROMs wait for the game's end. Setting one again replaces it.
    void startGame();
    void setGameName(Text name, bool inElement = false) {
        gameName_ = name;
        gameNameInElement_ = inElement;
    }
    void setGameSerial(const Serial& serial) { gameSerial_ = serial; }
    // True when one more ROM would pass the file's limit.
    bool full() const { return records_.size() >= size_t(kMaxRoms); }
    // rom without game and serial; serial is its own (empty: the game's).
    void addRom(const Record& rom, const Serial& serial);
    // A game without a name adds nothing.
    void endGame();

    std::vector<Record>& records() { return records_; }
    std::vector<SerialKey>& serialKeys() { return serialKeys_; }

  private:
    Text gameName_;
    bool gameNameInElement_ = false;
    Serial gameSerial_;
    size_t gameStart_ = 0;               // the game's first record
    std::vector<Serial> pendingSerials_; // its roms' own serials
    std::vector<Record> records_;        // in file order
    std::vector<SerialKey> serialKeys_;  // in file order
};

} // namespace dat
