#include "ui/dumper_status.h"

#include "ui/drive_watcher.h"
#include "ui/dumper_lookout.h"

DumperStatusLine::DumperStatusLine(QWidget* parent)
    : ElidedLabel(parent), lookout_(DumperLookout::shared()) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(lookout_.get(), &DumperLookout::looked, this, &DumperStatusLine::showLook);
    showLook();
}

DumperStatusLine::~DumperStatusLine() = default;

DriveWatcher* DumperStatusLine::watcher() const {
    return lookout_->watcher();
}

QString DumperStatusLine::statusText(const DumperProbe* probe, const QString& busyHolder,
                                     int* folderStart, int* folderLength) {
    if (folderStart)
        *folderStart = *folderLength = 0;
    if (!probe)
        return tr("No dumper connected");
    QString identity = DumperLookout::identityText(*probe);
    if (DumperLookout::inBootloader(*probe))
        identity = tr("%1, in its bootloader: update its firmware").arg(identity);
    const QString label = DumperLookout::labelText(*probe);
    // A dumper another job held from the first look was never read.
    const QString what = identity.isEmpty() ? label
                         : label.isEmpty()  ? tr("(%1)").arg(identity)
                                            : tr("%1 (%2)").arg(label, identity);
    QString text = what.isEmpty() ? tr("Dumper: at ") : tr("Dumper: %1 at ").arg(what);
    const QString folder = QString::fromStdString(probe->folder);
    if (folderStart) {
        *folderStart = int(text.size());
        *folderLength = int(folder.size());
    }
    text += folder;
    if (!busyHolder.isEmpty())
        text += tr(" · busy with another job (%1)").arg(busyHolder);
    return text;
}

void DumperStatusLine::showLook() {
    int start = 0, length = 0;
    const QString text = statusText(lookout_->found() ? &lookout_->probe() : nullptr,
                                    lookout_->busyHolder(), &start, &length);
    setText(text, start, length);
}
