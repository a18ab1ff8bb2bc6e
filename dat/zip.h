// Zipped DATs, read in place: a zip that holds one DAT (as No-Intro ships
// them), unpacked into memory when it is read and again when the index
// reads the texts of its entries.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>

namespace dat {

// Whether bytes that begin a file are those of a zip (a local file header,
// or the end record of an empty zip).
bool looksLikeZip(const char* bytes, int length);

struct Unzipped {
    QString member; // its name in the zip
    QByteArray bytes;
};

// The DAT in the zip file at path, or, when path is empty, in zipBytes.
// With member empty it is the zip's one file, or its one *.dat or *.xml
// file; otherwise the file of that name. False with *error, naming
// fileName, when the zip cannot be read, holds no such file or several, its
// file is encrypted, damaged (its CRC-32), or larger than maxBytes, or
// cancel became non-zero ("canceled").
bool unzipDat(const QString& path, const QByteArray& zipBytes, const QString& fileName,
              const QString& member, qint64 maxBytes, const std::atomic<int32_t>* cancel,
              Unzipped* out, QString* error);

} // namespace dat
