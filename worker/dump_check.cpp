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

uint16_t megaDriveChecksum(const uint8_t* image, size_t size) {
    uint16_t sum = 0;
    for (size_t i = 0x200; i + 1 < size; i += 2)
        sum = uint16_t(sum + (image[i] << 8 | image[i + 1]));
    return sum;
}

QStringList romReport(const uint8_t* image, size_t size, const DatIndex* dats) {
    QStringList lines;
    bool checksumOk = false;
    if (size >= 0x200) {
        const uint16_t stored = uint16_t(image[0x18E] << 8 | image[0x18F]);
        const uint16_t computed = megaDriveChecksum(image, size);
        checksumOk = stored == computed;
        lines << (checksumOk ? tr("Header checksum: OK (%1)").arg(hex16(stored))
                             : tr("Header checksum: BAD (header %1, computed %2)")
                                   .arg(hex16(stored), hex16(computed)));
    }
    const uint32_t crc = crc32(image, int(size));
    const QByteArray sha1 =
        QCryptographicHash::hash(
            QByteArray::fromRawData(reinterpret_cast<const char*>(image), int(size)),
            QCryptographicHash::Sha1)
            .toHex();
    lines << tr("CRC32: ") + hex32(crc);
    lines << tr("SHA-1: ") + QString::fromLatin1(sha1);
    if (dats) {
        const DatEntry* entry = dats->match(sha1, crc, qint64(size));
        lines << tr("DAT match: ") + (entry ? entry->game : tr("none"));
    }

    if (size >= 0x200) {
        const uint32_t start = getBe32(image + 0x1A0);
        const uint32_t end = getBe32(image + 0x1A4);
        const bool headerSane = start == 0 && end != 0 && !(end & 0x80000000u);
        if (headerSane && uint64_t(end) + 1 != size) {
            lines << tr("Hint: the header gives a ROM size of %1 KB but %2 KB were dumped: "
                        "try another ROM size or board type.")
                         .arg((uint64_t(end) + 1) / 1024)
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
