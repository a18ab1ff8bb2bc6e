// Sends LINES messages to a shown console the way a job does (from another
// thread, through the window's event loop), waits until the last one is in
// the document and prints how many paragraphs the document holds;
// bench/console.sh times it. Build-only: not installed.
//
//   build/tools/roduvo-console-load LINES
#include "ui/console.h"

#include <QApplication>
#include <QTextDocument>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: roduvo-console-load LINES\n");
        return 2;
    }
    const int lines = atoi(argv[1]);
    Console console;
    console.resize(640, 480);
    console.show();

    const QString last = QStringLiteral("line %1 of the board script's output").arg(lines - 1);
    std::thread job([&] {
        for (int i = 0; i < lines; ++i) {
            const QString text = QStringLiteral("line %1 of the board script's output").arg(i);
            QMetaObject::invokeMethod(
                &console, [&console, text] { console.appendPlainLine(text); },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            &console,
            [&] {
                // Once more round the loop, so that the window draws what came.
                QTimer::singleShot(0, &app, &QCoreApplication::quit);
            },
            Qt::QueuedConnection);
    });
    const int status = app.exec();
    job.join();
    if (lines > 0 && !console.toPlainText().endsWith(last)) {
        fprintf(stderr, "the last line is missing\n");
        return 1;
    }
    printf("%d\n", console.document()->blockCount());
    return status;
}
