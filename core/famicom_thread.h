// The cartridge worker: one dump job at a time, on a thread of its own.
//
// The tab (or the CLI) fills the job fields and starts the thread. The
// board's mapper script runs in a child process, the job runner
// (runner/main.cpp), which finds and initialises the dumper and runs the
// script; this thread supervises it: it hands over the job, takes in the
// image's bytes as they arrive (writing them to the destination's temporary
// file at once), forwards the runner's messages and progress, stops the
// runner when asked and outlives whatever the script does. It reports
// through three signals: log lines, progress, and exactly one error(1 =
// success, 0 = failure) as the last signal of every job.
#pragma once

#include "cartridge/boards.h"
#include "cartridge/cartridge_header.h"

#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class DatIndex;
class DatLoad;
class DeviceSession;
class ImageHasher;

// One dump job as a front end describes it: filled in one place, handed to
// the worker in one call (FamicomThread::startJob), copied there, so that
// later changes in the front end do not touch the running job.
struct DumpJob {
    QString outputPath;     // destination of the image
    QString scriptPath;     // mapper script to run
    int32_t operation = 0;  // FamicomThread::DumpRom or DumpSave
    int32_t mapperType = 0; // carried with the job; the script was chosen by it
    // Bytes of a ROM image; 0 leaves the size to the script, whose parts
    // (image_part) add up to it.
    uint32_t romSize = 0;
    uint32_t saveSize = 0;         // bytes of a save image
    bool verifyAfterWrite = false; // carried with the job; no dump step reads it
    QStringList datFiles;          // databases of known-good dumps to look a ROM up in
    // Every DAT must load (they were named by the user): one that does not
    // stops the job, and nothing is written. Otherwise its problem is told
    // and the others are used.
    bool datsRequired = false;
    // The address space a job runner may take: scripts that recurse without
    // end stop here, not at the machine's memory; 0 for no bound.
    uint64_t memoryLimit = uint64_t(1) << 30;
    // Keep the job runner after a job that succeeded, for the next job on
    // the same dumper (a backup reads the ROM, then the save, in one
    // session). Without a next job it ends with the worker.
    bool keepRunner = false;
    // The front end's hold on the dumper when it has one already (its Info
    // found, locked and initialised it): the job goes on in that session.
    // Without one the job opens its own, for its own length.
    std::shared_ptr<DeviceSession> session;
    // WriteSave: the save image to put on the cartridge, in the bus layout,
    // and where the save that is on it now is kept first.
    std::vector<uint8_t> writeImage;
    QString backupPath;
    // The lanes the save RAM chip is wired to: a WriteSave compares those
    // only, and a save dump with packedSave writes only those to its file.
    SaveRamLayout saveLanes = SaveRamLayout::OddBytes;
    bool packedSave = false;
    // A suspect ROM dump replaces a file that is there (else it goes
    // beside it, under "NAME (suspect).md").
    bool force = false;
    // A file for a line a bus access of the script (cpu_read, cpu_peek,
    // cpu_write, with the script's file and line); empty: none. Every step
    // of the job adds to it; it is replaced when the job starts.
    QString tracePath;
};
namespace platform {
class ChildProcess;
class ImageFile;
} // namespace platform

class FamicomThread : public QThread {
    Q_OBJECT
  public:
    // The runner's JobOperation values: a ROM dump, a save dump, a save put
    // back on the cartridge, a script looked at for its entry points.
    enum Operation : int32_t { DumpRom = 0, DumpSave = 2, WriteSave = 4, Inspect = 5 };

    explicit FamicomThread(QObject* parent = nullptr);
    ~FamicomThread() override;

    // Takes the job (every field of it) and starts the thread with normal
    // priority. Call it only while no job runs.
    void startJob(const DumpJob& job);

    // Set by canceled() on the GUI thread (or by the CLI's signal handler),
    // read by the supervising loop, which asks the runner to stop and ends
    // it when it has not stopped within a second.
    std::atomic<int32_t> cancelRequested{0};
    // The job's fields, as startJob copied them.
    QString outputPath;
    QString scriptPath;
    int32_t operation = DumpRom;
    int32_t mapperType = 0;
    uint32_t romSize = 0;
    uint32_t saveSize = 0;
    bool verifyAfterWrite = false;

    // Starts the job runner now, ahead of the job, so that it has loaded the
    // script engine by the time the job starts. Optional; call it before
    // start(). A runner that gets no job ends by itself.
    void startRunnerEarly();

    // Ends the running job's runner at once: for a window that closes and
    // cannot wait any longer. The job then fails as cancelled.
    void killRunner();

    // The verdict on the last ROM dump (RomReport::Verdict), -1 when the
    // last job gave none (it failed, or it was a save dump).
    int lastVerdict() const { return lastVerdict_; }

    // Where the last job's image went: its destination, or the suspect
    // name beside a file that was kept. Empty when it wrote none.
    QString placedPath() const { return placedPath_; }

    // Why the last job failed, in one line ("Can not found device.", "The
    // mapper script failed: bad board"); empty after a success.
    QString failureReason() const { return failureReason_; }

    // For a signal handler that must end the program at once: the runner's
    // process id (or -1) and the temporary image file (or nullptr). Both are
    // safe to read there.
    int runnerPid() const { return runnerPid_.load(); }
    const char* temporaryImagePath() const;

    // The operation of the job started last (DumpRom, DumpSave, WriteSave),
    // whichever step of it runs now.
    int32_t jobOperation() const { return job_.operation; }

    // What the last Inspect found the script to define (ScriptFunction
    // bits of runner/job_wire.h).
    uint8_t scriptFunctions() const { return scriptFunctions_; }

    // The parts of the ROM image the last job's script declared
    // (image_part): at its top level for an Inspect, in all for a ROM dump.
    // Empty when it declared none.
    const std::vector<ImagePart>& imageParts() const { return imageParts_; }

    // The lanes the last job's script stated its board's save RAM is wired
    // to (save_lanes), Unknown when it stated none: for chooseSaveLanes
    // (cartridge/boards.h), after an Inspect or any job.
    SaveWiring scriptSaveWiring() const { return scriptWiring_; }

  signals:
    void log(QString text);
    // Besides its console line, a warning for a front end that also says it
    // on its own channel (the CLI's stderr): the script runs less confined
    // than it should.
    void warning(QString text);
    void set_progress(int ile, int max);
    void error(int err);

  public slots:
    void canceled();

  protected:
    void run() override;

  private:
    struct RunnerEnd;
    // One job up to its result; run() then releases the buffer and ends
    // with set_progress(1, 1) and error.
    bool performJob();
    bool openSession();
    bool prepareImage(uint32_t size, const QString& file);
    bool allocateImage(uint32_t size);
    bool runOnRunner(int32_t op, bool keep);
    bool performSaveWrite();
    bool superviseRunner(platform::ChildProcess& runner, RunnerEnd* end, bool keep);
    bool takeFrame(platform::ChildProcess& runner, RunnerEnd* end);
    // The DATs load on a thread of their own while the cartridge is read;
    // their facts are needed only for the report.
    void startDatLoad();
    bool finishDatLoad();
    // Cancel, or a required DAT that did not load: the runner is asked to
    // stop.
    bool stopAsked() const { return cancelRequested.load() || datFailed_.load(); }
    std::vector<uint8_t> fileBytes(const uint8_t* image, size_t size) const;
    // Puts the image in place at path; with beside, next to it under the
    // first free suspect name, which *placed gets.
    bool saveImage(const QString& path, bool beside = false, QString* placed = nullptr);
    void finish(int err);
    // Logs a failure's line and keeps the first one as the job's reason.
    void logFailure(const QString& text);
    // The lines on a read image: its checksums, its DAT match and hints (a
    // ROM's verdict goes to lastVerdict_).
    QStringList imageReport();

    // The run's own state: the image, where its next bytes land, its size.
    int32_t bytesDone = 0;
    int32_t bytesExpected = 0;
    uint8_t* jobBuffer = nullptr; // 4096-aligned and zero-filled; owned by run()
    DumpJob job_;                 // the rest of the job: DATs, memory bound, runner kept

    std::unique_ptr<platform::ChildProcess> earlyRunner_;
    std::unique_ptr<platform::ChildProcess> finishingRunner_; // done, on its way out
    std::unique_ptr<platform::ImageFile> imageFile_;
    std::unique_ptr<ImageHasher> hasher_;
    std::unique_ptr<DatLoad> datLoad_;       // the job's DATs, loading beside the read
    std::atomic<bool> datFailed_{false};     // a required DAT did not load
    std::shared_ptr<DeviceSession> session_; // the job's hold on the dumper
    int lastVerdict_ = -1;
    uint8_t scriptFunctions_ = 0;
    std::vector<ImagePart> imageParts_;
    SaveWiring scriptWiring_ = SaveWiring::Unknown;
    bool packFile_ = false;           // the save's file keeps its chip's lane only
    bool destinationExisted_ = false; // a file was at the image's destination
    int32_t runnerOp_ = 0;            // what the runner is doing for the job now
    bool writeStarted_ = false;       // the save write's script began writing
    QString failureReason_;
    QString placedPath_;
    bool readingBack_ = false; // a save write's read-back runs
    std::atomic<int> runnerPid_{-1};
    std::atomic<bool> killRequested_{false};
};
