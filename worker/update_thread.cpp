#include "worker/update_thread.h"

#include "device/device_facts.h"
#include "firmware/bootloader.h"
#include "firmware/identity.h"
#include "worker/firmware_package.h"

#include <QElapsedTimer>
#include <cstring>

namespace {

constexpr int kComeBackPollMs = 200;

// A wait of at least ms milliseconds on a monotonic clock.
void waitAtLeast(int ms) {
    QElapsedTimer clock;
    clock.start();
    qint64 left;
    while ((left = ms - clock.elapsed()) > 0)
        QThread::msleep(unsigned(left > 10 ? 10 : left));
}

} // namespace

UpdateThread::UpdateThread(QObject* parent) : QThread(parent) {}

void UpdateThread::end(int ile, int max, int err) {
    emit set_progress(ile, max);
    emit error(err);
}

void UpdateThread::run() {
    const FirmwarePackage& package = firmwarePackage();

    emit log(tr("Start Update firmware."));
    if (!findUpdateDevice()) {
        emit log(tr("Can not found device Driver."));
        end(1, 1, 0);
        return;
    }
    const IdentityInfo identity = parseIdentity(updateLink().updateIdentity);
    emit log(tr("Device: ") + QString::fromStdString(identity.text));

    if (identity.version >= package.version && identity.isApplication) {
        emit log(tr("Device not need update firmware."));
        end(1, 1, 1);
        return;
    }
    const IdentityInfo::Program mode = identity.program;
    if (mode == IdentityInfo::Unsupported) {
        emit log(tr("Device not support."));
        end(1, 1, 0);
        return;
    }

    // The image was built for two bootloader builds; the first page tells
    // which one to compare with. A V2 bootloader takes any image.
    uint16_t v[kBootSignaturePages];
    for (int k = 0; k < kBootSignaturePages; ++k)
        v[k] = readPageCheck(kBootloaderBase + kFlashPageSize * uint32_t(k));
    const uint16_t* reference =
        v[0] == package.bootSignatureB[0] ? package.bootSignatureB : package.bootSignatureA;
    const bool matches = memcmp(v, reference, sizeof v) == 0;
    if (!matches && mode != IdentityInfo::BootloaderV2) {
        emit log(tr("Bootloader not support"));
        end(1, 1, 0);
        return;
    }

    if (mode == IdentityInfo::Application) {
        emit log(tr("Try reboot to bootloader please wait...."));
        selectBoot(1);
        restartDevice();
        emit log(tr("System reboot, please wait 5 s...."));
        for (int n = kRestartSeconds - 1; n >= 0; --n) {
            waitAtLeast(1000);
            emit log(tr("System reboot....") + QString::number(n) + tr("s"));
        }
    }

    emit log(tr("Start update firmware."));
    if (updateInit() == 0) {
        emit log(tr("Update init error."));
        end(100, 100, 0);
        return;
    }
    emit log(tr("Updating..."));
    // The page that holds the start of the application goes first, so a
    // half-written image can never be started.
    erasePage(kApplicationBase);
    waitAtLeast(kEraseWaitMs);

    int count = 1;
    for (int p = kApplicationPages - 1; p >= 0; --p) {
        const uint32_t address = kApplicationBase + kFlashPageSize * uint32_t(p);
        if (readPageCheck(address) != package.pageChecks[p]) {
            erasePage(address);
            waitAtLeast(kEraseWaitMs);
            writeFlash(address, package.image + kFlashPageSize * uint32_t(p), kFlashPageSize);
            if (readPageCheck(address) != package.pageChecks[p]) {
                emit log(tr("Error Write Firmware: ") + QString::number(p));
                emit log(tr("Upgrade firmware failed!"));
                end(1, 1, 0);
                return;
            }
            emit log(tr("Update success for bank: ") + QString::number(p));
        }
        emit set_progress(count, kApplicationPages);
        ++count;
    }

    selectBoot(0);
    restartDevice();
    emit log(tr("Update firmware successful."));
    confirmNewFirmware();
    end(100, 100, 1);
}

// The update ends with a restart into the new firmware: wait for the dumper
// to come back and say what it runs now, so that the next command finds it
// and the user sees the update took. Until the restart the bootloader
// answers; only the application's identity counts as back.
void UpdateThread::confirmNewFirmware() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kComeBackMs) {
        if (findUpdateDevice()) {
            const IdentityInfo identity = parseIdentity(updateLink().updateIdentity);
            if (identity.isApplication) {
                emit log(tr("Firmware now: ") + QString::fromStdString(identity.text));
                return;
            }
        }
        QThread::msleep(kComeBackPollMs);
    }
    emit log(tr("The dumper did not come back within 10 s: unplug it and plug it in again."));
}
