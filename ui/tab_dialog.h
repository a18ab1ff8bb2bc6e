// The main window: a dialog whose client area is one tab widget with the
// pages MD, Update and About, and under it the line that says which dumper
// is connected. Its place and size are remembered between runs: saved when
// it closes, and at start fitted into the free area of the screen it comes
// back on; the first time, its size hint cut to that area.
#pragma once

#include <QDialog>
#include <functional>

class DumperChooser;
class DumperStatusLine;
class FirmwareUpdateTab;
class InfoOnPlug;
class MainTab;
class QTabWidget;

class TabDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TabDialog(QWidget* parent = nullptr);

    // The build date, as the compiler would write it ("Sep  9 2020").
    static QString buildDate();

    DumperStatusLine* statusLine() const { return dumperStatus; }

    // Every way of closing the window (Escape, its close button) ends
    // here: its place is saved. While a firmware update runs the window
    // stays until it is done (one console line says so); while a dump
    // or a save write runs, the user is asked whether to cancel it and
    // quit (Info ends by itself and is waited for).
    void done(int result) override;

    // Asks whether to cancel the running dump and quit: QMessageBox::question
    // unless replaced (tests). True to quit.
    std::function<bool(QWidget* parent, const QString& title, const QString& question)> confirmQuit;

    MainTab* mainTab() const { return mainTab_; }
    FirmwareUpdateTab* updateTab() const { return updateTab_; }
    // Beside the dumper line: the choice of dumper when more than one is
    // plugged in.
    DumperChooser* dumperChooser() const { return chooser_; }
    InfoOnPlug* infoOnPlug() const { return infoOnPlug_; }

    // F1: the manual, in a window of its own.
    void showManual();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // The window manager's frame as it was last time; before any, room for
    // a title bar.
    QMargins savedFrame() const;
    void fitFirstSize();
    void restorePlace();
    void keepFrameOnScreen();
    void savePlace();

    QTabWidget* tabWidget;
    DumperStatusLine* dumperStatus;
    DumperChooser* chooser_;
    InfoOnPlug* infoOnPlug_;
    MainTab* mainTab_;
    FirmwareUpdateTab* updateTab_;
    bool placed_ = false;
    // Closing was asked for while an update ran: the window closes (with
    // this result) when the update is done.
    bool closeAfterUpdate_ = false;
    int closeResult_ = 0;
};
