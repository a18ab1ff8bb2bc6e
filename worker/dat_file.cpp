/*
 * Loads DAT files into an index of ROM entries and shares that index between callers.
 * DatIndex::load reads the bytes, and loadData detects the format, lets the matching reader fill a
 * Builder and, once the whole file has been read, moves its entries into the index. Lookup tables
 * hold positions in entries_, by SHA-1, by CRC with size and by serial. DatLibrary keeps the last
 * index with a stamp of its files and builds a new one when the stamps differ.
 */
#include "worker/dat_file.h"

#include "worker/dat_builder.h"
#include "worker/dat_clrmamepro.h"
#include "worker/dat_input.h"
#include "worker/dat_serial.h"
#include "worker/dat_xml.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

using namespace dat;

namespace {

QString tooLarge(const QString& file) {
    return tr("%1 is too large for a DAT file (more than %2 MB)")
        .arg(file)
        .arg(DatIndex::kMaxFileBytes >> 20);
}

// What the first significant token says the file is.
enum class DatFormat { Empty, Xml, Clrmamepro, Unknown };

// Looks at the first token and, for text, at what follows it: "game (" is clrmamepro, "hello
// world" is Unknown. start is set just after a byte order mark and before any white space, so that
// a reader still counts the leading lines.
DatFormat detectFormat(const QByteArray& bytes, int* start) {
    const char* d = bytes.constData();
    const int size = bytes.size();
    int i = size >= 3 && bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    *start = i;
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < size && isSpace(d[i]))
        ++i;
    if (i >= size)
        return DatFormat::Empty;
    if (d[i] == '<')
        return DatFormat::Xml;
    const int word = i;
    while (i < size && !isSpace(d[i]) && d[i] != '(' && d[i] != ')' && d[i] != '"' && d[i] != '<')
        ++i;
    // Nothing was read because the text begins with a parenthesis or a quote, which cannot open a
    // clrmamepro file.
    if (i == word)
        return DatFormat::Unknown;
    while (i < size && isSpace(d[i]))
        ++i;
    return i < size && d[i] == '(' ? DatFormat::Clrmamepro : DatFormat::Unknown;
}

} // namespace

// ---------------------------------------------------------------------------
// DatIndex
// ---------------------------------------------------------------------------

bool DatIndex::load(const QString& path, QString* error, const std::atomic<int32_t>* cancel) {
    if (isCanceled(cancel)) {
        *error = canceledText();
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = tr("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    // Refuses a regular file over the limit before memory is taken for it.
    if (file.size() > kMaxFileBytes) {
        *error = tooLarge(path);
        return false;
    }
    // In pieces, for the cancel flag, and never past the limit: the size
    // above says nothing of pipes and devices, nor of a file still growing.
    // One byte more than the size, to see the end without growing.
    constexpr qint64 kReadPieceBytes = 4 << 20;
    // A file of 10 bytes gets 11: the first read can fill 10, and the next finds room left and
    // returns 0, which ends the loop without a resize.
    QByteArray bytes(int(file.size() + 1), Qt::Uninitialized);
    int have = 0;
    for (;;) {
        if (isCanceled(cancel)) {
            *error = canceledText();
            return false;
        }
        // A full buffer does not mean the end of the file. For a pipe of size 0 the buffer grows
        // from 1 byte to 65536, then doubles, up to one byte over the limit; that byte is enough
        // to tell that the file is too large.
        if (have == bytes.size()) {
            if (have > kMaxFileBytes) {
                *error = tooLarge(path);
                return false;
            }
            bytes.resize(int(std::min(kMaxFileBytes + 1, std::max<qint64>(2 * have, 1 << 16))));
        }
        // At most 4 MB a turn, so the cancel flag is looked at between pieces.
        const qint64 got =
            file.read(bytes.data() + have, std::min<qint64>(kReadPieceBytes, bytes.size() - have));
        if (got < 0) {
            *error = tr("cannot read %1: %2").arg(path, file.errorString());
            return false;
        }
        if (got == 0)
            break;
        have += int(got);
    }
    // Cuts off the unused, uninitialized tail before the bytes are parsed.
    bytes.resize(have);
    return loadData(bytes, path, error, cancel);
}

// Adds the file to what is already indexed, or leaves the index as it was: the reader fills a
// separate Builder, and entries_ and the tables are touched after the last check.
bool DatIndex::loadData(const QByteArray& bytes, const QString& fileName, QString* error,
                        const std::atomic<int32_t>* cancel) {
    if (isCanceled(cancel)) {
        *error = canceledText();
        return false;
    }
    if (bytes.size() > kMaxFileBytes) {
        *error = tooLarge(fileName);
        return false;
    }
    // Entries carry the bare file name, while error messages use fileName as given.
    Builder builder(QFileInfo(fileName).fileName());
    int start = 0;
    bool ok = false;
    switch (detectFormat(bytes, &start)) {
    case DatFormat::Empty:
        *error = tr("%1 is not a DAT file: it is empty").arg(fileName);
        return false;
    case DatFormat::Unknown:
        *error = tr("%1 is not a DAT file: it is neither XML nor clrmamepro text").arg(fileName);
        return false;
    case DatFormat::Xml:
        ok = readXml(bytes, start, fileName, &builder, error, cancel);
        break;
    case DatFormat::Clrmamepro:
        ok = readClrmamepro(bytes, start, fileName, &builder, error, cancel);
        break;
    }
    if (!ok)
        return false;
    // A flag set during the last piece still counts: nothing half-done.
    if (isCanceled(cancel)) {
        *error = canceledText();
        return false;
    }

    std::vector<DatEntry>& loaded = builder.entries();
    entries_.reserve(entries_.size() + loaded.size());
    for (DatEntry& entry : loaded) {
        // The position the entry gets when it is pushed below. The tables keep positions because
        // growing the vector moves the entries.
        const int at = int(entries_.size());
        if (!entry.sha1.isEmpty()) {
            // The first entry with a key wins, so files loaded earlier take precedence over later
            // ones.
            if (!bySha1_.contains(entry.sha1))
                bySha1_.insert(entry.sha1, at);
        } else if (entry.hasCrc && entry.size >= 0) {
            const QPair<quint32, qint64> key(entry.crc, entry.size);
            if (!byCrcSize_.contains(key))
                byCrcSize_.insert(key, at);
        }
        const QString serial = serialKey(entry.serial);
        if (!serial.isEmpty())
            bySerial_[serial].append(at);
        entries_.push_back(std::move(entry));
    }
    return true;
}

// sha1Hex may be in either case, as the index holds lower case. The pointer goes into entries_ and
// holds until another file is loaded into this index; null means no match.
const DatEntry* DatIndex::match(const QByteArray& sha1Hex, uint32_t crc, qint64 size) const {
    const auto bySha1 = bySha1_.constFind(sha1Hex.toLower());
    if (bySha1 != bySha1_.cend())
        return &entries_[size_t(bySha1.value())];
    const auto byCrc = byCrcSize_.constFind(qMakePair(quint32(crc), size));
    if (byCrc != byCrcSize_.cend())
        return &entries_[size_t(byCrc.value())];
    return nullptr;
}

QVector<const DatEntry*> DatIndex::entriesForSerial(const QString& headerSerial) const {
    // The index is keyed by serialKey of the DAT's serial: the header's is
    // looked up as it is and, where the DAT has no revision, without its own.
    const QString key = serialKey(headerSerial);
    if (key.isEmpty())
        return {};
    QVector<int> found = bySerial_.value(key);
    if (hasRevision(key)) {
        // Drops the last three characters, the revision. A rest that still ends like a revision is
        // not looked up.
        const QString bare = key.chopped(3);
        if (!bare.isEmpty() && !hasRevision(bare))
            found += bySerial_.value(bare);
    }
    // Back to load order, so that entries found without the revision are not simply put last.
    std::sort(found.begin(), found.end());
    QVector<const DatEntry*> entries;
    entries.reserve(found.size());
    for (const int at : found)
        entries << &entries_[size_t(at)];
    return entries;
}

// Keeps the order of folders and sorts by name within each; subfolders are not searched. This
// order matters to load, where the first of two equal entries wins.
QStringList DatIndex::findDats(const QStringList& folders) {
    QStringList found;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& name :
             dir.entryList({QStringLiteral("*.dat")}, QDir::Files, QDir::Name))
            found << dir.filePath(name);
    }
    return found;
}

// ---------------------------------------------------------------------------
// DatLibrary
// ---------------------------------------------------------------------------

DatLibrary::FileStamp DatLibrary::stamp(const QString& path) {
    // For a missing file size and modified are left at their defaults.
    const QFileInfo info(path);
    FileStamp s;
    s.path = path;
    s.exists = info.exists();
    if (s.exists) {
        s.size = info.size();
        s.modified = info.lastModified().toMSecsSinceEpoch();
    }
    return s;
}

std::shared_ptr<const DatIndex> DatLibrary::index(const QStringList& files, QStringList* problems,
                                                  const std::atomic<int32_t>* cancel) {
    // One load at a time: a second caller waits and then shares its result.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<FileStamp> stamps;
    stamps.reserve(size_t(files.size()));
    for (const QString& file : files)
        stamps.push_back(stamp(file));
    // The problems are kept with the index, so a file that failed is reported again without being
    // read again while the stamps stay equal.
    if (index_ && stamps == stamps_) {
        if (problems)
            *problems = problems_;
        return index_;
    }

    auto index = std::make_shared<DatIndex>();
    QStringList failed;
    for (const QString& file : files) {
        QString problem;
        // A file that fails adds its problem to the list and the others still load.
        if (index->load(file, &problem, cancel))
            continue;
        if (isCanceled(cancel)) {
            if (problems)
                *problems = QStringList{canceledText()};
            // The members are untouched at this point: the previous index, its stamps and its
            // problems stay for the next call.
            return nullptr;
        }
        failed << problem;
    }
    // Stamped before loading: a file that changes meanwhile loads again next time.
    stamps_ = std::move(stamps);
    // Replaces the pointer, not the index behind it: a caller still holding the old one keeps it,
    // and the entries it points to, alive.
    index_ = std::move(index);
    problems_ = failed;
    if (problems)
        *problems = failed;
    return index_;
}

DatLibrary& DatLibrary::shared() {
    // Made on the first call; C++ runs this initialization once even when threads arrive together.
    static DatLibrary library;
    return library;
}
