#include "core/game_list.h"

#include "cartridge/cartridge_header.h"
#include "dat/index.h"
#include "dat/serial.h"

#include <algorithm>
#include <cstring>

#include "game_list_data.inc"

namespace {

uint32_t bigEndian32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

bool sha1Bytes(const QByteArray& hex, uint8_t* bytes) {
    const QByteArray raw = QByteArray::fromHex(hex);
    if (hex.size() != 40 || raw.size() != 20)
        return false;
    memcpy(bytes, raw.constData(), 20);
    return true;
}

// A header that declares SRAM over more than 2 bytes: a game patched from
// its EEPROM to SRAM.
bool declaresSram(const uint8_t* image) {
    const SaveRamField field = parseSaveRamField(image);
    return field.status == SaveRamField::Present && field.end > field.start + 2;
}

} // namespace

const GameList& GameList::builtIn() {
    static const GameList list(kBuiltInGameList);
    return list;
}

GameFacts GameList::facts(uint32_t at) const {
    const GameListRow& row = data_.rows[at];
    GameFacts f;
    f.title = QString::fromUtf8(text(row.title));
    f.year = QString::fromUtf8(text(row.year));
    f.publisher = QString::fromUtf8(text(row.publisher));
    f.altTitle = QString::fromUtf8(text(row.altTitle));
    f.serial = QString::fromUtf8(text(row.serial));
    f.board = QString::fromUtf8(text(row.board));
    f.size = row.size;
    f.hasImageHash = row.flags & kImageHash;
    f.crc = row.crc;
    if (f.hasImageHash)
        f.sha1Hex = QByteArray(reinterpret_cast<const char*>(row.sha1), 20).toHex();
    f.save.kind = row.saveKind;
    f.save.bytes = row.saveBytes;
    f.save.eepromFamily = QString::fromUtf8(text(row.eepromFamily));
    f.save.eepromChip = QString::fromUtf8(text(row.eepromChip));
    f.save.eepromAltChip = QString::fromUtf8(text(row.eepromAltChip));
    f.console32x = row.flags & kConsole32x;
    f.ownRow = row.flags & kOwnRow;
    f.source = QString::fromUtf8(text(row.source));
    return f;
}

std::optional<GameFacts> GameList::identify(const uint8_t* image) const {
    const QString serial =
        QString::fromLatin1(QByteArray::fromStdString(headerText(image, kSerial)));
    const uint16_t checksum = uint16_t(image[kChecksumOffset] << 8 | image[kChecksumOffset + 1]);
    const uint32_t firstLong = bigEndian32(image);
    const bool patchedToSram = declaresSram(image);
    for (uint32_t i = 0; i < data_.ownCount; ++i) {
        const GameListOwnKey& key = data_.own[i];
        if ((key.keys & GameListOwnKey::kChecksum) && key.checksum != checksum)
            continue;
        if ((key.keys & GameListOwnKey::kFirstLong) && key.firstLong != firstLong)
            continue;
        if (!serialsMatch(serial, QString::fromUtf8(text(key.serial))))
            continue;
        if (patchedToSram && data_.rows[key.row].saveKind == SaveKind::Eeprom)
            continue;
        return facts(key.row);
    }

    if (!serialNamesCartridge(headerText(image, kSerial)))
        return std::nullopt;
    const QVector<GameFacts> rows = forSerial(serial);
    if (rows.isEmpty())
        return std::nullopt;
    const int32_t headerSize = headerRomSize(image);
    for (const GameFacts& row : rows)
        if (headerSize > 0 && row.size == uint32_t(headerSize))
            return row;
    return rows.first();
}

QVector<GameFacts> GameList::forSerial(const QString& headerSerial) const {
    // As the DAT index finds serials: the header's key as it is and without
    // its revision; the rows' serials decide.
    const QString key = dat::serialKey(headerSerial);
    if (key.isEmpty())
        return {};
    QStringList keys{key};
    if (dat::hasRevision(key))
        keys << key.chopped(3);
    std::vector<uint32_t> rows;
    for (const QString& k : keys) {
        const std::optional<quint32> hash = dat::serialKeyHash(k);
        if (!hash)
            continue;
        const GameListSerial* end = data_.serials + data_.serialCount;
        for (const GameListSerial *at = std::lower_bound(
                 data_.serials, end, *hash,
                 [](const GameListSerial&s, uint32_t wanted) { return s.hash < wanted; });
             at != end && at->hash == *hash; ++at)
            rows.push_back(at->row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QVector<GameFacts> found;
    for (const uint32_t row : rows)
        if (serialsMatch(headerSerial, QString::fromUtf8(text(data_.rows[row].serial))))
            found << facts(row);
    return found;
}

std::optional<GameFacts> GameList::findImage(uint32_t crc, const QByteArray& sha1Hex,
                                             qint64 size) const {
    uint8_t sha1[20];
    if (!sha1Bytes(sha1Hex.toLower(), sha1))
        return std::nullopt;
    const uint32_t* end = data_.byCrc + data_.crcCount;
    for (const uint32_t *at = std::lower_bound(
             data_.byCrc, end, crc,
             [this](uint32_t row, uint32_t wanted) { return data_.rows[row].crc < wanted; });
         at != end && data_.rows[*at].crc == crc; ++at) {
        const GameListRow& row = data_.rows[*at];
        if (qint64(row.size) == size && memcmp(row.sha1, sha1, 20) == 0)
            return facts(*at);
    }
    return std::nullopt;
}

QString eepromSetupText(const SaveFacts& save) {
    if (save.kind != SaveKind::Eeprom || save.eepromFamily.isEmpty() || save.eepromChip.isEmpty())
        return QString();
    QString text = save.eepromFamily + QLatin1Char(':') + save.eepromChip;
    if (!save.eepromAltChip.isEmpty())
        text += QLatin1Char('/') + save.eepromAltChip;
    return text;
}

uint32_t eepromChipBytes(const QString& chip) {
    static const std::pair<const char*, uint32_t> kChips[] = {
        {"x24c01", 128}, {"24c01", 128},  {"24c02", 256},  {"24c04", 512},
        {"24c08", 1024}, {"24c16", 2048}, {"24c64", 8192}, {"24c65", 8192}};
    for (const auto& [name, bytes] : kChips)
        if (chip == QLatin1String(name))
            return bytes;
    return 0;
}
