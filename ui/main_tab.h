// The MD tab: the cartridge parameters, the commands (Info, Dump, FLASH,
// Read RAM, Write RAM), the console, the progress bar and Cancel. It owns the
// cartridge worker for its whole life.
#pragma once

#include "cartridge/cartridge_header.h"
#include "core/job_plan.h"
#include "core/progress_meter.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class Console;
class FamicomThread;
class InfoThread;
class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class ReportPrinter;
class Settings;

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
    // The filter chosen in the last save dialog: Read RAM writes a packed
    // save for the second one.
    void setChosenFilter(const QString& filter) { chosenFilter_ = filter; }

    Settings* settingsPanel() const { return settings; }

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

  private:
    void launchDump(JobKind kind, const QString& filter);
    static QString flashStopQuestion();
    // Where a job of this tab starts: the commands off, Cancel on; the
    // worker says the plan's launch lines.
    void startPlan(const JobPlan& plan);
    QString scriptOrSay(int mapperType);
    JobOptions panelOptions() const;
    static QString packedSaveFilter();
    void updateCommandButtons();
    void setRunning(bool run);
    void infoDone();
    // The line after the checklist of an Info that identified nothing: what
    // the panel still holds, and that the user must set it.
    QString panelNote() const;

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
};
