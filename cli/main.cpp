// roduvo-cli: the command-line twin of the desktop program.
//
// It runs the same jobs as the desktop program: its options become a plan
// (core/job_plan.h), the plan runs on the same worker, and what the job
// says is printed. Every log line goes to stdout as the console would show
// it, then ">Success!" or ">Operation failure."; a failure's reason also
// goes to stderr as one line; progress goes to stderr (a bar with speed and
// time left when stderr is a terminal). The exit status is one of the rows
// of kCliExitStatus (cli/cli_table.h).
//
// This file holds the parsing, the printing, the signals and the exit
// codes; no step of a job, and no policy.
#include "cartridge/boards.h"
#include "cartridge/cartridge_options.h"
#include "cartridge/limits.h"
#include "cartridge/size_text.h"
#include "cli/cli_table.h"
#include "core/cartridge_jobs.h"
#include "core/dump_check.h"
#include "core/famicom_thread.h"
#include "core/firmware_package.h"
#include "core/job_json.h"
#include "core/job_plan.h"
#include "core/job_policy.h"
#include "core/job_steps.h"
#include "core/mapper_scripts.h"
#include "core/progress_meter.h"
#include "core/runner_client.h"
#include "core/shown_text.h"
#include "core/update_thread.h"
#include "core/user_folders.h"
#include "eeprom/eeprom_rows.h"
#include "firmware/bootloader.h"
#include "platform/platform.h"
#include "product_facts.h"
#include "reads/read_agreement.h"

// For the engine's version only: the CLI does not link it.
#include <squirrel.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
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

QString tr(const char* text) {
    return QCoreApplication::translate("Cli", text);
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

QString eepromFamilies() {
    QStringList names;
    for (const std::string& name : eepromFamilyNames())
        names << QString::fromStdString(name);
    return names.join(QStringLiteral(", "));
}

QString eepromChipNames() {
    QStringList names;
    for (const EepromChip& chip : eepromChips())
        names << QString::fromLatin1(chip.name);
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
                                    .replace(QStringLiteral("BOARDS"), boardNames())
                                    .replace(QStringLiteral("FAMILIES"), eepromFamilies())
                                    .replace(QStringLiteral("CHIPS"), eepromChipNames()));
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
    QStringList statuses;
    for (const CliExitRow& row : kCliExitStatus)
        statuses << QLatin1String(row.code) + QLatin1Char(' ') + QLatin1String(row.help);
    // Wrapped at 78 columns, on words.
    text += QLatin1Char('\n');
    QString line = QStringLiteral("Exit status:");
    for (const QString& word : statuses.join(QStringLiteral(", ")).split(QLatin1Char(' '))) {
        if (line.size() + 1 + word.size() > 78) {
            text += line + QLatin1Char('\n');
            line = word;
        } else {
            line += QLatin1Char(' ') + word;
        }
    }
    return text + line + QStringLiteral(".\n");
}

// ---------------------------------------------------------------------------
// What the signal handlers need, and nothing else, in one place: the worker
// of the job that runs, the signal that came, and whether stdout went away.
// ---------------------------------------------------------------------------
struct SignalState {
    std::atomic<FamicomThread*> worker{nullptr};
    std::atomic<int> signal{0}; // the first ending signal
    std::atomic<int> held{0};   // the first signal held during a firmware update
    std::atomic<bool> outputClosed{false};
};
SignalState g_signals;

// What --json reports at the end: the command, what its job found, and
// the first line of an error said on stderr.
struct JsonReport {
    bool asked = false;
    QString command;
    JobResult result;
    QString error;
};
JsonReport g_json;

int signalStatus(int signal) {
    return 128 + signal;
}

// Standard output went away (a reader such as `head` that has all it wants):
// the job is stopped as a write error, nothing is left behind.
void outputClosed() {
    if (g_signals.outputClosed.exchange(true))
        return;
    if (FamicomThread* worker = g_signals.worker.load())
        worker->cancelRequested.store(1);
}

// The signals that end a job: Ctrl-C, closing the terminal, Ctrl-\, kill.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The first Ctrl-C cancels the job: the runner is asked to stop, the
// destination is left alone. A second Ctrl-C, or any other ending signal,
// ends the program at once: the runner is killed, the temporary image
// removed, and a backup's report left that says what it lacks. While the
// job writes the cartridge every ending signal only asks it to stop: it
// stops after the current write and says what state the cartridge is left
// in. Only async-signal-safe calls here.
extern "C" void onSignal(int signal) {
    FamicomThread* worker = g_signals.worker.load();
    int expected = 0;
    const bool first = g_signals.signal.compare_exchange_strong(expected, signal);
    if (worker && (worker->writing() || (signal == SIGINT && first))) {
        worker->cancelRequested.store(1);
        return;
    }
    if (worker) {
        const int pid = worker->runnerPid();
        if (pid > 0)
            kill(pid, SIGKILL);
        if (const char* temporary = worker->temporaryImagePath())
            unlink(temporary);
        const FamicomThread::LeftOnEnd& left = worker->leftOnEnd();
        if (left.armed.load()) {
            const int fd = open(left.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd >= 0) {
                const ssize_t ignored = write(fd, left.text.data(), left.text.size());
                (void)ignored;
                close(fd);
            }
        }
    }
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

// Catches the ending signals for a job's worker while it lives.
class SignalScope {
  public:
    explicit SignalScope(FamicomThread* worker) {
        g_signals.worker = worker;
        handleSignals(kEndingSignals, onSignal);
    }
    ~SignalScope() {
        handleSignals(kEndingSignals, SIG_DFL);
        g_signals.worker = nullptr;
    }
};

// During a firmware update: every signal that would end the program is held
// until the update is over (a page cut off between its erase and its write
// leaves the dumper without an application). The first one says so, once.
extern "C" void holdSignal(int signal) {
    int expected = 0;
    if (g_signals.held.compare_exchange_strong(expected, signal)) {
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

// ---------------------------------------------------------------------------
// Printing.
// ---------------------------------------------------------------------------

// What the program prints: the console's lines on stdout (only the verdict
// when quiet), a failure's reason on stderr. When stdout takes the image
// (-o -) the lines go to stderr too.
class Output {
  public:
    explicit Output(bool quiet) : quiet_(quiet) {}
    bool quiet() const { return quiet_; }
    void linesToStandardError() { lines_ = stderr; }

    void line(const QString& message) {
        // Texts from the dumper, the cartridge and the script reach the
        // terminal as text, never as its commands.
        const QString text = shownText(message);
        // What -q still prints: a dump's verdict and where a suspect image
        // went, a save write's result.
        if (!quiet_ || isVerdictLine(text))
            print(text);
    }
    void outcome(const QString& text) {
        if (!quiet_ && !text.isEmpty())
            print(text);
    }
    // A line on stderr that is no failure.
    void note(const QString& text) {
        const QString error = g_json.error;
        failure(text);
        g_json.error = error;
    }
    void failure(const QString& reason) {
        if (reason.isEmpty())
            return;
        if (g_json.error.isEmpty())
            g_json.error = shownLine(reason);
        flush();
        fprintf(stderr, "roduvo-cli: %s\n", shownLine(reason).toLocal8Bit().constData());
        fflush(stderr);
    }

    // While a job runs, its lines are written in blocks: when 50 ms have
    // passed since the last write, or 64 KB are waiting, and when the job
    // ends. A script that prints 100,000 lines would otherwise cost as many
    // writes. Outside jobs every line is written at once.
    void setBatching(bool on) {
        if (!on)
            flush();
        batching_ = on;
    }
    void flush() {
        if (pending_.isEmpty())
            return;
        if (!g_signals.outputClosed.load() &&
            (fwrite(pending_.constData(), 1, size_t(pending_.size()), lines_) !=
                 size_t(pending_.size()) ||
             fflush(lines_) != 0) &&
            lines_ == stdout)
            outputClosed();
        pending_.clear();
        sinceFlush_.start();
    }

  private:
    void print(const QString& text) {
        if (g_signals.outputClosed.load())
            return;
        // A console message of a lone CR LF is a blank line.
        pending_ += (text == QLatin1String("\r\n") ? QString() : text).toUtf8();
        pending_ += '\n';
        if (!batching_ || pending_.size() >= kBlockBytes || !sinceFlush_.isValid() ||
            sinceFlush_.elapsed() >= kBlockMs)
            flush();
    }
    static constexpr int kBlockBytes = 64 << 10;
    static constexpr int kBlockMs = 50;
    bool quiet_;
    FILE* lines_ = stdout;
    QByteArray pending_;
    bool batching_ = false;
    QElapsedTimer sinceFlush_;
};

// One run of the program: how it prints. Passed down to every command.
struct CliRun {
    explicit CliRun(bool quiet) : out(quiet) {}
    Output out;
};

int usageError(const QString& message) {
    fprintf(stderr, "roduvo-cli: %s\nTry 'roduvo-cli --help'.\n",
            message.toLocal8Bit().constData());
    if (g_json.error.isEmpty())
        g_json.error = message;
    return ExitUsage;
}

// A plan refused before any job ran: its lines, the ending, the reason on
// stderr.
int refused(CliRun& run, const PlanRefusal& refusal) {
    if (refusal.kind == PlanRefusal::Kind::Usage)
        return usageError(refusal.reason);
    for (const QString& line : refusal.lines)
        run.out.line(line);
    run.out.outcome(FamicomThread::outcomeText(0));
    run.out.failure(refusal.reason);
    return ExitFailure;
}

// A progress bar on a terminal; nothing when stderr is a file or a pipe.
// Dumps count bytes, the firmware update its pages.
class ProgressBar {
  public:
    enum Unit { Bytes, Pages };
    ProgressBar(Unit unit, bool quiet) : enabled_(isatty(STDERR_FILENO) && !quiet), unit_(unit) {}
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
            unit_ == Pages ? tr("%1 / %2 pages").arg(done).arg(total) : meter_.text();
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

// Runs a worker (FamicomThread or UpdateThread) to its end as its tab would:
// its lines, then the outcome line (outcome(err)). True on success;
// *lastLine gets the worker's last line. start starts the worker; the
// lines of launch are printed once it has.
template <typename Worker, typename Start>
bool runWorker(CliRun& run, Worker& worker, const Start& start, QString (*outcome)(int),
               ProgressBar::Unit unit, const QStringList& launch = {},
               QString* lastLine = nullptr) {
    ProgressBar bar(unit, run.out.quiet());
    int result = 0;
    QEventLoop loop;
    // The loop is the context: every signal is handled on this thread, in
    // the order emitted, and an error that comes before the loop runs still
    // ends it (the queued call waits for the loop).
    QObject::connect(&worker, &Worker::log, &loop, [&run, &bar, lastLine](const QString& text) {
        bar.end();
        run.out.line(text);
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
    run.out.setBatching(true);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&run] {
        run.out.flush();
        pollfd p = {STDOUT_FILENO, 0, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & POLLERR))
            outputClosed();
    });
    watch.start(50);
    start();
    for (const QString& line : launch)
        run.out.line(line);
    loop.exec();
    worker.wait();
    run.out.setBatching(false);
    run.out.outcome(outcome(result));
    return result == 1;
}

// Runs a plan's job with the worker, as the tab would. True on success.
bool runPlan(CliRun& run, FamicomThread& worker, const JobPlan& plan) {
    // Standard output went away already: no job starts.
    if (g_signals.outputClosed.load())
        return false;
    SignalScope catching(&worker);
    // A warning is said on stderr too, where it is not lost among the lines.
    QObject context;
    QObject::connect(&worker, &FamicomThread::warning, &context,
                     [&run](const QString& text) { run.out.failure(text); });
    // The engine loads while the dumper is looked at; a flash write runs no
    // board script.
    if (plan.kind() != JobKind::FlashWrite)
        worker.startRunnerEarly();
    const bool ok = runWorker(
        run, worker, [&] { worker.startPlan(plan); }, &FamicomThread::outcomeText,
        ProgressBar::Bytes);
    // A reader of stdout that went away stopped the job: its line says so
    // (jobFailedStatus), not the cancel it caused.
    if (!ok && !g_signals.outputClosed.load())
        run.out.failure(worker.failureReason());
    return ok;
}

// A job that failed: 128 + the signal when a signal ended it.
int jobFailedStatus(CliRun& run) {
    if (g_signals.outputClosed.load()) {
        run.out.failure(tr("standard output is closed: the job was stopped."));
        return ExitFailure;
    }
    return g_signals.signal.load() ? signalStatus(g_signals.signal.load()) : ExitFailure;
}

// A job's status once it ran: 3 when what it wrote is suspect.
int finishedStatus(CliRun& run, const FamicomThread& worker, bool ok) {
    if (!ok)
        return jobFailedStatus(run);
    const JobResult& result = worker.result();
    return result.verdict == RomReport::Suspect || result.suspectSave || result.unstableSave
               ? ExitSuspect
               : ExitSuccess;
}

// ---------------------------------------------------------------------------
// The commands.
// ---------------------------------------------------------------------------

// The options as given on the command line.
struct CommandLine {
    QString command;
    QString output;           // -o
    QString mapper = "auto";  // a board's name, a script's path, or auto
    QString size = "auto";    // ROM: bytes or auto
    QString ramSize = "auto"; // save: bytes or auto
    QStringList dats;         // --dat files; none: the default DAT folders
    QString backupFolder;     // backup's DIR
    QString saveFile;         // write-save's FILE
    QString romFile;          // write-rom's FILE
    QString saveLayout;       // bus, packed, doubled; empty: bus (a write: told by the file)
    QString ramType = "auto"; // sram, eep or auto
    QString eeprom;           // FAMILY:CHIP[/CHIP]
    bool force = false;
    bool wait = false;
    QString reads = "auto"; // auto, 1 or 2
    QString maxReads;       // a number, or empty for the default
    QString trace;          // --trace FILE
    QString saveLanes;      // odd, even, both, or empty for the header's
};

// --mapper FILE.nut names a script by its path: it has a '/' or ends in
// ".nut".
bool isScriptPath(const QString& mapper) {
    return mapper.contains(QLatin1Char('/')) ||
           mapper.endsWith(QLatin1String(".nut"), Qt::CaseInsensitive);
}

// The options as a plan takes them. -1, or the status of a usage error.
int jobOptions(const CommandLine& c, JobOptions* o) {
    if (isScriptPath(c.mapper)) {
        // A script of the user's own, by its path: the board is whatever it
        // reads.
        const QFileInfo file(c.mapper);
        if (file.isDir())
            return usageError(
                QStringLiteral("%1 is a folder: --mapper takes a board script (FILE.nut)")
                    .arg(c.mapper));
        o->script = file.absoluteFilePath();
        o->mapperType = kBoards[0].type;
    } else if (c.mapper.toLower() != QLatin1String("auto")) {
        // A board by name: the user's NAME.nut, or a shipped board (in any
        // case, SSF2 as the panel spells it).
        o->script = mapperScriptNamed(c.mapper);
        if (o->script.isEmpty())
            o->script = mapperScriptNamed(c.mapper.toLower());
        if (o->script.isEmpty())
            return usageError(QStringLiteral("unknown board type %1").arg(c.mapper));
        const BoardRow* board = boardNamed(c.mapper.toStdString());
        o->mapperType = board ? board->type : kBoards[0].type;
    }
    uint32_t bytes = 0;
    if (c.size == QLatin1String("script")) {
        // The board script sizes the image (image_part): no size is given.
        o->romSizeFromScript = true;
    } else if (c.size != QLatin1String("auto")) {
        if (!parseSizeText(c.size.toStdString(), &bytes) || !romSizeAccepted(bytes))
            return usageError(QStringLiteral("bad ROM size %1").arg(c.size));
        o->romSize = bytes;
    }
    if (c.ramSize != QLatin1String("auto")) {
        if (!parseSizeText(c.ramSize.toStdString(), &bytes) || !saveSizeAccepted(bytes))
            return usageError(QStringLiteral("bad save RAM size %1").arg(c.ramSize));
        o->saveSize = bytes;
    }
    if (!c.saveLayout.isEmpty()) {
        SaveFileLayout layout = SaveFileLayout::Bus;
        if (!saveFileLayoutNamed(c.saveLayout, &layout))
            return usageError(
                QStringLiteral("bad save layout %1: bus, packed or doubled").arg(c.saveLayout));
        o->saveFileLayout = layout;
        o->writeFileLayout = layout;
    }
    // What the save is in: the user's word, or (auto) the cartridge's row.
    const QString ramType = c.ramType.toLower();
    if (ramType == QLatin1String("sram"))
        o->ramType = kRamTypes[0].value;
    else if (ramType == QLatin1String("eep"))
        o->ramType = kRamTypes[1].value;
    else if (ramType != QLatin1String("auto"))
        return usageError(QStringLiteral("bad RAM type %1: sram, eep or auto").arg(c.ramType));
    if (!c.eeprom.isEmpty()) {
        if (o->ramType == kRamTypes[0].value)
            return usageError(QStringLiteral("--eeprom names a serial EEPROM, not SRAM"));
        std::string error;
        if (parseEepromSetup(c.eeprom.toStdString(), &error).empty())
            return usageError(
                QStringLiteral("bad --eeprom %1: %2").arg(c.eeprom, QString::fromStdString(error)));
        o->ramType = kRamTypes[1].value;
        o->eepromSetup = c.eeprom;
    }
    // An EEPROM's size is its chip's, and its file the chip's bytes.
    if (o->ramType == kRamTypes[1].value && c.ramSize != QLatin1String("auto"))
        return usageError(
            QStringLiteral("--ram-size is for SRAM: a serial EEPROM's size is its chip's"));
    if (o->ramType == kRamTypes[1].value && !c.saveLayout.isEmpty())
        return usageError(QStringLiteral(
            "--save-layout is for SRAM: a serial EEPROM's file is the chip's bytes"));
    // -o FILE, -o DIR (an existing folder, or a name ending in '/'), or
    // nothing (the current folder); backup's DIR.
    if (c.command == QLatin1String("backup")) {
        o->outputFolder = c.backupFolder;
    } else if (c.output == QLatin1String("-")) {
        // The image on stdout: for a file or a pipe, never a terminal.
        if (isatty(STDOUT_FILENO))
            return usageError(
                QStringLiteral("-o - writes the image to standard output, which is a terminal: "
                               "send it to a file or a pipe"));
        o->outputFile = c.output;
        o->toStandardOutput = true;
    } else if (c.output.isEmpty() || c.output.endsWith(QLatin1Char('/')) ||
               QFileInfo(c.output).isDir()) {
        o->outputFolder = c.output.isEmpty() ? QStringLiteral(".") : QDir::cleanPath(c.output);
    } else {
        o->outputFile = c.output;
    }
    if (!parseReadsChoice(c.reads.toStdString(), &o->reads))
        return usageError(QStringLiteral("bad --reads %1: auto, 1 or 2").arg(c.reads));
    if (!c.maxReads.isEmpty()) {
        bool number = false;
        const int n = c.maxReads.toInt(&number);
        if (!number || n < kFewestMaxBlockReads || n > kMostMaxBlockReads)
            return usageError(QStringLiteral("bad --max-reads %1: a number from %2 to %3")
                                  .arg(c.maxReads)
                                  .arg(kFewestMaxBlockReads)
                                  .arg(kMostMaxBlockReads));
        o->maxBlockReads = n;
    }
    if (!c.saveLanes.isEmpty() && !parseSaveWiring(c.saveLanes.toStdString(), &o->saveLanes))
        return usageError(
            QStringLiteral("bad --save-lanes %1: odd, even or both").arg(c.saveLanes));
    if (!c.trace.isEmpty())
        o->tracePath = QFileInfo(c.trace).absoluteFilePath();
    o->saveFile = c.saveFile;
    o->romFile = c.romFile;
    o->dats = c.dats;
    o->force = c.force;
    o->waitForDumper = c.wait;
    o->verifyAfterWrite = true;
    return -1;
}

// Info's lines, printed as they come, for the info command, which runs on
// this thread.
class CliContext : public JobContext {
  public:
    CliContext(CliRun& run, RunnerClient& runner, JobDumper& dumper)
        : JobContext(runner, dumper), run_(run) {}
    void log(const QString& text) override { run_.out.line(text); }
    void warning(const QString& text) override { run_.out.failure(text); }
    void progress(int, int) override {}
    bool stopAsked() const override { return false; }

  private:
    CliRun& run_;
};

int runInfo(CliRun& run, const JobOptions& options) {
    const JobPlan plan = JobPlan::info(options);
    if (plan.refused())
        return refused(run, plan.refusal());
    InfoJob info(infoRequestOf(plan));
    SessionDumper dumper(nullptr, options.drives);
    NoRunnerClient runner;
    CliContext context(run, runner, dumper);
    const bool identified = info.run(context);
    dumper.close();
    g_json.result = info.result();
    if (identified)
        return ExitSuccess;
    // A DAT that did not load ended it before the report: as any refusal.
    // Refused, Info ran no job: the line, then the outcome, as for any job
    // the dumper's holder keeps from it.
    if (!info.result().infoRan || info.result().info.result == InfoResult::Busy)
        run.out.outcome(FamicomThread::outcomeText(0));
    run.out.failure(context.reason());
    return ExitFailure;
}

// A dump, a backup or a save write: the plan, then its job.
int runCartridgeJob(CliRun& run, const JobPlan& plan) {
    if (plan.refused())
        return refused(run, plan.refusal());
    FamicomThread worker;
    const bool ok = runPlan(run, worker, plan);
    g_json.result = worker.result();
    return finishedStatus(run, worker, ok);
}

int runUpdate(CliRun& run, const JobOptions& options) {
    const JobPlan plan = JobPlan::firmwareUpdate(options);
    UpdateThread worker;
    // An update is not cut halfway: the device would be left without an
    // application. Every ending signal waits for the run's end.
    HoldSignals holding;
    QString lastLine;
    const bool ok = runWorker(
        run, worker, [&] { worker.startPlan(plan); }, &UpdateThread::outcomeText,
        ProgressBar::Pages, {UpdateThread::launchText()}, &lastLine);
    if (!worker.afterOutcome().isEmpty())
        run.out.line(worker.afterOutcome());
    if (!ok)
        run.out.failure(worker.afterOutcome().isEmpty()
                            ? lastLine
                            : lastLine + QLatin1Char(' ') + worker.afterOutcome());
    // The signal that came during the update ends the program now.
    if (const int held = g_signals.held.load())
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

// The command line, parsed and run; its exit status.
int runCommandLine(QCoreApplication& app) {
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
    g_json.asked = app.arguments().contains(QStringLiteral("--json"));
    if (!parser.parse(app.arguments()))
        return usageError(parser.errorText());
    if (isSet(CliOption::Help) || isSet(CliOption::Version))
        g_json.asked = false;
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
    CommandLine line;
    line.command = positional.first();
    const QString& command = line.command;
    g_json.command = command;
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
    line.output = value(CliOption::Output, QString());
    line.mapper = value(CliOption::Mapper, QStringLiteral("auto"));
    line.size = value(CliOption::Size, QStringLiteral("auto"));
    line.ramSize = value(CliOption::RamSize, QStringLiteral("auto"));
    line.dats = values(CliOption::Dat);
    line.backupFolder = command == QLatin1String("backup") ? positional.value(1) : QString();
    line.saveFile = command == QLatin1String("write-save") ? positional.value(1) : QString();
    line.romFile = command == QLatin1String("write-rom") ? positional.value(1) : QString();
    line.saveLayout = value(CliOption::SaveLayout, QString());
    line.ramType = value(CliOption::RamType, QStringLiteral("auto"));
    line.eeprom = value(CliOption::Eeprom, QString());
    line.force = isSet(CliOption::Force);
    line.wait = isSet(CliOption::Wait);
    line.reads = value(CliOption::Reads, QStringLiteral("auto"));
    line.maxReads = value(CliOption::MaxReads, QString());
    line.trace = value(CliOption::Trace, QString());
    line.saveLanes = value(CliOption::SaveLanes, QString());
    if (command == QLatin1String("write-save") && line.saveFile.isEmpty())
        return usageError(QStringLiteral("write-save needs the save FILE to write"));
    if (command == QLatin1String("write-rom") && line.romFile.isEmpty())
        return usageError(QStringLiteral("write-rom needs the ROM FILE to write"));
    CliRun run(isSet(CliOption::Quiet));
    // With --json, stdout holds the object alone; the lines go to stderr.
    if (isSet(CliOption::Json)) {
        if (line.output == QLatin1String("-"))
            return usageError(QStringLiteral("--json and -o - both write to standard output"));
        run.out.linesToStandardError();
    }
    // Files an older release kept in the toolkit's folders move to the
    // product's own, once; one line on stderr says so.
    if (const QString moved = moveOldUserFiles(); !moved.isEmpty())
        run.out.note(moved);

    JobOptions options;
    if (const int status = jobOptions(line, &options); status >= 0)
        return status;
    if (options.toStandardOutput)
        run.out.linesToStandardError();
    // The drives are the run's: every job takes them along.
    const QStringList drives = values(CliOption::Drive);
    if (!drives.isEmpty()) {
        platform::DriveList list;
        for (const QString& d : drives)
            list.folders.push_back(QFile::encodeName(d).toStdString());
        options.drives = list;
    }
    if (command == QLatin1String("info"))
        return runInfo(run, options);
    if (command == QLatin1String("dump-rom"))
        return runCartridgeJob(run, JobPlan::romDump(options));
    if (command == QLatin1String("dump-save"))
        return runCartridgeJob(run, JobPlan::saveDump(options));
    if (command == QLatin1String("backup"))
        return runCartridgeJob(run, JobPlan::backup(options));
    if (command == QLatin1String("write-save")) {
        // Said before the plan, and again after the job, whose result replaces it.
        g_json.result.more[QStringLiteral("save_file")] = options.saveFile;
        const int status = runCartridgeJob(run, JobPlan::saveWrite(options));
        g_json.result.more[QStringLiteral("save_file")] = options.saveFile;
        return status;
    }
    if (command == QLatin1String("write-rom"))
        return runCartridgeJob(run, JobPlan::flashWrite(options));
    return runUpdate(run, options);
}

int main(int argc, char* argv[]) {
    // A closed stdout is a write error to handle, not a signal that ends the
    // program with a temporary file left behind.
    signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    // The toolkit's names, as the desktop program sets them; the files are
    // under the product's own name (core/user_folders.h).
    QCoreApplication::setOrganizationName(QString::fromUtf8(product::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromUtf8(product::kApplicationName));
    const int status = runCommandLine(app);
    // --json: one object on stdout at the end, errors too, unless the
    // command takes no --json (or none ran: --help, --version).
    const CliCommandRow* row = cliCommandNamed(g_json.command.toLocal8Bit().constData());
    if (g_json.asked &&
        (g_json.command.isEmpty() || (row && cliCommandTakes(*row, CliOption::Json)))) {
        const bool ok = status == ExitSuccess || status == ExitSuspect;
        const QJsonObject object = jobJson(g_json.command, g_json.result, ok, status, g_json.error);
        const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
        fwrite(text.constData(), 1, size_t(text.size()), stdout);
        fflush(stdout);
    }
    return status;
}
