// The plans of saves in a serial EEPROM: which EEPROM (the user's word, else
// the cartridge's row of the built-in list), whether the dumper can drive
// its wiring, and whether a save file fits its chip, all said before
// anything is written to the cartridge's bus.
#include "core/job_plan.h"

#include "cartridge/cartridge_options.h"
#include "core/game_list.h"
#include "core/save_backups.h"
#include "eeprom/eeprom_rows.h"

#include <algorithm>

namespace {

constexpr int kEepType = kRamTypes[1].value;

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// The chips a setup may be, each once, in its order.
std::vector<const EepromChip*> chipsOf(const std::vector<EepromSetup>& setups) {
    std::vector<const EepromChip*> chips;
    for (const EepromSetup& setup : setups)
        if (std::find(chips.begin(), chips.end(), setup.chip) == chips.end())
            chips.push_back(setup.chip);
    return chips;
}

// An EEPROM named, and no other RAM type said.
bool userGaveEeprom(const JobOptions& options) {
    return !options.eepromSetup.isEmpty() && (!options.ramType || *options.ramType == kEepType);
}

} // namespace

bool JobPlan::eepromSaveOf(const InfoOutcome* info, QString* setup) {
    setup->clear();
    // The user's word: SRAM, or the EEPROM named.
    if (options_.ramType && *options_.ramType != kEepType)
        return true;
    if (userGaveEeprom(options_)) {
        *setup = options_.eepromSetup;
        return true;
    }
    const bool eepromSaid = options_.ramType == kEepType;
    // A save RAM size the user gives is SRAM's (a backup takes the save's
    // size from the cartridge alone).
    if (!eepromSaid && options_.saveSize && kind_ != JobKind::Backup)
        return true;
    if (!info)
        return true;
    if (info->save.kind != SaveKind::Eeprom) {
        if (eepromSaid)
            return refuse(tr("The cartridge's row names no serial EEPROM: give its wiring and "
                             "chip (--eeprom FAMILY:CHIP)."));
        return true;
    }
    *setup = eepromSetupText(info->save);
    if (setup->isEmpty())
        return refuse(tr("The cartridge saves to a serial EEPROM whose wiring is not known: give "
                         "it (--ram-type eep --eeprom FAMILY:CHIP)."));
    return true;
}

bool JobPlan::checkEeprom(const QString& setup) {
    std::string error;
    const std::vector<EepromSetup> setups = parseEepromSetup(setup.toStdString(), &error);
    if (setups.empty()) {
        const QString line = tr("Bad serial EEPROM %1: %2.").arg(setup, text(error));
        return refuse(PlanRefusal::usage(line));
    }
    // A board whose writes the dumper cannot make is refused before a bus
    // write: its need is named.
    const bool drivable = std::any_of(setups.begin(), setups.end(), [](const EepromSetup& s) {
        return eepromWiringNeed(*s.wiring).empty();
    });
    if (!drivable) {
        const EepromWiring& wiring = *setups.front().wiring;
        return refuse(tr("The serial EEPROM %1 cannot be %2: the %3 board needs %4, which the "
                         "dumper cannot make.")
                          .arg(setup, kind_ == JobKind::SaveWrite ? tr("written") : tr("read"),
                               QString::fromLatin1(wiring.name), text(eepromWiringNeed(wiring))));
    }
    if (kind_ != JobKind::SaveWrite)
        return true;
    // The file must be one of its chips' bytes: exactly its size, or longer
    // with 0xFF past it.
    QStringList sizes;
    for (const EepromChip* chip : chipsOf(setups)) {
        std::vector<uint8_t> image;
        if (eepromImageFromFile(saveFileBytes_, *chip, &image, &error))
            return true;
        sizes << tr("%1 bytes (%2)").arg(chip->size).arg(QString::fromLatin1(chip->name));
    }
    return refuse(tr("The save file %1 has %2 bytes: the serial EEPROM %3 holds %4 (a longer file "
                     "only with 0xFF past them).")
                      .arg(options_.saveFile)
                      .arg(saveFileBytes_.size())
                      .arg(setup, sizes.join(tr(" or "))));
}

bool JobPlan::finishEepromDump(const QString& setup) {
    if (!checkEeprom(setup))
        return false;
    std::string error;
    const std::vector<EepromSetup> setups = parseEepromSetup(setup.toStdString(), &error);
    job_.outputPath = options_.outputFile;
    job_.scriptPath.clear();
    job_.operation = jobwire::DumpSave;
    job_.mapperType = options_.mapperType.value_or(0);
    job_.saveSize = chipsOf(setups).front()->size;
    job_.saveFileLayout = SaveFileLayout::Bus;
    job_.toStandardOutput = options_.toStandardOutput;
    job_.force = options_.force;
    job_.eepromSetup = setup;
    complete_ = true;
    return true;
}

bool JobPlan::finishEepromWrite(const QString& setup) {
    if (!checkEeprom(setup))
        return false;
    if (!saveBackupFolderReady(eepromFileLine(setup)))
        return false;
    std::string error;
    const std::vector<EepromSetup> setups = parseEepromSetup(setup.toStdString(), &error);
    job_.scriptPath.clear();
    job_.operation = jobwire::WriteSave;
    job_.mapperType = options_.mapperType.value_or(0);
    job_.saveSize = chipsOf(setups).front()->size;
    job_.writeImage = saveFileBytes_;
    job_.verifyAfterWrite = options_.verifyAfterWrite;
    job_.eepromSetup = setup;
    complete_ = true;
    return true;
}

QString JobPlan::eepromFileLine(const QString& setup) const {
    std::string error;
    for (const EepromChip* chip : chipsOf(parseEepromSetup(setup.toStdString(), &error)))
        if (saveFileBytes_.size() == chip->size)
            return tr("The file is the EEPROM's bytes (%1 bytes).").arg(saveFileBytes_.size());
    return tr("The file is the EEPROM's bytes, then 0xFF (%1 bytes).").arg(saveFileBytes_.size());
}

void JobPlan::planBackupEeprom(const InfoOutcome& info, const QString& saveFile) {
    saveJob_.reset();
    backupSaveMissing_.clear();
    QString setup;
    if (!eepromSaveOf(&info, &setup)) {
        // Not the backup's refusal: the ROM is read, and the report says
        // why the save is not.
        backupSaveMissing_ = refusal_.reason;
        refusal_ = PlanRefusal{};
        return;
    }
    if (setup.isEmpty())
        return;
    DumpJob save = job_;
    save.outputPath = saveFile;
    save.operation = jobwire::DumpSave;
    save.scriptPath.clear();
    std::string error;
    const std::vector<EepromSetup> setups = parseEepromSetup(setup.toStdString(), &error);
    save.saveSize = setups.empty() ? 0 : chipsOf(setups).front()->size;
    save.saveFileLayout = SaveFileLayout::Bus;
    save.toStandardOutput = false;
    save.datFiles.clear();
    save.datsRequired = false;
    save.keepRunner = false;
    save.eepromSetup = setup;
    saveJob_ = save;
}
