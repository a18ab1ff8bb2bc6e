#include "ui/restore_dialog.h"

#include "core/save_backups.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>

RestoreDialog::RestoreDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Restore a Save"));
    const QString folder = saveBackupFolder();
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(tr("The saves kept before each write to a cartridge, newest first. "
                                "The one chosen is written to the cartridge in the dumper; the "
                                "save on it now is kept first."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    list_ = new QListWidget(this);
    for (const QFileInfo& file : keptSaves(folder)) {
        auto* item = new QListWidgetItem(describe(file), list_);
        item->setData(Qt::UserRole, file.absoluteFilePath());
    }
    layout->addWidget(list_);
    where_ = new QLabel(this);
    where_->setTextFormat(Qt::PlainText);
    where_->setWordWrap(true);
    where_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    where_->setText(list_->count() == 0 ? tr("No save has been kept yet (in %1).").arg(folder)
                                        : tr("In %1").arg(folder));
    layout->addWidget(where_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    QPushButton* restore = buttons_->addButton(tr("&Restore..."), QDialogButtonBox::AcceptRole);
    restore->setEnabled(false);
    // Cancel stays the default: Enter alone writes nothing.
    restore->setAutoDefault(false);
    buttons_->button(QDialogButtonBox::Cancel)->setDefault(true);
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::currentRowChanged, restore,
            [restore](int row) { restore->setEnabled(row >= 0); });
    connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    resize(560, 320);
}

QFileInfoList RestoreDialog::keptSaves(const QString& folder) {
    if (folder.isEmpty())
        return {};
    QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.srm")}, QDir::Files | QDir::Readable);
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() > b.lastModified();
    });
    return files;
}

QString RestoreDialog::keptFrom(const QFileInfo& file) {
    // "NAME YYYY-MM-DD HHMMSS.srm", or "... (2).srm" (save_backups.h).
    static const QRegularExpression kept(
        QStringLiteral("^(.+) \\d{4}-\\d{2}-\\d{2} \\d{6}( \\(\\d+\\))?\\.srm$"));
    const QRegularExpressionMatch match = kept.match(file.fileName());
    return match.hasMatch() ? match.captured(1) : QString();
}

QString RestoreDialog::describe(const QFileInfo& file) {
    return tr("%1  (%2 bytes)").arg(file.fileName()).arg(file.size());
}

QString RestoreDialog::chosenFile() const {
    const QListWidgetItem* item = list_->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

QString RestoreDialog::choose(QWidget* parent) {
    RestoreDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.chosenFile();
}
