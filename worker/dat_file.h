// Databases of known-good dumps (DAT files), in either of the two formats in
// which they are published: Logiqx XML (dat_xml.h) and clrmamepro text
// (dat_clrmamepro.h). The format is told by the content, never by the file
// name.
#pragma once

#include "worker/dat_builder.h"
#include "worker/dat_entry.h"
#include "worker/dat_xml.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class DatIndex {
  public:
    // DAT files beyond these are refused (the readers say why).
    static constexpr int kMaxAttributes = dat::kMaxXmlAttributes;
    static constexpr int kMaxDepth = dat::kMaxXmlDepth;
    static constexpr qint64 kMaxFileBytes = qint64(256) << 20;
    static constexpr int kMaxRoms = dat::Builder::kMaxRoms;

    // Reads one DAT (either format) and adds its ROMs. Returns false, adding
    // nothing, when the file cannot be read, is not well-formed, is beyond
    // the limits above, or cancel became non-zero while loading; *error then
    // says why, naming the file (and the line where it applies), or is
    // "canceled". The file's size is checked before it is read.
    bool load(const QString& path, QString* error, const std::atomic<int32_t>* cancel = nullptr);
    // The same for a DAT already in memory; fileName names it in errors and
    // in the entries (fuzzing, tests).
    bool loadData(const QByteArray& bytes, const QString& fileName, QString* error,
                  const std::atomic<int32_t>* cancel = nullptr);

    bool empty() const { return entries_.empty(); }
    int size() const { return int(entries_.size()); }

    // The entry a dump is: by SHA-1 where the entry has one, else by CRC-32
    // and size. Where several entries qualify, the first loaded wins.
    // nullptr when none matches. Pointers stay valid until the next load.
    const DatEntry* match(const QByteArray& sha1Hex, uint32_t crc, qint64 size) const;

    // Entries whose serial equals a cartridge header's serial (serialsMatch),
    // in load order.
    QVector<const DatEntry*> entriesForSerial(const QString& headerSerial) const;

    // Every *.dat in the folders, in name order.
    static QStringList findDats(const QStringList& folders);

  private:
    std::vector<DatEntry> entries_; // load order
    QHash<QByteArray, int> bySha1_;
    QHash<QPair<quint32, qint64>, int> byCrcSize_; // entries without a SHA-1
    QHash<QString, QVector<int>> bySerial_;        // serial without spaces
};

// Whether a cartridge header's serial (bytes 0x180..0x18D, e.g.
// "GM 00001009-00") is the serial a DAT gives. A type and its space ("GM ")
// are dropped on both sides, and the header's trailing "-NN" revision too
// when the DAT's serial has none; spaces are ignored. Otherwise the
// comparison is exact. Empty serials never match.
bool serialsMatch(const QString& headerSerial, const QString& datSerial);

// The indexes of sets of DAT files, kept between uses: the desktop program
// and the CLI load their DATs once, and again only when a file changes.
// Thread-safe.
class DatLibrary {
  public:
    // The program's one library: the desktop program loads its DATs once
    // per run, and again only when one of them changes.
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

    std::mutex mutex_;
    std::vector<FileStamp> stamps_;
    std::shared_ptr<const DatIndex> index_;
    QStringList problems_;
};
