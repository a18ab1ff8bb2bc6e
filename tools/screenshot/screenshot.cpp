// Takes the README's screenshots of the real main window, as the screen
// shows it (the window manager's frame and the dialogs over the window
// included): the MD tab after the Info it runs by itself, the question
// before a dump whose presets the cartridge contradicts, a dump under way
// and done, a backup with its folder button, the Restore and DAT dialogs,
// the Update tab's question and the tab after the update. With --small-dark
// it takes one shot instead: the window at its smallest, in a dark palette
// (run it at twice the scale). Run under a display with a window manager
// (scripts/screenshot does it with xvfb-run and openbox) against an
// emulated dumper named in RODUVO_DRIVES:
//   roduvo-screenshot OUT_DIR WORK_DIR [--small-dark]
#include "core/famicom_thread.h"
#include "core/info_thread.h"
#include "core/update_thread.h"
#include "dat/folders.h"
#include "product_facts.h"
#include "ui/dat_list_dialog.h"
#include "ui/dumper_lookout.h"
#include "ui/firmware_update_tab.h"
#include "ui/info_on_plug.h"
#include "ui/main_tab.h"
#include "ui/settings.h"
#include "ui/tab_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

bool failed = false;

void pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void waitFor(QObject* sender, const char* signal) {
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, SLOT(quit()));
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    pause(400); // let the tab finish drawing
}

// The screen around the window and whatever is over it, frames included.
bool shot(QWidget& window, const QString& path, QWidget* over = nullptr) {
    QApplication::processEvents();
    QRect area = window.frameGeometry();
    if (over)
        area = area.united(over->frameGeometry());
    area = area.marginsAdded(QMargins(8, 8, 8, 8)) & window.screen()->geometry();
    const QPixmap screen =
        window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const bool ok = screen.save(path);
    if (!ok) {
        fprintf(stderr, "roduvo-screenshot: cannot write %s\n", qPrintable(path));
        failed = true;
    }
    return ok;
}

// Runs open (which shows a modal dialog), shoots it once it is up, then
// answers it with finish.
void shootModal(QWidget& window, const QString& path, const std::function<void()>& open,
                const std::function<void(QWidget*)>& finish, int settleMs = 900) {
    QTimer::singleShot(settleMs, [&window, path, finish] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) {
            fprintf(stderr, "roduvo-screenshot: no dialog for %s\n", qPrintable(path));
            failed = true;
            return;
        }
        shot(window, path, dialog);
        finish(dialog);
    });
    open();
}

// Presses the message box's button whose text starts with prefix (its
// default when none is given).
void press(QWidget* dialog, const QString& prefix = QString()) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    if (!box)
        return;
    for (QAbstractButton* b : box->buttons())
        if (!prefix.isEmpty() && b->text().remove('&').startsWith(prefix)) {
            b->click();
            return;
        }
    box->defaultButton()->click();
}

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 48));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 32));
    p.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(60, 60, 64));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    p.setColor(QPalette::Highlight, QColor(60, 110, 180));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(60, 60, 64));
    p.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(130, 130, 130));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(130, 130, 130));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(130, 130, 130));
    return p;
}

// The Info the window runs by itself on the dumper, to its end.
void waitForInfoOnPlug(TabDialog& window) {
    MainTab* md = window.mainTab();
    for (int i = 0; i < 100 && window.infoOnPlug()->infoFor().isEmpty(); ++i)
        pause(100);
    for (int i = 0; i < 300 && md->isRunning(); ++i)
        pause(100);
    pause(400);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("fusion"));
    QCoreApplication::setOrganizationName(QString::fromUtf8(product::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromUtf8(product::kApplicationName));
    // Where the script puts the DAT that knows the demo cartridge.
    if (argc == 2 && strcmp(argv[1], "--print-dat-folder") == 0) {
        printf("%s\n", qPrintable(userDatFolder()));
        return 0;
    }
    if (argc < 3 || argc > 4 || (argc == 4 && strcmp(argv[3], "--small-dark") != 0)) {
        fprintf(stderr, "usage: roduvo-screenshot OUT_DIR WORK_DIR [--small-dark]\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    const QString work = QString::fromLocal8Bit(argv[2]);
    const bool smallDark = argc == 4;
    if (smallDark)
        QApplication::setPalette(darkPalette());

    TabDialog window;
    window.setWindowFlags(Qt::Window);
    if (smallDark)
        window.resize(window.minimumSizeHint());
    else
        window.resize(780, 660);
    window.show();
    window.move(40, 30);
    auto* tabs = window.findChild<QTabWidget*>();
    MainTab* md = window.mainTab();
    FirmwareUpdateTab* update = window.updateTab();
    waitForInfoOnPlug(window);

    if (smallDark) {
        // The report's first line in view, at twice the scale, dark.
        shot(window, outDir + "/screenshot-small-dark.png");
        return failed ? 1 : 0;
    }
    shot(window, outDir + "/screenshot-info.png");

    // The panel set back to the start-up presets: the dump asks first.
    md->settingsPanel()->setRomSize(0x20000);
    md->settingsPanel()->setMMCType(0);
    md->saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
        return work + "/dump.md";
    };
    bool grabbed = false;
    QObject::connect(
        md->worker(), &FamicomThread::set_progress, &window,
        [&](int ile, int max) {
            if (!grabbed && max > 1 && ile * 2 >= max) {
                grabbed = true;
                shot(window, outDir + "/screenshot-progress.png");
            }
        },
        Qt::QueuedConnection);
    shootModal(
        window, outDir + "/screenshot-dump-question.png", [&] { md->push_read_rom(); },
        [](QWidget* dialog) { press(dialog); });
    waitFor(md->worker(), SIGNAL(error(int)));
    shot(window, outDir + "/screenshot-md.png");

    // A backup, and the folder of its files beside the bar.
    md->folderDialog = [&](QWidget*, const QString&, const QString&) { return work + "/backup"; };
    md->showFolder = [](const QString&) {};
    md->push_backup();
    waitFor(md->worker(), SIGNAL(error(int)));
    shot(window, outDir + "/screenshot-backup.png");

    // Write RAM of the backup's save keeps the one on the cartridge: Restore
    // then lists it.
    md->openFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
        return work + "/backup/RODUVO DEMO CARTRIDGE.srm";
    };
    shootModal(
        window, outDir + "/screenshot-write-question.png", [&] { md->push_write_ram(); },
        [](QWidget* dialog) { press(dialog, QStringLiteral("Write")); });
    waitFor(md->worker(), SIGNAL(error(int)));
    shootModal(
        window, outDir + "/screenshot-restore.png", [&] { md->push_restore(); },
        [](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
    pause(300);
    shootModal(
        window, outDir + "/screenshot-dats.png", [&] { md->push_dats(); },
        [](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); }, 2500);
    pause(300);

    // The update asks first, then runs.
    tabs->setCurrentWidget(update);
    pause(300);
    shootModal(
        window, outDir + "/screenshot-update-question.png", [&] { update->push_update(); },
        [](QWidget* dialog) { press(dialog, QStringLiteral("Update")); });
    waitFor(update->worker(), SIGNAL(error(int)));
    // The update ends with a restart; the firmware line shows the dumper
    // once it is back.
    for (int i = 0; i < 100 && !update->lookout()->found(); ++i)
        pause(100);
    pause(600);
    shot(window, outDir + "/screenshot-update.png");
    return failed ? 1 : 0;
}
