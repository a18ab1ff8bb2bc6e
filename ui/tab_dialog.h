// The main window: a dialog whose client area is one tab widget with the
// pages MD, Update and About, and under it the line that says which dumper
// is connected. Its place and size are remembered between runs: saved when
// it closes, and at start fitted into the free area of the screen it comes
// back on; the first time, its size hint cut to that area.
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

    // Every way of closing the window (Escape, its close button) ends
    // here: its place is saved.
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // The window manager's frame as it was last time; before any, room for
    // a title bar.
    QMargins savedFrame() const;
    void fitFirstSize();
    void restorePlace();
    void savePlace();

    QTabWidget* tabWidget;
    DumperStatusLine* dumperStatus;
    bool placed_ = false;
};
