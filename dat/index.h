// Databases of known-good dumps (DAT files), in the formats in which they
// are published (formats.h: Logiqx XML, clrmamepro text, MAME's software
// lists), each also zipped. The format is told by the content, never by the
// file name.
//
// The index keeps what lookups need in flat arrays (table.h) and reads the
// texts of the entries it gives from the DAT file when asked. Each file's
// index is cached (cache.h), so a DAT loads from its file once.
#pragma once

#include "dat/builder.h"
#include "dat/entry.h"
#include "dat/xml.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace dat {
class Input;
class Table;
struct Source;
} // namespace dat

class DatIndex {
  public:
    // DAT files beyond these are refused (the readers say why).
    static constexpr int kMaxAttributes = dat::kMaxXmlAttributes;
    static constexpr int kMaxDepth = dat::kMaxXmlDepth;
    static constexpr qint64 kMaxFileBytes = qint64(256) << 20;
    static constexpr int kMaxRoms = dat::Builder::kMaxRoms;

    // Where load() looks first for the index of a DAT file, and keeps the
    // indexes it reads: one file per DAT, used while the DAT keeps its path,
    // size and modification time. Empty (the default): no cache.
    void setCacheFolder(const QString& folder) { cacheFolder_ = folder; }
    // The user's cache folder for them ($XDG_CACHE_HOME/roduvo/dat-index),
    // or empty when there is none.
    static QString defaultCacheFolder();

    // Reads one DAT (any format, or a zip holding one) and adds its ROMs. Returns false, adding
    // nothing, when the file cannot be read, is not well-formed, is beyond
    // the limits above, or cancel became non-zero while loading; *error then
    // says why, naming the file (and the line where it applies), or is
    // "canceled". The file's size is checked before it is read. A cache
    // that cannot be written costs only time.
    bool load(const QString& path, QString* error, const std::atomic<int32_t>* cancel = nullptr);
    // The same for a DAT already in memory, which the index then keeps for
    // the texts; fileName names it in errors and in the entries (fuzzing,
    // tests). Never cached.
    bool loadData(const QByteArray& bytes, const QString& fileName, QString* error,
                  const std::atomic<int32_t>* cancel = nullptr);

    bool empty() const { return size_ == 0; }
    int size() const { return size_; }

    // The entry a dump is: by SHA-1 where the entry has one, else by CRC-32
    // and size. Where several entries qualify, the first loaded wins.
    // None when none matches.
    //
    // Entries come with their texts read from their DAT file; one whose
    // file has changed or gone since it was loaded is left out
    // (DatLibrary::index() loads such a file again).
    std::optional<DatEntry> match(const QByteArray& sha1Hex, uint32_t crc, qint64 size) const;

    // Entries whose serial equals a cartridge header's serial (serialsMatch),
    // in load order.
    QVector<DatEntry> entriesForSerial(const QString& headerSerial) const;

    // Every *.dat, *.xml and *.zip in the folders, in name order.
    static QStringList findDats(const QStringList& folders);

    // How many of the files loaded came from the cache.
    int filesFromCache() const { return filesFromCache_; }
    // The bytes the index keeps in memory.
    qint64 memoryBytes() const;

  private:
    bool read(dat::Input& input, const QString& fileName, dat::Source source, QString* error);

    std::vector<std::shared_ptr<const dat::Table>> tables_; // load order
    QString cacheFolder_;
    int size_ = 0;
    int filesFromCache_ = 0;
};

// Whether a cartridge header's serial (bytes 0x180..0x18D, e.g.
// "GM 00001009-00") is the serial a DAT gives. A type and its space ("GM ")
// are dropped on both sides, and the header's trailing "-NN" revision too
// when the DAT's serial has none; spaces are ignored. Otherwise the
// comparison is exact. A DAT's serial that lists several (MAME's, with
// regions in brackets) matches when one of them does, and a European box
// serial ("MK-1058-50") matches the header's serial without its "-50".
// Empty serials never match.
bool serialsMatch(const QString& headerSerial, const QString& datSerial);

// The indexes of sets of DAT files, kept between uses: the desktop program
// and the CLI load their DATs once, and again only when a file changes.
// Thread-safe.
class DatLibrary {
  public:
    // cacheFolder: as DatIndex::setCacheFolder.
    explicit DatLibrary(const QString& cacheFolder = QString()) : cacheFolder_(cacheFolder) {}

    // The program's one library: the desktop program loads its DATs once
    // per run, and again only when one of them changes; the indexes are
    // cached in DatIndex::defaultCacheFolder().
    static DatLibrary& shared();

    // The index of these files, in this order. Loaded afresh when the list,
    // or any file's size or modification time, differs from the last load;
    // otherwise the same index as last time. *problems (may be null) gets
    // one text per file that failed to load, which then adds nothing while
    // the others still load; the same texts again when nothing changed.
    // A canceled load returns nullptr with the problem "canceled" and keeps
    // what was there before.
    std::shared_ptr<const DatIndex> index(const QStringList& files, QStringList* problems,
                                          const std::atomic<int32_t>* cancel = nullptr);

  private:
    struct FileStamp {
        QString path;
        bool exists = false;
        qint64 size = 0;
        qint64 modified = 0; // ms since the epoch
        bool operator==(const FileStamp& o) const {
            return path == o.path && exists == o.exists && size == o.size && modified == o.modified;
        }
    };
    static FileStamp stamp(const QString& path);

    const QString cacheFolder_;
    std::mutex mutex_;
    std::vector<FileStamp> stamps_;
    std::shared_ptr<const DatIndex> index_;
    QStringList problems_;
};
