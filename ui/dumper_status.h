// The line under the main window's tabs that says which dumper is there:
// "Dumper: LABEL (IDENTITY) at FOLDER", or "No dumper connected", with
// "busy with another job (...)" when another program's job holds it. It
// follows the program's one lookout (dumper_lookout.h). Label and identity
// are shown as plain text; a line too long for the window shows its deep
// mount folder with the middle elided (label and identity stay).
#pragma once

#include "ui/elided_label.h"

#include <memory>

class DriveWatcher;
class DumperLookout;
struct DumperProbe;

class DumperStatusLine : public ElidedLabel {
    Q_OBJECT
  public:
    explicit DumperStatusLine(QWidget* parent = nullptr);
    ~DumperStatusLine() override;

    // The line for what a look found; null when it found no dumper.
    // busyHolder names the job of another program that holds it. With
    // folderStart, where the drive's folder is in the line (it gives way
    // first when the line is too long).
    static QString statusText(const DumperProbe* probe, const QString& busyHolder = QString(),
                              int* folderStart = nullptr, int* folderLength = nullptr);

    DumperLookout* lookout() const { return lookout_.get(); }
    DriveWatcher* watcher() const;

  private:
    void showLook();

    std::shared_ptr<DumperLookout> lookout_;
};
