/*
 * Probes for the dumper and announces each result through looked(). Drive changes and the
 * one-second timer come in through look(), ended jobs through lookAfterJob(), and both lead to
 * lookNow(), which replaces found_, probe_ and busyHolder_ before it emits, so receivers read one
 * consistent result. While the device is held, requests collapse into the flag waiting_, which the
 * guard's changed() signal later turns into a look.
 */
#include "ui/dumper_lookout.h"

#include "platform/dumper_lock.h"
#include "ui/device_guard.h"
#include "ui/drive_watcher.h"

#include <QTimer>
#include <cstring>

namespace {

constexpr int kLookAgainMs = 500;
constexpr int kRestartAllowanceMs = 8000;
constexpr int kLookEveryMs = 1000;

// Device bytes as one line of text: a control character would break the
// line, so it shows as the replacement character.
QString deviceText(const char* bytes, size_t size) {
    // A field filled to its last byte has no closing zero, so the length is bounded by the field's
    // size.
    QString text = QString::fromUtf8(bytes, int(strnlen(bytes, size)));
    for (QChar& c : text)
        if (!c.isPrint())
            c = QChar::ReplacementCharacter;
    return text;
}

} // namespace

DumperLookout::DumperLookout()
    : watcher_(new DriveWatcher(this)), again_(new QTimer(this)), everySecond_(new QTimer(this)) {
    again_->setInterval(kLookAgainMs);
    connect(again_, &QTimer::timeout, this, &DumperLookout::lookAgain);
    everySecond_->setInterval(kLookEveryMs);
    connect(everySecond_, &QTimer::timeout, this, &DumperLookout::look);
    connect(&DeviceGuard::instance(), &DeviceGuard::changed, this,
            &DumperLookout::deviceGuardChanged);
    connect(watcher_, &DriveWatcher::drivesChanged, this, &DumperLookout::look);
    // This look's signal reaches nobody yet; users of the lookout read its state themselves once
    // they have connected.
    look();
    watcher_->start(QThread::LowPriority);
    everySecond_->start();
}

DumperLookout::~DumperLookout() = default;

std::shared_ptr<DumperLookout> DumperLookout::shared() {
    static std::weak_ptr<DumperLookout> one;
    std::shared_ptr<DumperLookout> lookout = one.lock();
    if (!lookout) {
        lookout = std::make_shared<DumperLookout>();
        one = lookout;
    }
    return lookout;
}

void DumperLookout::look() {
    if (DeviceGuard::instance().held()) {
        waiting_ = true;
        return;
    }
    lookNow();
}

void DumperLookout::lookAfterJob() {
    if (DeviceGuard::instance().held()) {
        waiting_ = true;
        return;
    }
    lookNow();
    if (!found_) {
        sinceJob_.start();
        again_->start();
    }
}

void DumperLookout::lookNow() {
    waiting_ = false;
    found_ = probeDumper(&probe_, "c:");
    // Reading the lock takes nothing: a job starting now is not refused
    // because of this look.
    busyHolder_ =
        found_ ? QString::fromLocal8Bit(platform::DumperLock::holderOf(probe_.folder).c_str())
               : QString();
    // Any look that finds a dumper ends the repeats, also one asked for by the one-second timer.
    if (found_)
        again_->stop();
    emit looked();
}

void DumperLookout::lookAgain() {
    if (DeviceGuard::instance().held()) {
        // A new job took the device: look once it has finished with it.
        again_->stop();
        waiting_ = true;
        return;
    }
    lookNow();
    // Tested after the look, so the last repeat is the first tick at or past 8000 ms, at 500 ms
    // apart about the sixteenth.
    if (sinceJob_.elapsed() >= kRestartAllowanceMs)
        again_->stop();
}

void DumperLookout::deviceGuardChanged() {
    // The guard signals takes as well as releases, so both the pending request and the free device
    // are checked.
    if (waiting_ && !DeviceGuard::instance().held())
        lookAfterJob();
}

bool DumperLookout::inBootloader() const {
    return found_ && strncmp(reinterpret_cast<const char*>(probe_.identity),
                             kBootloaderIdentityPrefix, sizeof kBootloaderIdentityPrefix - 1) == 0;
}

QString DumperLookout::labelText(const DumperProbe& probe) {
    return deviceText(probe.label, sizeof probe.label);
}

QString DumperLookout::identityText(const DumperProbe& probe) {
    return deviceText(reinterpret_cast<const char*>(probe.identity), sizeof probe.identity);
}
