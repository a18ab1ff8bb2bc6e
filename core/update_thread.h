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

#include "firmware/bootloader.h"
#include "firmware/identity.h"
#include "platform/dumper_lock.h"
#include "platform/platform.h"

#include <QThread>
#include <optional>

struct FirmwarePackage;
class JobPlan;

class UpdateThread : public QThread {
    Q_OBJECT
  public:
    explicit UpdateThread(QObject* parent = nullptr);

    // The image written: the built-in one unless a test hands another in
    // (set it before start).
    void setPackage(const FirmwarePackage* package) { package_ = package; }

    // Starts the update the plan describes (JobPlan::firmwareUpdate): with
    // waitForDumper a dumper another job holds is waited for first.
    void startPlan(const JobPlan& plan);

    // The line a front end says as it starts an update.
    static QString launchText();
    // The line every front end ends an update with (">Success!",
    // ">Operation failure.").
    static QString outcomeText(int err);
    // What a failed run leaves the user to know, said after its outcome
    // line; empty when nothing. (A page that did not verify leaves the
    // dumper in its bootloader, and only a second run finishes it.)
    QString afterOutcome() const { return afterOutcome_; }

  signals:
    void log(QString text);
    void set_progress(int ile, int max);
    void error(int err);

  protected:
    // The steps below, in order; each logs its own lines and the first
    // that fails ends the run.
    void run() override;

  private:
    // What the dumper said it runs.
    struct Identification {
        enum Result {
            NoDevice,    // no dumper drive
            Busy,        // another job holds the dumper
            UpToDate,    // the application is the built-in version or newer
            Unsupported, // nothing this program can update
            Updatable,   // program says what runs: the application or a bootloader
        } result = NoDevice;
        IdentityInfo::Program program = IdentityInfo::Unsupported;
    };
    enum class BootloaderCheck { Supported, Unsupported };
    enum class Entry { AlreadyInBootloader, Restarted };
    enum class PageWrite {
        Written,    // every page is current and verified
        InitError,  // the bootloader took no command: nothing erased
        PageFailed, // a page did not verify after its write
    };
    enum class ComeBack { Confirmed, NotBack };

    void waitWhileBusy();
    Identification identify();
    bool packageIsWhole();
    BootloaderCheck checkBootloader(IdentityInfo::Program program);
    Entry enterBootloader(IdentityInfo::Program program);
    PageWrite writePages();
    ComeBack restartIntoNewFirmware();
    ComeBack confirmNewFirmware();
    void end(int ile, int max, int err);

    // The run's own hold on the dumper: the drive it found, and the lock it
    // keeps from the search to its last look after the restart.
    const FirmwarePackage* package_;
    bool waitForDumper_ = false;
    // The plan's drives; none: RODUVO_DRIVES, or the search, as the run
    // starts.
    std::optional<platform::DriveList> plannedDrives_;
    platform::DriveList drives_;
    QString afterOutcome_;
    UpdateLink link_;
    platform::DumperLock lock_;
};
