// The cartridge worker: one job at a time, on a thread of its own.
//
// A front end makes a plan (job_plan.h) and starts it here; the worker runs
// the plan's job (cartridge_jobs.h) on its thread, and is the shell that
// gives it its parts: the runner client that supervises the job runner
// (runner_client.h), the hold on the dumper, and the context through which
// the job speaks. Whatever a job says comes out of three signals: log
// lines, progress, and exactly one error(1 = success, 0 = failure) as the
// last signal of every job.
#pragma once

#include "core/cartridge_job.h"
#include "runner/job_wire.h"

#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class ImageSink;
class JobPlan;
class ProcessRunnerClient;

class FamicomThread : public QThread {
    Q_OBJECT
  public:
    // The runner's operations (runner/job_wire.h), by their names here.
    using Operation = jobwire::JobOperation;
    static constexpr Operation DumpRom = jobwire::DumpRom;
    static constexpr Operation DumpSave = jobwire::DumpSave;
    static constexpr Operation WriteSave = jobwire::WriteSave;
    static constexpr Operation Inspect = jobwire::Inspect;

    explicit FamicomThread(QObject* parent = nullptr);
    ~FamicomThread() override;

    // Starts the plan's job with normal priority. A plan that is complete
    // says its launch lines at once, before the call returns (so that they
    // come before anything of the job); one that waits for Info has its
    // job say them once Info has completed it. Call it only while no job
    // runs.
    void startPlan(const JobPlan& plan);
    // Starts one job of a single step whose every field is known (the
    // worker's tests, tools): its launch is the caller's to say.
    void startJob(const DumpJob& job);

    // Set by canceled() on the GUI thread (or by the CLI's signal handler),
    // read by the job's steps: the runner is asked to stop, and ended when
    // it has not stopped within a second.
    std::atomic<int32_t> cancelRequested{0};
    // The job's fields as it was started (a plan that waits for Info has
    // the ones its options gave).
    QString outputPath;
    QString scriptPath;
    int32_t operation = DumpRom;
    int32_t mapperType = 0;
    uint32_t romSize = 0;
    uint32_t saveSize = 0;
    bool verifyAfterWrite = false;

    // Starts the job runner now, ahead of the job, so that it has loaded the
    // script engine by the time the job needs it. Optional; call it before
    // a start. A runner that gets no job ends with the worker.
    void startRunnerEarly();

    // Ends the running job's runner at once: for a window that closes and
    // cannot wait any longer. The job then fails as cancelled.
    void killRunner();

    // What the last job found: its verdict, where its image went, Info's
    // findings.
    const JobResult& result() const { return result_; }
    // The verdict on the last ROM dump (RomReport::Verdict), -1 when the
    // last job gave none (it failed, or it was a save dump).
    int lastVerdict() const { return result_.verdict; }
    // Where the last job's image went: its destination, or the suspect
    // name beside a file that was kept. Empty when it wrote none.
    QString placedPath() const { return result_.placedPath; }
    // What the last Inspect found the script to define (ScriptFunction
    // bits of runner/job_wire.h).
    uint8_t scriptFunctions() const { return result_.scriptFunctions; }

    // The parts of the ROM image the last job's script declared
    // (image_part): at its top level for an Inspect, in all for a ROM dump.
    // Empty when it declared none.
    const std::vector<ImagePart>& imageParts() const { return result_.imageParts; }

    // The lanes the last job's script stated its board's save RAM is wired
    // to (save_lanes), Unknown when it stated none: for chooseSaveLanes
    // (cartridge/boards.h), after an Inspect or any job that ran the script.
    SaveWiring scriptSaveWiring() const { return result_.saveWiring; }
    // Why the last job failed, in one line ("Can not found device.", "The
    // mapper script failed: bad board"); empty after a success.
    QString failureReason() const { return failureReason_; }

    // The operation of the job started last (DumpRom, DumpSave, WriteSave),
    // whichever step of it runs now.
    int32_t jobOperation() const { return operation; }
    // The job started last writes a ROM onto a flash cartridge.
    bool writesFlash() const { return writesFlash_; }

    // Whether a job's question (a flash write's, before its first write) is
    // put to the front end: question() is emitted and the job waits for
    // answer() (a stop meanwhile is a No). The window asks; without it (the
    // CLI) the job goes on.
    void setAsksQuestions(bool on) { asksQuestions_ = on; }

    // For a signal handler. All of it is safe to read there.
    // The runner's process id, or -1.
    int runnerPid() const;
    // The temporary image file being written, or nullptr.
    const char* temporaryImagePath() const;
    // The job writes the cartridge now (a save write, from its first write
    // to its end): a signal that would end the program is to stop the job
    // instead, which then says what state the cartridge is in.
    bool writing() const { return writing_.load(); }
    // A report to write when the program must end at once (a backup whose
    // ROM is in and whose save is being read); stable while armed.
    struct LeftOnEnd {
        std::string path;
        std::string text;
        std::atomic<bool> armed{false};
    };
    const LeftOnEnd& leftOnEnd() const { return leftOnEnd_; }

    // The line every front end ends a job with: ">Success!" for 1,
    // ">Operation failure." for 0, none for any other value.
    static QString outcomeText(int err);

  signals:
    void log(QString text);
    // Besides its console line, a warning for a front end that also says it
    // on its own channel (the CLI's stderr): the script runs less confined
    // than it should.
    void warning(QString text);
    void set_progress(int ile, int max);
    void error(int err);
    // The job asks whether to go on (setAsksQuestions); answer() replies.
    void question(QString text);

  public slots:
    void canceled();
    void answer(bool yes);

  protected:
    void run() override;

  private:
    class Context;
    void setFields(const DumpJob& job);
    void startRun();
    // Says lines on the caller's thread, as a job would.
    void announceNow(const QStringList& lines, const QString& script);
    // Puts the job's question to the front end and waits for its answer.
    bool ask(const QString& text);

    std::unique_ptr<CartridgeJob> job_;
    std::shared_ptr<DeviceSession> session_;    // a hold the front end handed in
    std::optional<platform::DriveList> drives_; // the program's, with the job
    std::unique_ptr<ProcessRunnerClient> runner_;
    JobResult result_;
    QString failureReason_;
    QStringList announcedScripts_; // scripts not shipped that a job has used
    std::atomic<const ImageSink*> liveSink_{nullptr};
    std::atomic<bool> killRequested_{false};
    std::atomic<bool> writing_{false};
    LeftOnEnd leftOnEnd_;
    bool writesFlash_ = false;
    std::atomic<bool> asksQuestions_{false};
    std::mutex answerLock_;
    std::condition_variable answered_;
    bool hasAnswer_ = false;
    bool answer_ = false;
};
