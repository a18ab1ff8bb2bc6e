// The platform's drive watch as a signal on the GUI thread: a small thread
// waits for the mount table (Linux) or the device-change messages (Windows)
// and emits drivesChanged, which reaches receivers there queued. It reads
// nothing from any drive.
#pragma once

#include "platform/platform.h"

#include <QThread>

class DriveWatcher : public QThread {
    Q_OBJECT
  public:
    // Watches once started: connect to drivesChanged first.
    explicit DriveWatcher(QObject* parent = nullptr);
    // Ends the wait and the thread.
    ~DriveWatcher() override;

  signals:
    // A drive may have come or gone. Also sent once when the watch has
    // begun, since on Windows it begins only in the thread.
    void drivesChanged();

  protected:
    void run() override;

  private:
    platform::DriveWatch watch_;
};
