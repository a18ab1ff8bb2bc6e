#include "ui/dumper_lookout.h"

#include "ui/device_guard.h"

#include <QTimer>
#include <cstring>

namespace {

constexpr int kLookAgainMs = 500;
constexpr int kRestartAllowanceMs = 8000;

// Device bytes as one line of text: a control character would break the
// line, so it shows as the replacement character.
QString deviceText(const char* bytes, size_t size) {
    QString text = QString::fromUtf8(bytes, int(strnlen(bytes, size)));
    for (QChar& c : text)
        if (!c.isPrint())
            c = QChar::ReplacementCharacter;
    return text;
}

} // namespace

DumperLookout::DumperLookout(const char* firstDrive, QObject* parent)
    : QObject(parent), firstDrive_(firstDrive), again_(new QTimer(this)) {
    again_->setInterval(kLookAgainMs);
    connect(again_, &QTimer::timeout, this, &DumperLookout::lookAgain);
    connect(&DeviceGuard::instance(), &DeviceGuard::changed, this,
            &DumperLookout::deviceGuardChanged);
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
    found_ = probeDumper(&probe_, firstDrive_);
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
    if (sinceJob_.elapsed() >= kRestartAllowanceMs)
        again_->stop();
}

void DumperLookout::deviceGuardChanged() {
    if (waiting_ && !DeviceGuard::instance().held())
        lookAfterJob();
}

QString DumperLookout::labelText(const DumperProbe& probe) {
    return deviceText(probe.label, sizeof probe.label);
}

QString DumperLookout::identityText(const DumperProbe& probe) {
    return deviceText(reinterpret_cast<const char*>(probe.identity), sizeof probe.identity);
}
