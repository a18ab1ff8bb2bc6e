#include "core/job_policy.h"

#include "cartridge/limits.h"
#include "platform/drive_root.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("JobPlan", text);
}

} // namespace

bool canBackup(const InfoOutcome& info, bool sizeGiven, bool boardGiven) {
    if (info.result == InfoResult::Identified)
        return true;
    return info.result == InfoResult::NotIdentified && sizeGiven && boardGiven;
}

bool backupTakesSave(const InfoOutcome& info) {
    return info.result == InfoResult::Identified &&
           (info.save.kind == SaveKind::Sram || info.save.kind == SaveKind::Fram) &&
           info.ramSizePreset > 0;
}

bool saveSizeFor(const std::optional<uint32_t>& chosen, const InfoOutcome& info, SaveUse use,
                 uint32_t* size, QString* problem) {
    if (chosen) {
        *size = *chosen;
        return true;
    }
    // What the cartridge saves to: the built-in list's row, else the
    // header's field (Info's "Save:" line).
    const QString verb = use == SaveUse::Write ? tr("write") : tr("read");
    switch (info.save.kind) {
    case SaveKind::None:
        *problem = tr("The cartridge declares no save RAM (use --ram-size to %1 anyway, or "
                      "--ram-type eep --eeprom FAMILY:CHIP for a serial EEPROM).")
                       .arg(verb);
        return false;
    case SaveKind::Unknown:
        *problem = tr("The cartridge's save RAM field is damaged (use --ram-size to %1 anyway).")
                       .arg(verb);
        return false;
    case SaveKind::Eeprom:
        // Reached when the user says SRAM: the EEPROM itself is the job's
        // when the RAM type is left to the cartridge.
        *problem = tr("The cartridge saves to a serial EEPROM (%1), not to SRAM (use --ram-size "
                      "to %2 it as SRAM anyway).")
                       .arg(info.save.eepromChip.isEmpty()
                                ? tr("its wiring not known")
                                : info.save.eepromFamily + QLatin1Char(' ') + info.save.eepromChip,
                            verb);
        return false;
    case SaveKind::Sram:
    case SaveKind::Fram:
        break;
    }
    if (info.ramSizePreset <= 0) {
        *problem = tr("The cartridge's save RAM ends beyond the 128 K a save dump reads from "
                      "0x200000: give --ram-size.");
        return false;
    }
    *size = uint32_t(info.ramSizePreset);
    return true;
}

bool readSaveFile(const QString& path, std::vector<uint8_t>* bytes, QString* problem) {
    // A FIFO or a device would block the read, or never end it.
    const QFileInfo what(path);
    if (what.exists() && !what.isFile()) {
        *problem = tr("Can not read the save file %1: it is not a file.").arg(path);
        return false;
    }
    QFile in(path);
    const bool opened = in.open(QIODevice::ReadOnly);
    if (!opened || in.size() > qint64(kLargestSave)) {
        *problem = tr("Can not read the save file %1: %2")
                       .arg(path, opened ? tr("it is larger than any save RAM") : in.errorString());
        return false;
    }
    const QByteArray read = in.readAll();
    bytes->assign(read.begin(), read.end());
    return true;
}

bool readRomFile(const QString& path, std::vector<uint8_t>* bytes, QString* problem) {
    std::string why;
    const int fd = platform::openRegularFile(QFile::encodeName(path).toStdString(), &why);
    if (fd < 0) {
        *problem =
            tr("Can not read the ROM file %1: %2").arg(path, QString::fromLocal8Bit(why.c_str()));
        return false;
    }
    // One byte past the largest is enough to know it is too large.
    bytes->assign(size_t(kLargestFlashImage) + 1, 0);
    size_t got = 0;
    while (got < bytes->size()) {
        const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const QString reason = QString::fromLocal8Bit(strerror(errno));
            ::close(fd);
            bytes->clear();
            *problem = tr("Can not read the ROM file %1: %2").arg(path, reason);
            return false;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    bytes->resize(got);
    if (got == 0) {
        *problem = tr("The ROM file %1 is empty: there is nothing to write.").arg(path);
        return false;
    }
    if (got > kLargestFlashImage) {
        bytes->clear();
        *problem = tr("The ROM file %1 is larger than the %2 bytes of the cartridge bus: no flash "
                      "cartridge takes it.")
                       .arg(path)
                       .arg(kLargestFlashImage);
        return false;
    }
    return true;
}

bool saveFileFits(const QString& file, const std::vector<uint8_t>& bytes, uint32_t window,
                  SaveLanes lanes, const std::optional<SaveFileLayout>& given,
                  SaveFileLayout* layout, QString* problem) {
    const size_t fileSize = bytes.size();
    if (given) {
        // A 16-bit chip's packed file is its bus image.
        const SaveFileLayout asked =
            *given == SaveFileLayout::Packed && lanes.layout == SaveRamLayout::Word
                ? SaveFileLayout::Bus
                : *given;
        if (window != 0 && fileSize == saveFileSize(asked, window, lanes)) {
            *layout = asked;
            return true;
        }
        *problem = tr("The save file %1 has %2 bytes: this cartridge's save is %3 bytes %4.")
                       .arg(file)
                       .arg(fileSize)
                       .arg(saveFileSize(asked, window, lanes))
                       .arg(asked == SaveFileLayout::Packed    ? tr("packed")
                            : asked == SaveFileLayout::Doubled ? tr("doubled")
                                                               : tr("in the bus layout"));
        return false;
    }
    if (detectSaveFileLayout(bytes, window, lanes, layout))
        return true;
    QString sizes = tr("%1 bytes in the bus layout").arg(window);
    if (lanes.layout != SaveRamLayout::Word)
        sizes += tr(" or %1 packed").arg(lanes.bytesIn(window));
    *problem = tr("The save file %1 has %2 bytes: this cartridge's save is %3.")
                   .arg(file)
                   .arg(fileSize)
                   .arg(sizes);
    return false;
}

QString saveFileLayoutLine(SaveFileLayout layout, size_t fileSize, bool orderUnknown) {
    switch (layout) {
    case SaveFileLayout::Packed:
        return tr("The file is packed (%1 bytes of the save RAM's own lane).").arg(fileSize);
    case SaveFileLayout::Doubled:
        return tr("The file is doubled (%1 bytes: 16-bit little-endian words, an 8-bit save "
                  "RAM's byte in both halves).")
            .arg(fileSize);
    case SaveFileLayout::Bus:
        break;
    }
    if (orderUnknown)
        return tr("The file is in the bus layout (%1 bytes; for a 16-bit save RAM its bytes "
                  "cannot tell a file whose words have their bytes swapped: write that one as "
                  "doubled).")
            .arg(fileSize);
    return tr("The file is in the bus layout (%1 bytes).").arg(fileSize);
}

const char* saveFileLayoutName(SaveFileLayout layout) {
    switch (layout) {
    case SaveFileLayout::Packed:
        return "packed";
    case SaveFileLayout::Doubled:
        return "doubled";
    case SaveFileLayout::Bus:
        break;
    }
    return "bus";
}

bool saveFileLayoutNamed(const QString& name, SaveFileLayout* layout) {
    for (SaveFileLayout l : {SaveFileLayout::Bus, SaveFileLayout::Packed, SaveFileLayout::Doubled})
        if (name == QLatin1String(saveFileLayoutName(l))) {
            *layout = l;
            return true;
        }
    return false;
}

SaveRamLayout saveLanesOf(const SaveRamField& field) {
    return field.status == SaveRamField::Present ? field.layout : SaveRamLayout::OddBytes;
}

SaveRamLayout saveLanesOf(SaveWiring wiring) {
    return chooseSaveLanes(wiring, SaveRamField{}, SaveWiring::Unknown, SaveWiring::Unknown).lanes;
}
