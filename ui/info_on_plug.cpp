#include "ui/info_on_plug.h"

#include "ui/dumper_lookout.h"
#include "ui/main_tab.h"

InfoOnPlug::InfoOnPlug(DumperLookout* lookout, MainTab* tab)
    : QObject(tab), lookout_(lookout), tab_(tab) {
    connect(lookout, &DumperLookout::looked, this, &InfoOnPlug::looked);
    looked();
}

void InfoOnPlug::looked() {
    if (!lookout_->found()) {
        infoFor_.clear();
        return;
    }
    const QString folder = QString::fromStdString(lookout_->probe().folder);
    if (folder == infoFor_ || !lookout_->busyHolder().isEmpty() || lookout_->inBootloader())
        return;
    // Busy now: the lookout looks again after the job, and every second.
    if (!tab_->runInfoIfIdle())
        return;
    infoFor_ = folder;
    emit started(folder);
}
