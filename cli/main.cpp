// roduvo-cli: the command-line twin of the desktop program.
//
//   roduvo-cli [--drive DIR] info
//
// Every log line goes to stdout as the console would show it. Exit status:
// 0 success, 1 failure, 2 usage.
#include "ui/info_report.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

namespace {

enum ExitCode { ExitSuccess = 0, ExitFailure = 1, ExitUsage = 2 };

const char* kUsage =
    "Usage: roduvo-cli [--drive DIR]... COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  info                 show the dumper and the inserted cartridge\n"
    "\n"
    "Common options:\n"
    "  --drive DIR          use the folder DIR as the dumper's drive (repeatable);\n"
    "                       without it every mounted dumper is looked for\n"
    "  -h, --help           show this help\n";

void printLine(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

class StdoutPrinter : public InfoPrinter {
public:
    void line(const QString& text) override {
        // The console's blank-line message is a lone CR LF.
        printLine(text == QLatin1String("\r\n") ? QString() : text);
    }
    void separator() override { printLine(QStringLiteral("----")); }
};

int usageError(const QString& message) {
    fprintf(stderr, "roduvo-cli: %s\n", message.toLocal8Bit().constData());
    fprintf(stderr, "Try 'roduvo-cli --help'.\n");
    return ExitUsage;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);

    QStringList drives;
    QString command;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            fputs(kUsage, stdout);
            return ExitSuccess;
        } else if (a == QLatin1String("--drive")) {
            if (i + 1 >= args.size())
                return usageError(QStringLiteral("--drive needs a folder"));
            drives << args[++i];
        } else if (a.startsWith(QLatin1String("--drive="))) {
            drives << a.mid(8);
        } else if (a.startsWith(QLatin1Char('-'))) {
            return usageError(QStringLiteral("unknown option %1").arg(a));
        } else if (command.isEmpty()) {
            command = a;
        } else {
            return usageError(QStringLiteral("unexpected argument %1").arg(a));
        }
    }
    if (command.isEmpty())
        return usageError(QStringLiteral("no command given"));
    if (!drives.isEmpty())
        qputenv("RODUVO_DRIVES", drives.join(QLatin1Char(':')).toLocal8Bit());

    if (command == QLatin1String("info")) {
        StdoutPrinter out;
        const InfoResult r = runInfoReport(out);
        return r == InfoResult::Identified ? ExitSuccess : ExitFailure;
    }
    return usageError(QStringLiteral("unknown command %1").arg(command));
}
