#include "core/dump_check.h"

#include "cartridge/cartridge_options.h"
#include "core/game_list.h"
#include "device/command_block.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <cstring>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("DumpReport", text);
}

QString hex8(uint8_t v) {
    return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
}
QString hex16(uint16_t v) {
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper();
}
QString hex32(uint32_t v) {
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

// "dump again with ..." for a ROM of bytes: the desktop program offers only
// its ROM SIZE options, the CLI takes any size.
QString sizeAdvice(size_t bytes) {
    for (const CartridgeOption& option : kRomSizes) {
        if (size_t(option.value) != bytes)
            continue;
        const QString text = QString::fromLatin1(option.text);
        return tr("dump again with ROM SIZE %1 (--size %2).")
            .arg(text, QString(text).remove(QLatin1Char(' ')));
    }
    return tr("dump again with --size %1K.").arg(bytes / 1024);
}

// advised: the ROM size to dump again with, the shape's period or a larger
// one the header confirms (advisedRomSize); the shape holds for it as well.
QString shapeHint(const ImageShape& shape, size_t advised) {
    switch (shape.kind) {
    case ImageShape::Uniform:
        return tr("Hint: every byte of the image is 0x%1: the cartridge was not read; check that "
                  "it is seated and its contacts are clean, then dump again.")
            .arg(hex8(shape.fill));
    case ImageShape::Repeats:
        return tr("Hint: the image repeats after %1KB: the ROM is probably %1KB; %2")
            .arg(advised / 1024)
            .arg(sizeAdvice(advised));
    case ImageShape::BlankAfter:
        return tr("Hint: the image is blank after %1KB: the ROM is probably %1KB; %2")
            .arg(advised / 1024)
            .arg(sizeAdvice(advised));
    case ImageShape::Plain:
        break;
    }
    return QString();
}

QString kitEndNote(const uint8_t* image, size_t size) {
    return tr("Note: the header's ROM end (%1 KB) is a development kit's default; the checksum "
              "confirms %2 KB.")
        .arg(headerRomSize(image) / 1024)
        .arg(size / 1024);
}

QString serialHint(const QVector<QPair<QString, quint32>>& entries, bool checksumAndSizeOk) {
    QStringList names;
    for (const auto& entry : entries)
        names << tr("\"%1\" (CRC32 %2)").arg(entry.first, hex32(entry.second));
    QString hint = tr("Hint: the DAT lists this cartridge as %1; ").arg(names.join(tr(" or ")));
    hint += entries.size() == 1 ? tr("this dump differs from it")
                                : tr("this dump matches none of them");
    hint += checksumAndSizeOk
                ? tr(", but its checksum is right: it may be a revision the DAT does not know.")
                : tr(": clean the cartridge contacts and dump again, and check ROM SIZE and "
                     "MMC TYPE (--size, --mapper).");
    return hint;
}

} // namespace

ImageHasher::ImageHasher() : sha1_(QCryptographicHash::Sha1) {}

void ImageHasher::add(const uint8_t* bytes, size_t length) {
    crc_ = crc32Update(crc_, bytes, length);
    sha1_.addData(reinterpret_cast<const char*>(bytes), int(length));
}

ImageHashes ImageHasher::result() const {
    ImageHashes hashes;
    hashes.crc32 = ~crc_;
    hashes.sha1Hex = sha1_.result().toHex();
    return hashes;
}

void knownFacts(const GameList& list, const uint8_t* image, size_t size, const ImageHashes& hashes,
                DatFacts* facts) {
    if (const auto row = list.findImage(hashes.crc32, hashes.sha1Hex, qint64(size))) {
        facts->listedGame = row->title;
        return;
    }
    if (size < kHeaderEnd)
        return;
    if (const auto row = list.identify(image); row && row->size != size && row->size > 0) {
        facts->knownAs = row->title;
        facts->knownSize = row->size;
    }
}

ImageHashes hashImage(const uint8_t* image, size_t size) {
    ImageHasher hasher;
    hasher.add(image, size);
    return hasher.result();
}

RomReport romReport(const uint8_t* image, size_t size, const DatFacts& dats,
                    const std::vector<ImagePart>& parts, bool unstable) {
    return romReport(image, size, hashImage(image, size), dats, parts, unstable);
}

namespace {

QString hexAddress(uint32_t address) {
    return QStringLiteral("%1").arg(address, 6, 16, QLatin1Char('0')).toUpper();
}

// "2048 KB", or "100 bytes" for a size that is not whole kilobytes.
QString partSize(uint32_t size) {
    return size % 1024 ? tr("%1 bytes").arg(size) : tr("%1 KB").arg(size / 1024);
}

// "main (2048 KB at 0x000000)"
QString partName(const ImagePart& part) {
    return tr("%1 (%2 at 0x%3)")
        .arg(QString::fromStdString(part.name), partSize(part.size), hexAddress(part.address));
}

// What is wrong with a part after the first, as a hint; empty when nothing
// is seen. first is the part the header describes.
QString partHint(const ImagePart& part, const uint8_t* bytes, const uint8_t* first,
                 size_t firstSize) {
    const size_t n = part.size;
    if (n > 0 && memcmp(bytes, bytes + 1, n - 1) == 0)
        return tr("Hint: every byte of the part %1 is 0x%2: the board did not show it; check the "
                  "board type (--mapper) and that the cartridge is seated, then dump again.")
            .arg(partName(part), hex8(bytes[0]));
    // A part the board did not switch in shows the first ROM again, as a
    // board without full address decoding does.
    if (firstSize > 0) {
        const size_t at = part.address % firstSize;
        if (at + n <= firstSize && memcmp(bytes, first + at, n) == 0)
            return tr("Hint: the part %1 is the first part again, from 0x%2: the board did not "
                      "switch it in; check the board type (--mapper), then dump again.")
                .arg(partName(part), QString::number(at, 16).toUpper());
    }
    if (n >= kHeaderEnd && memcmp(bytes + kConsoleName.offset, "SEGA", 4) == 0) {
        const ImageShape shape = imageShape(bytes, n);
        if (headerChecksum(bytes, n, shape) == HeaderChecksum::Bad) {
            const uint16_t stored =
                uint16_t(bytes[kChecksumOffset] << 8 | bytes[kChecksumOffset + 1]);
            return tr("Hint: the checksum of the part %1 does not match (header %2, computed %3): "
                      "clean the cartridge contacts and dump again.")
                .arg(partName(part), hex16(stored), hex16(megaDriveChecksum(bytes, n)));
        }
    }
    return QString();
}

} // namespace

RomReport romReport(const uint8_t* image, size_t wholeSize, const ImageHashes& hashes,
                    const DatFacts& dats, const std::vector<ImagePart>& givenParts, bool unstable) {
    RomReport report;
    QStringList& lines = report.lines;
    // Parts that are not this image's are no parts.
    const std::vector<ImagePart> parts =
        imagePartsSize(givenParts) == wholeSize && imagePartsProblem(givenParts).empty()
            ? givenParts
            : std::vector<ImagePart>();
    // The header describes the first part: its checks are over that part.
    const size_t size = parts.empty() ? wholeSize : parts[0].size;
    const bool verified = !dats.matchedGame.isEmpty() || !dats.listedGame.isEmpty();
    const bool hasHeader = size >= kHeaderEnd;
    const ImageShape shape = verified ? ImageShape() : imageShape(image, size);
    const HeaderChecksum checksum = headerChecksum(image, size, shape);
    const bool checksumOk = checksum != HeaderChecksum::Bad;
    if (hasHeader) {
        const uint16_t stored = uint16_t(image[kChecksumOffset] << 8 | image[kChecksumOffset + 1]);
        if (checksum == HeaderChecksum::Standard)
            lines << tr("Header checksum: OK (%1)").arg(hex16(stored));
        else if (checksum == HeaderChecksum::Homebrew)
            lines << tr("Header checksum: OK (%1, homebrew convention)").arg(hex16(stored));
        else
            lines << tr("Header checksum: BAD (header %1, computed %2)")
                         .arg(hex16(stored), hex16(megaDriveChecksum(image, size)));
    }
    lines << tr("CRC32: ") + hex32(hashes.crc32);
    lines << tr("SHA-1: ") + QString::fromLatin1(hashes.sha1Hex);
    if (dats.haveDats)
        lines << tr("DAT match: ") + (dats.matchedGame.isEmpty() ? tr("none") : dats.matchedGame);
    if (!dats.listedGame.isEmpty())
        lines << tr("Built-in list match: ") + dats.listedGame;
    // One line a part, after everything else.
    const auto addPartLines = [&] {
        size_t offset = 0;
        for (const ImagePart& part : parts) {
            lines << tr("Part %1 (0x%2, %3): CRC32 %4")
                         .arg(QString::fromStdString(part.name), hexAddress(part.address),
                              partSize(part.size), hex32(crc32(image + offset, int(part.size))));
            offset += part.size;
        }
    };

    // A DAT entry outweighs the header: some released games carry a wrong
    // checksum or ROM end, and their dumps need no advice.
    if (verified) {
        // A kit's default ROM end still gets its note: it tells why the
        // header disagrees with the listed image.
        if (checksum == HeaderChecksum::Homebrew) {
            const ImageShape seen = imageShape(image, size);
            if (sizeConfirmation(image, size, seen, headerChecksum(image, size, seen)) ==
                SizeConfirmation::KitChecksum)
                lines << kitEndNote(image, size);
        }
        report.verdict = RomReport::Verified;
        lines << tr("Verdict: verified (%1)")
                     .arg(!dats.matchedGame.isEmpty()
                              ? (dats.matchedDat.isEmpty() ? tr("DAT") : dats.matchedDat)
                              : tr("built-in list"));
        addPartLines();
        return report;
    }

    // A size the header or the checksum vouches for makes a blank or
    // repeated tail padding, not a fault.
    const SizeConfirmation confirmed = sizeConfirmation(image, size, shape, checksum);
    bool sizeOk = hasHeader;
    if (!hasHeader) {
        lines << tr("Hint: the image is only %1 bytes, too small to hold a cartridge header: "
                    "dump again with a larger ROM SIZE (--size).")
                     .arg(size);
    } else if (confirmed == SizeConfirmation::KitChecksum) {
        lines << kitEndNote(image, size);
    } else {
        const int32_t headerSize = headerRomSize(image);
        if (headerSize > 0 && size_t(headerSize) != size) {
            sizeOk = false;
            lines << tr("Hint: the header gives a ROM size of %1 KB but %2 KB were dumped: "
                        "try another ROM size or board type.")
                         .arg(headerSize / 1024)
                         .arg(size / 1024);
        } else if (!checksumOk && !parts.empty()) {
            lines << tr("Hint: the checksum of the part %1 does not match: clean the cartridge "
                        "contacts and dump again.")
                         .arg(partName(parts[0]));
        } else if (!checksumOk) {
            lines << tr("Hint: the checksum does not match: try another ROM size or board type, "
                        "or clean the cartridge contacts and dump again.");
        }
    }
    if (shape.kind != ImageShape::Plain && confirmed == SizeConfirmation::None) {
        sizeOk = false;
        lines << shapeHint(shape, advisedRomSize(image, size, shape));
    }
    if (dats.knownSize > 0 && dats.knownSize != size) {
        sizeOk = false;
        lines << tr("Hint: the built-in list knows this cartridge as \"%1\" of %2 KB, not %3 KB: "
                    "%4")
                     .arg(dats.knownAs)
                     .arg(dats.knownSize / 1024)
                     .arg(size / 1024)
                     .arg(sizeAdvice(dats.knownSize));
    }
    bool partsOk = true;
    size_t offset = parts.empty() ? 0 : parts[0].size;
    for (size_t i = 1; i < parts.size(); ++i) {
        const QString hint = partHint(parts[i], image + offset, image, parts[0].size);
        if (!hint.isEmpty()) {
            partsOk = false;
            lines << hint;
        }
        offset += parts[i].size;
    }
    if (unstable)
        lines << tr("Hint: the cartridge did not read the same each time: clean its contacts and "
                    "dump again.");
    const bool good = checksumOk && sizeOk && partsOk && !unstable;
    if (!dats.serialEntries.isEmpty())
        lines << serialHint(dats.serialEntries, good);

    report.verdict = good ? RomReport::Good : RomReport::Suspect;
    lines << (good ? tr("Verdict: good") : tr("Verdict: suspect"));
    addPartLines();
    return report;
}

QStringList saveReport(const uint8_t* image, size_t size) {
    QStringList lines{tr("CRC32: ") + hex32(crc32(image, int(size)))};
    // Every byte equals its neighbour exactly when all are the same.
    if (size > 0 && memcmp(image, image + 1, size - 1) == 0)
        lines << tr("Hint: every byte of the save is 0x%1: the cartridge may have no save RAM, "
                    "or it was not switched on.")
                     .arg(hex8(image[0]));
    return lines;
}
