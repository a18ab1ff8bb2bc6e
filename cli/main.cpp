// roduvo-cli: the command-line twin of the desktop program.
//
// It drives the same workers as the desktop program, in a QCoreApplication
// loop. Every log line goes to stdout as the console would show it, then
// ">Success!" or ">Operation failure."; progress goes to stderr (a bar with
// speed and time left when stderr is a terminal). Exit status: 0 success,
// 1 failure, 2 usage.
#include "device/cartridge_options.h"
#include "device/size_text.h"
#include "firmware/update_thread.h"
#include "ui/info_report.h"
#include "worker/famicom_thread.h"
#include "worker/mapper_scripts.h"
#include "worker/progress_meter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

enum ExitCode {
    ExitSuccess = 0,
    ExitFailure = 1,
    ExitUsage = 2,
    ExitInterrupted = 130, // SIGINT
    ExitTerminated = 143,  // SIGTERM
};

// The defaults of the desktop program's Settings panel.
constexpr uint32_t kDefaultRomSize = 0x20000;
constexpr uint32_t kDefaultRamSize = 0x4000;
constexpr uint32_t kLargestRom = 0x1000000;
constexpr uint32_t kLargestSave = 0x200000;

const char* kUsage =
    "Usage: roduvo-cli [--drive DIR]... COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  info                       show the dumper and the inserted cartridge\n"
    "  dump-rom -o FILE           dump the cartridge ROM to FILE (.md)\n"
    "      --mapper TYPE          board: normal, ssf2, homebrew or auto (default auto)\n"
    "      --size SIZE            ROM size or auto (default auto)\n"
    "      --dat FILE             look the dump up in this DAT (repeatable); by default\n"
    "                             every *.dat in the dat folders of the desktop program\n"
    "  dump-save -o FILE          dump the cartridge's save RAM to FILE (.srm)\n"
    "      --mapper TYPE          board: normal, ssf2, homebrew or auto (default auto)\n"
    "      --ram-size SIZE        save RAM size (default 16K)\n"
    "  update-firmware            bring the dumper's firmware up to the built-in version\n"
    "\n"
    "SIZE is a byte count (4194304, 0x400000), with K or M (4M), or NNMbit (32Mbit).\n"
    "auto takes size and board from the cartridge, as the Info command does.\n"
    "\n"
    "Common options:\n"
    "  --drive DIR                use the folder DIR as the dumper's drive (repeatable);\n"
    "                             without it every mounted dumper is looked for\n"
    "  -h, --help                 show this help\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage.\n";

void printLine(const QString& text) {
    // A console message of a lone CR LF is a blank line.
    const QString shown = text == QLatin1String("\r\n") ? QString() : text;
    const QByteArray bytes = shown.toUtf8();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

int usageError(const QString& message) {
    fprintf(stderr, "roduvo-cli: %s\nTry 'roduvo-cli --help'.\n",
            message.toLocal8Bit().constData());
    return ExitUsage;
}

class StdoutPrinter : public InfoPrinter {
  public:
    void line(const QString& text) override { printLine(text); }
    void separator() override {}
    void presetRomSize(int size) override { romSize = size; }
    void presetMapperType(int type) override { mapperType = type; }
    int romSize = -1;
    int mapperType = -1;
};

// A progress bar on a terminal; nothing when stderr is a file or a pipe.
class ProgressBar {
  public:
    ProgressBar() : enabled_(isatty(STDERR_FILENO)) {}
    void update(int done, int total) {
        if (!enabled_ || total <= 1)
            return;
        meter_.update(done, total);
        if (redraw_.isValid() && redraw_.elapsed() < 100 && done < total)
            return;
        redraw_.start();
        const int width = 30;
        const int filled = int(qint64(done) * width / total);
        const QString bar =
            QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('-'));
        const QString line = QStringLiteral("\r[%1] %2%  %3\x1b[K")
                                 .arg(bar)
                                 .arg(int(qint64(done) * 100 / total), 3)
                                 .arg(meter_.text());
        fputs(line.toLocal8Bit().constData(), stderr);
        shown_ = true;
    }
    void end() {
        if (shown_)
            fputs("\n", stderr);
        shown_ = false;
    }

  private:
    bool enabled_;
    bool shown_ = false;
    ProgressMeter meter_;
    QElapsedTimer redraw_;
};

// How the run ended when a signal asked it to: 130 after SIGINT, 143 after
// SIGTERM, as shells report a command ended by one.
std::atomic<int> g_signal{0};
FamicomThread* g_worker = nullptr;

int signalStatus(int signal) {
    return signal == SIGTERM ? ExitTerminated : ExitInterrupted;
}

// The first Ctrl-C cancels the dump: the runner is asked to stop, the
// destination is left alone. A second Ctrl-C, or SIGTERM, ends the program
// at once: the runner is killed and the temporary image removed (only
// async-signal-safe calls here).
extern "C" void onSignal(int signal) {
    FamicomThread* worker = g_worker;
    int expected = 0;
    const bool first = g_signal.compare_exchange_strong(expected, signal);
    if (signal == SIGINT && first && worker) {
        worker->cancelRequested.store(1);
        return;
    }
    if (worker) {
        const int pid = worker->runnerPid();
        if (pid > 0)
            kill(pid, SIGKILL);
        if (const char* temporary = worker->temporaryImagePath())
            unlink(temporary);
    }
    _exit(signalStatus(signal));
}

// Runs a worker (FamicomThread or UpdateThread) to its end as its tab would:
// the launch line, the worker's lines, then the outcome. Returns the exit
// status.
template <typename Worker>
int runWorker(Worker& worker, const char* context, const QString& launch) {
    ProgressBar bar;
    int result = 0;
    QEventLoop loop;
    // The loop is the context: every signal is handled on this thread, in
    // the order emitted, and an error that comes before the loop runs still
    // ends it (the queued call waits for the loop).
    QObject::connect(&worker, &Worker::log, &loop, [&bar](const QString& text) {
        bar.end();
        printLine(text);
    });
    QObject::connect(&worker, &Worker::set_progress, &loop,
                     [&bar](int ile, int max) { bar.update(ile, max); });
    QObject::connect(&worker, &Worker::error, &loop, [&](int err) {
        result = err;
        bar.end();
        loop.quit();
    });
    worker.start(QThread::NormalPriority);
    printLine(launch);
    loop.exec();
    worker.wait();
    printLine(result == 1 ? QCoreApplication::translate(context, ">Success!")
                          : QCoreApplication::translate(context, ">Operation failure."));
    if (result != 1 && g_signal.load())
        return signalStatus(g_signal.load());
    return result == 1 ? ExitSuccess : ExitFailure;
}

struct DumpRequest {
    FamicomThread::Operation operation;
    QString output;
    QString mapper;   // normal, ssf2, homebrew, auto
    QString size;     // for the ROM: bytes or auto
    QString ramSize;  // for the save
    QStringList dats; // --dat files; none given: the default DAT folders
};

int mapperTypeOf(const QString& name) {
    if (name == QLatin1String("normal"))
        return 0;
    if (name == QLatin1String("ssf2"))
        return 1;
    if (name == QLatin1String("homebrew"))
        return 2;
    return -1;
}

int runDump(const DumpRequest& request) {
    int mapperType = request.mapper == QLatin1String("auto") ? -1 : mapperTypeOf(request.mapper);
    if (request.mapper != QLatin1String("auto") && mapperType < 0)
        return usageError(QStringLiteral("unknown board type %1").arg(request.mapper));
    uint32_t romSize = kDefaultRomSize, saveSize = kDefaultRamSize;
    const bool autoSize =
        request.operation == FamicomThread::DumpRom && request.size == QLatin1String("auto");
    if (request.operation == FamicomThread::DumpRom && !autoSize) {
        if (!parseSizeText(request.size.toStdString(), &romSize) || romSize > kLargestRom)
            return usageError(QStringLiteral("bad ROM size %1").arg(request.size));
    }
    if (request.operation == FamicomThread::DumpSave && !request.ramSize.isEmpty()) {
        if (!parseSizeText(request.ramSize.toStdString(), &saveSize) || saveSize > kLargestSave)
            return usageError(QStringLiteral("bad save RAM size %1").arg(request.ramSize));
    }
    FamicomThread worker;
    // The runner loads the script engine while the cartridge is looked at.
    worker.startRunnerEarly();

    if (autoSize || mapperType < 0) {
        // Preset size and board the way the Info command presets the panel.
        StdoutPrinter report;
        if (runInfoReport(report) != InfoResult::Identified)
            return ExitFailure;
        if (mapperType < 0)
            mapperType = report.mapperType;
        if (autoSize) {
            if (optionIndex(kRomSizes, report.romSize) < 0) {
                printLine(QCoreApplication::translate(
                              "Cli", "The cartridge's size of %1 bytes is no ROM size option: "
                                     "give --size.")
                              .arg(report.romSize));
                return ExitFailure;
            }
            romSize = uint32_t(report.romSize);
        }
    }

    const QString script = mapperScriptPath(mapperType);
    if (!QFile::exists(script)) {
        printLine(QCoreApplication::translate("MainTab", "Not exists script file :"));
        printLine(script);
        printLine(QCoreApplication::translate("MainTab", ">Operation failure."));
        return ExitFailure;
    }

    worker.outputPath = request.output;
    worker.scriptPath = script;
    worker.operation = request.operation;
    worker.mapperType = mapperType;
    worker.romSize = romSize;
    worker.saveSize = saveSize;
    worker.verifyAfterWrite = false;
    worker.datFiles = request.dats.isEmpty() ? FamicomThread::defaultDatFiles() : request.dats;

    g_worker = &worker;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    const int status =
        runWorker(worker, "MainTab",
                  QCoreApplication::translate("MainTab", "Reading data from ROM to file:") +
                      QLatin1Char('\n') + request.output);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    g_worker = nullptr;
    return status;
}

int runUpdate() {
    UpdateThread worker;
    // An update is not cancelled halfway: the device would be left without
    // an application. Ctrl-C is ignored until the run ends.
    signal(SIGINT, SIG_IGN);
    const int status =
        runWorker(worker, "FirmwareUpdateTab",
                  QCoreApplication::translate("FirmwareUpdateTab",
                                              "Starting update firmware , pelase wait..."));
    signal(SIGINT, SIG_DFL);
    return status;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // The same data folder as the desktop program (DAT files).
    QCoreApplication::setOrganizationName(QStringLiteral("Dummy Project"));
    QCoreApplication::setApplicationName(QStringLiteral("Dummy name"));
    const QStringList args = app.arguments().mid(1);

    QStringList drives;
    QString command;
    DumpRequest dump{FamicomThread::DumpRom, QString(), QStringLiteral("auto"),
                     QStringLiteral("auto"), QString(), QStringList()};
    bool haveSize = false, haveRamSize = false;

    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString* out) {
            if (i + 1 >= args.size())
                return false;
            *out = args[++i];
            return true;
        };
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            fputs(kUsage, stdout);
            return ExitSuccess;
        } else if (a == QLatin1String("--drive")) {
            QString dir;
            if (!value(&dir))
                return usageError(QStringLiteral("--drive needs a folder"));
            drives << dir;
        } else if (a == QLatin1String("-o") || a == QLatin1String("--output")) {
            if (!value(&dump.output))
                return usageError(QStringLiteral("%1 needs a file").arg(a));
        } else if (a == QLatin1String("--mapper")) {
            if (!value(&dump.mapper))
                return usageError(QStringLiteral("--mapper needs normal, ssf2, homebrew or auto"));
        } else if (a == QLatin1String("--size")) {
            if (!value(&dump.size))
                return usageError(QStringLiteral("--size needs a size or auto"));
            haveSize = true;
        } else if (a == QLatin1String("--dat")) {
            QString file;
            if (!value(&file))
                return usageError(QStringLiteral("--dat needs a file"));
            dump.dats << file;
        } else if (a == QLatin1String("--ram-size")) {
            if (!value(&dump.ramSize))
                return usageError(QStringLiteral("--ram-size needs a size"));
            haveRamSize = true;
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

    const bool isDump =
        command == QLatin1String("dump-rom") || command == QLatin1String("dump-save");
    if (!isDump && (!dump.output.isEmpty() || haveSize || haveRamSize || !dump.dats.isEmpty() ||
                    dump.mapper != QLatin1String("auto")))
        return usageError(QStringLiteral("%1 takes no dump options").arg(command));

    if (command == QLatin1String("info")) {
        StdoutPrinter out;
        return runInfoReport(out) == InfoResult::Identified ? ExitSuccess : ExitFailure;
    }
    if (isDump) {
        dump.operation =
            command == QLatin1String("dump-rom") ? FamicomThread::DumpRom : FamicomThread::DumpSave;
        if (dump.output.isEmpty())
            return usageError(QStringLiteral("%1 needs -o FILE").arg(command));
        if (dump.operation == FamicomThread::DumpRom && haveRamSize)
            return usageError(QStringLiteral("dump-rom takes --size, not --ram-size"));
        if (dump.operation == FamicomThread::DumpSave && haveSize)
            return usageError(QStringLiteral("dump-save takes --ram-size, not --size"));
        return runDump(dump);
    }
    if (command == QLatin1String("update-firmware"))
        return runUpdate();
    return usageError(QStringLiteral("unknown command %1").arg(command));
}
