// The Update tab: one button that starts the firmware update, its console and
// its progress bar. It owns the update worker for its whole life.
#pragma once

#include <QWidget>

class Console;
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

  public slots:
    void push_update();
    void info(QString text);
    void setEnabledButtons(bool stan);
    void setProgress(int ile, int max);
    void print_error(int err);

  private:
    void updateButtonState();

    Console* console;
    QProgressBar* progress;
    QPushButton* updateButton;
    QVBoxLayout* buttonBox;
    QVBoxLayout* consoleBox;
    QHBoxLayout* progressRow;
    QVBoxLayout* mainLayout;
    UpdateThread* thread;
    bool running = false;
};
