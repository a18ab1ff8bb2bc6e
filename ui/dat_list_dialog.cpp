#include "ui/dat_list_dialog.h"

#include "dat/folders.h"
#include "dat/index.h"
#include "ui/question.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

namespace {

enum Column { FileColumn, WhereColumn, EntriesColumn };

bool inUserFolder(const QString& path) {
    return QFileInfo(path).absolutePath() == QDir(userDatFolder()).absolutePath();
}

} // namespace

DatListDialog::DatListDialog(QWidget* parent)
    : QDialog(parent), alive_(std::make_shared<bool>(true)) {
    setWindowTitle(tr("DAT Files"));
    openDialog = [](QWidget* p, const QString& caption, const QString& dir, const QString& filter) {
        return QFileDialog::getOpenFileNames(p, caption, dir, filter);
    };
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(tr("Every ROM dump is checked against these DATs, and Info names a "
                                "cartridge by them."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    table_ = new QTableWidget(0, 3, this);
    table_->setHorizontalHeaderLabels({tr("File"), tr("Where"), tr("Entries")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(FileColumn, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(WhereColumn, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(EntriesColumn, QHeaderView::ResizeToContents);
    layout->addWidget(table_);
    folderLine_ = new QLabel(this);
    folderLine_->setTextFormat(Qt::PlainText);
    folderLine_->setWordWrap(true);
    folderLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folderLine_->setText(tr("Added DATs are copied to %1.").arg(userDatFolder()));
    layout->addWidget(folderLine_);
    auto* row = new QHBoxLayout;
    addButton_ = new QPushButton(tr("&Add..."), this);
    removeButton_ = new QPushButton(tr("&Remove"), this);
    row->addWidget(addButton_);
    row->addWidget(removeButton_);
    row->addStretch(1);
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
    row->addWidget(close);
    layout->addLayout(row);
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(addButton_, &QPushButton::clicked, this, &DatListDialog::add);
    connect(removeButton_, &QPushButton::clicked, this, &DatListDialog::removeCurrent);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &DatListDialog::updateButtons);
    resize(640, 360);
    refresh();
}

DatListDialog::~DatListDialog() {
    *alive_ = false;
}

QString DatListDialog::countText(const QString& path) {
    DatIndex index;
    index.setCacheFolder(DatIndex::defaultCacheFolder());
    QString error;
    if (!index.load(path, &error))
        return tr("not loaded: %1").arg(error);
    return QString::number(index.size());
}

void DatListDialog::refresh() {
    files_ = defaultDatFiles();
    table_->setRowCount(files_.size());
    for (int i = 0; i < files_.size(); ++i) {
        const QString& path = files_[i];
        auto* name = new QTableWidgetItem(QFileInfo(path).fileName());
        name->setToolTip(path);
        table_->setItem(i, FileColumn, name);
        table_->setItem(
            i, WhereColumn,
            new QTableWidgetItem(inUserFolder(path) ? tr("yours") : tr("beside the program")));
        table_->setItem(i, EntriesColumn, new QTableWidgetItem(tr("counting...")));
    }
    updateButtons();
    const int generation = ++generation_;
    pending_ = files_.isEmpty() ? 0 : 1;
    if (files_.isEmpty()) {
        emit countsDone();
        return;
    }
    // What a thread still counting for an earlier list finds is dropped.
    QPointer<DatListDialog> self(this);
    const QStringList files = files_;
    std::shared_ptr<bool> alive = alive_;
    QThread* thread = QThread::create([self, alive, files, generation] {
        QStringList counts;
        for (const QString& path : files)
            counts << countText(path);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, alive, generation, counts] {
                if (*alive && self)
                    self->countsArrived(generation, counts);
            },
            Qt::QueuedConnection);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::LowPriority);
}

void DatListDialog::countsArrived(int generation, const QStringList& counts) {
    if (generation != generation_)
        return;
    for (int i = 0; i < counts.size() && i < table_->rowCount(); ++i)
        table_->item(i, EntriesColumn)->setText(counts[i]);
    pending_ = 0;
    emit countsDone();
}

void DatListDialog::updateButtons() {
    const int row = table_->currentRow();
    removeButton_->setEnabled(row >= 0 && row < files_.size() && inUserFolder(files_[row]));
}

bool DatListDialog::addFiles(const QStringList& paths, QString* problem) {
    const QString folder = userDatFolder();
    if (!QDir().mkpath(folder)) {
        *problem = tr("The folder %1 cannot be made.").arg(folder);
        return false;
    }
    bool ok = true;
    for (const QString& path : paths) {
        const QFileInfo from(path);
        const QString to = QDir(folder).filePath(from.fileName());
        if (QFileInfo(to) == from)
            continue; // already one of ours
        if (QFileInfo::exists(to)) {
            const Question replace = Question::yesNo(
                tr("Add DAT"),
                tr("A DAT named %1 is there already. Replace it?").arg(from.fileName()),
                tr("&Replace"), tr("&Keep It"));
            if (ask(this, replace) != 0)
                continue;
            QFile::remove(to);
        }
        if (!QFile::copy(path, to)) {
            *problem = tr("%1 cannot be copied to %2.").arg(path, folder);
            ok = false;
            break;
        }
    }
    refresh();
    return ok;
}

bool DatListDialog::removeRow(int row, QString* problem) {
    if (row < 0 || row >= files_.size() || !inUserFolder(files_[row])) {
        *problem = tr("Only the DATs you added can be removed here.");
        return false;
    }
    if (!QFile::remove(files_[row])) {
        *problem = tr("%1 cannot be removed.").arg(files_[row]);
        return false;
    }
    refresh();
    return true;
}

void DatListDialog::add() {
    const QStringList paths = openDialog(this, tr("Add DAT files"), QDir::homePath(),
                                         tr("DAT files (*.dat *.xml *.zip);;All files (*)"));
    if (paths.isEmpty())
        return;
    QString problem;
    if (!addFiles(paths, &problem))
        QMessageBox::warning(this, tr("Add DAT"), problem);
}

void DatListDialog::removeCurrent() {
    const int row = table_->currentRow();
    if (row < 0 || row >= files_.size())
        return;
    const Question remove = Question::yesNo(
        tr("Remove DAT"),
        tr("Remove %1 from the DATs? The copy in %2 is deleted; the file it was added from "
           "stays.")
            .arg(QFileInfo(files_[row]).fileName(), userDatFolder()),
        tr("&Remove"), tr("&Keep It"));
    if (ask(this, remove) != 0)
        return;
    QString problem;
    if (!removeRow(row, &problem))
        QMessageBox::warning(this, tr("Remove DAT"), problem);
}
