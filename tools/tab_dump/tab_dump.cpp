// Dumps a ROM through the desktop program's MD tab, the way a user does:
// the tab is shown, the board and size are chosen in its panel, the save
// dialog answers OUTPUT, Dump is pushed, and the program ends when the job
// does, with 0 for a dump that succeeded and 1 otherwise. bench/tab_dump.sh
// times it (QT_QPA_PLATFORM=offscreen). Build-only: not installed.
//
//   build/tools/roduvo-tab-dump [--drive DIR] [--board TYPE] [--size SIZE] OUTPUT
//
// The board's script is found as the desktop program finds it: the user's
// board folder first (XDG_DATA_HOME moves it). The job runner is the one of
// the build, one folder up, unless RODUVO_JOB_RUNNER names another.
#include "cartridge/boards.h"
#include "cartridge/size_text.h"
#include "core/famicom_thread.h"
#include "product_facts.h"
#include "ui/console.h"
#include "ui/main_tab.h"
#include "ui/settings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The desktop program's names: its settings, data and board folders.
    QCoreApplication::setOrganizationName(QString::fromUtf8(product::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromUtf8(product::kApplicationName));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Dumps a ROM to OUTPUT through the desktop program's MD tab."));
    parser.addHelpOption();
    const QCommandLineOption drive(QStringLiteral("drive"),
                                   QStringLiteral("The dumper's drive (default: every mounted "
                                                  "dumper is looked for)."),
                                   QStringLiteral("DIR"));
    const QCommandLineOption board(QStringLiteral("board"),
                                   QStringLiteral("MMC TYPE: normal, ssf2 or homebrew "
                                                  "(default normal)."),
                                   QStringLiteral("TYPE"), QStringLiteral("normal"));
    const QCommandLineOption size(QStringLiteral("size"),
                                  QStringLiteral("ROM SIZE, one the panel lists (default 4M)."),
                                  QStringLiteral("SIZE"), QStringLiteral("4M"));
    parser.addOptions({drive, board, size});
    parser.addPositionalArgument(QStringLiteral("OUTPUT"), QStringLiteral("The image file."));
    parser.process(app);
    if (parser.positionalArguments().size() != 1) {
        fprintf(stderr, "usage: roduvo-tab-dump [--drive DIR] [--board TYPE] [--size SIZE] "
                        "OUTPUT\n");
        return 2;
    }
    const QString output = QFileInfo(parser.positionalArguments().first()).absoluteFilePath();
    const BoardRow* row = boardNamed(parser.value(board).toStdString());
    uint32_t bytes = 0;
    if (!row || !parseSizeText(parser.value(size).toStdString(), &bytes)) {
        fprintf(stderr, "roduvo-tab-dump: unknown board or size\n");
        return 2;
    }
    if (parser.isSet(drive))
        qputenv("RODUVO_DRIVES", QFile::encodeName(parser.value(drive)));
    if (qEnvironmentVariableIsEmpty("RODUVO_JOB_RUNNER")) {
        const QString runner = QDir(QCoreApplication::applicationDirPath())
                                   .absoluteFilePath(QStringLiteral("../roduvo-job-runner"));
        qputenv("RODUVO_JOB_RUNNER", QFile::encodeName(QDir::cleanPath(runner)));
    }

    MainTab tab;
    tab.resize(800, 600);
    tab.show();
    tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
        return output;
    };
    Settings* panel = tab.settingsPanel();
    panel->setMMCType(row->type);
    panel->setRomSize(int(bytes));
    if (panel->getMMCType() != row->type || uint32_t(panel->getRomSize()) != bytes) {
        fprintf(stderr, "roduvo-tab-dump: the panel has no such board or ROM size\n");
        return 2;
    }

    int status = 1;
    // Connected after the tab's own handler: the tab has written its last
    // line when this runs. Once more round the loop, so that the window
    // draws what came.
    QObject::connect(tab.worker(), &FamicomThread::error, &app, [&](int result) {
        status = result == 1 ? 0 : 1;
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    QTimer::singleShot(0, &tab, [&] {
        tab.push_read_rom();
        // A job that could not start (no script, a destination that cannot
        // be written, a busy dumper) has said why in the console.
        if (!tab.isRunning())
            QCoreApplication::quit();
    });
    app.exec();
    if (status != 0)
        fprintf(stderr, "%s\n", tab.consoleWidget()->toPlainText().toLocal8Bit().constData());
    return status;
}
