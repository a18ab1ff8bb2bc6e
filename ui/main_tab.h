// The MD tab: the cartridge parameters, the commands (Info, Dump, FLASH,
// Read RAM, Write RAM), the console, the progress bar and Cancel. It owns the
// cartridge worker for its whole life.
#pragma once

#include "cartridge/cartridge_header.h"
#include "core/job_plan.h"
#include "core/progress_meter.h"
#include "platform/platform.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class Console;
class ElidedLabel;
class FamicomThread;
class InfoThread;
class JobNotifier;
class QDialog;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class ReadSettings;
class ReportPrinter;
class Settings;
struct Question;

class MainTab : public QWidget {
    Q_OBJECT
  public:
    MainTab();
    // A dump still running when the window closes is cancelled and waited
    // for, so no half-written temporary file or device command is left; the
    // worker goes with the tab.
    ~MainTab() override;

    // Asks for the destination of a dump; QFileDialog::getSaveFileName
    // unless replaced (tests).
    using SaveFileDialog = std::function<QString(QWidget* parent, const QString& caption,
                                                 const QString& dir, const QString& filter)>;
    SaveFileDialog saveFileDialog;
    // Asks for the save file that Write RAM puts on the cartridge;
    // QFileDialog::getOpenFileName unless replaced (tests).
    SaveFileDialog openFileDialog;
    // Asks whether to go on with a write: QMessageBox::question unless
    // replaced (tests). True to go on.
    using ConfirmDialog =
        std::function<bool(QWidget* parent, const QString& title, const QString& question)>;
    ConfirmDialog confirmDialog;
    // The filter chosen in the last file dialog: Read RAM writes a packed
    // save for the second one, a doubled one for the third; Write RAM takes
    // its file as doubled for the second.
    void setChosenFilter(const QString& filter) { chosenFilter_ = filter; }

    Settings* settingsPanel() const { return settings; }
    // Behind Reading...: how dumps read, the save RAM's lanes, the trace.
    ReadSettings* readSettingsPanel() const { return readSettings_; }
    QDialog* readingWindow() const { return readingDialog_; }

    // The name the save dialogs propose: from the last Info of this dumper
    // session, empty when there is none.
    QString proposedName() const { return proposedName_; }
    // Forgets it: the dumper it was found on has gone (or changed).
    void dumperChanged(const QString& folder);
    Console* consoleWidget() const { return console; }
    QProgressBar* progressBar() const { return progress; }
    FamicomThread* worker() const { return thread; }
    bool isRunning() const { return running; }
    InfoThread* infoWorker() const { return infoThread; }

    // What the window adds to the commands (main_tab_commands.cpp).
    //
    // The dumper the jobs go to, when more than one is plugged in (the
    // dumper chooser's); none: the search finds the first.
    void setDumperDrives(const std::optional<platform::DriveList>& drives) { drives_ = drives; }
    const std::optional<platform::DriveList>& dumperDrives() const { return drives_; }
    // Info, as the Info button gives it, when the tab is Idle, no dialog
    // is open and no other tab holds the dumper; false (nothing done)
    // otherwise.
    bool runInfoIfIdle();
    // The last Info's findings, while its dumper stays; null when there is
    // none.
    const InfoOutcome* lastInfo() const;
    // Asks for a folder (a backup's): QFileDialog::getExistingDirectory
    // unless replaced (tests).
    using FolderDialog =
        std::function<QString(QWidget* parent, const QString& caption, const QString& dir)>;
    FolderDialog folderDialog;
    // Chooses the kept save to put back: the Restore dialog unless replaced
    // (tests). Empty when the user chose none.
    std::function<QString(QWidget* parent)> restoreChooser;
    // Shows a folder in the desktop's file manager (QDesktopServices
    // unless replaced).
    std::function<void(const QString& folder)> showFolder;
    // What the line beside the bar says, and the folder its button opens.
    ElidedLabel* outcomeLabel() const { return verdictLine; }
    QPushButton* openFolderButton() const { return openFolder; }
    JobNotifier* notifier() const { return notifier_; }
    // The file the last job wrote, empty when none.
    QString lastWrittenFile() const { return lastWritten_; }
    // What stopping the running job asks: while a save is written, that
    // its save RAM may be left partly written; quitting, whether to cancel
    // the job and quit. No (keep it running) is the default.
    Question stopQuestion(bool quitting) const;
    // "Dump", "Read RAM"...: the job's name in its note.
    static QString jobTitleOf(JobKind kind);

  public slots:
    void push_info();
    void push_read_rom();
    void push_read_ram();
    void push_write_flash();
    void push_write_ram();
    void info(QString text);
    void setProgress(int ile, int max);
    void setEnabledButtons(bool stan);
    void print_error(int err);

    void push_backup();
    void push_restore();
    void push_dats();
    void push_reading();
    // Cancel: asks first while a save is being written, and shows at once
    // that the job is stopping.
    void push_cancel();

  private:
    void launchDump(JobKind kind, const QString& filter);
    // Where a job of this tab starts: the commands off, Cancel on; the
    // worker says the plan's launch lines.
    void startPlan(const JobPlan& plan);
    // The window's hold on the dumper against a firmware update; false, said,
    // while the update has it.
    bool holdDumper();
    QString scriptOrSay(int mapperType);
    JobOptions panelOptions() const;
    static QString packedSaveFilter();
    static QString doubledSaveFilter();
    void updateCommandButtons();
    void setRunning(bool run);
    void infoDone();
    // The line after the checklist of an Info that identified nothing: what
    // the panel still holds, and that the user must set it.
    QString panelNote() const;
    // Before a ROM dump: when the last Info's header says another size or
    // board than the panel, asks which to use (the header's by default).
    // False when the user cancels; *options takes the choice.
    bool settlePresets(JobOptions* options);
    // Before Read RAM: when no save RAM is known on the cartridge, asks
    // (No by default). False to stop.
    bool saveRamKnownOrAsked();
    // A save file onto the cartridge: the question, then the plan.
    // note, when not empty, follows the question.
    void writeSaveFile(const QString& file, const QString& what, const QString& note = QString());
    // Starts the job clock and clears the last verdict.
    void jobStarting();
    // The verdict beside the bar and the folder button, after a job.
    void showOutcome(int err);
    QString lastFolder() const;
    void rememberFolder(const QString& folder);

    Settings* settings;
    Console* console;
    std::unique_ptr<ReportPrinter> report;
    QProgressBar* progress;
    QPushButton* cancelButton;
    QPushButton* infoButton;
    QPushButton* dumpButton;
    QPushButton* flashButton;
    QPushButton* readRamButton;
    QPushButton* writeRamButton;
    QVBoxLayout* buttonColumn;
    QHBoxLayout* topRow;
    QVBoxLayout* consoleBox;
    QHBoxLayout* bottomRow;
    QVBoxLayout* mainLayout;
    FamicomThread* thread;
    InfoThread* infoThread;

    bool running = false;
    // The board and ROM size the last identified cartridge preset, while
    // the panel still shows them; -1 when none.
    int presetMapperType_ = -1;
    int presetRomSize_ = -1;
    ProgressMeter meter;
    QString proposedName_;
    QString chosenFilter_;
    // What the last Info of this dumper found: the cartridge's title and its
    // save RAM field (the lanes a save write compares).
    QString identifiedTitle_;
    SaveRamField identifiedSaveRam_;
    QString identifiedFolder_; // where the dumper of the last Info was
    // The serial EEPROM the last Info found ("codemasters:24c16/24c08", with
    // the other chip some sources give), and the family and chip it set the
    // panel to: while the panel holds those, a job takes both chips.
    QString identifiedEeprom_;
    QString presetEeprom_;
    // The panel's RAM TYPE is "EEP": the save is the EEPROM's, no script's.
    bool eepromChosen() const;

    QPushButton* backupButton;
    QPushButton* restoreButton;
    QPushButton* datsButton;
    QVBoxLayout* moreColumn;
    ElidedLabel* verdictLine;
    QPushButton* openFolder;
    JobNotifier* notifier_;
    std::optional<platform::DriveList> drives_;
    std::optional<InfoOutcome> lastInfo_; // any cartridge Info read, while its dumper stays
    QString lastWritten_;
    QString jobName_; // what the job is, for its notification
    QElapsedTimer jobClock_;
    bool stopping_ = false;
    bool stopAsking_ = false; // Cancel's question is open
    QPushButton* readingButton;
    QDialog* readingDialog_;
    ReadSettings* readSettings_;
    // The Info starting is a dumper's arrival's, not the user's.
    bool infoByItself_ = false;
};
