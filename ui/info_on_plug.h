// Info, run by itself once when a dumper appears: at start with one
// plugged in, when one is plugged in, when the user chooses another, and
// when one comes back (after a firmware update's restart, or replugged
// with another cartridge). The MD tab's presets then follow the cartridge
// before the user presses Dump. A dumper in its bootloader, or held by
// another program's job, is left alone until that changes; one that
// appears while the tab is busy gets its Info when the tab is Idle again.
// A cartridge swapped while the dumper stays plugged in shows no change
// to a look (which reads only the dumper's identity): Info tells it then.
#pragma once

#include <QObject>
#include <QString>

class DumperLookout;
class MainTab;

class InfoOnPlug : public QObject {
    Q_OBJECT
  public:
    InfoOnPlug(DumperLookout* lookout, MainTab* tab);

    // The dumper Info last ran for by itself, while it stays.
    const QString& infoFor() const { return infoFor_; }

  signals:
    // Info was started for a dumper that appeared.
    void started(const QString& folder);

  private:
    void looked();

    DumperLookout* lookout_;
    MainTab* tab_;
    QString infoFor_;
};
