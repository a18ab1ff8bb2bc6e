// The index of one DAT file: its ROMs in flat arrays sorted for lookup, and
// where to read their texts (game name, rom name, serial) when asked. About
// 76 bytes per ROM, whatever the names; the texts stay in the file.
#pragma once

#include "dat/builder.h"
#include "dat/entry.h"
#include "dat/formats.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <memory>
#include <optional>
#include <vector>

namespace dat {

// Where a table's texts are read from: the DAT file as it was when loaded
// (path, size and modification time), or the bytes it was loaded from; in
// either, the DAT in the zip they are, when member names it.
struct Source {
    QString path; // absolute; empty when the table came from bytes
    qint64 size = 0;
    qint64 modified = 0; // ms since the epoch
    QByteArray bytes;
    QString member; // the DAT's name in the zip; empty when the file is no zip
};

// A run of T that a table reads: in a vector of its own, or in a mapped
// cache file.
template <typename T> class Array {
  public:
    Array() = default;
    Array(const T* data, size_t size) : data_(data), size_(size) {}
    explicit Array(const std::vector<T>& v) : data_(v.data()), size_(v.size()) {}
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    const T& operator[](size_t i) const { return data_[i]; }

  private:
    const T* data_ = nullptr;
    size_t size_ = 0;
};

class Table {
  public:
    Format format = Format::Logiqx; // never Zip: a zipped DAT's table has its DAT's format
    Source source;
    QString datFile;           // the DAT's file name, for its entries
    Array<Record> records;     // in file order: a record's position is its load order
    Array<quint32> bySha1;     // records with a SHA-1, by SHA-1 then position
    Array<quint32> byCrcSize;  // records without, with a CRC and a size, by those then position
    Array<SerialKey> bySerial; // by hash then position

    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // Sorts the lookups of records, whose serial keys are serialKeys.
    static std::shared_ptr<Table> build(Format format, Source source, const QString& datFile,
                                        std::vector<Record> records,
                                        std::vector<SerialKey> serialKeys);
    // Arrays that live in storage (a mapped cache file), kept while the
    // table is. Check consistent() before use.
    void holdStorage(std::shared_ptr<void> storage, qint64 bytes) {
        storage_ = std::move(storage);
        storageBytes_ = bytes;
    }
    // Whether the arrays are what build() would make of the records, as far
    // as a lookup relies on it, and every text lies within the source: for
    // a table read from disk.
    bool consistent() const;

    int size() const { return int(records.size()); }
    // The first record with this SHA-1, or with this CRC-32 and size among
    // those without one; -1 when none.
    int findSha1(const quint8* sha1) const;
    int findCrcSize(quint32 crc, qint64 size) const;
    // Appends the positions of the records whose serial key has this number.
    void findSerial(quint32 hash, std::vector<quint32>* positions) const;

    // The entries at these positions, with their texts read from the
    // source. None when they cannot be read: the file changed or went since.
    std::optional<QVector<DatEntry>> entries(const std::vector<quint32>& positions) const;

    // What the table keeps in memory.
    qint64 memoryBytes() const;

  private:
    std::vector<Record> ownRecords_;
    std::vector<quint32> ownBySha1_;
    std::vector<quint32> ownByCrcSize_;
    std::vector<SerialKey> ownBySerial_;
    std::shared_ptr<void> storage_;
    qint64 storageBytes_ = 0;
};

} // namespace dat
