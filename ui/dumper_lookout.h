// Looks for the dumper from the GUI thread without getting in a job's way.
//
// While DeviceGuard is held no device file is touched: a look asked for then
// is taken when the device is released. A job may leave the dumper
// restarting (a firmware update ends with a restart that takes the drive
// away for a few seconds), so a look after a job that finds no dumper is
// repeated for a while.
#pragma once

#include "device/device_link.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QTimer;

class DumperLookout : public QObject {
    Q_OBJECT
  public:
    // firstDrive is where the search begins: "c:" as the cartridge commands
    // search, "d:" as the firmware update does.
    explicit DumperLookout(const char* firstDrive, QObject* parent = nullptr);

    // Looks now, or when no job holds the device any more.
    void look();
    // Looks now and, while no dumper answers, again every 500 ms for up to
    // 8 s: the update allows the device 5 s to restart.
    void lookAfterJob();

    // A look waits for the device to be released.
    bool waiting() const { return waiting_; }
    bool found() const { return found_; }
    const DumperProbe& probe() const { return probe_; }

    // The device's texts for display: up to the first zero byte, one line.
    static QString labelText(const DumperProbe& probe);
    static QString identityText(const DumperProbe& probe);

  signals:
    // A look was taken; found() and probe() tell what it saw.
    void looked();

  private:
    void lookNow();
    void lookAgain();
    void deviceGuardChanged();

    const char* firstDrive_;
    bool waiting_ = false;
    bool found_ = false;
    DumperProbe probe_ = {};
    QTimer* again_;
    QElapsedTimer sinceJob_;
};
