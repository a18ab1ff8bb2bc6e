#include "core/job_policy.h"

#include "cartridge/limits.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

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
        *problem =
            tr("The cartridge declares no save RAM (use --ram-size to %1 anyway).").arg(verb);
        return false;
    case SaveKind::Unknown:
        *problem = tr("The cartridge's save RAM field is damaged (use --ram-size to %1 anyway).")
                       .arg(verb);
        return false;
    case SaveKind::Eeprom:
        *problem = tr("The cartridge saves to a serial EEPROM (%1), which this command does not "
                      "%2 (use --ram-size to %2 it as SRAM anyway).")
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

bool saveFileFits(const QString& file, size_t fileSize, uint32_t window, SaveLanes lanes,
                  SaveFileLayout* layout, QString* problem) {
    if (saveFileLayout(fileSize, window, lanes, layout))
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

QString saveFileLayoutLine(SaveFileLayout layout, size_t fileSize) {
    return layout == SaveFileLayout::Bus
               ? tr("The file is in the bus layout (%1 bytes).").arg(fileSize)
               : tr("The file is packed (%1 bytes of the save RAM's own lane).").arg(fileSize);
}

SaveRamLayout saveLanesOf(const SaveRamField& field) {
    return field.status == SaveRamField::Present ? field.layout : SaveRamLayout::OddBytes;
}

SaveRamLayout saveLanesOf(SaveWiring wiring) {
    return chooseSaveLanes(wiring, SaveRamField{}, SaveWiring::Unknown, SaveWiring::Unknown).lanes;
}
