// Takes the README's screenshots of the real main window: the MD tab after
// an Info and a verified dump, and the Update tab after an update, each with
// the dumper line under the tabs (and the Update tab's firmware line). Run under
// a display (scripts/screenshot does it with xvfb-run) against an emulated
// dumper named in RODUVO_DRIVES:
//   roduvo-screenshot OUT_DIR DUMP_FILE
#include "core/famicom_thread.h"
#include "core/info_thread.h"
#include "core/update_thread.h"
#include "ui/dumper_lookout.h"
#include "ui/firmware_update_tab.h"
#include "ui/main_tab.h"
#include "ui/tab_dialog.h"

#include <QApplication>
#include <QEventLoop>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

namespace {

void waitFor(QObject* sender, const char* signal) {
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, SLOT(quit()));
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    QTimer::singleShot(300, &loop, &QEventLoop::quit); // let the tab finish drawing
    loop.exec();
}

bool save(QWidget& window, const QString& path) {
    window.raise();
    QApplication::processEvents();
    return window.grab().save(path);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("fusion"));
    if (argc != 3) {
        fprintf(stderr, "usage: roduvo-screenshot OUT_DIR DUMP_FILE\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    const QString dumpFile = QString::fromLocal8Bit(argv[2]);

    TabDialog window;
    window.setWindowFlags(Qt::Window);
    window.resize(760, 640);
    window.show();
    auto* tabs = window.findChild<QTabWidget*>();
    auto* md = window.findChild<MainTab*>();
    auto* update = window.findChild<FirmwareUpdateTab*>();

    {
        // Connected before Info starts: it may be done before a later
        // connection would be made.
        QEventLoop info;
        QObject::connect(md->infoWorker(), &InfoThread::done, &info, &QEventLoop::quit,
                         Qt::QueuedConnection);
        md->push_info();
        info.exec();
    }
    md->saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
        return dumpFile;
    };
    // Halfway through, the progress bar shows bytes, speed and time left.
    bool grabbed = false;
    QObject::connect(
        md->worker(), &FamicomThread::set_progress, &window,
        [&](int ile, int max) {
            if (!grabbed && max > 1 && ile * 2 >= max) {
                grabbed = true;
                save(window, outDir + "/screenshot-progress.png");
            }
        },
        Qt::QueuedConnection);
    md->push_read_rom();
    waitFor(md->worker(), SIGNAL(error(int)));
    if (!save(window, outDir + "/screenshot-md.png"))
        return 1;

    tabs->setCurrentWidget(update);
    update->push_update();
    waitFor(update->worker(), SIGNAL(error(int)));
    // The update ends with a restart; the firmware line shows the dumper
    // once it is back.
    if (!update->lookout()->found()) {
        QEventLoop back;
        QObject::connect(update->lookout(), &DumperLookout::looked, &back, [&] {
            if (update->lookout()->found())
                back.quit();
        });
        QTimer::singleShot(10000, &back, &QEventLoop::quit);
        back.exec();
    }
    if (!save(window, outDir + "/screenshot-update.png"))
        return 1;
    return 0;
}
