// The MD tab: the cartridge parameters, the commands (Info, Dump, FLASH,
// Read RAM, Write RAM), the console, the progress bar and Cancel. It owns the
// cartridge worker for its whole life.
#pragma once

#include "core/progress_meter.h"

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

    Settings* settingsPanel() const { return settings; }

    // The name the save dialogs propose: from the last Info of this dumper
    // session, empty when there is none.
    QString proposedName() const { return proposedName_; }
    // Forgets it: the dumper it was found on has gone (or changed).
    void dumperChanged(const QString& folder);
    Console* consoleWidget() const { return console; }
    QProgressBar* progressBar() const { return progress; }
    FamicomThread* worker() const { return thread; }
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
    void launchDump(int operation, const QString& filter);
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
    QString identifiedFolder_; // where the dumper of the last Info was
};
