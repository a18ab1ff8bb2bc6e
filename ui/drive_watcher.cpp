#include "ui/drive_watcher.h"

DriveWatcher::DriveWatcher(QObject* parent) : QThread(parent) {}

DriveWatcher::~DriveWatcher() {
    requestInterruption();
    watch_.interrupt();
    wait();
}

void DriveWatcher::run() {
    bool first = true;
    while (!isInterruptionRequested()) {
        // The first wait only sets the watch up; whatever came before it is
        // covered by the look that its signal asks for.
        const bool changed = watch_.waitForChange(first ? 0 : -1);
        if ((changed || first) && !isInterruptionRequested())
            emit drivesChanged();
        first = false;
    }
}
