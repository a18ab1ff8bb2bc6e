// The one model of the connected dumper in the desktop program: which dumper
// is there, what it runs, and whether another program's job holds it. The
// status line under the tabs, the Update tab's firmware line and the MD tab
// all follow it, so they never disagree.
//
// It looks when drives come or go (DriveWatcher), after every job of this
// program, and once a second besides (a dumper restarted or taken by another
// program changes without any drive coming or going). A look reads the
// dumper's identity, and a slow dumper takes its time: it runs on a thread
// of its own, and the window never waits for it. A dumper whose lock
// another program holds is not read at all (that read would wait behind the
// other job's): it shows as busy, with what the last look at it read.
// While this program's own job holds the device (DeviceGuard) no device
// file is touched: a look asked for then is taken when the device is
// released. A job may leave the dumper restarting (a firmware update ends
// with a restart that takes the drive away for a few seconds), so a look
// after a job that finds no dumper is repeated every 500 ms for a while.
#pragma once

#include "device/device_link.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class DriveWatcher;
class QThread;
class QTimer;

// What one look found.
struct DumperLook {
    bool found = false;
    DumperProbe probe = {};
    std::vector<DumperProbe> all; // every dumper there, in drive order
};
Q_DECLARE_METATYPE(DumperLook)

class DumperLookout : public QObject {
    Q_OBJECT
  public:
    DumperLookout();
    ~DumperLookout() override;

    // The program's one lookout, made by its first user and gone with its
    // last.
    static std::shared_ptr<DumperLookout> shared();

    // Looks now (the result comes with looked()), or when no job holds
    // the device any more.
    void look();
    // Looks now and, while no dumper answers, again every 500 ms for up to
    // 8 s: the update allows the device 5 s to restart.
    void lookAfterJob();

    // A look waits for the device to be released.
    bool waiting() const { return waiting_; }
    bool found() const { return found_; }
    // The dumper the program works with: the one chosen, else the first.
    const DumperProbe& probe() const { return probe_; }
    // Every dumper the last look found (more than one: the user chooses).
    const std::vector<DumperProbe>& dumpers() const { return dumpers_; }
    // Works with the dumper in folder from now on, while it is there.
    void choose(const std::string& folder);
    // The drives a job of this program is to look in: the chosen dumper's
    // alone when more than one is there; none (the search) otherwise.
    std::optional<platform::DriveList> jobDrives() const;
    // Who holds the found dumper ("roduvo-cli, process 4711"), empty when
    // no other job does.
    const QString& busyHolder() const { return busyHolder_; }
    // The found dumper runs its bootloader: an update did not finish.
    bool inBootloader() const { return found_ && inBootloader(probe_); }
    static bool inBootloader(const DumperProbe& probe);

    DriveWatcher* watcher() const { return watcher_; }

    // The device's texts for display: up to the first zero byte, one line.
    static QString labelText(const DumperProbe& probe);
    static QString identityText(const DumperProbe& probe);

  signals:
    // A look was taken; found(), probe() and busyHolder() tell what it saw.
    void looked();
    // To the looking thread.
    void lookAsked();

  private:
    void lookNow();
    void lookAgain();
    void deviceGuardChanged();
    void lookTaken(const DumperLook& taken);

    bool waiting_ = false;
    bool looking_ = false;    // a look is on its way
    bool lookQueued_ = false; // another was asked for meanwhile
    bool afterJob_ = false;   // the look on its way follows a job
    // The lookout a look on the looking thread reports to, while there is
    // one: the thread may outlive it, stuck in a dead drive's read.
    struct Owner {
        QMutex mutex;
        DumperLookout* lookout = nullptr;
    };
    std::shared_ptr<Owner> owner_;
    QThread* thread_;
    QObject* looker_; // lives on thread_
    bool found_ = false;
    DumperProbe probe_ = {};
    QString busyHolder_;
    std::vector<DumperProbe> dumpers_;
    std::string chosen_;
    DriveWatcher* watcher_;
    QTimer* again_;
    QTimer* everySecond_;
    QElapsedTimer sinceJob_;
};
