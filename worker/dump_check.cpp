/*
 * Turns a finished dump into lines of text for the log. A ROM gets its header checksum, hashes,
 * DAT result and at most one hint; a save gets only its CRC-32.
 */
#include "worker/dump_check.h"

#include "device/command_block.h"
#include "worker/dat_file.h"

#include <QCoreApplication>
#include <QCryptographicHash>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("FamicomThread", text);
}

QString hex16(uint16_t v) {
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper();
}
QString hex32(uint32_t v) {
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QStringList romReport(const uint8_t* image, size_t size, const DatIndex* dats) {
    QStringList lines;
    // Stays false for an image under 0x200 bytes, but the hints below have the same size guard.
    bool checksumOk = false;
    if (size >= 0x200) {
        // Stored high byte first: 0x12, 0x34 reads as 0x1234.
        const uint16_t stored = uint16_t(image[0x18E] << 8 | image[0x18F]);
        const uint16_t computed = megaDriveChecksum(image, size);
        checksumOk = stored == computed;
        lines << (checksumOk ? tr("Header checksum: OK (%1)").arg(hex16(stored))
                             : tr("Header checksum: BAD (header %1, computed %2)")
                                   .arg(hex16(stored), hex16(computed)));
    }
    // The casts to int need a size of at most 0x7FFFFFFF; performJob refuses larger dumps.
    const uint32_t crc = crc32(image, int(size));
    const QByteArray sha1 =
        QCryptographicHash::hash(
            QByteArray::fromRawData(reinterpret_cast<const char*>(image), int(size)),
            QCryptographicHash::Sha1)
            .toHex();
    lines << tr("CRC32: ") + hex32(crc);
    lines << tr("SHA-1: ") + QString::fromLatin1(sha1);
    if (dats) {
        const QString game = dats->match(sha1, crc, qint64(size));
        lines << tr("DAT match: ") + (game.isEmpty() ? tr("none") : game);
    }

    if (size >= 0x200) {
        const int32_t headerSize = headerRomSize(image);
        // A size mismatch takes precedence over a bad checksum. A header size of zero or less is
        // not compared. For example, 1048576 against 524288 bytes reports 1024 KB and 512 KB.
        if (headerSize > 0 && size_t(headerSize) != size) {
            lines << tr("Hint: the header gives a ROM size of %1 KB but %2 KB were dumped: "
                        "try another ROM size or board type.")
                         .arg(headerSize / 1024)
                         .arg(size / 1024);
        } else if (!checksumOk) {
            lines << tr("Hint: the checksum does not match: try another ROM size or board type, "
                        "or clean the cartridge contacts and dump again.");
        }
    }
    return lines;
}

QStringList saveReport(const uint8_t* image, size_t size) {
    return {tr("CRC32: ") + hex32(crc32(image, int(size)))};
}
