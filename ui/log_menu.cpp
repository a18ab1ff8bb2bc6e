#include "ui/log_menu.h"

#include "ui/console.h"

#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>

LogMenu::LogMenu(Console* console) : QObject(console), console_(console) {
    saveDialog = [](QWidget* parent, const QString& caption, const QString& dir,
                    const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, dir, filter);
    };
    console->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(console, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = makeMenu();
        menu->exec(console_->viewport()->mapToGlobal(at));
        delete menu;
    });
}

QMenu* LogMenu::makeMenu() {
    QMenu* menu = console_->createStandardContextMenu();
    menu->addSeparator();
    menu->addAction(tr("&Save Log..."), this, &LogMenu::saveLog);
    menu->addAction(tr("C&lear Log"), this, &LogMenu::clearLog);
    return menu;
}

void LogMenu::saveLog() {
    const QString path =
        saveDialog(console_, tr("Save the log to..."),
                   QDir::home().filePath(QStringLiteral("roduvo.log")), tr("Log (*.log *.txt)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!console_->saveTo(path, &error))
        QMessageBox::warning(console_, tr("Save Log"),
                             tr("The log could not be saved to %1: %2").arg(path, error));
}

void LogMenu::clearLog() {
    console_->clearLog();
}
