// The firmware update worker: brings the dumper's application firmware up
// to the version built into the program (firmware_package.h).
//
// One run finds the dumper, decides from its identity whether an update is
// needed and possible, checks the bootloader, restarts the device into its
// bootloader when the application runs, writes the image page by page with
// a check before and after each page, and restarts the device into the new
// firmware. It reports log lines, progress, and one error(1 = success or
// nothing to do, 0 = failure) as its last signal.
#pragma once

#include <QThread>

class UpdateThread : public QThread {
    Q_OBJECT
  public:
    explicit UpdateThread(QObject* parent = nullptr);

  signals:
    void log(QString text);
    void set_progress(int ile, int max);
    void error(int err);

  protected:
    void run() override;

  private:
    void end(int ile, int max, int err);
    void confirmNewFirmware();
};
