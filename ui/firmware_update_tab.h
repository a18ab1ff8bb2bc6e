// The Update tab: one button that starts the firmware update, its console and
// its progress bar. It owns the update worker for its whole life. Under the
// button a line compares the dumper's firmware with the one built in; it
// follows the program's one lookout (dumper_lookout.h), as the status line
// under the tabs does.
#pragma once

#include "ui/elided_label.h"

#include "platform/platform.h"

#include <QWidget>
#include <memory>
#include <optional>

struct DumperProbe;

class Console;
class DumperLookout;
class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class UpdateThread;

class FirmwareUpdateTab : public QWidget {
    Q_OBJECT
  public:
    FirmwareUpdateTab();
    // An update still running when the window closes is waited for: cut
    // off between an erase and its write, a page would stay blank. The
    // worker goes with the tab.
    ~FirmwareUpdateTab() override;

    Console* consoleWidget() const { return console; }
    QProgressBar* progressBar() const { return progress; }
    QPushButton* updateButtonWidget() const { return updateButton; }
    UpdateThread* worker() const { return thread; }
    bool isRunning() const { return running; }
    ElidedLabel* firmwareLabel() const { return firmwareLine; }
    DumperLookout* lookout() const { return dumperLookout.get(); }

    // "GEN_PCB02_FW310": what a dumper reports once updated.
    static QString builtInIdentity();
    // The firmware line for what a look found; null when it found no dumper.
    static QString firmwareText(const DumperProbe* probe, const QString& busyHolder = QString());
    // The dumper runs the built-in application firmware or a newer one:
    // an update has nothing to write.
    static bool firmwareIsCurrent(const DumperProbe& probe);
    // The button's label: "Update Firmware", and that the firmware is
    // current when it is.
    static QString buttonText(const DumperProbe* probe);

    // The dumper the update goes to when more than one is plugged in; none:
    // the search.
    void setDumperDrives(const std::optional<platform::DriveList>& drives) { drives_ = drives; }

  signals:
    // An update has ended (its outcome line is in the console).
    void updateEnded();

  public slots:
    void push_update();
    void info(QString text);
    void setEnabledButtons(bool stan);
    void setProgress(int ile, int max);
    void print_error(int err);

  private:
    void updateButtonState();
    void showFirmware();
    // Asks before an update that writes: the versions, and not to unplug
    // the dumper meanwhile. No is the default. True to go on.
    bool updateConfirmed();

    Console* console;
    QProgressBar* progress;
    QPushButton* updateButton;
    QVBoxLayout* buttonBox;
    QVBoxLayout* consoleBox;
    QHBoxLayout* progressRow;
    QVBoxLayout* mainLayout;
    UpdateThread* thread;
    ElidedLabel* firmwareLine;
    std::shared_ptr<DumperLookout> dumperLookout;
    bool running = false;
    std::optional<platform::DriveList> drives_;
};
