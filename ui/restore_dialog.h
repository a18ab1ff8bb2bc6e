// Restore: the saves kept before a write (save_backups.h), newest first,
// to choose the one to put back on the cartridge. The write itself is the
// MD tab's, as Write RAM's: asked first, the save on the cartridge kept
// before it, read back after.
#pragma once

#include <QDialog>
#include <QFileInfoList>

class QDialogButtonBox;
class QLabel;
class QListWidget;

class RestoreDialog : public QDialog {
    Q_OBJECT
  public:
    explicit RestoreDialog(QWidget* parent = nullptr);

    // The kept saves in folder, newest first.
    static QFileInfoList keptSaves(const QString& folder);
    // The name of the cartridge a kept save was kept from (its name before
    // the moment it was kept), empty when the file is not named so.
    static QString keptFrom(const QFileInfo& file);
    // One line of the list: "NAME  YYYY-MM-DD HH:MM  N bytes".
    static QString describe(const QFileInfo& file);

    // The file chosen, empty when none.
    QString chosenFile() const;
    QListWidget* list() const { return list_; }

    // Shows the dialog; the file chosen, or empty.
    static QString choose(QWidget* parent);

  private:
    QListWidget* list_;
    QLabel* where_;
    QDialogButtonBox* buttons_;
};
