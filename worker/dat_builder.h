// The one builder of entries that both DAT readers feed: a game at a time,
// its ROMs with the fields the index keeps, and the game's serial for the
// ROMs that give none.
#pragma once

#include "worker/dat_entry.h"

#include <vector>

namespace dat {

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

// Takes one field from its UTF-8 text. A size, CRC or SHA-1 that does not
// read as one counts as none.
void setRomField(DatEntry* rom, RomField field, const char* text, int length);

// "it lists more than N ROMs"
QString tooManyRoms();

class Builder {
  public:
    // Bounds the index's memory (a file of minimal entries at the size
    // limit would list seven million ROMs); the largest published DATs list
    // a few hundred thousand.
    static constexpr int kMaxRoms = 1000000;

    explicit Builder(const QString& datFile) : datFile_(datFile) {}

    // The game being read; its roms are kept until it ends, as its serial
    // may come after them.
    QString& gameName() { return name_; }
    QString& gameSerial() { return serial_; }
    // True when one more ROM would pass the file's limit.
    bool full() const { return entries_.size() + roms_.size() >= size_t(kMaxRoms); }
    void addRom(DatEntry rom) { roms_.push_back(std::move(rom)); }
    // A game without a name adds nothing.
    void endGame();

    std::vector<DatEntry>& entries() { return entries_; }

  private:
    QString datFile_;
    QString name_;
    QString serial_;
    std::vector<DatEntry> roms_;
    std::vector<DatEntry> entries_;
};

} // namespace dat
