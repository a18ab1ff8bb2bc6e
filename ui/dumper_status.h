// The line under the main window's tabs that says which dumper is there:
// "Dumper: LABEL (IDENTITY) at FOLDER", or "No dumper connected", with
// "busy with another job (...)" when another program's job holds it. It
// follows the program's one lookout (dumper_lookout.h). Label and identity
// are shown as plain text.
#pragma once

#include <QLabel>
#include <memory>

class DriveWatcher;
class DumperLookout;
struct DumperProbe;

class DumperStatusLine : public QLabel {
    Q_OBJECT
  public:
    explicit DumperStatusLine(QWidget* parent = nullptr);
    ~DumperStatusLine() override;

    // The line for what a look found; null when it found no dumper.
    // busyHolder names the job of another program that holds it.
    static QString statusText(const DumperProbe* probe, const QString& busyHolder = QString());

    DumperLookout* lookout() const { return lookout_.get(); }
    DriveWatcher* watcher() const;

  private:
    void showLook();

    std::shared_ptr<DumperLookout> lookout_;
};
