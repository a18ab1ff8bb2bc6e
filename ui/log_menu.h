// The console's context menu: the text edit's own (copy, select all), then
// "Save Log..." and "Clear Log".
#pragma once

#include <QObject>
#include <functional>

class Console;
class QMenu;

class LogMenu : public QObject {
    Q_OBJECT
  public:
    // Gives console the menu; it goes with the console.
    explicit LogMenu(Console* console);

    // The menu as it is shown at a point of the console (the caller owns it).
    QMenu* makeMenu();
    void saveLog();
    void clearLog();

    // Asks where to save: QFileDialog::getSaveFileName unless replaced.
    std::function<QString(QWidget* parent, const QString& caption, const QString& dir,
                          const QString& filter)>
        saveDialog;

  private:
    Console* console_;
};
