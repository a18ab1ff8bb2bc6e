#include "dat/cache.h"

#include "dat/builder.h"
#include "dat/formats.h"
#include "dat/table.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <cstring>

namespace dat {

namespace {

// Bump with any change to the layout below, to Record, or to what the
// readers make of a file.
constexpr quint32 kVersion = 2;
constexpr char kMagic[8] = {'R', 'O', 'D', 'U', 'V', 'O', 'D', 'I'};
constexpr quint32 kMaxPathBytes = 1 << 16;

// The file: this header, the DAT's path in UTF-8 (for a zipped DAT, then a
// zero byte and the DAT's name in the zip) padded with zeros to a multiple
// of 8 bytes, then the table's arrays one after the other
// (records, bySha1, byCrcSize, bySerial), all in the machine's byte order.
// The arrays are used where they lie in the mapped file; the padding keeps
// records on 8 bytes.
struct Header {
    char magic[8];
    quint32 version;
    quint32 format;
    quint64 checksum; // of every byte after this field
    qint64 datSize;
    qint64 datModified;
    quint32 pathBytes;
    quint32 records;
    quint32 bySha1;
    quint32 byCrcSize;
    quint32 bySerial;
    quint32 reserved;
};
static_assert(sizeof(Header) == 64, "no padding in the header");
constexpr size_t kChecksummedHeader = sizeof(Header) - offsetof(Header, datSize);

// A 64-bit sum that a changed word always changes: each step is a
// bijection of the state for a given word. It finds damage, not forgery.
class Checksum {
  public:
    void add(const void* data, size_t length) {
        const auto* bytes = static_cast<const uchar*>(data);
        while (length > 0 && pendingBytes_ > 0) {
            take(*bytes++);
            --length;
        }
        for (; length >= 8; bytes += 8, length -= 8) {
            quint64 word;
            memcpy(&word, bytes, 8);
            mix(word);
        }
        while (length-- > 0)
            take(*bytes++);
    }
    quint64 value() const {
        Checksum last = *this;
        last.mix(last.pending_ ^ quint64(last.pendingBytes_) << 56);
        return last.hash_;
    }

  private:
    void take(uchar byte) {
        pending_ |= quint64(byte) << (8 * pendingBytes_);
        if (++pendingBytes_ == 8) {
            mix(pending_);
            pending_ = 0;
            pendingBytes_ = 0;
        }
    }
    void mix(quint64 word) {
        hash_ = (hash_ ^ word) * 0x9E3779B97F4A7C15ull;
        hash_ ^= hash_ >> 29;
    }
    quint64 hash_ = 0x243F6A8885A308D3ull;
    quint64 pending_ = 0;
    int pendingBytes_ = 0;
};

template <typename T> qint64 arrayBytes(const Array<T>& v) {
    return qint64(v.size() * sizeof(T));
}

template <typename T> void addArray(Checksum* sum, const Array<T>& v) {
    sum->add(v.data(), size_t(arrayBytes(v)));
}

template <typename T> bool writeArray(QSaveFile& file, const Array<T>& v) {
    return file.write(reinterpret_cast<const char*>(v.data()), arrayBytes(v)) == arrayBytes(v);
}

// The array of count T at *offset in the mapped file, which moves past it.
template <typename T> Array<T> arrayAt(const uchar* base, qint64* offset, quint32 count) {
    const Array<T> array(reinterpret_cast<const T*>(base + *offset), count);
    *offset += arrayBytes(array);
    return array;
}

qint64 paddedPathBytes(quint32 pathBytes) {
    return (qint64(pathBytes) + 7) / 8 * 8;
}

} // namespace

QString cacheFilePath(const QString& folder, const QString& datPath) {
    const QByteArray key = QCryptographicHash::hash(datPath.toUtf8(), QCryptographicHash::Sha1);
    return QDir(folder).filePath(QString::fromLatin1(key.toHex()) + QStringLiteral(".index"));
}

std::shared_ptr<Table> readCachedTable(const QString& folder, const Source& source,
                                       const QString& datFile) {
    // Mapped, not read: the pages come from the page cache as they are
    // touched, several times faster than copying them into fresh memory.
    auto file = std::make_shared<QFile>(cacheFilePath(folder, source.path));
    if (!file->open(QIODevice::ReadOnly))
        return nullptr;
    const qint64 size = file->size();
    if (size < qint64(sizeof(Header)))
        return nullptr;
    const uchar* base = file->map(0, size);
    if (!base)
        return nullptr;
    Header header;
    memcpy(&header, base, sizeof header);
    if (memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.version != kVersion ||
        !formatRow(Format(header.format)) || header.format == quint32(Format::Zip) ||
        header.datSize != source.size || header.datModified != source.modified ||
        header.pathBytes > kMaxPathBytes || header.records > quint32(Builder::kMaxRoms) ||
        quint64(header.bySha1) + header.byCrcSize > header.records ||
        quint64(header.bySerial) > quint64(header.records) * Serial::kMaxKeys ||
        header.reserved != 0)
        return nullptr;
    qint64 offset = qint64(sizeof header) + paddedPathBytes(header.pathBytes);
    const qint64 expected = offset + qint64(header.records) * qint64(sizeof(Record)) +
                            (qint64(header.bySha1) + header.byCrcSize) * qint64(sizeof(quint32)) +
                            qint64(header.bySerial) * qint64(sizeof(SerialKey));
    if (size != expected)
        return nullptr;
    const char* path = reinterpret_cast<const char*>(base) + sizeof header;
    const int pathBytes = int(strnlen(path, header.pathBytes));
    if (QString::fromUtf8(path, pathBytes) != source.path)
        return nullptr;
    const QString member =
        pathBytes < int(header.pathBytes)
            ? QString::fromUtf8(path + pathBytes + 1, int(header.pathBytes) - pathBytes - 1)
            : QString();
    Checksum sum;
    sum.add(base + offsetof(Header, datSize), size_t(size) - offsetof(Header, datSize));
    if (sum.value() != header.checksum)
        return nullptr;

    auto table = std::make_shared<Table>();
    table->format = Format(header.format);
    table->source = source;
    table->source.member = member;
    table->datFile = datFile;
    table->records = arrayAt<Record>(base, &offset, header.records);
    table->bySha1 = arrayAt<quint32>(base, &offset, header.bySha1);
    table->byCrcSize = arrayAt<quint32>(base, &offset, header.byCrcSize);
    table->bySerial = arrayAt<SerialKey>(base, &offset, header.bySerial);
    // The mapping lasts as long as the open file.
    table->holdStorage(file, size);
    if (!table->consistent())
        return nullptr;
    return table;
}

bool writeCachedTable(const QString& folder, const Table& table) {
    QByteArray path = table.source.path.toUtf8();
    if (path.isEmpty() || path.contains('\0'))
        return false;
    if (!table.source.member.isEmpty())
        path += '\0' + table.source.member.toUtf8();
    if (quint32(path.size()) > kMaxPathBytes || !QDir().mkpath(folder))
        return false;
    Header header{};
    memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = kVersion;
    header.format = quint32(table.format);
    header.datSize = table.source.size;
    header.datModified = table.source.modified;
    header.pathBytes = quint32(path.size());
    header.records = quint32(table.records.size());
    header.bySha1 = quint32(table.bySha1.size());
    header.byCrcSize = quint32(table.byCrcSize.size());
    header.bySerial = quint32(table.bySerial.size());
    const QByteArray padding(int(paddedPathBytes(header.pathBytes) - path.size()), '\0');
    Checksum sum;
    sum.add(reinterpret_cast<const char*>(&header) + offsetof(Header, datSize), kChecksummedHeader);
    sum.add(path.constData(), size_t(path.size()));
    sum.add(padding.constData(), size_t(padding.size()));
    addArray(&sum, table.records);
    addArray(&sum, table.bySha1);
    addArray(&sum, table.byCrcSize);
    addArray(&sum, table.bySerial);
    header.checksum = sum.value();

    QSaveFile file(cacheFilePath(folder, table.source.path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const bool written = file.write(reinterpret_cast<const char*>(&header), sizeof header) ==
                             qint64(sizeof header) &&
                         file.write(path) == path.size() && file.write(padding) == padding.size() &&
                         writeArray(file, table.records) && writeArray(file, table.bySha1) &&
                         writeArray(file, table.byCrcSize) && writeArray(file, table.bySerial);
    if (!written) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace dat
