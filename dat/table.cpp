#include "dat/table.h"

#include "dat/clrmamepro.h"
#include "dat/index.h"
#include "dat/xml_text.h"
#include "dat/zip.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>

namespace dat {

namespace {

bool hasSha1(const Record& r) {
    return r.flags & Record::HasSha1;
}

bool byCrcAndSize(const Record& r) {
    return !hasSha1(r) && (r.flags & Record::HasCrc) && r.size >= 0;
}

int compareSha1(const quint8* a, const quint8* b) {
    return memcmp(a, b, 20);
}

// Orders by CRC, size, then position.
bool crcSizeLess(const Record& a, quint32 aAt, const Record& b, quint32 bAt) {
    if (a.crc != b.crc)
        return a.crc < b.crc;
    if (a.size != b.size)
        return a.size < b.size;
    return aAt < bAt;
}

bool serialLess(const SerialKey& a, const SerialKey& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.entry < b.entry;
}

quint64 bigEndian64(const quint8* bytes) {
    quint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 8 | bytes[i];
    return value;
}

} // namespace

std::shared_ptr<Table> Table::build(Format format, Source source, const QString& datFile,
                                    std::vector<Record> records,
                                    std::vector<SerialKey> serialKeys) {
    auto table = std::make_shared<Table>();
    table->format = format;
    table->source = std::move(source);
    table->datFile = datFile;
    std::vector<Record>& all = table->ownRecords_;
    all = std::move(records);

    // Sorted on the first 8 bytes of the SHA-1 held beside the position,
    // which decide almost every comparison without a look at the record.
    struct Sha1Key {
        quint64 head;
        quint32 at;
    };
    std::vector<Sha1Key> sha1Keys;
    // Likewise the CRC and size.
    struct CrcKey {
        quint32 crc;
        quint32 at;
        qint64 size;
    };
    std::vector<CrcKey> crcKeys;
    for (quint32 at = 0; at < all.size(); ++at) {
        if (hasSha1(all[at]))
            sha1Keys.push_back({bigEndian64(all[at].sha1), at});
        else if (byCrcAndSize(all[at]))
            crcKeys.push_back({all[at].crc, at, all[at].size});
    }
    std::sort(sha1Keys.begin(), sha1Keys.end(), [&all](const Sha1Key& a, const Sha1Key& b) {
        if (a.head != b.head)
            return a.head < b.head;
        const int order = compareSha1(all[a.at].sha1, all[b.at].sha1);
        return order != 0 ? order < 0 : a.at < b.at;
    });
    table->ownBySha1_.reserve(sha1Keys.size());
    for (const Sha1Key& key : sha1Keys)
        table->ownBySha1_.push_back(key.at);
    sha1Keys = {};
    std::sort(crcKeys.begin(), crcKeys.end(), [](const CrcKey& a, const CrcKey& b) {
        if (a.crc != b.crc)
            return a.crc < b.crc;
        return a.size != b.size ? a.size < b.size : a.at < b.at;
    });
    table->ownByCrcSize_.reserve(crcKeys.size());
    for (const CrcKey& key : crcKeys)
        table->ownByCrcSize_.push_back(key.at);
    crcKeys = {};
    table->ownBySerial_ = std::move(serialKeys);
    std::sort(table->ownBySerial_.begin(), table->ownBySerial_.end(), serialLess);
    table->ownBySerial_.shrink_to_fit();

    table->records = Array<Record>(table->ownRecords_);
    table->bySha1 = Array<quint32>(table->ownBySha1_);
    table->byCrcSize = Array<quint32>(table->ownByCrcSize_);
    table->bySerial = Array<SerialKey>(table->ownBySerial_);
    return table;
}

bool Table::consistent() const {
    const quint32 count = quint32(records.size());
    // A zipped DAT's texts lie in its DAT, whose size the zip only states:
    // entries() checks them against the unpacked bytes.
    const quint64 limit = !source.member.isEmpty() ? quint64(DatIndex::kMaxFileBytes)
                          : source.path.isEmpty()  ? quint64(source.bytes.size())
                                                   : quint64(source.size);
    const auto within = [limit](const Text& t) { return quint64(t.offset) + t.length <= limit; };
    size_t withSha1 = 0;
    size_t withCrcSize = 0;
    for (const Record& r : records) {
        if ((r.flags & ~Record::kAllFlags) || r.size < -1 || !within(r.game) || !within(r.rom) ||
            !within(r.serial))
            return false;
        withSha1 += hasSha1(r);
        withCrcSize += byCrcAndSize(r);
    }
    if (bySha1.size() != withSha1 || byCrcSize.size() != withCrcSize)
        return false;
    for (size_t i = 0; i < bySha1.size(); ++i) {
        if (bySha1[i] >= count || !hasSha1(records[bySha1[i]]))
            return false;
        if (i > 0) {
            const int order = compareSha1(records[bySha1[i - 1]].sha1, records[bySha1[i]].sha1);
            if (order > 0 || (order == 0 && bySha1[i - 1] >= bySha1[i]))
                return false;
        }
    }
    for (size_t i = 0; i < byCrcSize.size(); ++i) {
        if (byCrcSize[i] >= count || !byCrcAndSize(records[byCrcSize[i]]))
            return false;
        if (i > 0 && !crcSizeLess(records[byCrcSize[i - 1]], byCrcSize[i - 1],
                                  records[byCrcSize[i]], byCrcSize[i]))
            return false;
    }
    for (size_t i = 0; i < bySerial.size(); ++i) {
        if (bySerial[i].entry >= count || (i > 0 && !serialLess(bySerial[i - 1], bySerial[i])))
            return false;
    }
    return true;
}

int Table::findSha1(const quint8* sha1) const {
    const auto at = std::lower_bound(bySha1.begin(), bySha1.end(), sha1,
                                     [this](quint32 position, const quint8* wanted) {
                                         return compareSha1(records[position].sha1, wanted) < 0;
                                     });
    if (at == bySha1.end() || compareSha1(records[*at].sha1, sha1) != 0)
        return -1;
    return int(*at);
}

int Table::findCrcSize(quint32 crc, qint64 size) const {
    const auto before = [this](quint32 position, const std::pair<quint32, qint64>& wanted) {
        const Record& r = records[position];
        return r.crc != wanted.first ? r.crc < wanted.first : r.size < wanted.second;
    };
    const auto at =
        std::lower_bound(byCrcSize.begin(), byCrcSize.end(), std::make_pair(crc, size), before);
    if (at == byCrcSize.end() || records[*at].crc != crc || records[*at].size != size)
        return -1;
    return int(*at);
}

void Table::findSerial(quint32 hash, std::vector<quint32>* positions) const {
    auto at = std::lower_bound(bySerial.begin(), bySerial.end(), SerialKey{hash, 0}, serialLess);
    for (; at != bySerial.end() && at->hash == hash; ++at)
        positions->push_back(at->entry);
}

std::optional<QVector<DatEntry>> Table::entries(const std::vector<quint32>& positions) const {
    // One read per text: a lookup asks for a few entries, never many.
    QFile file;
    if (!source.path.isEmpty()) {
        const QFileInfo info(source.path);
        if (!info.isFile() || info.size() != source.size ||
            info.lastModified().toMSecsSinceEpoch() != source.modified)
            return std::nullopt;
        file.setFileName(source.path);
        if (source.member.isEmpty() && !file.open(QIODevice::ReadOnly))
            return std::nullopt;
    }
    // A zipped DAT's texts are in its DAT: unpacked again for them.
    QByteArray unzipped;
    if (!source.member.isEmpty()) {
        Unzipped dat;
        QString problem;
        if (!unzipDat(source.path, source.bytes, datFile, source.member, DatIndex::kMaxFileBytes,
                      nullptr, &dat, &problem))
            return std::nullopt;
        unzipped = std::move(dat.bytes);
    }
    const bool inMemory = source.path.isEmpty() || !source.member.isEmpty();
    const QByteArray& memory = source.member.isEmpty() ? source.bytes : unzipped;
    QByteArray buffer;
    const auto bytes = [&](const Text& t) -> const char* {
        if (inMemory)
            return quint64(t.offset) + t.length <= quint64(memory.size())
                       ? memory.constData() + t.offset
                       : nullptr;
        buffer.resize(int(t.length));
        if (t.length == 0)
            return buffer.constData();
        if (!file.seek(t.offset) || file.read(buffer.data(), t.length) != qint64(t.length))
            return nullptr;
        return buffer.constData();
    };
    const FormatRow* row = formatRow(format);
    const bool clrmamepro = row && row->syntax == Syntax::Clrmamepro;
    const auto text = [&](const Text& t, bool inElement, QString* out) {
        const char* raw = bytes(t);
        if (!raw)
            return false;
        const int length = int(t.length);
        *out = clrmamepro  ? clrmameproText(raw, length)
               : inElement ? xmlElementText(raw, length)
                           : xmlAttributeText(raw, length);
        return true;
    };

    static const char kHex[] = "0123456789abcdef";
    QVector<DatEntry> out;
    out.reserve(int(positions.size()));
    for (const quint32 at : positions) {
        if (at >= records.size())
            return std::nullopt;
        const Record& r = records[at];
        DatEntry entry;
        if (!text(r.game, r.flags & Record::GameInElement, &entry.game) ||
            !text(r.rom, false, &entry.romName) ||
            !text(r.serial, r.flags & Record::SerialInElement, &entry.serial))
            return std::nullopt;
        entry.size = r.size;
        entry.hasCrc = r.flags & Record::HasCrc;
        entry.crc = r.crc;
        if (hasSha1(r)) {
            entry.sha1.resize(40);
            for (int i = 0; i < 20; ++i) {
                entry.sha1[2 * i] = kHex[r.sha1[i] >> 4];
                entry.sha1[2 * i + 1] = kHex[r.sha1[i] & 15];
            }
        }
        entry.datFile = datFile;
        out.append(entry);
    }
    return out;
}

qint64 Table::memoryBytes() const {
    // Sizes, not capacities: room reserved and never written is address
    // space, not memory.
    return qint64(sizeof(Table)) + qint64(ownRecords_.size() * sizeof(Record)) +
           qint64((ownBySha1_.size() + ownByCrcSize_.size()) * sizeof(quint32)) +
           qint64(ownBySerial_.size() * sizeof(SerialKey)) + storageBytes_ +
           2 * (source.path.capacity() + source.member.capacity() + datFile.capacity()) +
           source.bytes.capacity();
}

} // namespace dat
