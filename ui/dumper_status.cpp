#include "ui/dumper_status.h"

#include "ui/device_guard.h"
#include "ui/drive_watcher.h"
#include "ui/dumper_lookout.h"

DumperStatusLine::DumperStatusLine(QWidget* parent)
    : QLabel(parent), lookout_(new DumperLookout("c:", this)), watcher_(new DriveWatcher(this)) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(lookout_, &DumperLookout::looked, this, &DumperStatusLine::showLook);
    connect(watcher_, &DriveWatcher::drivesChanged, lookout_, &DumperLookout::look);
    connect(&DeviceGuard::instance(), &DeviceGuard::changed, this,
            &DumperStatusLine::deviceGuardChanged);
    setText(statusText(nullptr));
    lookout_->look();
    watcher_->start(QThread::LowPriority);
}

QString DumperStatusLine::statusText(const DumperProbe* probe) {
    if (!probe)
        return tr("No dumper connected");
    const QString identity = DumperLookout::identityText(*probe);
    const QString label = DumperLookout::labelText(*probe);
    const QString folder = QString::fromStdString(probe->folder);
    if (label.isEmpty())
        return tr("Dumper: (%1) at %2").arg(identity, folder);
    return tr("Dumper: %1 (%2) at %3").arg(label, identity, folder);
}

void DumperStatusLine::showLook() {
    setText(statusText(lookout_->found() ? &lookout_->probe() : nullptr));
}

void DumperStatusLine::deviceGuardChanged() {
    // A job may change what the dumper says or take it away: a look asked
    // for while it holds the device is taken, and followed, when it ends.
    if (DeviceGuard::instance().held())
        lookout_->look();
}
