/*
 * Turns the text of single ROM fields into typed values and closes a game by moving its ROMs to
 * the finished entries. A reader fills a DatEntry through setRomField, hands it to the Builder,
 * and calls endGame once the game's name and serial are known.
 */
#include "worker/dat_builder.h"

#include "worker/dat_input.h"

namespace dat {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Takes one field from its UTF-8 text. A size, CRC or SHA-1 that does not
// read as one counts as none.
void setRomField(DatEntry* rom, RomField field, const char* text, int length) {
    switch (field) {
    case RomField::Name:
        rom->romName = QString::fromUtf8(text, length);
        break;
    case RomField::Serial:
        rom->serial = QString::fromUtf8(text, length);
        break;
    case RomField::Size: {
        qint64 size = 0;
        // Eighteen digits stay below the limit of qint64 (about 9.2e18), so the sum cannot
        // overflow.
        bool ok = length > 0 && length <= 18;
        for (int i = 0; ok && i < length; ++i) {
            ok = text[i] >= '0' && text[i] <= '9';
            size = size * 10 + (text[i] - '0');
        }
        rom->size = ok ? size : -1;
        break;
    }
    case RomField::Crc: {
        quint32 crc = 0;
        bool ok = length > 0 && length <= 8;
        for (int i = 0; ok && i < length; ++i) {
            // Each digit shifts the value by four bits: "1F" gives 1, then 1 << 4 | 15 = 31. A bad
            // digit is mixed in as well, but ok is then false and the result is dropped.
            const int digit = hexDigit(text[i]);
            ok = digit >= 0;
            crc = crc << 4 | quint32(digit);
        }
        rom->crc = ok ? crc : 0;
        rom->hasCrc = ok;
        break;
    }
    case RomField::Sha1: {
        static const char kLower[] = "0123456789abcdef";
        // Any length but 40 leaves an empty array, so the loop does not run. The digits are stored
        // in lower case, the form DatIndex::match looks up.
        rom->sha1 = QByteArray(length == 40 ? length : 0, Qt::Uninitialized);
        char* out = rom->sha1.data();
        for (int i = 0; i < rom->sha1.size(); ++i) {
            const int digit = hexDigit(text[i]);
            if (digit < 0) {
                rom->sha1.clear();
                break;
            }
            out[i] = kLower[digit];
        }
        break;
    }
    case RomField::Other:
        break;
    }
}

QString tooManyRoms() {
    return tr("it lists more than %1 ROMs").arg(Builder::kMaxRoms);
}

void Builder::endGame() {
    if (!name_.isEmpty()) {
        for (DatEntry& rom : roms_) {
            rom.game = name_;
            if (rom.serial.isEmpty())
                rom.serial = serial_;
            rom.datFile = datFile_;
            entries_.push_back(std::move(rom));
        }
    }
    // Cleared for a nameless game too, or its ROMs and serial would pass to the next game.
    name_.clear();
    serial_.clear();
    roms_.clear();
}

} // namespace dat
