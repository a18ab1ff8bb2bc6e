#include "core/update_thread.h"

#include "core/device_messages.h"
#include "core/firmware_package.h"
#include "core/job_plan.h"
#include "device/device_facts.h"
#include "firmware/bootloader.h"
#include "firmware/firmware_images.h"
#include "firmware/identity.h"

#include <QElapsedTimer>
#include <cstring>

namespace {

constexpr int kComeBackPollMs = 50;
// How often an update that waits for a busy dumper looks again.
constexpr unsigned kBusyPollMs = 100;

// A wait of at least ms milliseconds on a monotonic clock.
void waitAtLeast(int ms) {
    QElapsedTimer clock;
    clock.start();
    qint64 left;
    while ((left = ms - clock.elapsed()) > 0)
        QThread::msleep(unsigned(left > 10 ? 10 : left));
}

} // namespace

UpdateThread::UpdateThread(QObject* parent) : QThread(parent), package_(&firmwarePackage()) {}

void UpdateThread::startPlan(const JobPlan& plan) {
    waitForDumper_ = plan.options().waitForDumper;
    plannedDrives_ = plan.options().drives;
    start(QThread::NormalPriority);
}

QString UpdateThread::launchText() {
    return tr("Starting update firmware , pelase wait...");
}

QString UpdateThread::outcomeText(int err) {
    return err == 1 ? tr(">Success!") : err == 0 ? tr(">Operation failure.") : QString();
}

// Until no other job holds the dumper the update would find. The update
// takes the lock itself when it finds it.
void UpdateThread::waitWhileBusy() {
    bool told = false;
    for (;;) {
        UpdateLink link;
        const std::string holder = findUpdateDevice(link, drives_)
                                       ? platform::DumperLock::holderOf(link.root)
                                       : std::string();
        if (holder.empty())
            return;
        if (!told)
            emit log(dumperWaitText(holder));
        told = true;
        QThread::msleep(kBusyPollMs);
    }
}

void UpdateThread::end(int ile, int max, int err) {
    emit set_progress(ile, max);
    emit error(err);
}

void UpdateThread::run() {
    link_ = UpdateLink{};
    afterOutcome_.clear();
    drives_ = plannedDrives_ ? *plannedDrives_ : platform::DriveList::fromEnvironment();
    if (waitForDumper_)
        waitWhileBusy();
    struct Release {
        platform::DumperLock& lock;
        ~Release() { lock.release(); }
    } release{lock_};
    emit log(tr("Start Update firmware."));
    const Identification found = identify();
    switch (found.result) {
    case Identification::NoDevice:
    case Identification::Busy:
    case Identification::Unsupported:
        end(1, 1, 0);
        return;
    case Identification::UpToDate:
        end(1, 1, 1);
        return;
    case Identification::Updatable:
        break;
    }
    if (!packageIsWhole()) {
        end(1, 1, 0);
        return;
    }
    if (checkBootloader(found.program) == BootloaderCheck::Unsupported) {
        end(1, 1, 0);
        return;
    }
    // Up to here only page checks were read: nothing erased, written or
    // restarted. A dumper already in its bootloader is not restarted.
    enterBootloader(found.program);
    switch (writePages()) {
    case PageWrite::InitError:
        emit log(tr("The dumper now waits in its bootloader: run the update again to finish it."));
        end(100, 100, 0);
        return;
    case PageWrite::PageFailed:
        // Said after the outcome: the page's lines end the run.
        afterOutcome_ =
            tr("The dumper now waits in its bootloader: run the update again to finish it.");
        end(1, 1, 0);
        return;
    case PageWrite::Written:
        break;
    }
    // The image is written and verified: a dumper slow to come back is told
    // to the user, but the update has succeeded.
    restartIntoNewFirmware();
    end(100, 100, 1);
}

// Finds the dumper and decides from its identity whether to update it.
UpdateThread::Identification UpdateThread::identify() {
    Identification found;
    if (!findUpdateDevice(link_, drives_)) {
        emit log(tr("Can not found device Driver."));
        return found;
    }
    // Held until the run ends: through the restarts too, while the drive is
    // gone, so that no other job slips in between.
    std::string holder;
    const platform::DumperLock::Take took = lock_.take(link_.root, &holder);
    if (took != platform::DumperLock::Take::Taken) {
        emit log(dumperLockText(took == platform::DumperLock::Take::Busy, holder));
        found.result = Identification::Busy;
        return found;
    }
    const IdentityInfo identity = parseIdentity(link_.updateIdentity);
    emit log(tr("Device: ") + QString::fromStdString(identity.text));

    if (identity.version >= package_->version && identity.isApplication) {
        emit log(tr("Device not need update firmware."));
        found.result = Identification::UpToDate;
        return found;
    }
    if (identity.program == IdentityInfo::Unsupported) {
        emit log(tr("Device not support."));
        found.result = Identification::Unsupported;
        return found;
    }
    found.result = Identification::Updatable;
    found.program = identity.program;
    return found;
}

// The image is checked against its own checks before the first command
// that changes the dumper: a damaged one is never written.
bool UpdateThread::packageIsWhole() {
    QString problem;
    if (!fw::applicationIsValid(package_->image, kApplicationSize)) {
        problem = tr("its CRC-32 does not match");
    } else {
        for (int p = 0; p < kApplicationPages; ++p)
            if (fw::pageCheck(package_->image + kFlashPageSize * uint32_t(p)) !=
                package_->pageChecks[p]) {
                problem = tr("page %1 does not match its check").arg(p);
                break;
            }
    }
    if (problem.isEmpty())
        return true;
    emit log(tr("The built-in firmware image is damaged (%1): nothing was written.").arg(problem));
    return false;
}

// The image was built for two bootloader builds; the first page tells which
// one to compare with. A V2 bootloader takes any image, so its answers are
// read but do not count.
UpdateThread::BootloaderCheck UpdateThread::checkBootloader(IdentityInfo::Program program) {
    const FirmwarePackage& package = *package_;
    uint16_t v[kBootSignaturePages];
    for (int k = 0; k < kBootSignaturePages; ++k)
        v[k] = readPageCheck(link_, kBootloaderBase + kFlashPageSize * uint32_t(k));
    const uint16_t* reference =
        v[0] == package.bootSignatureB[0] ? package.bootSignatureB : package.bootSignatureA;
    const bool matches = memcmp(v, reference, sizeof v) == 0;
    if (!matches && program != IdentityInfo::BootloaderV2) {
        emit log(tr("Bootloader not support"));
        return BootloaderCheck::Unsupported;
    }
    return BootloaderCheck::Supported;
}

// A running application is restarted into the bootloader and given the time
// a restart takes. The device is not searched again: every later command
// goes to the same drive letter.
UpdateThread::Entry UpdateThread::enterBootloader(IdentityInfo::Program program) {
    if (program != IdentityInfo::Application)
        return Entry::AlreadyInBootloader;
    emit log(tr("Try reboot to bootloader please wait...."));
    // Not looked at: restartDevice reports 0 even when the device went away
    // at once, and a device that did not restart into its bootloader shows
    // in the next step, whose init fails or whose first page does not
    // verify.
    selectBoot(link_, 1);
    restartDevice(link_);
    emit log(tr("System reboot, please wait 5 s...."));
    for (int n = kRestartSeconds - 1; n >= 0; --n) {
        waitAtLeast(1000);
        emit log(tr("System reboot....") + QString::number(n) + tr("s"));
    }
    return Entry::Restarted;
}

// Writes every page that is not current, from the last page down, each
// checked before and after its write; one page that does not verify ends
// the update, with the device left in its bootloader.
UpdateThread::PageWrite UpdateThread::writePages() {
    const FirmwarePackage& package = *package_;
    emit log(tr("Start update firmware."));
    if (updateInit(link_) == 0) {
        emit log(tr("Update init error."));
        return PageWrite::InitError;
    }
    emit log(tr("Updating..."));
    // The page that holds the start of the application goes first, so a
    // half-written image can never be started. Its result, as those of the
    // erases and writes below, is not looked at: a page that was not erased
    // or written does not verify, and that is checked for every page.
    erasePage(link_, kApplicationBase);
    waitAtLeast(kEraseWaitMs);

    int count = 1;
    for (int p = kApplicationPages - 1; p >= 0; --p) {
        const uint32_t address = kApplicationBase + kFlashPageSize * uint32_t(p);
        if (readPageCheck(link_, address) != package.pageChecks[p]) {
            erasePage(link_, address);
            waitAtLeast(kEraseWaitMs);
            writeFlash(link_, address, package.image + kFlashPageSize * uint32_t(p),
                       kFlashPageSize);
            if (readPageCheck(link_, address) != package.pageChecks[p]) {
                emit log(tr("Error Write Firmware: ") + QString::number(p));
                emit log(tr("Upgrade firmware failed!"));
                return PageWrite::PageFailed;
            }
            emit log(tr("Update success for bank: ") + QString::number(p));
        }
        emit set_progress(count, kApplicationPages);
        ++count;
    }
    return PageWrite::Written;
}

// Restarts the dumper into the new firmware and waits for it to say so.
UpdateThread::ComeBack UpdateThread::restartIntoNewFirmware() {
    // Not looked at: restartDevice reports 0 even when the device went away
    // at once, and the wait below tells whether the dumper came back.
    selectBoot(link_, 0);
    restartDevice(link_);
    emit log(tr("Update firmware successful."));
    return confirmNewFirmware();
}

// The update ends with a restart into the new firmware: wait for the dumper
// to come back and say what it runs now, so that the next command finds it
// and the user sees the update took. Until the restart the bootloader
// answers; only the application's identity counts as back.
UpdateThread::ComeBack UpdateThread::confirmNewFirmware() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kComeBackMs) {
        if (findUpdateDevice(link_, drives_)) {
            const IdentityInfo identity = parseIdentity(link_.updateIdentity);
            if (identity.isApplication) {
                emit log(tr("Firmware now: ") + QString::fromStdString(identity.text));
                return ComeBack::Confirmed;
            }
        }
        QThread::msleep(kComeBackPollMs);
    }
    emit log(tr("The dumper did not come back within 10 s: unplug it and plug it in again."));
    return ComeBack::NotBack;
}
