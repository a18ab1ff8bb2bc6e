#include "dat/builder.h"

#include "dat/input.h"
#include "dat/serial.h"

#include <array>

namespace dat {

namespace {

constexpr std::array<qint8, 256> makeHexDigits() {
    std::array<qint8, 256> digits{};
    for (int c = 0; c < 256; ++c)
        digits[size_t(c)] = qint8(c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1);
    return digits;
}

constexpr std::array<qint8, 256> kHexDigits = makeHexDigits();

int hexDigit(char c) {
    return kHexDigits[uchar(c)];
}

} // namespace

Serial makeSerial(Text text, bool inElement, const QString& decoded) {
    Serial serial;
    serial.text = text;
    serial.inElement = inElement;
    serial.empty = decoded.isEmpty();
    serial.keys = serialKeyHashes(decoded);
    if (serial.keys.size() > Serial::kMaxKeys)
        serial.keys.resize(Serial::kMaxKeys);
    return serial;
}

Serial makeSerial(Text text, const char* utf8, int length) {
    for (int i = 0; i < length; ++i)
        if (uchar(utf8[i]) >= 0x80)
            return makeSerial(text, false, QString::fromUtf8(utf8, length));
    Serial serial;
    serial.text = text;
    serial.empty = length == 0;
    serial.keys = serialKeyHashesAscii(utf8, length);
    if (serial.keys.size() > Serial::kMaxKeys)
        serial.keys.resize(Serial::kMaxKeys);
    return serial;
}

void setSize(Record* rom, const char* text, int length) {
    qint64 size = 0;
    bool ok = length > 0 && length <= 18;
    for (int i = 0; ok && i < length; ++i) {
        ok = text[i] >= '0' && text[i] <= '9';
        size = size * 10 + (text[i] - '0');
    }
    rom->size = ok ? size : -1;
}

void setCrc(Record* rom, const char* text, int length) {
    quint32 crc = 0;
    bool ok = length > 0 && length <= 8;
    for (int i = 0; ok && i < length; ++i) {
        const int digit = hexDigit(text[i]);
        ok = digit >= 0;
        crc = crc << 4 | quint32(digit);
    }
    rom->crc = ok ? crc : 0;
    rom->flags = ok ? rom->flags | Record::HasCrc : rom->flags & ~Record::HasCrc;
}

void setSha1(Record* rom, const char* text, int length) {
    bool ok = length == 40;
    for (int i = 0; ok && i < 20; ++i) {
        const int high = hexDigit(text[2 * i]);
        const int low = hexDigit(text[2 * i + 1]);
        ok = high >= 0 && low >= 0;
        rom->sha1[i] = ok ? quint8(high << 4 | low) : 0;
    }
    if (!ok)
        std::fill(std::begin(rom->sha1), std::end(rom->sha1), 0);
    rom->flags = ok ? rom->flags | Record::HasSha1 : rom->flags & ~Record::HasSha1;
}

QString tooManyRoms() {
    return tr("it lists more than %1 ROMs").arg(Builder::kMaxRoms);
}

void Builder::reserve(size_t roms) {
    records_.reserve(std::min(roms, size_t(kMaxRoms)));
}

void Builder::startGame() {
    gameName_ = Text();
    gameNameInElement_ = false;
    gameSerial_ = Serial();
    gameStart_ = records_.size();
    pendingSerials_.clear();
}

void Builder::addRom(const Record& rom, const Serial& serial) {
    records_.push_back(rom);
    pendingSerials_.push_back(serial);
}

void Builder::endGame() {
    if (gameName_.length == 0) {
        records_.resize(gameStart_);
    } else {
        for (size_t i = gameStart_; i < records_.size(); ++i) {
            Record& rom = records_[i];
            const Serial& own = pendingSerials_[i - gameStart_];
            const Serial& serial = own.empty ? gameSerial_ : own;
            rom.game = gameName_;
            rom.serial = serial.text;
            rom.flags = serial.inElement ? rom.flags | Record::SerialInElement
                                         : rom.flags & ~Record::SerialInElement;
            rom.flags = gameNameInElement_ ? rom.flags | Record::GameInElement
                                           : rom.flags & ~Record::GameInElement;
            for (const quint32 key : serial.keys)
                serialKeys_.push_back({key, quint32(i)});
        }
    }
    startGame();
}

} // namespace dat
