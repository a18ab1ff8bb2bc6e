#include "core/job_plan.h"

#include "cartridge/boards.h"
#include "cartridge/cartridge_options.h"
#include "cartridge/limits.h"
#include "core/destination_check.h"
#include "core/job_policy.h"
#include "core/job_steps.h"
#include "core/mapper_scripts.h"
#include "core/save_backups.h"
#include "dat/folders.h"
#include "platform/drive_root.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <unistd.h>

namespace {

// A file named in a folder as the user gave it: "." adds nothing.
QString inFolder(const QString& folder, const QString& name) {
    return folder == QLatin1String(".") ? name : QDir(folder).filePath(name);
}

QString folderOf(const JobOptions& options) {
    return options.outputFolder.isEmpty() ? QStringLiteral(".") : options.outputFolder;
}

bool boardGiven(const JobOptions& options) {
    return options.mapperType.has_value() || !options.script.isEmpty();
}

} // namespace

JobPlan::JobPlan(JobKind kind, const JobOptions& options) : kind_(kind), options_(options) {
    datFiles_ = options.dats.isEmpty() ? defaultDatFiles() : options.dats;
    job_.drives = options.drives;
}

bool JobPlan::refuse(const QString& line) {
    return refuse(PlanRefusal::refused(line));
}

bool JobPlan::refuse(const PlanRefusal& refusal) {
    refusal_ = refusal;
    complete_ = false;
    return false;
}

bool JobPlan::sizesAccepted() {
    const bool rom = kind() == JobKind::RomDump || kind() == JobKind::Backup;
    if (rom && options_.romSize && !romSizeAccepted(*options_.romSize))
        return refuse(PlanRefusal::usage(tr("A ROM image is 1 to %1 bytes, not %2.")
                                             .arg(kLargestRomImage)
                                             .arg(*options_.romSize)));
    if (!rom && options_.saveSize && !saveSizeAccepted(*options_.saveSize))
        return refuse(PlanRefusal::usage(
            tr("A save is 1 to %1 bytes, not %2.").arg(kLargestSave).arg(*options_.saveSize)));
    return true;
}

bool JobPlan::saveBackupFolderReady(const QString& lead) {
    if (makeSaveBackupFolder())
        return true;
    const QString folder = saveBackupFolder();
    const QString line =
        folder.isEmpty()
            ? tr("There is no data folder for the save kept before a write: set HOME or "
                 "XDG_DATA_HOME.")
            : tr("The folder %1 for the save kept before a write cannot be made.").arg(folder);
    return refuse({PlanRefusal::Kind::Refused, {lead, line}, line});
}

PlanRefusal JobPlan::scriptRefusal(const QString& script) {
    if (QFile::exists(script))
        return {};
    return {PlanRefusal::Kind::Refused,
            {tr("Not exists script file :"), script},
            tr("no mapper script %1").arg(script)};
}

// The DATs named must be there before anything is read (each must then
// load: the job stops when one does not).
bool JobPlan::checkDats() {
    for (const QString& file : options_.dats) {
        // A FIFO would hang the open: only a regular file is a DAT.
        std::string problem;
        const int fd = platform::openRegularFile(QFile::encodeName(file).toStdString(), &problem);
        if (fd < 0)
            return refuse(
                datFileErrorText(QCoreApplication::translate("DatIndex", "cannot read %1: %2")
                                     .arg(file, QString::fromLocal8Bit(problem.c_str()))));
        ::close(fd);
    }
    return true;
}

// The image's destination takes a file (or its folder takes one to be
// named), told before a byte is read.
bool JobPlan::checkDestination() {
    if (options_.toStandardOutput)
        return true;
    const QString problem = !options_.outputFile.isEmpty() ? destinationProblem(options_.outputFile)
                                                           : folderProblem(folderOf(options_));
    return problem.isEmpty() || refuse(problem);
}

JobPlan JobPlan::info(const JobOptions& options) {
    JobPlan plan(JobKind::Info, options);
    plan.needsInfo_ = true;
    if (plan.checkDats())
        plan.complete_ = true;
    return plan;
}

JobPlan JobPlan::firmwareUpdate(const JobOptions& options) {
    JobPlan plan(JobKind::FirmwareUpdate, options);
    plan.complete_ = true;
    return plan;
}

namespace {

// A board whose full image is made of parts (its row): the ROM size the
// options leave open is their sum, not what Info would say of the header.
JobOptions withBoardsImageSize(JobOptions options) {
    if (!options.romSize && !options.romSizeFromScript && options.mapperType) {
        const uint32_t size = boardImageSize(boardOfType(*options.mapperType));
        if (size > 0)
            options.romSize = size;
    }
    return options;
}

} // namespace

JobPlan JobPlan::romDump(const JobOptions& given) {
    const JobOptions options = withBoardsImageSize(given);
    JobPlan plan(JobKind::RomDump, options);
    if (!plan.sizesAccepted())
        return plan;
    plan.needsInfo_ = (!options.romSize && !options.romSizeFromScript) || !boardGiven(options) ||
                      options.outputFile.isEmpty();
    if (plan.checkDestination() && plan.checkDats() && !plan.needsInfo_)
        plan.finishDump(true);
    return plan;
}

JobPlan JobPlan::saveDump(const JobOptions& options) {
    JobPlan plan(JobKind::SaveDump, options);
    if (!plan.sizesAccepted())
        return plan;
    // A serial EEPROM the user names needs no board, no size and no Info,
    // unless for its file's name.
    QString eeprom;
    plan.eepromSaveOf(nullptr, &eeprom);
    if (!eeprom.isEmpty() || options.ramType == kRamTypes[1].value) {
        plan.needsInfo_ = eeprom.isEmpty() || options.outputFile.isEmpty();
        if ((eeprom.isEmpty() || plan.checkEeprom(eeprom)) && plan.checkDestination() &&
            plan.checkDats() && !plan.needsInfo_)
            plan.finishEepromDump(eeprom);
        return plan;
    }
    // A packed or doubled file keeps the lanes the header declares.
    const bool laned = options.saveFileLayout != SaveFileLayout::Bus;
    plan.needsInfo_ = !options.saveSize || !boardGiven(options) || options.outputFile.isEmpty() ||
                      (laned && !options.knownSaveRam && options.saveLanes == SaveWiring::Unknown);
    if (plan.checkDestination() && plan.checkDats() && !plan.needsInfo_) {
        plan.chooseLanes(options.knownSaveRam ? *options.knownSaveRam : SaveRamField{});
        plan.finishDump(false);
    }
    return plan;
}

// The lanes a save job takes: the user's, else the header's, else the
// board's; else odd bytes, assumed (the script may still say, as the job
// runs).
void JobPlan::chooseLanes(const SaveRamField& header) {
    const SaveLanesChoice choice =
        chooseSaveLanes(options_.saveLanes, header, SaveWiring::Unknown,
                        boardOfType(options_.mapperType.value_or(0)).saveWiring);
    job_.saveLanes = choice.lanes;
    job_.saveLanesKnown = choice.known();
}

// What every job takes as the user gave it: how often it reads, and its
// trace.
void JobPlan::takeReadOptions() {
    job_.reads = options_.reads;
    job_.maxBlockReads =
        std::clamp(options_.maxBlockReads, kFewestMaxBlockReads, kMostMaxBlockReads);
    job_.tracePath = options_.tracePath;
}

// A dump whose every fact is known: its script, then its inputs.
bool JobPlan::finishDump(bool rom) {
    const QString script = options_.script.isEmpty()
                               ? mapperScriptPath(options_.mapperType.value_or(0))
                               : options_.script;
    if (const PlanRefusal missing = scriptRefusal(script))
        return refuse(missing);
    job_.outputPath = options_.outputFile;
    job_.scriptPath = script;
    job_.operation = rom ? jobwire::DumpRom : jobwire::DumpSave;
    job_.mapperType = options_.mapperType.value_or(0);
    job_.romSize = options_.romSize.value_or(0);
    job_.saveSize = options_.saveSize.value_or(0);
    job_.verifyAfterWrite = options_.verifyAfterWrite;
    // A save dump uses DATs only to identify the cartridge.
    if (rom) {
        job_.datFiles = datFiles_;
        job_.datsRequired = datsRequired();
    }
    job_.saveFileLayout = rom ? SaveFileLayout::Bus : options_.saveFileLayout;
    job_.toStandardOutput = options_.toStandardOutput;
    job_.force = options_.force;
    takeReadOptions();
    complete_ = true;
    return true;
}

JobPlan JobPlan::saveWrite(const JobOptions& options) {
    JobPlan plan(JobKind::SaveWrite, options);
    if (!plan.sizesAccepted())
        return plan;
    QString problem;
    if (!readSaveFile(options.saveFile, &plan.saveFileBytes_, &problem)) {
        plan.refuse(problem);
        return plan;
    }
    if (!plan.checkDats())
        return plan;
    // A serial EEPROM the user names: its file is checked now; Info runs
    // for the kept save's name, unless the front end's last Info did.
    QString eeprom;
    plan.eepromSaveOf(nullptr, &eeprom);
    if (!eeprom.isEmpty() || options.ramType == kRamTypes[1].value) {
        plan.needsInfo_ = eeprom.isEmpty() || !options.knownSaveRam;
        if (!eeprom.isEmpty() && plan.checkEeprom(eeprom) && !plan.needsInfo_) {
            plan.job_.keptName = options.knownName;
            plan.finishEepromWrite(eeprom);
        }
        return plan;
    }
    // The lanes to compare come from the header: Info reads it, unless the
    // front end's last Info did (and its panel holds the size).
    plan.needsInfo_ = !options.knownSaveRam || !options.saveSize || !boardGiven(options);
    if (!plan.needsInfo_) {
        plan.job_.keptName = options.knownName;
        plan.finishSaveWrite(*options.knownSaveRam);
    }
    return plan;
}

// A save write whose window and lanes are known: the file must fit them,
// the script must be there, and so must the folder its kept copy goes to.
bool JobPlan::finishSaveWrite(const SaveRamField& field) {
    const uint32_t window = options_.saveSize.value_or(0);
    chooseLanes(field);
    const SaveLanes lanes(job_.saveLanes);
    QString problem;
    if (!saveFileFits(options_.saveFile, saveFileBytes_, window, lanes, options_.writeFileLayout,
                      &fileLayout_, &problem))
        return refuse(problem);
    job_.saveLanes = lanes.layout;
    // Said before anything that refuses the write from here on.
    const QString layoutLine = launchLines().first();
    const QString script = options_.script.isEmpty()
                               ? mapperScriptPath(options_.mapperType.value_or(0))
                               : options_.script;
    if (PlanRefusal missing = scriptRefusal(script)) {
        missing.lines.prepend(layoutLine);
        return refuse(missing);
    }
    if (!saveBackupFolderReady(layoutLine))
        return false;
    job_.scriptPath = script;
    job_.operation = jobwire::WriteSave;
    job_.mapperType = options_.mapperType.value_or(0);
    job_.saveSize = window;
    job_.writeImage = busImageOf(saveFileBytes_, fileLayout_, window, lanes);
    // The job makes the image again when the script says the lanes.
    job_.saveFileBytes = saveFileBytes_;
    job_.saveFile = options_.saveFile;
    job_.saveFileGiven = options_.writeFileLayout;
    job_.verifyAfterWrite = options_.verifyAfterWrite;
    takeReadOptions();
    complete_ = true;
    return true;
}

JobPlan JobPlan::flashWrite(const JobOptions& options) {
    JobPlan plan(JobKind::FlashWrite, options);
    QString problem;
    if (!readRomFile(options.romFile, &plan.job_.writeImage, &problem)) {
        plan.refuse(problem);
        return plan;
    }
    if (!makeRomBackupFolder()) {
        const QString folder = romBackupFolder();
        plan.refuse(folder.isEmpty() ? tr("There is no data folder for the flash's contents kept "
                                          "before a write: set HOME or XDG_DATA_HOME.")
                                     : tr("The folder %1 for the flash's contents kept before a "
                                          "write cannot be made.")
                                           .arg(folder));
        return plan;
    }
    plan.job_.outputPath = options.romFile;
    plan.complete_ = true;
    return plan;
}

JobPlan JobPlan::backup(const JobOptions& given) {
    const JobOptions options = withBoardsImageSize(given);
    JobPlan plan(JobKind::Backup, options);
    if (!plan.sizesAccepted())
        return plan;
    plan.needsInfo_ = true;
    // A folder that is not there yet is made by the job (and taken away
    // again when the backup fails before it holds anything).
    const QString folder = folderOf(options);
    if (plan.checkDats() && QFileInfo::exists(folder)) {
        const QString problem = folderProblem(folder);
        if (!problem.isEmpty())
            plan.refuse(problem);
    }
    return plan;
}

bool JobPlan::finishBackup(const InfoOutcome& info) {
    // An unknown cartridge is read only as the user says it is.
    if (!canBackup(info, options_.romSize.has_value(), boardGiven(options_)))
        return refuse({PlanRefusal::Kind::AfterInfo, {}, info.failureText()});
    const QString name =
        info.proposedName.isEmpty() ? QStringLiteral("cartridge") : info.proposedName;
    const QString base = inFolder(folderOf(options_), name);
    // The save of a serial EEPROM is the program's to read (no runner), of
    // SRAM the script's.
    planBackupEeprom(info, base + QStringLiteral(".srm"));
    const bool eepromToo = saveJob_.has_value();
    const bool saveToo =
        !eepromToo && backupTakesSave(info) && options_.ramType != kRamTypes[1].value;
    // Every file of the set is checked before anything is read.
    QStringList files = {base + QStringLiteral(".md"), base + QStringLiteral(".txt")};
    if (saveToo || eepromToo)
        files << base + QStringLiteral(".srm");
    for (const QString& file : files)
        if (const QString problem = destinationProblem(file); !problem.isEmpty())
            return refuse(problem);
    options_.outputFile = base + QStringLiteral(".md");
    const std::optional<DumpJob> eepromJob = saveJob_;
    if (!finishDump(true))
        return false;
    job_.keepRunner = saveToo;
    reportPath_ = base + QStringLiteral(".txt");
    if (eepromJob) {
        DumpJob save = *eepromJob;
        save.drives = job_.drives;
        save.force = job_.force;
        saveJob_ = save;
    }
    if (saveToo) {
        DumpJob save = job_;
        save.outputPath = base + QStringLiteral(".srm");
        save.operation = jobwire::DumpSave;
        save.saveSize = uint32_t(info.ramSizePreset);
        chooseLanes(info.saveRam);
        save.saveLanes = job_.saveLanes;
        save.saveLanesKnown = job_.saveLanesKnown;
        save.saveFileLayout = options_.saveFileLayout;
        save.datFiles.clear();
        save.datsRequired = false;
        save.keepRunner = false;
        saveJob_ = save;
    }
    return true;
}

const PlanRefusal& JobPlan::complete(const InfoOutcome& info) {
    if (refused() || complete_ || kind_ == JobKind::Info || kind_ == JobKind::FirmwareUpdate ||
        kind_ == JobKind::FlashWrite)
        return refusal_;
    const bool identified = info.result == InfoResult::Identified;
    if (kind_ == JobKind::Backup || kind_ == JobKind::SaveWrite) {
        // An unknown cartridge is read, or written, only as the user says
        // it is (a serial EEPROM named needs no board or size).
        const bool eepromNamed = kind_ == JobKind::SaveWrite && !options_.eepromSetup.isEmpty() &&
                                 options_.ramType != kRamTypes[0].value;
        const bool userSaysIt =
            eepromNamed ||
            (boardGiven(options_) && (kind_ == JobKind::Backup ? options_.romSize.has_value()
                                                               : options_.saveSize.has_value()));
        if (!identified && (info.result != InfoResult::NotIdentified || !userSaysIt)) {
            refuse({PlanRefusal::Kind::AfterInfo, {}, info.failureText()});
            return refusal_;
        }
    } else if (!identified) {
        refuse({PlanRefusal::Kind::AfterInfo, {}, info.failureText()});
        return refusal_;
    }
    // The board, and the ROM size, as Info presets the panel.
    if (!boardGiven(options_))
        options_.mapperType = info.mapperTypePreset;
    const bool romSizeWanted = kind_ == JobKind::RomDump || kind_ == JobKind::Backup;
    if (romSizeWanted && !options_.romSize && !options_.romSizeFromScript) {
        // The option Info chose, else what the built-in list or the header
        // says the image is.
        if (info.romSizeToDump == 0) {
            refuse(tr("The cartridge's size of %1 bytes is no ROM size option: give --size.")
                       .arg(info.cartridge.size));
            return refusal_;
        }
        options_.romSize = info.romSizeToDump;
    }
    switch (kind_) {
    case JobKind::RomDump:
    case JobKind::SaveDump: {
        chooseLanes(info.saveRam);
        QString problem;
        uint32_t size = 0;
        QString eeprom;
        if (kind_ == JobKind::SaveDump && !eepromSaveOf(&info, &eeprom))
            return refusal_;
        if (kind_ == JobKind::SaveDump && eeprom.isEmpty()) {
            if (!saveSizeFor(options_.saveSize, info, SaveUse::Read, &size, &problem)) {
                refuse(problem);
                return refusal_;
            }
            options_.saveSize = size;
        }
        if (options_.outputFile.isEmpty()) {
            if (info.proposedName.isEmpty()) {
                refuse(tr("The cartridge gives no name for its file: give -o FILE."));
                return refusal_;
            }
            const QString ext =
                kind_ == JobKind::RomDump ? QStringLiteral(".md") : QStringLiteral(".srm");
            options_.outputFile = inFolder(folderOf(options_), info.proposedName + ext);
            // Named now: still checked before anything is read.
            if (const QString problem = destinationProblem(options_.outputFile);
                !problem.isEmpty()) {
                refuse(problem);
                return refusal_;
            }
        }
        if (!eeprom.isEmpty())
            finishEepromDump(eeprom);
        else
            finishDump(kind_ == JobKind::RomDump);
        break;
    }
    case JobKind::SaveWrite: {
        QString eeprom;
        if (!eepromSaveOf(&info, &eeprom))
            return refusal_;
        if (!eeprom.isEmpty()) {
            job_.keptName = info.proposedName;
            finishEepromWrite(eeprom);
            break;
        }
        uint32_t size = 0;
        QString problem;
        if (!saveSizeFor(options_.saveSize, info, SaveUse::Write, &size, &problem)) {
            refuse(problem);
            return refusal_;
        }
        options_.saveSize = size;
        job_.keptName = info.proposedName;
        finishSaveWrite(identified ? info.saveRam : SaveRamField{});
        break;
    }
    case JobKind::Backup:
        finishBackup(info);
        break;
    case JobKind::Info:
    case JobKind::FirmwareUpdate:
    case JobKind::FlashWrite:
        break;
    }
    return refusal_;
}

QStringList JobPlan::launchLines() const {
    switch (kind_) {
    case JobKind::RomDump:
    case JobKind::SaveDump:
        return {JobTexts::readingInto(job_.outputPath)};
    case JobKind::SaveWrite:
        return {job_.eepromSetup.isEmpty()
                    ? saveFileLayoutLine(fileLayout_, saveFileBytes_.size(),
                                         SaveLanes(job_.saveLanes).layout == SaveRamLayout::Word &&
                                             !options_.writeFileLayout)
                    : eepromFileLine(job_.eepromSetup),
                tr("Writing the save file to the cartridge:") + QLatin1Char('\n') +
                    options_.saveFile};
    case JobKind::FlashWrite:
        return {tr("Writing the ROM file to the flash cartridge:") + QLatin1Char('\n') +
                options_.romFile};
    case JobKind::Backup:
    case JobKind::Info:
    case JobKind::FirmwareUpdate:
        break;
    }
    return {};
}
