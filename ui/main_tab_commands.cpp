// The MD tab's commands beyond the five of its column, and what the tab
// asks and shows around every job: Backup, Restore, the DAT list, the
// questions before a dump that the cartridge contradicts and before a save
// read where none is known, Cancel, the verdict beside the bar, the folder
// of the new file and the desktop's note when a long job ends.
#include "cartridge/cartridge_options.h"
#include "core/famicom_thread.h"
#include "core/info_thread.h"
#include "core/job_plan.h"
#include "ui/console.h"
#include "ui/dat_list_dialog.h"
#include "ui/device_guard.h"
#include "ui/elided_label.h"
#include "ui/job_notifier.h"
#include "ui/main_tab.h"
#include "ui/question.h"
#include "ui/read_settings.h"
#include "ui/report_printer.h"
#include "ui/restore_dialog.h"
#include "ui/settings.h"

#include "ui/user_settings.h"
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

const QString kLastFolderKey = QStringLiteral("lastFolder");

QString romSizeText(uint32_t bytes) {
    const int index = optionIndex(kRomSizes, int(bytes));
    return index >= 0 ? QString::fromLatin1(kRomSizes[size_t(index)].text)
                      : QCoreApplication::translate("MainTab", "%1 KB").arg(bytes / 1024);
}

QString boardText(int mapperType) {
    const int index = optionIndex(kMmcTypes, mapperType);
    return index >= 0 ? QString::fromLatin1(kMmcTypes[size_t(index)].text)
                      : QString::number(mapperType);
}

QString jobTitle(JobKind kind) {
    switch (kind) {
    case JobKind::RomDump:
        return MainTab::tr("Dump");
    case JobKind::SaveDump:
        return MainTab::tr("Read RAM");
    case JobKind::SaveWrite:
        return MainTab::tr("Write RAM");
    case JobKind::Backup:
        return MainTab::tr("Backup");
    case JobKind::Info:
        return MainTab::tr("Info");
    case JobKind::FlashWrite:
        return MainTab::tr("FLASH");
    case JobKind::FirmwareUpdate:
        break;
    }
    return MainTab::tr("Update Firmware");
}

} // namespace

bool MainTab::runInfoIfIdle() {
    // A dialog open (a dump's file dialog, a question) belongs to a command
    // about to start: Info waits until it is answered.
    if (running || DeviceGuard::instance().heldByOther(this) || QApplication::activeModalWidget())
        return false;
    infoByItself_ = true;
    push_info();
    infoByItself_ = false;
    return running;
}

const InfoOutcome* MainTab::lastInfo() const {
    return lastInfo_ ? &*lastInfo_ : nullptr;
}

QString MainTab::lastFolder() const {
    const QString folder = UserSettings().value(kLastFolderKey).toString();
    return folder.isEmpty() || !QFileInfo(folder).isDir() ? QStringLiteral(".") : folder;
}

void MainTab::rememberFolder(const QString& folder) {
    UserSettings().setValue(kLastFolderKey, folder);
}

bool MainTab::settlePresets(JobOptions* options) {
    const InfoOutcome* info = lastInfo();
    if (!info || info->result != InfoResult::Identified)
        return true;
    const uint32_t headerSize = info->romSizeToDump;
    const int headerBoard = info->mapperTypePreset;
    const uint32_t panelSize = uint32_t(settings->getRomSize());
    const int panelBoard = settings->getMMCType();
    const bool sizeDiffers = headerSize != 0 && headerSize != panelSize;
    const bool boardDiffers = headerBoard >= 0 && headerBoard != panelBoard;
    if (!sizeDiffers && !boardDiffers)
        return true;
    const QString cartridge = romSizeText(sizeDiffers ? headerSize : panelSize) +
                              QStringLiteral(", ") +
                              boardText(boardDiffers ? headerBoard : panelBoard);
    const QString panel = romSizeText(panelSize) + QStringLiteral(", ") + boardText(panelBoard);
    Question q;
    q.title = tr("Dump");
    q.icon = QMessageBox::Warning;
    q.text = tr("Info read %1 from the cartridge, but ROM SIZE and MMC TYPE say %2. Which should "
                "the dump read?")
                 .arg(cartridge, panel);
    q.details = tr("A size smaller than the cartridge leaves the rest of it out; a board other "
                   "than its own reads the wrong banks.");
    q.answers = {{tr("The &Cartridge's (%1)").arg(cartridge), QMessageBox::YesRole},
                 {tr("The &Panel's (%1)").arg(panel), QMessageBox::NoRole},
                 {tr("Cancel"), QMessageBox::RejectRole}};
    q.defaultAnswer = 0;
    q.escapeAnswer = 2;
    const int answer = ask(this, q);
    if (answer == 2)
        return false;
    if (answer == 0) {
        if (sizeDiffers) {
            settings->setRomSize(int(headerSize));
            options->romSize = headerSize;
        }
        if (boardDiffers) {
            settings->setMMCType(headerBoard);
            options->mapperType = headerBoard;
        }
    }
    return true;
}

bool MainTab::saveRamKnownOrAsked() {
    // RAM TYPE EEP reads the EEPROM, whose chip the panel names.
    if (settings->getSAVType() != kRamTypes[0].value)
        return true;
    const InfoOutcome* info = lastInfo();
    const QString name =
        info && !info->proposedName.isEmpty() ? info->proposedName : tr("the cartridge");
    QString why;
    if (!info)
        why = tr("No Info has read the cartridge in the dumper: no save RAM is known on it.");
    else if (info->result != InfoResult::Identified)
        why = tr("Info could not identify the cartridge: no save RAM is known on it.");
    else if (info->noSaveRam || info->save.kind == SaveKind::None)
        why = tr("Info found no save memory on %1.").arg(name);
    else if (info->save.kind == SaveKind::Unknown)
        why = tr("Nothing says that %1 has save RAM.").arg(name);
    else if (info->save.kind == SaveKind::Eeprom)
        why = tr("%1 saves to a serial EEPROM, not to save RAM.").arg(name);
    else
        return true;
    const int index = optionIndex(kRamSizes, settings->getSAVSize());
    const QString size = index >= 0 ? QString::fromLatin1(kRamSizes[size_t(index)].text)
                                    : QString::number(settings->getSAVSize());
    Question q = Question::yesNo(
        tr("Read RAM"),
        why + QLatin1Char(' ') +
            tr("Read %1 from where save RAM would be anyway? Without save RAM it reads as 0xFF.")
                .arg(size),
        tr("&Read Anyway"), tr("&No"));
    q.icon = QMessageBox::Warning;
    return ask(this, q) == 0;
}

Question MainTab::stopQuestion(bool quitting) const {
    const bool writes = thread->writing() || thread->jobOperation() == FamicomThread::WriteSave;
    const QString title = quitting ? window()->windowTitle() : tr("Cancel");
    // A flash write stops between two sectors: the flash holds some of the
    // new ROM and some of the old.
    if (thread->writesFlash() && (writes || quitting))
        return Question::yesNo(
            title,
            quitting ? tr("A ROM is being written to the flash cartridge: stopped now, it is left "
                          "with some sectors new and some old (what it held is kept). Stop it "
                          "after the sector being written and quit?")
                     : tr("A ROM is being written to the flash cartridge: stopped now, it is left "
                          "with some sectors new and some old (what it held is kept). Stop after "
                          "the sector being written?"),
            quitting ? tr("Stop It and &Quit") : tr("&Stop Writing"), tr("&Keep Writing"));
    if (writes)
        return Question::yesNo(
            title,
            quitting ? tr("A save is being written to the cartridge: stopped now, its save RAM "
                          "may be left partly written (the save that was on it is kept). Cancel "
                          "it and quit?")
                     : tr("A save is being written to the cartridge: stopped now, its save RAM "
                          "may be left partly written (the save that was on it is kept). Cancel "
                          "it?"),
            quitting ? tr("Cancel It and &Quit") : tr("&Stop Writing"), tr("&Keep Writing"));
    return Question::yesNo(title, tr("A dump is running. Cancel it and quit?"),
                           tr("Cancel It and &Quit"), tr("&Keep Running"));
}

void MainTab::push_cancel() {
    if (!running)
        return;
    const bool writes = thread->isRunning() &&
                        (thread->writing() || thread->jobOperation() == FamicomThread::WriteSave);
    if (writes) {
        stopAsking_ = true;
        const int answer = ask(this, stopQuestion(false));
        stopAsking_ = false;
        if (answer != 0)
            return;
    }
    if (!running)
        return; // it ended while the question was open
    // The dumper answers the stop after its current read, which on a slow
    // one takes seconds: the bar says at once that it is stopping.
    stopping_ = true;
    progress->setFormat(tr("Stopping..."));
    verdictLine->setText(tr("Stopping..."));
    if (thread->isRunning())
        thread->canceled();
    if (infoThread->isRunning())
        infoThread->canceled();
}

void MainTab::jobStarting() {
    jobClock_.start();
    stopping_ = false;
    report->clearVerdict();
    verdictLine->setText(QString());
    openFolder->hide();
    lastWritten_.clear();
    progress->setFormat(tr("Starting..."));
}

void MainTab::showOutcome(int err) {
    const QString verdict = report->lastVerdict();
    const QString reason = thread->failureReason();
    QString text;
    if (err == 1)
        text = verdict.isEmpty() ? tr("Done") : verdict; // short, for a small window
    else if (err == 0)
        text = reason.isEmpty() ? tr("Failed") : tr("Failed: %1").arg(reason);
    const bool bad = err != 1 || verdict == QLatin1String("Verdict: suspect");
    QFont font = verdictLine->font();
    font.setBold(true);
    verdictLine->setFont(font);
    QPalette palette = verdictLine->palette();
    const bool dark = Console::darkPalette(QApplication::palette(verdictLine));
    const QColor good = dark ? QColor(140, 220, 140) : QColor(0, 100, 0);
    const QColor badColour = dark ? QColor(255, 150, 130) : QColor(160, 20, 0);
    palette.setColor(QPalette::WindowText, bad ? badColour : good);
    verdictLine->setPalette(palette);
    verdictLine->setText(text);
    lastWritten_ = err == 1 ? thread->placedPath() : QString();
    openFolder->setVisible(!lastWritten_.isEmpty() && QFileInfo::exists(lastWritten_));
    notifier_->jobEnded(jobClock_.elapsed(), jobName_, text);
}

void MainTab::push_backup() {
    if (running)
        return;
    const QString folder =
        folderDialog(this, tr("Back up the cartridge into the folder..."), lastFolder());
    if (folder.isEmpty())
        return;
    rememberFolder(folder);
    JobOptions options;
    options.outputFolder = folder;
    options.drives = drives_;
    options.verifyAfterWrite = settings->getCheckType();
    options.reads = readSettings_->reads();
    options.maxBlockReads = readSettings_->maxBlockReads();
    options.saveLanes = readSettings_->saveLanes();
    options.tracePath = readSettings_->tracePath();
    // A cartridge Info could not name is read as the panel says it is.
    const InfoOutcome* known = lastInfo();
    if (known && known->result == InfoResult::NotIdentified) {
        options.mapperType = settings->getMMCType();
        options.romSize = uint32_t(settings->getRomSize());
    }
    const JobPlan plan = JobPlan::backup(options);
    if (plan.refused()) {
        for (const QString& line : plan.refusal().lines)
            info(line);
        console->appendSeparator();
        return;
    }
    if (!holdDumper())
        return;
    info(tr("Backing up the cartridge into the folder:") + QLatin1Char('\n') + folder);
    startPlan(plan);
}

void MainTab::push_restore() {
    if (running)
        return;
    if (scriptOrSay(settings->getMMCType()).isEmpty())
        return;
    const QString file = restoreChooser(this);
    if (file.isEmpty())
        return;
    // A save kept from another cartridge is said so before it is written.
    const QString from = RestoreDialog::keptFrom(QFileInfo(file));
    const QString note = !from.isEmpty() && !proposedName_.isEmpty() && from != proposedName_
                             ? tr("It was kept from another cartridge: %1.").arg(from)
                             : QString();
    writeSaveFile(file, tr("Restore"), note);
}

void MainTab::push_dats() {
    DatListDialog dialog(this);
    dialog.exec();
}

void MainTab::push_reading() {
    readingDialog_->show();
    readingDialog_->raise();
    readingDialog_->activateWindow();
}

QString MainTab::jobTitleOf(JobKind kind) {
    return jobTitle(kind);
}
