// The DATs that dumps are checked against: every file the programs load
// (dat/folders.h), where it is, and how many entries it gives; Add copies
// files into the user's DAT folder, Remove takes one of those away again.
// The DATs beside the program are the installation's: shown, not removed.
// Entries are counted on a thread of the dialog's own (a large DAT takes a
// moment), through the index's cache as the jobs load them.
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QTableWidget;

class DatListDialog : public QDialog {
    Q_OBJECT
  public:
    explicit DatListDialog(QWidget* parent = nullptr);
    ~DatListDialog() override;

    // How one file's entries are told: "1234", or the problem loading it.
    static QString countText(const QString& path);

    QTableWidget* table() const { return table_; }
    // The files shown, in order.
    QStringList files() const { return files_; }
    // The count column has been filled for every file.
    bool counted() const { return pending_ == 0; }

    // Adds the files (copies into the user's DAT folder); false, with the
    // line that says why, for the first that cannot be added.
    bool addFiles(const QStringList& paths, QString* problem);
    // Removes the user's copy at row; false when the row is not one of them.
    bool removeRow(int row, QString* problem);

    // Asks for the files to add: QFileDialog::getOpenFileNames unless
    // replaced (tests).
    std::function<QStringList(QWidget* parent, const QString& caption, const QString& dir,
                              const QString& filter)>
        openDialog;

  signals:
    // Every count of the last refresh is in.
    void countsDone();

  private:
    void refresh();
    void add();
    void removeCurrent();
    void updateButtons();
    void countsArrived(int generation, const QStringList& counts);

    QTableWidget* table_;
    QLabel* folderLine_;
    QPushButton* addButton_;
    QPushButton* removeButton_;
    QStringList files_;
    int pending_ = 0;
    int generation_ = 0;
    // The counting thread reports to the dialog only while it lives.
    std::shared_ptr<bool> alive_;
};
