#include "dat/index.h"

#include "dat/builder.h"
#include "dat/cache.h"
#include "dat/clrmamepro.h"
#include "dat/formats.h"
#include "dat/input.h"
#include "dat/serial.h"
#include "dat/table.h"
#include "dat/xml.h"
#include "dat/zip.h"
#include "platform/drive_root.h"
#include "platform/user_folders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <unistd.h>

using namespace dat;

namespace {

// What the first bytes say the file is; none for an empty file or one of
// no syntax a format has. Reads as far as it needs to tell; *start is just
// after any byte order mark.
enum class Sniffed { Empty, Unknown, Known };
Sniffed sniffSyntax(Input& in, int* start, Syntax* syntax) {
    const auto have = [&in](int i) {
        while (i >= in.end())
            if (!in.more(0))
                return false;
        return true;
    };
    *start = 0;
    if (have(3) && looksLikeZip(in.pointer(0), 4)) {
        *syntax = Syntax::Zip;
        return Sniffed::Known;
    }
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    int i = have(2) && in.at(0) == '\xEF' && in.at(1) == '\xBB' && in.at(2) == '\xBF' ? 3 : 0;
    *start = i;
    while (have(i) && isSpace(in.at(i)))
        ++i;
    if (!have(i))
        return Sniffed::Empty;
    if (in.at(i) == '<') {
        *syntax = Syntax::Xml;
        return Sniffed::Known;
    }
    const int word = i;
    while (have(i) && !isSpace(in.at(i)) && in.at(i) != '(' && in.at(i) != ')' && in.at(i) != '"' &&
           in.at(i) != '<')
        ++i;
    if (i == word)
        return Sniffed::Unknown;
    while (have(i) && isSpace(in.at(i)))
        ++i;
    if (have(i) && in.at(i) == '(') {
        *syntax = Syntax::Clrmamepro;
        return Sniffed::Known;
    }
    return Sniffed::Unknown;
}

// The bytes of a pipe or device, whose texts cannot be read again later.
// In pieces, for the cancel flag, and never past the limit.
bool readWhole(QFile& file, QByteArray* bytes, QString* error, const std::atomic<int32_t>* cancel) {
    constexpr qint64 kReadPieceBytes = 4 << 20;
    int have = 0;
    for (;;) {
        if (isCanceled(cancel)) {
            *error = canceledText();
            return false;
        }
        if (have == bytes->size()) {
            if (have > DatIndex::kMaxFileBytes) {
                *error = tooLarge(file.fileName(), DatIndex::kMaxFileBytes);
                return false;
            }
            bytes->resize(
                int(std::min(DatIndex::kMaxFileBytes + 1, std::max<qint64>(2 * have, 1 << 16))));
        }
        const qint64 got = file.read(bytes->data() + have,
                                     std::min<qint64>(kReadPieceBytes, bytes->size() - have));
        if (got < 0) {
            *error = tr("cannot read %1: %2").arg(file.fileName(), file.errorString());
            return false;
        }
        if (got == 0)
            break;
        have += int(got);
    }
    bytes->resize(have);
    return true;
}

Source fileSource(const QString& path) {
    const QFileInfo info(path);
    Source source;
    source.path = info.absoluteFilePath();
    source.size = info.size();
    source.modified = info.lastModified().toMSecsSinceEpoch();
    return source;
}

bool sameFile(const Source& a, const Source& b) {
    return a.path == b.path && a.size == b.size && a.modified == b.modified;
}

// A lookup's 40 hex digits, either case, as 20 bytes.
bool sha1Bytes(const QByteArray& hex, quint8* bytes) {
    if (hex.size() != 40)
        return false;
    const auto digit = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (int i = 0; i < 20; ++i) {
        const int high = digit(hex[2 * i]);
        const int low = digit(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = quint8(high << 4 | low);
    }
    return true;
}

} // namespace

QString DatIndex::defaultCacheFolder() {
    // None when the system names no cache folder: never one relative to "/".
    const std::string cache = platform::userFolder(platform::UserFolder::Cache);
    return cache.empty() ? QString()
                         : QFile::decodeName(QByteArray::fromStdString(cache + "/dat-index"));
}

bool DatIndex::load(const QString& path, QString* error, const std::atomic<int32_t>* cancel) {
    if (isCanceled(cancel)) {
        *error = canceledText();
        return false;
    }
    // Only a regular file, opened without waiting: a FIFO would hang the job.
    std::string problem;
    const int fd = platform::openRegularFile(QFile::encodeName(path).toStdString(), &problem);
    QFile file;
    if (fd < 0 ||
        !file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        *error =
            tr("cannot read %1: %2")
                .arg(path, fd < 0 ? QString::fromLocal8Bit(problem.c_str()) : file.errorString());
        return false;
    }
    if (file.size() > kMaxFileBytes) {
        *error = tooLarge(path, kMaxFileBytes);
        return false;
    }
    if (file.isSequential()) {
        QByteArray bytes;
        return readWhole(file, &bytes, error, cancel) && loadData(bytes, path, error, cancel);
    }

    const Source source = fileSource(path);
    const QString datFile = QFileInfo(path).fileName();
    if (!cacheFolder_.isEmpty()) {
        if (const auto table = readCachedTable(cacheFolder_, source, datFile)) {
            size_ += table->size();
            tables_.push_back(table);
            ++filesFromCache_;
            return true;
        }
    }
    Input input(&file, path, kMaxFileBytes, cancel);
    if (!read(input, path, source, error))
        return false;
    // A file that changed while it was read may be half of each: not cached.
    if (!cacheFolder_.isEmpty() && sameFile(fileSource(path), source))
        writeCachedTable(cacheFolder_, *tables_.back());
    return true;
}

bool DatIndex::loadData(const QByteArray& bytes, const QString& fileName, QString* error,
                        const std::atomic<int32_t>* cancel) {
    if (isCanceled(cancel)) {
        *error = canceledText();
        return false;
    }
    if (bytes.size() > kMaxFileBytes) {
        *error = tooLarge(fileName, kMaxFileBytes);
        return false;
    }
    Source source;
    source.bytes = bytes;
    Input input(bytes, cancel);
    return read(input, fileName, source, error);
}

bool DatIndex::read(Input& input, const QString& fileName, Source source, QString* error) {
    int start = 0;
    Syntax syntax = Syntax::Xml;
    const Sniffed sniffed = sniffSyntax(input, &start, &syntax);
    if (input.failed()) {
        *error = input.error();
        return false;
    }
    if (sniffed == Sniffed::Empty) {
        *error = tr("%1 is not a DAT file: it is empty").arg(fileName);
        return false;
    }
    if (sniffed == Sniffed::Unknown) {
        *error = tr("%1 is not a DAT file: it is neither XML nor clrmamepro text").arg(fileName);
        return false;
    }
    if (syntax == Syntax::Zip) {
        // The zip is the file the table keeps (its path and stamp, or its
        // bytes); the DAT inside is what it reads, and reads again for texts.
        if (!source.member.isEmpty()) {
            *error = tr("%1 is not a DAT file: it is a zip inside a zip").arg(fileName);
            return false;
        }
        Unzipped dat;
        if (!unzipDat(source.path, source.bytes, fileName, QString(), kMaxFileBytes,
                      input.cancelFlag(), &dat, error))
            return false;
        source.member = dat.member;
        Input inside(dat.bytes, input.cancelFlag());
        return read(inside, fileName, std::move(source), error);
    }

    Builder builder;
    // Published DATs give 300 to 400 bytes per ROM in every format.
    constexpr int kFewestBytesPerRom = 200;
    builder.reserve(size_t(source.path.isEmpty() && source.member.isEmpty() ? source.bytes.size()
                                                                            : source.size) /
                    kFewestBytesPerRom);
    Format format = Format::Clrmamepro;
    const bool ok = syntax == Syntax::Xml
                        ? readXml(input, start, fileName, &builder, &format, error)
                        : formatRow(format)->readText(input, start, fileName, &builder, error);
    if (!ok)
        return false;
    // A flag set during the last piece still counts: nothing half-done.
    if (isCanceled(input.cancelFlag())) {
        *error = canceledText();
        return false;
    }
    auto table = Table::build(format, std::move(source), QFileInfo(fileName).fileName(),
                              std::move(builder.records()), std::move(builder.serialKeys()));
    size_ += table->size();
    tables_.push_back(std::move(table));
    return true;
}

std::optional<DatEntry> DatIndex::match(const QByteArray& sha1Hex, uint32_t crc,
                                        qint64 size) const {
    // Every file's SHA-1s before any file's CRCs: a SHA-1 decides.
    quint8 sha1[20];
    if (sha1Bytes(sha1Hex, sha1)) {
        for (const auto& table : tables_) {
            const int at = table->findSha1(sha1);
            if (at < 0)
                continue;
            if (const auto entries = table->entries({quint32(at)}))
                return entries->first();
        }
    }
    for (const auto& table : tables_) {
        const int at = table->findCrcSize(crc, size);
        if (at < 0)
            continue;
        if (const auto entries = table->entries({quint32(at)}))
            return entries->first();
    }
    return std::nullopt;
}

QVector<DatEntry> DatIndex::entriesForSerial(const QString& headerSerial) const {
    // The header's key as it is and, where the DAT has no revision, without
    // its own. The numbers find candidates; their serials decide.
    const QString key = serialKey(headerSerial);
    if (key.isEmpty())
        return {};
    QStringList keys{key};
    if (hasRevision(key)) {
        const QString bare = key.chopped(3);
        if (!bare.isEmpty() && !hasRevision(bare))
            keys << bare;
    }
    QVector<DatEntry> found;
    for (const auto& table : tables_) {
        std::vector<quint32> positions;
        for (const QString& k : keys)
            table->findSerial(*serialKeyHash(k), &positions);
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        if (const auto entries = table->entries(positions))
            for (const DatEntry& entry : *entries)
                if (serialsMatch(headerSerial, entry.serial))
                    found << entry;
    }
    return found;
}

QStringList DatIndex::findDats(const QStringList& folders) {
    QStringList found;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& name : dir.entryList(
                 {QStringLiteral("*.dat"), QStringLiteral("*.xml"), QStringLiteral("*.zip")},
                 QDir::Files, QDir::Name))
            found << dir.filePath(name);
    }
    return found;
}

qint64 DatIndex::memoryBytes() const {
    qint64 bytes = qint64(sizeof *this) + qint64(tables_.capacity() * sizeof tables_[0]);
    for (const auto& table : tables_)
        bytes += table->memoryBytes();
    return bytes;
}

// ---------------------------------------------------------------------------
// DatLibrary
// ---------------------------------------------------------------------------

DatLibrary::FileStamp DatLibrary::stamp(const QString& path) {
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
    if (index_ && stamps == stamps_) {
        if (problems)
            *problems = problems_;
        return index_;
    }

    auto index = std::make_shared<DatIndex>();
    index->setCacheFolder(cacheFolder_);
    QStringList failed;
    for (const QString& file : files) {
        QString problem;
        if (index->load(file, &problem, cancel))
            continue;
        if (isCanceled(cancel)) {
            if (problems)
                *problems = QStringList{canceledText()};
            return nullptr;
        }
        failed << problem;
    }
    // Stamped before loading: a file that changes meanwhile loads again next time.
    stamps_ = std::move(stamps);
    index_ = std::move(index);
    problems_ = failed;
    if (problems)
        *problems = failed;
    return index_;
}

DatLibrary& DatLibrary::shared() {
    static DatLibrary library(DatIndex::defaultCacheFolder());
    return library;
}
