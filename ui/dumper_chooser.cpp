#include "ui/dumper_chooser.h"

#include "ui/dumper_lookout.h"

DumperChooser::DumperChooser(std::shared_ptr<DumperLookout> lookout, QWidget* parent)
    : QComboBox(parent), lookout_(std::move(lookout)) {
    setToolTip(tr("More than one dumper is plugged in: the one the jobs use"));
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(12);
    hide();
    connect(lookout_.get(), &DumperLookout::looked, this, &DumperChooser::showLook);
    connect(this, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { chooseFolder(folderAt(index)); });
    showLook();
}

QString DumperChooser::folderAt(int index) const {
    return itemData(index).toString();
}

bool DumperChooser::chooseFolder(const QString& folder) {
    const int index = findData(folder);
    if (index < 0)
        return false;
    setCurrentIndex(index);
    lookout_->choose(folder.toStdString());
    return true;
}

void DumperChooser::showLook() {
    const std::vector<DumperProbe>& dumpers = lookout_->dumpers();
    const bool several = lookout_->found() && dumpers.size() > 1;
    setVisible(several);
    if (!several)
        return;
    // Refilled only when the dumpers change: an open list stays as it is.
    QStringList folders;
    for (const DumperProbe& one : dumpers)
        folders << QString::fromStdString(one.folder);
    QStringList shown;
    for (int i = 0; i < count(); ++i)
        shown << folderAt(i);
    if (shown != folders) {
        clear();
        for (const DumperProbe& one : dumpers) {
            QString label = DumperLookout::labelText(one);
            const QString identity = DumperLookout::identityText(one);
            if (!identity.isEmpty())
                label = label.isEmpty() ? identity : tr("%1 (%2)").arg(label, identity);
            const QString folder = QString::fromStdString(one.folder);
            addItem(label.isEmpty() ? folder : tr("%1 at %2").arg(label, folder), folder);
        }
    }
    setCurrentIndex(findData(QString::fromStdString(lookout_->probe().folder)));
}
