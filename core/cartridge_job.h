// A cartridge job: one object, built from its inputs (a DumpJob, or a
// JobPlan for a job made of several), that runs its steps in order, each
// returning its outcome, and says everything through its JobContext: lines,
// progress, and the first failure's reason. Like kpmcore's Job it is
// all-or-nothing: run() is true when the job did all it set out to do.
//
// The jobs (cartridge_jobs.h) never start a process or find a dumper
// themselves: the context hands them the runner client (runner_client.h)
// and the job's hold on the dumper (JobDumper). FamicomThread gives them the
// real ones; tests give fakes.
#pragma once

#include "cartridge/cartridge_header.h"
#include "cartridge/save_layout.h"
#include "core/info_report.h"
#include "platform/platform.h"
#include "reads/read_agreement.h"
#include "runner/job_wire.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BusPort;
class DeviceSession;
class RunnerClient;

// One job as the steps take it: every fact resolved, no "auto" left. A
// JobPlan makes it (job_plan.h); the worker's tests fill it for a single
// step.
struct DumpJob {
    QString outputPath;     // destination of the image
    QString scriptPath;     // mapper script to run
    int32_t operation = 0;  // jobwire::JobOperation: DumpRom, DumpSave, WriteSave
    int32_t mapperType = 0; // carried with the job; the script was chosen by it
    // Bytes of a ROM image; 0 leaves the size to the script, whose parts
    // (image_part) add up to it.
    uint32_t romSize = 0;
    uint32_t saveSize = 0;         // bytes of a save image
    bool verifyAfterWrite = false; // a save write reads back and compares
    QStringList datFiles;          // databases of known-good dumps to look a ROM up in
    // Every DAT must load (they were named by the user): one that does not
    // stops the job, and nothing is written. Otherwise its problem is told
    // and the others are used.
    bool datsRequired = false;
    // The address space a job runner may take: scripts that recurse without
    // end stop here, not at the machine's memory; 0 for no bound.
    uint64_t memoryLimit = uint64_t(1) << 30;
    // Keep the job runner after a job that succeeded, for the next job on
    // the same dumper.
    bool keepRunner = false;
    // The front end's hold on the dumper when it has one already: the job
    // goes on in that session. Without one the job opens its own, among the
    // program's drives (none given: RODUVO_DRIVES, or the search).
    std::shared_ptr<DeviceSession> session;
    std::optional<platform::DriveList> drives;
    // WriteSave: the save image to put on the cartridge, in the bus layout,
    // and the name (a proposed base name) its kept copy takes.
    std::vector<uint8_t> writeImage;
    QString keptName;
    // The lanes the save RAM chip is wired to: a WriteSave compares those
    // only; a save dump writes its file in saveFileLayout from them
    // (cartridge/save_layout.h).
    SaveRamLayout saveLanes = SaveRamLayout::OddBytes;
    SaveFileLayout saveFileLayout = SaveFileLayout::Bus;
    // Whether the user, the header or the board said them (else the odd
    // bytes are assumed: a read says so, a write is refused unless the
    // script states them).
    bool saveLanesKnown = true;
    // WriteSave: the file as read, and its name, for an image made again
    // for the lanes the script states.
    std::vector<uint8_t> saveFileBytes;
    QString saveFile;
    std::optional<SaveFileLayout> saveFileGiven; // the layout the user gave it, if any
    // A suspect ROM dump, or a save dump of one value, replaces a file that
    // is there (else it goes beside it, under "NAME (suspect).md").
    bool force = false;
    // The image goes to the program's standard output once it is complete
    // and judged (outputPath is "-"): no file, nothing left when it fails.
    bool toStandardOutput = false;
    // A file for a line a bus access of the script (cpu_read, cpu_peek,
    // cpu_write, with the script's file and line); empty: none. It is
    // replaced when the job's first step starts, and its later steps add
    // to it.
    QString tracePath;
    // How often a dump reads its image (reads/read_agreement.h): auto reads
    // again what nothing confirms. A job made by hand reads once; a plan
    // takes the front end's choice (auto unless the user says).
    ReadsChoice reads = ReadsChoice::One;
    // The most reads of one 4 KB block, both passes counted.
    int maxBlockReads = kDefaultMaxBlockReads;
    // DumpSave, WriteSave: the save is in a serial EEPROM, wired and made as
    // this says ("sega:x24c01"; other chips after a '/', and a family of
    // several rows, are probed), which the program drives itself
    // (eeprom_jobs.h): no script runs. Its file is the chip's bytes; a
    // WriteSave's writeImage is the file as read (the chip's size, or longer
    // with 0xFF past it). Empty: save RAM, through the script.
    QString eepromSetup;
};

// The job's hold on its dumper (device/device_session.h): opened by the
// first step that needs it and kept for all of them, so that the dumper is
// found, locked and initialised once per job.
class JobDumper {
  public:
    enum class Open { Ready, NoDevice, Busy, LockFailed };
    virtual ~JobDumper() = default;
    // Finds and locks the dumper unless the hold has it already.
    virtual Open open() = 0;
    virtual bool ready() const = 0;
    // Who holds a busy dumper, or why its lock failed.
    virtual std::string holder() const = 0;
    // The dumper waits in its bootloader: it serves no cartridge.
    virtual bool inBootloader() const = 0;
    // Where the dumper is, for the runner.
    virtual std::string folder() const = 0;
    virtual bool initialised() const = 0;
    virtual void markInitialised() = 0;
    // The Info report (info_report.h) on this hold.
    virtual InfoOutcome info(InfoPrinter& out, const DatSource& dats, const QString& note) = 0;
    // Whether that report looks for a flash chip on a cartridge no list
    // knows (the Info command's own report; not the one a dump starts with).
    virtual void setInfoProbesFlash(bool on) { (void)on; }
    // The cartridge bus of the held dumper, initialised, for a chip engine
    // that drives it from the program (device/bus_port.h: the EEPROM and
    // flash engines run here, never in the script runner). nullptr when the
    // dumper is not held or does not take the init command. Valid while
    // the hold lasts.
    virtual BusPort* bus() = 0;
    // Lets the dumper go (a hold handed in by a front end stays its own).
    virtual void close() = 0;
};

// The real hold: a DeviceSession, the job's own or one handed in.
class SessionDumper : public JobDumper {
  public:
    explicit SessionDumper(std::shared_ptr<DeviceSession> session = nullptr,
                           const std::optional<platform::DriveList>& drives = std::nullopt);
    ~SessionDumper() override;
    Open open() override;
    bool ready() const override;
    std::string holder() const override;
    bool inBootloader() const override;
    std::string folder() const override;
    bool initialised() const override;
    void markInitialised() override;
    InfoOutcome info(InfoPrinter& out, const DatSource& dats, const QString& note) override;
    void setInfoProbesFlash(bool on) override { probeFlash_ = on; }
    BusPort* bus() override;
    void close() override;

  private:
    bool handedIn_;
    std::shared_ptr<DeviceSession> session_;
    std::unique_ptr<BusPort> bus_;
    bool probeFlash_ = false;
};

// Where a job runs.
class JobContext {
  public:
    JobContext(RunnerClient& runner, JobDumper& dumper) : runner_(runner), dumper_(dumper) {}
    virtual ~JobContext() = default;

    // One line for the console (or stdout).
    virtual void log(const QString& text) = 0;
    // Besides its line, a warning for a front end that also says it on a
    // channel of its own (the CLI's stderr).
    virtual void warning(const QString& text) = 0;
    // done of total: bytes of an image, or of a save written.
    virtual void progress(int done, int total) = 0;
    // The rule after Info's report, where the front end shows one.
    virtual void separator() {}
    // The user asked to stop: steps end at their next chance.
    virtual bool stopAsked() const = 0;
    // The runner is to be ended now (a window that closes).
    virtual bool killAsked() const { return false; }
    // From true to false the job writes the cartridge: a stop then ends it
    // only between two writes, and the job says what state the cartridge
    // is left in. A front end holds its signals meanwhile (FamicomThread::
    // writing).
    virtual void writing(bool on) { (void)on; }
    // A report to leave if the program must end while the job runs (set),
    // and none any more (cleared); see FamicomThread::leftOnEnd.
    virtual void leaveOnEnd(const QString& path, const QString& text) {
        (void)path;
        (void)text;
    }
    virtual void leaveNothingOnEnd() {}
    // The image a step writes to a file now (nullptr: none), for a front
    // end that must remove its temporary file when it ends at once.
    virtual void imageInProgress(const class ImageSink* sink) { (void)sink; }
    // Asks the user whether to go on (the window's question before a flash
    // is written, No by default): true to go on. A front end that does not
    // ask (the CLI) goes on; a stop asked while the question waits is a No.
    virtual bool confirm(const QString& question) {
        (void)question;
        return true;
    }
    // Whether the job is the first of the run to use this script: a script
    // the program does not ship is said once per run.
    virtual bool firstUseOf(const QString& script) {
        (void)script;
        return true;
    }

    RunnerClient& runner() const { return runner_; }
    JobDumper& dumper() const { return dumper_; }

    // A failure: its line, and the first one is the job's reason.
    void fail(const QString& text) {
        log(text);
        if (reason_.isEmpty())
            reason_ = text;
    }
    // A reason whose line was said already (Info's own line, for one).
    void failedAs(const QString& reason) {
        if (reason_.isEmpty())
            reason_ = reason;
    }
    void replaceReason(const QString& reason) { reason_ = reason; }
    const QString& reason() const { return reason_; }
    // True for the job's first step that is traced: its trace replaces what
    // the file held; the later steps add to it.
    bool traceBegins() {
        const bool first = !traceBegun_;
        traceBegun_ = true;
        return first;
    }

  private:
    RunnerClient& runner_;
    JobDumper& dumper_;
    QString reason_;
    bool traceBegun_ = false;
};

// A file a job wrote, or a copy it kept, as its result tells it.
struct JobFile {
    QString role;       // "rom", "save", "report"; for a kept copy what it is a copy of
    QString path;       // "-" for standard output
    qint64 bytes = 0;   // the file's size
    uint32_t crc32 = 0; // of the file's bytes
    QByteArray sha1Hex; // lower case
    QString layout;     // a save file's: "bus", "packed", "doubled"; else empty
    // The facts of size bytes at bytes (its hashes computed here).
    static JobFile of(const QString& role, const QString& path, const uint8_t* bytes, size_t size);
};

// What a job found, for the front end that ran it.
struct JobResult {
    // A ROM dump's verdict (RomReport::Verdict), -1 when none.
    int verdict = -1;
    // A save of one value met a file that was there: it went beside it
    // (or replaced it with force). The CLI ends with 3 then, as for a
    // suspect ROM.
    bool suspectSave = false;
    // A save dump whose reads never agreed on every block: it is not
    // trustworthy (the CLI ends with 3, as for a suspect ROM).
    bool unstableSave = false;
    // Where the image went: its destination, or the name beside a file
    // that was kept. Empty when none was written.
    QString placedPath;
    // What the last inspected script defines (jobwire::ScriptFunction bits).
    uint8_t scriptFunctions = 0;
    // The parts of the ROM image its script declared (image_part): at its
    // top level for a look at it, in all for a ROM dump. Empty: none.
    std::vector<ImagePart> imageParts;
    // The lanes the script states its board's save RAM is wired to
    // (save_lanes), for chooseSaveLanes (cartridge/boards.h); Unknown when
    // it stated none.
    SaveWiring saveWiring = SaveWiring::Unknown;
    // Info's findings, when the job ran Info's report (infoRan).
    InfoOutcome info;
    bool infoRan = false;
    // Every file the job wrote, in order, and every copy it kept of what a
    // cartridge held before a write (roduvo-cli --json lists them).
    QList<JobFile> files;
    QList<JobFile> kept;
    // Facts of a job's own for its JSON object (core/job_json.h), under
    // their keys: a job adds one with a line, `result_.more["key"] = value`.
    QVariantMap more;
};

class CartridgeJob {
  public:
    virtual ~CartridgeJob() = default;
    // Runs the job's steps; true when all of them succeeded. The reason of
    // a failure is the context's.
    virtual bool run(JobContext& context) = 0;
    const JobResult& result() const { return result_; }

  protected:
    JobResult result_;
};
