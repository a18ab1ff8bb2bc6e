// The choice of dumper on the dumper line, shown only while more than one
// is plugged in: each by its label, identity and folder. The lookout then
// works with the one chosen, and so do the jobs (DumperLookout::jobDrives).
#pragma once

#include <QComboBox>
#include <memory>

class DumperLookout;

class DumperChooser : public QComboBox {
    Q_OBJECT
  public:
    explicit DumperChooser(std::shared_ptr<DumperLookout> lookout, QWidget* parent = nullptr);

    // The folder of the dumper at index.
    QString folderAt(int index) const;
    // Chooses the dumper in folder, as the user would; false when it is
    // not among them.
    bool chooseFolder(const QString& folder);

  private:
    void showLook();

    std::shared_ptr<DumperLookout> lookout_;
};
