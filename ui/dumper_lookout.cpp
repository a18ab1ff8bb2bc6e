#include "ui/dumper_lookout.h"

#include "platform/dumper_lock.h"
#include "ui/device_guard.h"
#include "ui/drive_watcher.h"

#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <cctype>
#include <cstring>
#include <vector>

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

// Waits this long for a look on its way when the lookout goes; a look
// stuck in a dead drive's read is left to end by itself.
constexpr int kLookEndMs = 2000;

DumperLookout::DumperLookout()
    : owner_(std::make_shared<Owner>()), thread_(new QThread), looker_(new QObject),
      watcher_(new DriveWatcher(this)), again_(new QTimer(this)), everySecond_(new QTimer(this)) {
    owner_->lookout = this;
    qRegisterMetaType<DumperLook>();
    looker_->moveToThread(thread_);
    connect(thread_, &QThread::finished, looker_, &QObject::deleteLater);
    // The look, on the looking thread; what it found comes back queued.
    connect(
        this, &DumperLookout::lookAsked, looker_,
        [owner = owner_] {
            DumperLook look;
            // Every dumper, one search after another from the drive past
            // the last one found.
            char start[3] = "c:";
            for (;;) {
                DumperProbe probe;
                if (!probeDumper(&probe, start))
                    break;
                look.all.push_back(probe);
                const char next =
                    char(std::tolower(static_cast<unsigned char>(probe.driveRoot[0])) + 1);
                if (next > 'z')
                    break;
                start[0] = next;
            }
            look.found = !look.all.empty();
            if (look.found)
                look.probe = look.all.front();
            QMutexLocker locked(&owner->mutex);
            if (DumperLookout* lookout = owner->lookout)
                QMetaObject::invokeMethod(
                    lookout, [lookout, look] { lookout->lookTaken(look); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    thread_->start(QThread::LowPriority);
    again_->setInterval(kLookAgainMs);
    connect(again_, &QTimer::timeout, this, &DumperLookout::lookAgain);
    everySecond_->setInterval(kLookEveryMs);
    connect(everySecond_, &QTimer::timeout, this, &DumperLookout::look);
    connect(&DeviceGuard::instance(), &DeviceGuard::changed, this,
            &DumperLookout::deviceGuardChanged);
    connect(watcher_, &DriveWatcher::drivesChanged, this, &DumperLookout::look);
    look();
    watcher_->start(QThread::LowPriority);
    everySecond_->start();
}

DumperLookout::~DumperLookout() {
    {
        // A look that ends from now on is told to no one.
        QMutexLocker locked(&owner_->mutex);
        owner_->lookout = nullptr;
    }
    thread_->quit();
    if (thread_->wait(kLookEndMs)) {
        delete thread_;
    } else {
        // Its look is stuck in a read; what it finds is no one's. The
        // thread ends when the read does, or with the process; it is kept
        // here till then (deleting a running QThread ends the program).
        static QMutex mutex;
        static auto* leftRunning = new std::vector<QThread*>; // never destroyed
        QMutexLocker locked(&mutex);
        leftRunning->push_back(thread_);
    }
}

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
    afterJob_ = true;
    lookNow();
}

void DumperLookout::lookNow() {
    waiting_ = false;
    if (looking_) {
        lookQueued_ = true;
        // The look on its way may wait a long time behind another job's
        // reads (a slow dumper serves one read at a time). The lock tells,
        // without a read, whether that job holds the dumper now.
        if (found_) {
            const QString holder =
                QString::fromLocal8Bit(platform::DumperLock::holderOf(probe_.folder).c_str());
            if (holder != busyHolder_) {
                busyHolder_ = holder;
                emit looked();
            }
        }
        return;
    }
    looking_ = true;
    emit lookAsked();
}

void DumperLookout::lookTaken(const DumperLook& seen) {
    looking_ = false;
    DumperLook taken = seen;
    dumpers_ = seen.all;
    for (const DumperProbe& one : seen.all)
        if (one.folder == chosen_)
            taken.probe = one;
    // A job of ours took the device while the look was on its way: what the
    // job leaves is looked at when it is done.
    if (DeviceGuard::instance().held()) {
        waiting_ = true;
        lookQueued_ = false;
        return;
    }
    const bool sameDumper = found_ && taken.found && taken.probe.folder == probe_.folder;
    found_ = taken.found;
    busyHolder_ = QString::fromLocal8Bit(taken.probe.holder.c_str());
    // A dumper another job holds was not read: it still is what the last
    // look read, when it was this one.
    if (!taken.found || taken.probe.holder.empty() || !sameDumper)
        probe_ = taken.probe;
    else
        probe_.holder = taken.probe.holder;
    if (found_)
        again_->stop();
    if (afterJob_) {
        afterJob_ = false;
        if (!found_) {
            sinceJob_.start();
            again_->start();
        }
    }
    emit looked();
    if (lookQueued_) {
        lookQueued_ = false;
        look();
    }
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

void DumperLookout::choose(const std::string& folder) {
    if (folder == chosen_)
        return;
    chosen_ = folder;
    for (const DumperProbe& one : dumpers_)
        if (one.folder == folder) {
            probe_ = one;
            busyHolder_ = QString::fromLocal8Bit(one.holder.c_str());
            emit looked();
            return;
        }
}

std::optional<platform::DriveList> DumperLookout::jobDrives() const {
    if (!found_ || dumpers_.size() < 2)
        return std::nullopt;
    platform::DriveList list;
    list.folders.push_back(probe_.folder);
    return list;
}

bool DumperLookout::inBootloader(const DumperProbe& probe) {
    return strncmp(reinterpret_cast<const char*>(probe.identity), kBootloaderIdentityPrefix,
                   sizeof kBootloaderIdentityPrefix - 1) == 0;
}

QString DumperLookout::labelText(const DumperProbe& probe) {
    return deviceText(probe.label, sizeof probe.label);
}

QString DumperLookout::identityText(const DumperProbe& probe) {
    return deviceText(reinterpret_cast<const char*>(probe.identity), sizeof probe.identity);
}
