// The line under the main window's tabs that says which dumper is there:
// "Dumper: LABEL (IDENTITY) at FOLDER", or "No dumper connected". It follows
// drives as they come and go, looks again after every job (an update changes
// the identity, a dump may end with the dumper gone), and reads nothing
// while a job holds the device. Label and identity are shown as plain text.
#pragma once

#include <QLabel>

class DriveWatcher;
class DumperLookout;
struct DumperProbe;

class DumperStatusLine : public QLabel {
    Q_OBJECT
  public:
    explicit DumperStatusLine(QWidget* parent = nullptr);

    // The line for what a look found; null when it found no dumper.
    static QString statusText(const DumperProbe* probe);

    DumperLookout* lookout() const { return lookout_; }
    DriveWatcher* watcher() const { return watcher_; }

  private:
    void showLook();
    void deviceGuardChanged();

    DumperLookout* lookout_;
    DriveWatcher* watcher_;
};
