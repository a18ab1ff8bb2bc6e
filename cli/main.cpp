// roduvo-cli: the command-line twin of the desktop program.
//
// It drives the same workers as the desktop program. Every log line goes to
// stdout as the console would show it, then ">Success!" or ">Operation
// failure."; a failure's reason also goes to stderr as one line; progress
// goes to stderr (a bar with speed and time left when stderr is a terminal).
// Exit status: 0 success, 1 failure, 2 usage, 3 a ROM dump written but
// judged suspect, 128 + N after signal N (130 SIGINT, 143 SIGTERM, 129
// SIGHUP, 131 SIGQUIT).
#include "cartridge/boards.h"
#include "cartridge/cartridge_options.h"
#include "cartridge/save_layout.h"
#include "cartridge/size_text.h"
#include "cli/cli_table.h"
#include "core/destination_check.h"
#include "core/device_messages.h"
#include "core/dump_check.h"
#include "core/famicom_thread.h"
#include "core/file_names.h"
#include "core/firmware_package.h"
#include "core/info_report.h"
#include "core/mapper_scripts.h"
#include "core/progress_meter.h"
#include "core/save_backups.h"
#include "core/shown_text.h"
#include "core/update_thread.h"
#include "dat/folders.h"
#include "dat/index.h"
#include "device/device_session.h"
#include "firmware/bootloader.h"
#include "platform/drive_root.h"
#include "platform/dumper_lock.h"
#include "platform/image_file.h"
#include "platform/platform.h"
#include "product_facts.h"

// For the engine's version only: the CLI does not link it.
#include <squirrel.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace {

enum ExitCode {
    ExitSuccess = 0,
    ExitFailure = 1,
    ExitUsage = 2,
    ExitSuspect = 3, // a ROM dump written, but its verdict is suspect
};

// The defaults of the desktop program's Settings panel.
constexpr uint32_t kLargestRom = 0x1000000;
constexpr uint32_t kLargestSave = 0x200000;

QString tr(const char* context, const char* text) {
    return QCoreApplication::translate(context, text);
}

// One entry of --help: what to type, and its meaning beside it from the
// 30th column on (a meaning of several lines keeps that column).
QString helpRow(const QString& left, const QString& meaning) {
    constexpr int kColumn = 29;
    QString row = left.size() < kColumn - 1 ? left.leftJustified(kColumn)
                                            : left + QLatin1Char('\n') + QString(kColumn, ' ');
    row += QString(meaning).replace(QLatin1Char('\n'),
                                    QLatin1Char('\n') + QString(kColumn, QLatin1Char(' ')));
    return row + QLatin1Char('\n');
}

QString boardNames() {
    QStringList names;
    for (const BoardRow& board : kBoards)
        names << QString::fromLatin1(board.name);
    return names.join(QStringLiteral(", "));
}

// --help, from the command and option tables.
QString usageText() {
    QString text = QStringLiteral("Usage: roduvo-cli [--drive DIR]... [-q] COMMAND [OPTIONS]\n\n"
                                  "Commands:\n");
    for (const CliCommandRow& command : kCliCommands) {
        QString left = QStringLiteral("  ") + QLatin1String(command.name);
        if (*command.arguments)
            left += QLatin1Char(' ') + QLatin1String(command.arguments);
        text += helpRow(left, QLatin1String(command.help));
        for (const CliCommandOption& option : command.options) {
            if (option.option == CliOption::None)
                break;
            if (option.usage)
                text += helpRow(QStringLiteral("      ") + QLatin1String(option.usage),
                                QString::fromLatin1(option.help)
                                    .replace(QStringLiteral("BOARDS"), boardNames()));
        }
    }
    text += QStringLiteral(
        "\nSIZE is a byte count (4194304, 0x400000), with K or M (4M), or NNMbit (32Mbit).\n"
        "auto takes size and board from the cartridge, as the Info command does.\n"
        "Every long option also takes --option=value.\n\nCommon options:\n");
    for (const CliOptionRow& option : kCliOptions) {
        if (!option.global)
            continue;
        QString left = QStringLiteral("  ");
        if (option.shortName)
            left += QStringLiteral("-%1, ").arg(QLatin1String(option.shortName));
        left += QStringLiteral("--") + QLatin1String(option.longName);
        if (option.value)
            left += QLatin1Char(' ') + QLatin1String(option.value);
        text += helpRow(left, QLatin1String(option.help));
    }
    text += QStringLiteral(
        "\nExit status: 0 success (a ROM dump verified or good), 1 failure, 2 usage,\n"
        "3 a ROM dump written but judged suspect, 128 + N after signal N (130 after\n"
        "SIGINT, 143 after SIGTERM, 129 after SIGHUP).\n");
    return text;
}

// Standard output went away (a reader such as `head` that has all it wants):
// the job is stopped as a write error, nothing is left behind.
std::atomic<bool> g_outputClosed{false};
void outputClosed();

// What the program prints: the console's lines on stdout (only the verdict
// when quiet), a failure's reason on stderr, and a copy of every line for a
// backup's report.
class Output {
  public:
    bool quiet = false;
    QStringList* record = nullptr;

    void line(const QString& message) {
        // Texts from the dumper, the cartridge and the script reach the
        // terminal and the report as text, never as its commands.
        const QString text = shownText(message);
        if (record)
            *record << text;
        if (!quiet || isVerdict(text))
            print(text);
    }
    // What -q still prints: a dump's verdict and where a suspect image
    // went, a save write's result.
    static bool isVerdict(const QString& text) {
        static const char* const kVerdicts[] = {
            "Verdict: ", "The dump is suspect: ", "Save RAM written and verified (",
            "Save RAM written, not verified ("};
        for (const char* start : kVerdicts)
            if (text.startsWith(QLatin1String(start)))
                return true;
        return false;
    }
    void outcome(bool success, const char* context) {
        const QString text =
            success ? tr(context, ">Success!") : tr(context, ">Operation failure.");
        if (!quiet)
            print(text);
    }
    // A console message of a lone CR LF is a blank line.
    static QString shown(const QString& text) {
        return text == QLatin1String("\r\n") ? QString() : text;
    }
    static void failure(const QString& reason) {
        if (reason.isEmpty())
            return;
        flush();
        fprintf(stderr, "roduvo-cli: %s\n", shownLine(reason).toLocal8Bit().constData());
        fflush(stderr);
    }

    // While a job runs, its lines are written in blocks: when 50 ms have
    // passed since the last write, or 64 KB are waiting, and when the job
    // ends. A script that prints 100,000 lines would otherwise cost as many
    // writes. Outside jobs every line is written at once.
    static void setBatching(bool on) {
        if (!on)
            flush();
        batching_ = on;
    }
    static void flush() {
        if (pending_.isEmpty())
            return;
        if (!g_outputClosed.load() && (fwrite(pending_.constData(), 1, size_t(pending_.size()),
                                              stdout) != size_t(pending_.size()) ||
                                       fflush(stdout) != 0))
            outputClosed();
        pending_.clear();
        sinceFlush_.start();
    }

  private:
    static void print(const QString& text) {
        if (g_outputClosed.load())
            return;
        pending_ += shown(text).toUtf8();
        pending_ += '\n';
        if (!batching_ || pending_.size() >= kBlockBytes || !sinceFlush_.isValid() ||
            sinceFlush_.elapsed() >= kBlockMs)
            flush();
    }
    static constexpr int kBlockBytes = 64 << 10;
    static constexpr int kBlockMs = 50;
    static inline QByteArray pending_;
    static inline bool batching_ = false;
    static inline QElapsedTimer sinceFlush_;
};

Output g_out;

int usageError(const QString& message) {
    fprintf(stderr, "roduvo-cli: %s\nTry 'roduvo-cli --help'.\n",
            message.toLocal8Bit().constData());
    return ExitUsage;
}

// A failure before any job ran: its line, the ending, the reason on stderr.
int fail(const QString& reason) {
    g_out.line(reason);
    g_out.outcome(false, "MainTab");
    Output::failure(reason);
    return ExitFailure;
}

// Ends a job whose Info report failed: the report has printed its reason.
int failAfterInfo(const InfoOutcome& info) {
    g_out.outcome(false, "MainTab");
    Output::failure(info.failureText());
    return ExitFailure;
}

class CliPrinter : public InfoPrinter {
  public:
    void line(const QString& text) override { g_out.line(text); }
    void separator() override {}
};

// A progress bar on a terminal; nothing when stderr is a file or a pipe.
// Dumps count bytes, the firmware update its pages.
class ProgressBar {
  public:
    enum Unit { Bytes, Pages };
    explicit ProgressBar(Unit unit)
        : enabled_(isatty(STDERR_FILENO) && !g_out.quiet), unit_(unit) {}
    ~ProgressBar() { end(); }
    void update(int done, int total) {
        // (1, 1) ends every job, (100, 100) an update: no progress of their own.
        if (!enabled_ || total <= 1 || (unit_ == Pages && total != kApplicationPages))
            return;
        meter_.update(done, total);
        if (redraw_.isValid() && redraw_.elapsed() < 100 && done < total)
            return;
        redraw_.start();
        const int width = 30;
        const int filled = int(qint64(done) * width / total);
        const QString bar =
            QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('-'));
        const QString text =
            unit_ == Pages ? tr("Cli", "%1 / %2 pages").arg(done).arg(total) : meter_.text();
        const QString line = QStringLiteral("\r[%1] %2%  %3\x1b[K")
                                 .arg(bar)
                                 .arg(int(qint64(done) * 100 / total), 3)
                                 .arg(text);
        fputs(line.toLocal8Bit().constData(), stderr);
        shown_ = true;
    }
    // Ends the bar's line, so that whatever comes next starts a line.
    void end() {
        if (shown_)
            fputs("\n", stderr);
        shown_ = false;
    }

  private:
    bool enabled_;
    Unit unit_;
    bool shown_ = false;
    ProgressMeter meter_;
    QElapsedTimer redraw_;
};

// How the run ended when a signal asked it to: 128 + the signal (130 after
// SIGINT, 143 after SIGTERM, 129 after SIGHUP), as shells report a command
// ended by one.
std::atomic<int> g_signal{0};
FamicomThread* g_worker = nullptr;

int signalStatus(int signal) {
    return 128 + signal;
}

// The signals that end a job: Ctrl-C, closing the terminal, Ctrl-\, kill.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void outputClosed() {
    if (g_outputClosed.exchange(true))
        return;
    if (FamicomThread* worker = g_worker)
        worker->cancelRequested.store(1);
}

// The first Ctrl-C cancels the dump: the runner is asked to stop, the
// destination is left alone. A second Ctrl-C, or any other ending signal,
// ends the program at once: the runner is killed and the temporary image
// removed (only async-signal-safe calls here).
// A backup whose ROM is in and whose save is being read: the report to
// leave when a signal ends the program meanwhile, made ready beforehand (the
// handler only writes it).
struct SignalReport {
    std::string path;
    std::string text;
    std::atomic<bool> armed{false};
} g_signalReport;

void writeSignalReport() {
    if (!g_signalReport.armed.load())
        return;
    const int fd =
        open(g_signalReport.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    const ssize_t ignored = write(fd, g_signalReport.text.data(), g_signalReport.text.size());
    (void)ignored;
    close(fd);
}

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
    writeSignalReport();
    _exit(signalStatus(signal));
}

// Gives each signal of which the handler (SIG_DFL: the default again).
template <size_t N> void handleSignals(const int (&which)[N], void (*handler)(int), int flags = 0) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    for (int s : which)
        sigaction(s, &sa, nullptr);
}

// Catches the ending signals for a dump's worker while it lives.
class SignalScope {
  public:
    explicit SignalScope(FamicomThread* worker) {
        g_worker = worker;
        handleSignals(kEndingSignals, onSignal);
    }
    ~SignalScope() {
        handleSignals(kEndingSignals, SIG_DFL);
        g_worker = nullptr;
    }
};

// During a firmware update: every signal that would end the program is held
// until the update is over (a page cut off between its erase and its write
// leaves the dumper without an application). The first one says so, once.
std::atomic<int> g_heldSignal{0};

extern "C" void holdSignal(int signal) {
    int expected = 0;
    if (g_heldSignal.compare_exchange_strong(expected, signal)) {
        static const char kLine[] = "roduvo-cli: the firmware update cannot be stopped safely: it "
                                    "is finished first.\n";
        const ssize_t ignored = write(STDERR_FILENO, kLine, sizeof kLine - 1);
        (void)ignored;
    }
}

// The signals that end a program unless they are caught.
constexpr int kTerminatingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
                                       SIGALRM, SIGPOLL, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};

class HoldSignals {
  public:
    HoldSignals() { handleSignals(kTerminatingSignals, holdSignal, SA_RESTART); }
    ~HoldSignals() { handleSignals(kTerminatingSignals, SIG_DFL); }
};

// Runs a worker (FamicomThread or UpdateThread) to its end as its tab would:
// the launch line, the worker's lines, then the outcome. True on success;
// *lastLine gets the worker's last line. start starts the worker.
template <typename Worker, typename Start>
bool runWorker(Worker& worker, const Start& start, const char* context, const QStringList& launch,
               ProgressBar::Unit unit, QString* lastLine = nullptr, bool outcome = true) {
    ProgressBar bar(unit);
    int result = 0;
    QEventLoop loop;
    // The loop is the context: every signal is handled on this thread, in
    // the order emitted, and an error that comes before the loop runs still
    // ends it (the queued call waits for the loop).
    QObject::connect(&worker, &Worker::log, &loop, [&bar, lastLine](const QString& text) {
        bar.end();
        g_out.line(text);
        if (lastLine)
            *lastLine = text;
    });
    QObject::connect(&worker, &Worker::set_progress, &loop,
                     [&bar](int ile, int max) { bar.update(ile, max); });
    QObject::connect(&worker, &Worker::error, &loop, [&](int err) {
        result = err;
        bar.end();
        loop.quit();
    });
    // Lines waiting in a block are written within 50 ms, and a reader of
    // stdout that has gone (a pipe to `head`) is noticed while the job
    // runs, not when its last line is written.
    Output::setBatching(true);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [] {
        Output::flush();
        pollfd p = {STDOUT_FILENO, 0, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & POLLERR))
            outputClosed();
    });
    watch.start(50);
    start();
    for (const QString& line : launch)
        g_out.line(line);
    loop.exec();
    worker.wait();
    Output::setBatching(false);
    if (outcome)
        g_out.outcome(result == 1, context);
    return result == 1;
}

// --mapper FILE.nut names a script by its path: it has a '/' or ends in
// ".nut".
bool isScriptPath(const QString& mapper) {
    return mapper.contains(QLatin1Char('/')) ||
           mapper.endsWith(QLatin1String(".nut"), Qt::CaseInsensitive);
}

// Where an image goes: a file, or a folder where it takes the name Info
// proposes.
struct Destination {
    QString file;   // when named
    QString folder; // where it goes; checked before anything is read
    // No file named: it takes the name Info proposes.
    bool needsName() const { return file.isEmpty(); }
};

// -o FILE, -o DIR (an existing folder, or a name ending in '/'), or nothing
// (the current folder).
Destination destinationOf(const QString& output) {
    Destination d;
    if (output.isEmpty() || output.endsWith(QLatin1Char('/')) || QFileInfo(output).isDir()) {
        d.folder = output.isEmpty() ? QStringLiteral(".") : QDir::cleanPath(output);
    } else {
        d.file = output;
        d.folder = QFileInfo(output).absolutePath();
    }
    return d;
}

QString inFolder(const QString& folder, const QString& name) {
    return folder == QLatin1String(".") ? name : QDir(folder).filePath(name);
}

// A run of the CLI's dump commands: the options, and what was found out.
struct DumpPlan {
    QString command;
    QString output;             // -o
    QString mapper = "auto";    // a board's name, a script's path, or auto
    QString size = "auto";      // ROM: bytes or auto
    QString ramSize = "auto";   // save: bytes or auto
    QStringList dats;           // --dat files; none: the default DAT folders
    QString backupFolder;       // backup's DIR
    QString saveFile;           // write-save's FILE
    QString saveLayout = "bus"; // bus or packed
    bool force = false;         // a suspect ROM dump replaces an existing file

    // Resolved
    int mapperType = -1; // the board table's type, -1 while Info is to say it
    QString script;      // the script to run, once known
    uint32_t romSize = 0;
    uint32_t saveSize = 0;
    SaveRamLayout saveLanes = SaveRamLayout::OddBytes; // as the header declares
    std::shared_ptr<const DatIndex> datIndex;
    QStringList datFiles;
    // The command's one hold on the dumper: Info and the dumps that follow
    // share it, so the dumper is found, locked and initialised once.
    std::shared_ptr<DeviceSession> session = std::make_shared<DeviceSession>();
};

// --wait: a busy dumper is waited for instead of refused.
bool g_wait = false;

// With --wait, takes the dumper for the session as soon as no other job
// holds it, saying once that it waits. Without, or when no dumper answers,
// it leaves the session to the job, which says why it cannot have it.
void waitForDumper(DeviceSession& session) {
    if (!g_wait)
        return;
    bool told = false;
    while (session.open("c:") == DeviceSession::Open::Busy) {
        if (!told)
            g_out.line(dumperWaitText(session.holder()));
        told = true;
        QThread::msleep(100);
    }
}

// The DATs. A file named with --dat must be there before anything is read,
// and must load: the dump loads them while it reads, and stops when one
// does not. When Info needs them to identify the cartridge by its serial,
// they are loaded first (the dump then finds them loaded).
bool loadDats(DumpPlan& plan, bool now) {
    plan.datFiles = plan.dats.isEmpty() ? defaultDatFiles() : plan.dats;
    for (const QString& file : plan.dats) {
        // A FIFO would hang the open: only a regular file is a DAT.
        std::string problem;
        const int fd = platform::openRegularFile(QFile::encodeName(file).toStdString(), &problem);
        if (fd < 0) {
            fail(datFileErrorText(tr("DatIndex", "cannot read %1: %2")
                                      .arg(file, QString::fromLocal8Bit(problem.c_str()))));
            return false;
        }
        ::close(fd);
    }
    if (!now || plan.datFiles.isEmpty())
        return true;
    QStringList problems;
    plan.datIndex = DatLibrary::shared().index(plan.datFiles, &problems);
    if (!plan.dats.isEmpty() && !problems.isEmpty()) {
        for (int i = 0; i + 1 < problems.size(); ++i)
            g_out.line(datFileErrorText(problems[i]));
        fail(datFileErrorText(problems.last()));
        return false;
    }
    return true;
}

// The size an option gives, or a usage error.
bool sizeOption(const QString& text, uint32_t largest, uint32_t* bytes) {
    return parseSizeText(text.toStdString(), bytes) && *bytes <= largest;
}

// Runs one dump job with the worker. True on success.
// The plan's script, or, when there is none, false after the failure.
bool planScript(const DumpPlan& plan, QString* script) {
    *script = plan.script.isEmpty() ? mapperScriptPath(plan.mapperType) : plan.script;
    if (QFile::exists(*script))
        return true;
    g_out.line(tr("MainTab", "Not exists script file :"));
    g_out.line(*script);
    g_out.outcome(false, "MainTab");
    Output::failure(tr("Cli", "no mapper script %1").arg(*script));
    return false;
}

// Runs a job with the worker as the tab would, its launch line first, and
// its outcome line last unless the caller says one for several jobs. True
// on success.
bool runJob(FamicomThread& worker, const DumpJob& job, const QString& launch, bool outcome = true) {
    // Standard output went away while Info printed: no job starts.
    if (g_outputClosed.load())
        return false;
    SignalScope catching(&worker);
    // A warning is said on stderr too, where it is not lost among the lines.
    QObject context;
    QObject::connect(&worker, &FamicomThread::warning, &context,
                     [](const QString& text) { Output::failure(text); });
    QStringList lines = {launch};
    if (!isShippedScript(job.scriptPath))
        lines << notShippedScriptText(job.scriptPath);
    const bool ok = runWorker(
        worker, [&] { worker.startJob(job); }, "MainTab", lines, ProgressBar::Bytes, nullptr,
        outcome);
    // A reader of stdout that went away stopped the job: its line says so
    // (jobFailedStatus), not the cancel it caused.
    if (!ok && !g_outputClosed.load())
        Output::failure(worker.failureReason());
    return ok;
}

// Runs one dump job with the worker. True on success.
bool runDumpJob(FamicomThread& worker, const DumpPlan& plan, FamicomThread::Operation operation,
                const QString& file, bool keepRunner = false, bool outcome = true) {
    QString script;
    if (!planScript(plan, &script))
        return false;
    DumpJob job;
    job.outputPath = file;
    job.scriptPath = script;
    job.operation = operation;
    job.mapperType = plan.mapperType;
    job.romSize = plan.romSize;
    job.saveSize = plan.saveSize;
    // A save dump uses DATs only to identify the cartridge.
    if (operation == FamicomThread::DumpRom) {
        job.datFiles = plan.datFiles;
        job.datsRequired = !plan.dats.isEmpty();
    }
    job.keepRunner = keepRunner;
    job.session = plan.session;
    job.saveLanes = plan.saveLanes;
    job.packedSave = plan.saveLayout == QLatin1String("packed");
    job.force = plan.force;
    return runJob(worker, job,
                  tr("MainTab", "Reading data from ROM to file:") + QLatin1Char('\n') + file,
                  outcome);
}

// A job that failed: 130 or 143 when a signal ended it.
int jobFailedStatus() {
    if (g_outputClosed.load()) {
        Output::failure(tr("Cli", "standard output is closed: the job was stopped."));
        return ExitFailure;
    }
    return g_signal.load() ? signalStatus(g_signal.load()) : ExitFailure;
}

int romStatus(const FamicomThread& worker) {
    return worker.lastVerdict() == RomReport::Suspect ? ExitSuspect : ExitSuccess;
}

// The save dump's size when Info is asked: what the cartridge saves to
// (the built-in list, else the header's field).
bool saveSizeFromHeader(const InfoOutcome& info, uint32_t* size, QString* problem,
                        bool writing = false) {
    const QString verb = writing ? tr("Cli", "write") : tr("Cli", "read");
    switch (info.save.kind) {
    case SaveKind::None:
        *problem = tr("Cli", "The cartridge declares no save RAM (use --ram-size to %1 anyway).")
                       .arg(verb);
        return false;
    case SaveKind::Unknown:
        *problem = tr("Cli", "The cartridge's save RAM field is damaged (use --ram-size to %1 "
                             "anyway).")
                       .arg(verb);
        return false;
    case SaveKind::Eeprom:
        *problem = tr("Cli", "The cartridge saves to a serial EEPROM (%1), which this command does "
                             "not %2 (use --ram-size to %2 it as SRAM anyway).")
                       .arg(info.save.eepromChip.isEmpty()
                                ? tr("Cli", "its wiring not known")
                                : info.save.eepromFamily + QLatin1Char(' ') + info.save.eepromChip,
                            verb);
        return false;
    case SaveKind::Sram:
    case SaveKind::Fram:
        break;
    }
    if (info.ramSizePreset <= 0) {
        *problem = tr("Cli", "The cartridge's save RAM ends beyond the 128 K a save dump reads "
                             "from 0x200000: give --ram-size.");
        return false;
    }
    *size = uint32_t(info.ramSizePreset);
    return true;
}

// The board and the sizes the options give; "auto" leaves them to Info.
// -1, or the status of a usage error.
int resolveOptions(DumpPlan& plan) {
    if (isScriptPath(plan.mapper)) {
        // A script of the user's own, by its path: the board is whatever it
        // reads.
        const QFileInfo file(plan.mapper);
        if (file.isDir())
            return usageError(
                QStringLiteral("%1 is a folder: --mapper takes a board script (FILE.nut)")
                    .arg(plan.mapper));
        plan.script = file.absoluteFilePath();
        plan.mapperType = kBoards[0].type;
    } else if (plan.mapper.toLower() != QLatin1String("auto")) {
        // A board by name: the user's NAME.nut, or a shipped board (in any
        // case, SSF2 as the panel spells it).
        plan.script = mapperScriptNamed(plan.mapper);
        if (plan.script.isEmpty())
            plan.script = mapperScriptNamed(plan.mapper.toLower());
        if (plan.script.isEmpty())
            return usageError(QStringLiteral("unknown board type %1").arg(plan.mapper));
        const BoardRow* board = boardNamed(plan.mapper.toStdString());
        plan.mapperType = board ? board->type : kBoards[0].type;
    }
    if (plan.size != QLatin1String("auto") && !sizeOption(plan.size, kLargestRom, &plan.romSize))
        return usageError(QStringLiteral("bad ROM size %1").arg(plan.size));
    if (plan.ramSize != QLatin1String("auto") &&
        !sizeOption(plan.ramSize, kLargestSave, &plan.saveSize))
        return usageError(QStringLiteral("bad save RAM size %1").arg(plan.ramSize));
    if (plan.saveLayout != QLatin1String("bus") && plan.saveLayout != QLatin1String("packed"))
        return usageError(QStringLiteral("bad save layout %1: bus or packed").arg(plan.saveLayout));
    return -1;
}

// Before anything is read: the runner starts loading the script engine
// while the cartridge is looked at, the destination (a file, or the folder
// of a file to be named) must take the image, and the DATs named must be
// there (and with forInfo be loaded). False after the failure.
bool prepare(FamicomThread& worker, DumpPlan& plan, const Destination& destination, bool forInfo) {
    worker.startRunnerEarly();
    const QString problem = !destination.file.isEmpty()     ? destinationProblem(destination.file)
                            : !destination.folder.isEmpty() ? folderProblem(destination.folder)
                                                            : QString();
    if (!problem.isEmpty()) {
        fail(problem);
        return false;
    }
    return loadDats(plan, forInfo);
}

// The board, and with romSize the ROM size, as Info presets the panel, where
// no option gave them. False after the failure when the cartridge's size is
// no ROM size option.
bool presetFromInfo(DumpPlan& plan, const InfoOutcome& info, bool romSize) {
    if (plan.mapperType < 0)
        plan.mapperType = info.mapperTypePreset;
    if (!romSize)
        return true;
    if (info.romSizeToDump == 0) {
        fail(tr("Cli", "The cartridge's size of %1 bytes is no ROM size option: give --size.")
                 .arg(info.cartridge.size));
        return false;
    }
    plan.romSize = info.romSizeToDump;
    return true;
}

int runDump(DumpPlan& plan) {
    const bool rom = plan.command == QLatin1String("dump-rom");
    const FamicomThread::Operation operation =
        rom ? FamicomThread::DumpRom : FamicomThread::DumpSave;
    if (const int status = resolveOptions(plan); status >= 0)
        return status;
    const bool autoSize =
        rom ? plan.size == QLatin1String("auto") : plan.ramSize == QLatin1String("auto");

    FamicomThread worker;
    Destination destination = destinationOf(plan.output);
    // A packed save keeps the lane the header declares.
    const bool packed = !rom && plan.saveLayout == QLatin1String("packed");
    const bool needInfo = autoSize || plan.mapperType < 0 || destination.needsName() || packed;
    if (!prepare(worker, plan, destination, needInfo))
        return ExitFailure;
    waitForDumper(*plan.session);

    if (needInfo) {
        // Preset size and board the way the Info command presets the panel.
        CliPrinter printer;
        const InfoOutcome info = runInfoReport(printer, *plan.session, plan.datIndex.get());
        if (info.result != InfoResult::Identified)
            return failAfterInfo(info);
        if (!presetFromInfo(plan, info, rom && autoSize))
            return ExitFailure;
        if (info.saveRam.status == SaveRamField::Present)
            plan.saveLanes = info.saveRam.layout;
        QString problem;
        if (!rom && autoSize && !saveSizeFromHeader(info, &plan.saveSize, &problem))
            return fail(problem);
        if (destination.needsName()) {
            if (info.proposedName.isEmpty())
                return fail(tr("Cli", "The cartridge gives no name for its file: give -o FILE."));
            destination.file =
                inFolder(destination.folder, info.proposedName + (rom ? QStringLiteral(".md")
                                                                      : QStringLiteral(".srm")));
            // Named now: still checked before anything is read.
            if (const QString problem = destinationProblem(destination.file); !problem.isEmpty())
                return fail(problem);
        }
    }

    if (!runDumpJob(worker, plan, operation, destination.file))
        return jobFailedStatus();
    return rom ? romStatus(worker) : ExitSuccess;
}

// The byte lanes a save RAM chip is wired to, in a line: "odd", "even",
// "both".
QString laneName(SaveRamLayout lanes) {
    return lanes == SaveRamLayout::OddBytes    ? tr("Cli", "odd")
           : lanes == SaveRamLayout::EvenBytes ? tr("Cli", "even")
                                               : tr("Cli", "both");
}

// A backup's report: everything printed, what is missing (the save RAM's
// reason, when it is), then when and by what.
QString reportText(const QStringList& printed, const QString& missing) {
    QStringList report = printed;
    if (!missing.isEmpty())
        report << tr("Cli", "Missing from this backup: the save RAM (%1).").arg(missing);
    report << tr("Cli", "Date: ") + QDateTime::currentDateTime().toString(Qt::ISODate);
    report << tr("Cli", "Program: roduvo-cli ") + QString::fromUtf8(product::kVersion);
    QString text;
    for (const QString& line : report)
        text += Output::shown(line) + QLatin1Char('\n');
    return text;
}

// A folder made with its missing parents, removed again (those it made, and
// only while they are empty) unless keep() is called.
class MadeFolders {
  public:
    explicit MadeFolders(const QString& folder) {
        QString path = QDir::cleanPath(QDir(folder).absolutePath());
        while (!QFileInfo::exists(path) && !QDir(path).isRoot()) {
            made_.prepend(path);
            path = QFileInfo(path).absolutePath();
        }
        ok_ = made_.isEmpty() || QDir().mkpath(made_.last());
        if (!ok_)
            undo();
    }
    ~MadeFolders() { undo(); }
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    bool ok() const { return ok_; }
    void keep() { made_.clear(); }

  private:
    void undo() {
        for (int i = made_.size() - 1; i >= 0; --i)
            QDir().rmdir(made_.at(i));
        made_.clear();
    }
    QStringList made_; // outermost first
    bool ok_ = false;
};

// ROM, save and report in one go, with one runner for both reads.
int runBackup(DumpPlan& plan) {
    if (const int status = resolveOptions(plan); status >= 0)
        return status;
    const bool autoSize = plan.size == QLatin1String("auto");

    QStringList report;
    // Everything printed goes into the report too, while this runs.
    struct Recording {
        explicit Recording(QStringList* lines) { g_out.record = lines; }
        ~Recording() { g_out.record = nullptr; }
    } recording(&report);
    FamicomThread worker;
    const QString folder = plan.backupFolder.isEmpty() ? QStringLiteral(".") : plan.backupFolder;
    // The folder named for the backup is made when it is missing, and
    // taken away again when the backup fails before it holds anything.
    MadeFolders made(folder);
    if (!made.ok())
        return fail(tr("Cli", "The folder %1 cannot be made.").arg(folder));
    Destination where;
    where.folder = folder;
    if (!prepare(worker, plan, where, true))
        return ExitFailure;
    waitForDumper(*plan.session);

    CliPrinter printer;
    const InfoOutcome info = runInfoReport(printer, *plan.session, plan.datIndex.get());
    const bool identified = info.result == InfoResult::Identified;
    // An unknown cartridge is read only as the user says it is.
    if (!identified &&
        (autoSize || plan.mapperType < 0 || info.result != InfoResult::NotIdentified))
        return failAfterInfo(info);
    if (!presetFromInfo(plan, info, autoSize))
        return ExitFailure;
    const QString name =
        info.proposedName.isEmpty() ? QStringLiteral("cartridge") : info.proposedName;
    QString base = inFolder(folder, name);
    const bool saveNext = identified &&
                          (info.save.kind == SaveKind::Sram || info.save.kind == SaveKind::Fram) &&
                          info.ramSizePreset > 0;
    // Every file of the set is checked before anything is read.
    QStringList files = {base + QStringLiteral(".md"), base + QStringLiteral(".txt")};
    if (saveNext)
        files << base + QStringLiteral(".srm");
    for (const QString& file : files)
        if (const QString problem = destinationProblem(file); !problem.isEmpty())
            return fail(problem);

    // One outcome line for the whole set, after its parts. The save is
    // read with the same runner, in the same session.
    if (!runDumpJob(worker, plan, FamicomThread::DumpRom, base + QStringLiteral(".md"), saveNext,
                    false)) {
        g_out.outcome(false, "MainTab");
        return jobFailedStatus();
    }
    made.keep();
    // A suspect ROM went beside the set that was there: the rest of the new
    // set goes with it, and the old set stays whole.
    const QString romFile = worker.placedPath();
    if (romFile.endsWith(QLatin1String(".md")) && romFile != base + QStringLiteral(".md"))
        base = romFile.chopped(3);
    const int status = romStatus(worker);
    QString missing;
    if (saveNext) {
        plan.saveSize = uint32_t(info.ramSizePreset);
        if (info.saveRam.status == SaveRamField::Present)
            plan.saveLanes = info.saveRam.layout;
        // Ended by a signal while the save is read, the set still says what
        // it lacks.
        g_signalReport.path = QFile::encodeName(base + QStringLiteral(".txt")).toStdString();
        g_signalReport.text =
            reportText(report, tr("Cli", "the backup was stopped before it was read"))
                .toStdString();
        g_signalReport.armed.store(true);
        const bool saved = runDumpJob(worker, plan, FamicomThread::DumpSave,
                                      base + QStringLiteral(".srm"), false, false);
        g_signalReport.armed.store(false);
        if (!saved)
            missing = worker.failureReason();
        else if (plan.saveLayout == QLatin1String("packed") &&
                 plan.saveLanes != SaveRamLayout::Word)
            report << tr("Cli", "Save file: packed, the save RAM's %1 bytes only.")
                          .arg(laneName(plan.saveLanes));
        else
            report << tr("Cli", "Save file: the bus layout, both byte lanes from 0x200000.");
    }

    const QByteArray text = reportText(report, missing).toUtf8();
    platform::ImageFile file;
    int error = 0;
    const QString reportPath = base + QStringLiteral(".txt");
    if (!file.create(QFile::encodeName(reportPath).toStdString(), &error) ||
        !file.append(text.constData(), size_t(text.size())) || !file.commit(&error))
        return fail(
            tr("Cli", "The report %1 could not be written: %2")
                .arg(reportPath, QString::fromLocal8Bit(platform::errorText(error).c_str())));
    g_out.outcome(missing.isEmpty(), "MainTab");
    if (!missing.isEmpty())
        return jobFailedStatus();
    return status;
}

// A save file put back on the cartridge, in either layout: the cartridge's
// header says how large its save RAM is and which lanes it uses, the save
// on it now is kept first, and the written one is read back and compared.
int runWriteSave(DumpPlan& plan) {
    if (const int status = resolveOptions(plan); status >= 0)
        return status;
    // A FIFO or a device would block the read, or never end it.
    const QFileInfo what(plan.saveFile);
    if (what.exists() && !what.isFile())
        return fail(
            tr("Cli", "Can not read the save file %1: it is not a file.").arg(plan.saveFile));
    QFile in(plan.saveFile);
    if (!in.open(QIODevice::ReadOnly) || in.size() > kLargestSave)
        return fail(tr("Cli", "Can not read the save file %1: %2")
                        .arg(plan.saveFile, in.size() > kLargestSave
                                                ? tr("Cli", "it is larger than any save RAM")
                                                : in.errorString()));
    const QByteArray bytes = in.readAll();
    const std::vector<uint8_t> file(bytes.begin(), bytes.end());

    FamicomThread worker;
    if (!prepare(worker, plan, Destination{}, true))
        return ExitFailure;
    waitForDumper(*plan.session);
    CliPrinter printer;
    const InfoOutcome info = runInfoReport(printer, *plan.session, plan.datIndex.get());
    const bool identified = info.result == InfoResult::Identified;
    // An unknown cartridge is written only as the user says it is.
    if (!identified && (plan.ramSize == QLatin1String("auto") || plan.mapperType < 0 ||
                        info.result != InfoResult::NotIdentified))
        return failAfterInfo(info);
    if (!presetFromInfo(plan, info, false))
        return ExitFailure;
    if (plan.ramSize == QLatin1String("auto")) {
        QString problem;
        if (!saveSizeFromHeader(info, &plan.saveSize, &problem, true))
            return fail(problem);
    }
    if (identified && info.saveRam.status == SaveRamField::Present)
        plan.saveLanes = info.saveRam.layout;
    const SaveLanes lanes(plan.saveLanes);

    // The file's layout by its size: the save RAM's window, or its lane.
    SaveFileLayout layout;
    if (!saveFileLayout(file.size(), plan.saveSize, lanes, &layout)) {
        QString sizes = tr("Cli", "%1 bytes in the bus layout").arg(plan.saveSize);
        if (plan.saveLanes != SaveRamLayout::Word)
            sizes += tr("Cli", " or %1 packed").arg(lanes.bytesIn(plan.saveSize));
        return fail(tr("Cli", "The save file %1 has %2 bytes: this cartridge's save is %3.")
                        .arg(plan.saveFile)
                        .arg(file.size())
                        .arg(sizes));
    }
    const QString lane = laneName(plan.saveLanes);
    g_out.line(layout == SaveFileLayout::Bus
                   ? tr("Cli", "The file is in the bus layout (%1 bytes).").arg(file.size())
                   : tr("Cli", "The file is packed (%1 bytes of the save RAM's %2 bytes).")
                         .arg(file.size())
                         .arg(lane));

    QString script;
    if (!planScript(plan, &script))
        return ExitFailure;
    DumpJob job;
    job.scriptPath = script;
    job.operation = FamicomThread::WriteSave;
    job.mapperType = plan.mapperType;
    job.saveSize = plan.saveSize;
    job.session = plan.session;
    job.saveLanes = plan.saveLanes;
    job.writeImage = busImageOf(file, layout, plan.saveSize, lanes);
    job.verifyAfterWrite = true;
    job.backupPath = saveBackupPath(info.proposedName);
    if (job.backupPath.isEmpty())
        return fail(tr("Cli", "The folder %1 for the save kept before a write cannot be made.")
                        .arg(saveBackupFolder()));
    if (!runJob(worker, job,
                tr("Cli", "Writing the save file to the cartridge:") + QLatin1Char('\n') +
                    plan.saveFile))
        return jobFailedStatus();
    return ExitSuccess;
}

int runInfo(DumpPlan& plan) {
    if (!loadDats(plan, true))
        return ExitFailure;
    waitForDumper(*plan.session);
    CliPrinter printer;
    const InfoOutcome info = runInfoReport(printer, *plan.session, plan.datIndex.get());
    if (info.result != InfoResult::Identified) {
        // Refused, Info ran no job: the line, then the outcome, as for any
        // job the dumper's holder keeps from it.
        if (info.result == InfoResult::Busy)
            g_out.outcome(false, "MainTab");
        Output::failure(info.failureText());
        return ExitFailure;
    }
    return ExitSuccess;
}

// With --wait, waits until no other job holds the dumper the update would
// find. The update takes the lock itself when it starts.
void waitForUpdateDumper() {
    if (!g_wait)
        return;
    bool told = false;
    for (;;) {
        UpdateLink link;
        const std::string holder =
            findUpdateDevice(link) ? platform::DumperLock::holderOf(link.root) : std::string();
        if (holder.empty())
            return;
        if (!told)
            g_out.line(dumperWaitText(holder));
        told = true;
        QThread::msleep(100);
    }
}

int runUpdate() {
    waitForUpdateDumper();
    UpdateThread worker;
    // An update is not cut halfway: the device would be left without an
    // application. Every ending signal waits for the run's end.
    HoldSignals holding;
    QString lastLine;
    const bool ok = runWorker(
        worker, [&] { worker.start(QThread::NormalPriority); }, "FirmwareUpdateTab",
        {tr("FirmwareUpdateTab", "Starting update firmware , pelase wait...")}, ProgressBar::Pages,
        &lastLine);
    if (!ok)
        Output::failure(lastLine);
    // The signal that came during the update ends the program now.
    if (const int held = g_heldSignal.load())
        return signalStatus(held);
    return ok ? ExitSuccess : ExitFailure;
}

QString versionText() {
    const FirmwarePackage& package = firmwarePackage();
    return QStringLiteral("roduvo-cli %1\n"
                          "built-in firmware: %2%3\n"
                          "Qt %4 (built with %5)\n"
                          "%6\n")
        .arg(QString::fromUtf8(product::kVersion), QString::fromLatin1(kApplicationIdentityPrefix))
        .arg(package.version)
        .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR),
             QStringLiteral(SQUIRREL_VERSION));
}

} // namespace

int main(int argc, char* argv[]) {
    // A closed stdout is a write error to handle, not a signal that ends the
    // program with a temporary file left behind.
    signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    // The same data folder as the desktop program (DAT files).
    QCoreApplication::setOrganizationName(QString::fromUtf8(product::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromUtf8(product::kApplicationName));

    // The options, as the table declares them.
    QCommandLineParser parser;
    std::vector<std::pair<CliOption, QCommandLineOption>> declared;
    for (const CliOptionRow& row : kCliOptions) {
        QStringList names;
        if (row.shortName)
            names << QLatin1String(row.shortName);
        names << QLatin1String(row.longName);
        declared.emplace_back(
            row.option,
            QCommandLineOption(names, QString(), row.value ? QLatin1String(row.value) : QString()));
        parser.addOption(declared.back().second);
    }
    const auto isSet = [&](CliOption option) {
        for (const auto& [id, o] : declared)
            if (id == option)
                return parser.isSet(o);
        return false;
    };
    const auto values = [&](CliOption option) {
        for (const auto& [id, o] : declared)
            if (id == option)
                return parser.values(o);
        return QStringList();
    };
    if (!parser.parse(app.arguments()))
        return usageError(parser.errorText());
    if (isSet(CliOption::Help)) {
        fputs(usageText().toLocal8Bit().constData(), stdout);
        return ExitSuccess;
    }
    if (isSet(CliOption::Version)) {
        fputs(versionText().toLocal8Bit().constData(), stdout);
        return ExitSuccess;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(QStringLiteral("no command given"));
    DumpPlan plan;
    plan.command = positional.first();
    const QString& command = plan.command;
    const CliCommandRow* row = cliCommandNamed(command.toLocal8Bit().constData());
    if (!row)
        return usageError(QStringLiteral("unknown command %1").arg(command));
    if (positional.size() > 1 + row->positional)
        return usageError(QStringLiteral("unexpected argument %1").arg(positional.last()));
    // Which command takes which option, and which may be given twice.
    for (const CliOptionRow& option : kCliOptions) {
        if (!isSet(option.option))
            continue;
        if (!cliCommandTakes(*row, option.option))
            return usageError(QStringLiteral("%1 takes no --%2").arg(command, option.longName));
        if (!option.repeatable && values(option.option).size() > 1)
            return usageError(QStringLiteral("--%1 given twice").arg(option.longName));
    }
    const auto value = [&](CliOption option, const QString& fallback) {
        return isSet(option) ? values(option).last() : fallback;
    };
    plan.output = value(CliOption::Output, QString());
    plan.mapper = value(CliOption::Mapper, QStringLiteral("auto"));
    plan.size = value(CliOption::Size, QStringLiteral("auto"));
    plan.ramSize = value(CliOption::RamSize, QStringLiteral("auto"));
    plan.dats = values(CliOption::Dat);
    plan.backupFolder = command == QLatin1String("backup") ? positional.value(1) : QString();
    plan.saveFile = command == QLatin1String("write-save") ? positional.value(1) : QString();
    plan.saveLayout = value(CliOption::SaveLayout, QStringLiteral("bus"));
    plan.force = isSet(CliOption::Force);
    if (command == QLatin1String("write-save") && plan.saveFile.isEmpty())
        return usageError(QStringLiteral("write-save needs the save FILE to write"));
    g_out.quiet = isSet(CliOption::Quiet);
    g_wait = isSet(CliOption::Wait);

    const QStringList drives = values(CliOption::Drive);
    if (!drives.isEmpty()) {
        std::vector<std::string> folders;
        for (const QString& d : drives)
            folders.push_back(QFile::encodeName(d).toStdString());
        platform::setDriveFolders(folders);
    }

    if (command == QLatin1String("info"))
        return runInfo(plan);
    if (command == QLatin1String("dump-rom") || command == QLatin1String("dump-save"))
        return runDump(plan);
    if (command == QLatin1String("backup"))
        return runBackup(plan);
    if (command == QLatin1String("write-save"))
        return runWriteSave(plan);
    return runUpdate();
}
