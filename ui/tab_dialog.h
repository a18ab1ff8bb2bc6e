// The main window: a dialog whose client area is one tab widget with the
// pages MD, Update and About, and under it the line that says which dumper
// is connected.
#pragma once

#include <QDialog>

class DumperStatusLine;
class QTabWidget;

class TabDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TabDialog(QWidget* parent = nullptr);

    // The build date as the compiler writes it ("Sep  9 2020").
    static QString buildDate();

    DumperStatusLine* statusLine() const { return dumperStatus; }

  private:
    QTabWidget* tabWidget;
    DumperStatusLine* dumperStatus;
};
