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

QString DumperStatusLine::statusText(const DumperProbe* probe, const QString& busyHolder) {
    if (!probe)
        return tr("No dumper connected");
    const QString identity = DumperLookout::identityText(*probe);
    const QString label = DumperLookout::labelText(*probe);
    const QString folder = QString::fromStdString(probe->folder);
    QString text = label.isEmpty() ? tr("Dumper: (%1) at %2").arg(identity, folder)
                                   : tr("Dumper: %1 (%2) at %3").arg(label, identity, folder);
    if (!busyHolder.isEmpty())
        text += tr(" · busy with another job (%1)").arg(busyHolder);
    return text;
}

void DumperStatusLine::showLook() {
    setText(statusText(lookout_->found() ? &lookout_->probe() : nullptr, lookout_->busyHolder()));
}
