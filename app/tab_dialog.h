// The main window: a dialog whose whole client area is one tab widget with
// the pages MD, Update and About.
#pragma once

#include <QDialog>

class QTabWidget;

class TabDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TabDialog(QWidget* parent = nullptr);

    // The build date as the compiler writes it ("Sep  9 2020").
    static QString buildDate();

  private:
    QTabWidget* tabWidget;
};
