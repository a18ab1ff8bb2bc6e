#include "ui/main_tab.h"

#include "cartridge/cartridge_options.h"
#include "core/famicom_thread.h"
#include "core/file_names.h"
#include "core/game_list.h"
#include "core/info_report.h"
#include "core/info_thread.h"
#include "core/job_plan.h"
#include "core/mapper_scripts.h"
#include "dat/folders.h"
#include "platform/platform.h"
#include "product_facts.h"
#include "ui/console.h"
#include "ui/device_guard.h"
#include "ui/elided_label.h"
#include "ui/job_notifier.h"
#include "ui/log_menu.h"
#include "ui/progress_bar.h"
#include "ui/question.h"
#include "ui/read_settings.h"
#include "ui/report_printer.h"
#include "ui/restore_dialog.h"
#include "ui/settings.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// How long a closing window waits for a cancelled dump before it ends the
// job runner.
constexpr unsigned long kCloseWaitMs = 2000;

} // namespace

MainTab::MainTab() {
    saveFileDialog = [this](QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, dir, filter, &chosenFilter_);
    };
    openFileDialog = [this](QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, dir, filter, &chosenFilter_);
    };
    // A write is what may lose a save: No is the default.
    confirmDialog = [](QWidget* parent, const QString& title, const QString& question) {
        return ask(parent, Question::yesNo(title, question, tr("&Write"), tr("&No"))) == 0;
    };
    folderDialog = [](QWidget* parent, const QString& caption, const QString& dir) {
        return QFileDialog::getExistingDirectory(parent, caption, dir);
    };
    restoreChooser = [](QWidget* parent) { return RestoreDialog::choose(parent); };
    showFolder = [](const QString& folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    };

    settings = new Settings(this);
    console = new Console(this);
    new LogMenu(console);
    report = std::make_unique<ReportPrinter>(console);
    progress = new QProgressBar(this);
    cancelButton = new QPushButton(tr("Cancel"), this);
    // The labels with a mnemonic each (Alt and the underlined letter).
    infoButton = new QPushButton(tr("&Info"), this);
    dumpButton = new QPushButton(tr("&Dump"), this);
    flashButton = new QPushButton(tr("&FLASH"), this);
    readRamButton = new QPushButton(tr("&Read RAM"), this);
    writeRamButton = new QPushButton(tr("&Write RAM"), this);
    infoButton->setToolTip(tr("Show cartridge information!"));
    dumpButton->setToolTip(tr("Dump ROM from cartridge!"));
    flashButton->setToolTip(tr("Flash ROM to a writeable cartridge!"));
    readRamButton->setToolTip(tr("Read SRAM from cartridge!"));
    writeRamButton->setToolTip(tr("Write SRAM to cartridge!"));

    buttonColumn = new QVBoxLayout;
    topRow = new QHBoxLayout;
    consoleBox = new QVBoxLayout;
    bottomRow = new QHBoxLayout;
    mainLayout = new QVBoxLayout;

    topRow->addWidget(settings);
    topRow->addLayout(buttonColumn);
    for (QPushButton* b : {infoButton, dumpButton, flashButton, readRamButton, writeRamButton})
        buttonColumn->addWidget(b);
    consoleBox->addWidget(console);
    bottomRow->addWidget(progress);
    bottomRow->addWidget(cancelButton);
    mainLayout->addLayout(topRow);
    mainLayout->addLayout(consoleBox);
    mainLayout->addLayout(bottomRow);
    setLayout(mainLayout);

    // Beside the command column, the commands the command line has too; beside the bar,
    // what the last job came to and the folder of its file.
    backupButton = new QPushButton(tr("&Backup..."), this);
    restoreButton = new QPushButton(tr("R&estore..."), this);
    datsButton = new QPushButton(tr("D&ATs..."), this);
    backupButton->setToolTip(
        tr("Back up the cartridge: its ROM, its save and a report, into a folder"));
    restoreButton->setToolTip(tr("Put back a save kept before a write"));
    datsButton->setToolTip(tr("The DAT files that dumps are checked against"));
    readingButton = new QPushButton(tr("Readin&g..."), this);
    readingButton->setToolTip(tr("How dumps read the cartridge, the save RAM's lanes, and a "
                                 "trace of the board script"));
    moreColumn = new QVBoxLayout;
    for (QPushButton* b : {backupButton, restoreButton, datsButton, readingButton})
        moreColumn->addWidget(b);
    moreColumn->addStretch(1);
    topRow->addLayout(moreColumn);
    // The reading settings in a window of their own, kept while the tab
    // lives: the tab stays as small as it was, and every job takes them
    // when it starts.
    readingDialog_ = new QDialog(this);
    readingDialog_->setWindowTitle(tr("Reading"));
    readSettings_ = new ReadSettings(readingDialog_);
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, readingDialog_);
    close->button(QDialogButtonBox::Close)->setText(tr("&Close"));
    connect(close, &QDialogButtonBox::rejected, readingDialog_, &QDialog::hide);
    auto* readingLayout = new QVBoxLayout(readingDialog_);
    readingLayout->addWidget(readSettings_);
    readingLayout->addWidget(close);
    // The bar and the verdict share the row in fixed parts, and the folder
    // button keeps its room when hidden: Cancel never moves under the mouse.
    verdictLine = new ElidedLabel(this);
    verdictLine->setTextFormat(Qt::PlainText);
    openFolder = new QPushButton(tr("&Open Folder"), this);
    openFolder->setToolTip(tr("Show the folder of the file the last job wrote"));
    QSizePolicy keepRoom = openFolder->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    openFolder->setSizePolicy(keepRoom);
    openFolder->hide();
    bottomRow->setStretchFactor(progress, 3);
    bottomRow->insertWidget(1, verdictLine, 2);
    bottomRow->addWidget(openFolder);
    connect(backupButton, &QPushButton::clicked, this, &MainTab::push_backup);
    connect(restoreButton, &QPushButton::clicked, this, &MainTab::push_restore);
    connect(datsButton, &QPushButton::clicked, this, &MainTab::push_dats);
    connect(readingButton, &QPushButton::clicked, this, &MainTab::push_reading);
    connect(openFolder, &QPushButton::clicked, this, [this] {
        if (!lastWritten_.isEmpty())
            showFolder(QFileInfo(lastWritten_).absolutePath());
    });
    notifier_ = new JobNotifier(this);

    connect(infoButton, &QPushButton::clicked, this, &MainTab::push_info);
    connect(dumpButton, &QPushButton::clicked, this, &MainTab::push_read_rom);
    connect(readRamButton, &QPushButton::clicked, this, &MainTab::push_read_ram);
    connect(flashButton, &QPushButton::clicked, this, &MainTab::push_write_flash);
    connect(writeRamButton, &QPushButton::clicked, this, &MainTab::push_write_ram);

    thread = new FamicomThread;
    connect(thread, &FamicomThread::set_progress, this, &MainTab::setProgress);
    connect(thread, &FamicomThread::error, this, &MainTab::print_error);
    connect(thread, &FamicomThread::log, this, &MainTab::info);
    connect(cancelButton, &QPushButton::clicked, this, &MainTab::push_cancel);
    // The flash write asks before its first write, naming the chip and the
    // file.
    thread->setAsksQuestions(true);
    connect(thread, &FamicomThread::question, this, [this](const QString& question) {
        thread->answer(confirmDialog(this, tr("FLASH"), question));
    });

    // Info runs on a thread of its own, as a dump does: the window never
    // waits for the dumper.
    infoThread = new InfoThread;
    connect(infoThread, &InfoThread::log, this, &MainTab::info);
    connect(infoThread, &InfoThread::separator, console, &Console::appendSeparator);
    connect(infoThread, &InfoThread::done, this, &MainTab::infoDone);

    resetProgressBar(progress);
    setEnabledButtons(true);
    connect(&DeviceGuard::instance(), &DeviceGuard::changed, this, &MainTab::updateCommandButtons);

    console->appendLine(
        tr("Yarik Driver Series for MD %1 started.").arg(QString::fromUtf8(product::kVersion)));
    console->appendLine(tr("Not all functions support all dumper device.") +
                        QStringLiteral("\r\n"));
    console->appendLine(QStringLiteral("\r\n"));
}

MainTab::~MainTab() {
    if (thread->isRunning()) {
        // Closing always works: a runner that does not stop when asked is
        // ended (it gets a second to stop by itself), and then waited for.
        thread->canceled();
        if (!thread->wait(kCloseWaitMs)) {
            thread->killRunner();
            thread->wait();
        }
    }
    // The workers have no parent: a QThread must not be deleted while it
    // runs. Info ends by itself within its device reads.
    delete thread;
    infoThread->wait();
    delete infoThread;
}

void MainTab::push_info() {
    if (running || !DeviceGuard::instance().acquire(this))
        return;
    InfoThread::Job job;
    job.datFiles = defaultDatFiles();
    job.notIdentifiedNote = panelNote();
    job.drives = drives_;
    // Asking an unknown cartridge for a flash chip sends it command cycles:
    // only when the user asked for Info.
    job.probeFlash = !infoByItself_;
    setRunning(true);
    jobStarting();
    resetProgressBar(progress);
    // A report taller than the console is read from its first line.
    console->markNextLine();
    infoThread->startInfo(job);
}

void MainTab::infoDone() {
    infoThread->wait();
    const InfoOutcome outcome = infoThread->outcome();
    // The panel takes the presets that are options (the setters skip others).
    if (outcome.result == InfoResult::Identified) {
        settings->setRomSize(outcome.romSizePreset);
        settings->setRamType(outcome.ramTypePreset);
        settings->setRamSize(outcome.ramSizePreset);
        // A cartridge known to have no save memory leaves no save preset of
        // an earlier one: the panel's save choices go back to their first.
        if (outcome.noSaveRam) {
            settings->setRamType(kRamTypes[0].value);
            settings->setRamSize(kRamSizes[0].value);
        }
        settings->setMMCType(outcome.mapperTypePreset);
        presetMapperType_ = settings->getMMCType();
        presetRomSize_ = settings->getRomSize();
        // A serial EEPROM's wiring and chip, when its row says them.
        if (!eepromSetupText(outcome.save).isEmpty())
            settings->setEeprom(outcome.save.eepromFamily, outcome.save.eepromChip);
    }
    proposedName_ = outcome.proposedName;
    // The same folder the dumper status line names: the drive Info found.
    identifiedFolder_.clear();
    identifiedTitle_.clear();
    identifiedSaveRam_ = SaveRamField{};
    identifiedEeprom_.clear();
    presetEeprom_.clear();
    if (outcome.result == InfoResult::Identified) {
        identifiedEeprom_ = eepromSetupText(outcome.save);
        if (!identifiedEeprom_.isEmpty())
            presetEeprom_ =
                settings->getEepromFamily() + QLatin1Char(':') + settings->getEepromChip();
        identifiedFolder_ = outcome.folder;
        // The name a person knows it by (its DAT or database name, else its
        // header's title); the header's first field names only the console.
        identifiedTitle_ = outcome.proposedName;
        identifiedSaveRam_ = outcome.saveRam;
    }
    lastInfo_.reset();
    if (outcome.result == InfoResult::Identified || outcome.result == InfoResult::NotIdentified)
        lastInfo_ = outcome;
    console->keepMarkedLineInView();
    if (stopping_) {
        stopping_ = false;
        resetProgressBar(progress);
        verdictLine->setText(QString());
    }
    setRunning(false);
    DeviceGuard::instance().release(this);
    updateCommandButtons();
}

QString MainTab::panelNote() const {
    const int mapper = settings->getMMCType();
    const int rom = settings->getRomSize();
    const int mapperIndex = optionIndex(kMmcTypes, mapper);
    const int romIndex = optionIndex(kRomSizes, rom);
    const QString board =
        mapperIndex >= 0 ? QString::fromLatin1(kMmcTypes[size_t(mapperIndex)].text) : QString();
    // A board made of parts has its image's size after the list's items.
    const QString size = romIndex >= 0 ? QString::fromLatin1(kRomSizes[size_t(romIndex)].text)
                                       : QStringLiteral("%1 KB").arg(rom / 1024);
    if (mapper == presetMapperType_ && rom == presetRomSize_)
        return tr("MMC TYPE and ROM SIZE still hold %1, %2 from the previous cartridge: set them "
                  "yourself.")
            .arg(board, size);
    return tr("MMC TYPE and ROM SIZE hold %1, %2: set them yourself.").arg(board, size);
}

void MainTab::dumperChanged(const QString& folder) {
    if (folder != identifiedFolder_) {
        proposedName_.clear();
        identifiedFolder_.clear();
        identifiedTitle_.clear();
        identifiedSaveRam_ = SaveRamField{};
        identifiedEeprom_.clear();
        presetEeprom_.clear();
    }
    if (lastInfo_ && lastInfo_->folder != folder)
        lastInfo_.reset();
}

bool MainTab::eepromChosen() const {
    return settings->getSAVType() == kRamTypes[1].value;
}

// The script of the panel's board, or, when there is none, the message
// (and an empty result).
QString MainTab::scriptOrSay(int mapperType) {
    const QString script = mapperScriptPath(mapperType);
    const PlanRefusal missing = JobPlan::scriptRefusal(script);
    if (!missing)
        return script;
    for (const QString& line : missing.lines)
        info(line);
    console->appendSeparator();
    return {};
}

// What the panel and the last Info give a plan.
JobOptions MainTab::panelOptions() const {
    JobOptions options;
    options.mapperType = settings->getMMCType();
    options.romSize = uint32_t(settings->getRomSize());
    options.saveSize = uint32_t(settings->getSAVSize());
    options.verifyAfterWrite = settings->getCheckType();
    options.knownSaveRam = identifiedSaveRam_;
    options.knownName = proposedName_;
    options.drives = drives_;
    options.reads = readSettings_->reads();
    options.maxBlockReads = readSettings_->maxBlockReads();
    options.saveLanes = readSettings_->saveLanes();
    options.tracePath = readSettings_->tracePath();
    // The RAM TYPE the panel shows; for "EEP" its wiring and chip (both
    // chips of the last Info's row while the panel holds what it preset).
    options.ramType = settings->getSAVType();
    if (eepromChosen()) {
        const QString panel =
            settings->getEepromFamily() + QLatin1Char(':') + settings->getEepromChip();
        options.eepromSetup = panel == presetEeprom_ ? identifiedEeprom_ : panel;
    }
    return options;
}

bool MainTab::holdDumper() {
    if (DeviceGuard::instance().acquire(this))
        return true;
    info(tr("The dumper is busy with a firmware update."));
    return false;
}

void MainTab::startPlan(const JobPlan& plan) {
    setRunning(true);
    jobStarting();
    jobName_ = jobTitleOf(plan.kind());
    // The bytes to read show before the first block comes.
    if (plan.isComplete()) {
        const uint32_t bytes =
            plan.kind() == JobKind::RomDump ? plan.job().romSize : plan.job().saveSize;
        if (bytes > 1)
            progress->setFormat(tr("Starting... 0 / %1 KB").arg(bytes / 1024));
    }
    thread->startPlan(plan);
}

void MainTab::launchDump(JobKind kind, const QString& filter) {
    // A serial EEPROM is read by the program: no script.
    const bool eeprom = kind == JobKind::SaveDump && eepromChosen();
    if (running || (!eeprom && scriptOrSay(settings->getMMCType()).isEmpty()))
        return;
    // What the cartridge says comes before the file is asked for.
    JobOptions options = panelOptions();
    if (kind == JobKind::RomDump && !settlePresets(&options))
        return;
    if (kind == JobKind::SaveDump && !saveRamKnownOrAsked())
        return;
    // The dialog opens in the folder used last, on the name the last Info
    // proposed; a name typed without an extension gets the filter's.
    const QString extension =
        kind == JobKind::RomDump ? QStringLiteral(".md") : QStringLiteral(".srm");
    const QString folder = lastFolder();
    const QString start =
        proposedName_.isEmpty() ? folder : QDir(folder).filePath(proposedName_ + extension);
    chosenFilter_.clear();
    const QString chosen = saveFileDialog(this, tr("Read ROM to..."), start, filter);
    if (chosen.isEmpty())
        return;
    const QString file = withExtension(chosen, extension);
    rememberFolder(QFileInfo(file).absolutePath());

    options.outputFile = file;
    if (kind == JobKind::SaveDump && chosenFilter_ == packedSaveFilter())
        options.saveFileLayout = SaveFileLayout::Packed;
    if (kind == JobKind::SaveDump && chosenFilter_ == doubledSaveFilter())
        options.saveFileLayout = SaveFileLayout::Doubled;
    const JobPlan plan =
        kind == JobKind::RomDump ? JobPlan::romDump(options) : JobPlan::saveDump(options);
    // A file that cannot be written is told before the cartridge is read.
    if (plan.refused()) {
        for (const QString& line : plan.refusal().lines)
            info(line);
        console->appendSeparator();
        return;
    }
    if (!holdDumper())
        return;
    startPlan(plan);
}

QString MainTab::packedSaveFilter() {
    return tr("MD Save, the save RAM's own bytes only (*.srm)");
}

QString MainTab::doubledSaveFilter() {
    return tr("MD Save, doubled: each byte in both halves of a 16-bit word (*.srm)");
}

void MainTab::push_read_rom() {
    launchDump(JobKind::RomDump, tr("MD Rom (*.md)"));
}

void MainTab::push_read_ram() {
    // The first filter is the bus layout (what the dumper reads); the second
    // keeps only the lane the save RAM chip is wired to, the third doubles
    // it into 16-bit words: each as some emulators want it. A serial
    // EEPROM's save has one layout: the chip's bytes.
    launchDump(JobKind::SaveDump, eepromChosen() ? tr("MD Save (*.srm)")
                                                 : tr("MD Save (*.srm)") + QStringLiteral(";;") +
                                                       packedSaveFilter() + QStringLiteral(";;") +
                                                       doubledSaveFilter());
}

// A ROM file onto a flash cartridge: the job finds the chip, keeps what it
// holds, and asks (naming the chip and the file) before it writes only the
// sectors that change; every word is read back.
void MainTab::push_write_flash() {
    if (running)
        return;
    const QString file = openFileDialog(this, tr("Flash ROM from..."), lastFolder(),
                                        tr("MD Rom (*.md *.bin *.gen)"));
    if (file.isEmpty())
        return;
    JobOptions options;
    options.romFile = file;
    // The dumper the window chose.
    options.drives = drives_;
    const JobPlan plan = JobPlan::flashWrite(options);
    if (plan.refused()) {
        for (const QString& line : plan.refusal().lines)
            info(line);
        console->appendSeparator();
        return;
    }
    rememberFolder(QFileInfo(file).absolutePath());
    if (!holdDumper())
        return;
    startPlan(plan);
}

// A save file back on the cartridge: the panel's RAM SIZE is the save's
// window, the last Info's save RAM field its lanes (odd bytes when it
// declared none). The file may be in either layout. The user confirms,
// naming the cartridge and the file; the job keeps the save that is there
// first and reads the new one back when "Verify the data after writing" is
// on.
void MainTab::push_write_ram() {
    if (running)
        return;
    if (!eepromChosen() && scriptOrSay(settings->getMMCType()).isEmpty())
        return;
    // The file's layout is told by its size and bytes; the second filter
    // says it is doubled (a 16-bit save RAM's bytes cannot tell).
    chosenFilter_.clear();
    const QString file =
        openFileDialog(this, tr("Write RAM from..."), lastFolder(),
                       tr("MD Save (*.srm)") + QStringLiteral(";;") + doubledSaveFilter());
    if (file.isEmpty())
        return;
    writeSaveFile(file, tr("Write RAM"));
}

void MainTab::writeSaveFile(const QString& file, const QString& what, const QString& note) {
    JobOptions options = panelOptions();
    options.saveFile = file;
    if (chosenFilter_ == doubledSaveFilter())
        options.writeFileLayout = SaveFileLayout::Doubled;
    const JobPlan plan = JobPlan::saveWrite(options);
    if (plan.refused()) {
        for (const QString& line : plan.refusal().lines)
            info(line);
        return;
    }
    const QString cartridge =
        identifiedTitle_.isEmpty() ? tr("the cartridge in the dumper") : identifiedTitle_.trimmed();
    QString question =
        (eepromChosen()
             ? tr("Write %1 onto the serial EEPROM of %2? The save on it now is kept first.")
             : tr("Write %1 onto the save RAM of %2? The save on it now is kept first."))
            .arg(QFileInfo(file).fileName(), cartridge);
    if (!note.isEmpty())
        question += QLatin1Char(' ') + note;
    if (!confirmDialog(this, what, question))
        return;
    rememberFolder(QFileInfo(file).absolutePath());
    if (!holdDumper())
        return;
    startPlan(plan);
}

void MainTab::info(QString text) {
    // Every message of the worker and of the commands is plain text: it may
    // carry cartridge titles, file names or script output.
    report->print(text);
}

void MainTab::setProgress(int ile, int max) {
    setProgressRange(progress, ile, max);
    if (stopping_)
        return; // the bar keeps saying so
    if (running && max > 1) {
        meter.update(ile, max);
        // Until the first block has come, the job is starting: the bytes
        // it will read show already.
        progress->setFormat(ile == 0 ? tr("Starting... %1").arg(meter.text()) : meter.text());
    }
}

void MainTab::setEnabledButtons(bool stan) {
    for (QPushButton* b : {infoButton, dumpButton, flashButton, readRamButton, writeRamButton,
                           backupButton, restoreButton, datsButton})
        b->setEnabled(stan);
    // What a job runs with stays as it started.
    readSettings_->setEnabled(!running);
    cancelButton->setEnabled(!stan);
}

void MainTab::setRunning(bool run) {
    running = run;
    if (run) {
        meter.reset();
        setEnabledButtons(false);
    }
}

void MainTab::print_error(int err) {
    report->finish();
    console->appendOutcome(err, FamicomThread::outcomeText(0), FamicomThread::outcomeText(1));
    // The verdict, not the rule after it, is what the user looks for.
    console->keepStrongLineInView();
    // A Cancel question still open is about a job that is over.
    if (stopAsking_)
        withdrawQuestion();
    resetProgressBar(progress);
    showOutcome(err);
    setRunning(false);
    DeviceGuard::instance().release(this);
    updateCommandButtons();
}

void MainTab::updateCommandButtons() {
    if (running)
        return;
    setEnabledButtons(!DeviceGuard::instance().heldByOther(this));
    cancelButton->setEnabled(false);
}
