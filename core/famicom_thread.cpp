#include "core/famicom_thread.h"

#include "core/cartridge_jobs.h"
#include "core/image_sink.h"
#include "core/job_plan.h"
#include "core/mapper_scripts.h"
#include "core/runner_client.h"

#include <QFile>

// The job's context: what it says becomes the worker's signals.
class FamicomThread::Context : public JobContext {
  public:
    Context(FamicomThread& worker, RunnerClient& runner, JobDumper& dumper)
        : JobContext(runner, dumper), worker_(worker) {}
    void log(const QString& text) override { emit worker_.log(text); }
    void warning(const QString& text) override { emit worker_.warning(text); }
    void progress(int done, int total) override { emit worker_.set_progress(done, total); }
    bool stopAsked() const override { return worker_.cancelRequested.load() != 0; }
    bool killAsked() const override { return worker_.killRequested_.load(); }
    void writing(bool on) override { worker_.writing_ = on; }
    void leaveOnEnd(const QString& path, const QString& text) override {
        LeftOnEnd& left = worker_.leftOnEnd_;
        left.armed = false;
        left.path = QFile::encodeName(path).toStdString();
        left.text = text.toStdString();
        left.armed = true;
    }
    void leaveNothingOnEnd() override { worker_.leftOnEnd_.armed = false; }
    void imageInProgress(const ImageSink* sink) override { worker_.liveSink_ = sink; }
    bool confirm(const QString& question) override { return worker_.ask(question); }
    bool firstUseOf(const QString& script) override {
        if (worker_.announcedScripts_.contains(script))
            return false;
        worker_.announcedScripts_ << script;
        return true;
    }

  private:
    FamicomThread& worker_;
};

FamicomThread::FamicomThread(QObject* parent)
    : QThread(parent), runner_(std::make_unique<ProcessRunnerClient>()) {}

FamicomThread::~FamicomThread() = default;

QString FamicomThread::outcomeText(int err) {
    return err == 1 ? tr(">Success!") : err == 0 ? tr(">Operation failure.") : QString();
}

void FamicomThread::setFields(const DumpJob& job) {
    outputPath = job.outputPath;
    scriptPath = job.scriptPath;
    operation = job.operation;
    mapperType = job.mapperType;
    romSize = job.romSize;
    saveSize = job.saveSize;
    verifyAfterWrite = job.verifyAfterWrite;
}

void FamicomThread::announceNow(const QStringList& lines, const QString& script) {
    for (const QString& line : lines)
        emit log(line);
    if (!script.isEmpty() && !isShippedScript(script) && !announcedScripts_.contains(script)) {
        announcedScripts_ << script;
        emit log(notShippedScriptText(script));
    }
}

void FamicomThread::startJob(const DumpJob& job) {
    setFields(job);
    writesFlash_ = false;
    session_ = job.session;
    drives_ = job.drives;
    job_ = makeJob(job);
    startRun();
}

void FamicomThread::startPlan(const JobPlan& plan) {
    const JobOptions& options = plan.options();
    if (plan.isComplete()) {
        setFields(plan.job());
    } else {
        DumpJob known;
        known.outputPath = options.outputFile;
        known.scriptPath = options.script;
        known.mapperType = options.mapperType.value_or(0);
        known.romSize = options.romSize.value_or(0);
        known.saveSize = options.saveSize.value_or(0);
        known.verifyAfterWrite = options.verifyAfterWrite;
        setFields(known);
    }
    writesFlash_ = plan.kind() == JobKind::FlashWrite;
    operation = plan.kind() == JobKind::SaveWrite  ? WriteSave
                : plan.kind() == JobKind::SaveDump ? DumpSave
                                                   : DumpRom;
    session_.reset();
    drives_ = options.drives;
    // Said now, before anything of the job, when nothing is left to learn.
    const bool announced =
        plan.isComplete() && !plan.needsInfo() && !plan.refused() && !plan.launchLines().isEmpty();
    if (announced)
        announceNow(plan.launchLines(), plan.job().scriptPath);
    job_ = std::make_unique<PlannedJob>(plan, announced);
    startRun();
}

void FamicomThread::startRun() {
    // Cleared before the thread starts, not in it: a Cancel (or a signal)
    // that comes before the thread has begun its run still stops the job.
    cancelRequested = 0;
    killRequested_ = false;
    start(QThread::NormalPriority);
}

void FamicomThread::startRunnerEarly() {
    runner_->startEarly();
}

void FamicomThread::killRunner() {
    killRequested_ = true;
}

int FamicomThread::runnerPid() const {
    return runner_->pid();
}

const char* FamicomThread::temporaryImagePath() const {
    const ImageSink* sink = liveSink_.load();
    return sink ? sink->temporaryPath() : nullptr;
}

void FamicomThread::canceled() {
    cancelRequested = 1;
    // A question waiting for its answer is answered No.
    answered_.notify_all();
}

void FamicomThread::answer(bool yes) {
    {
        std::lock_guard<std::mutex> hold(answerLock_);
        hasAnswer_ = true;
        answer_ = yes;
    }
    answered_.notify_all();
}

bool FamicomThread::ask(const QString& text) {
    if (!asksQuestions_.load())
        return true;
    {
        std::lock_guard<std::mutex> hold(answerLock_);
        hasAnswer_ = false;
    }
    emit question(text);
    std::unique_lock<std::mutex> hold(answerLock_);
    // A window that closes meanwhile cancels the job: that is a No.
    while (!hasAnswer_ && !cancelRequested.load() && !killRequested_.load())
        answered_.wait_for(hold, std::chrono::milliseconds(50));
    return hasAnswer_ && answer_ && !cancelRequested.load() && !killRequested_.load();
}

void FamicomThread::run() {
    writing_ = false;
    result_ = JobResult();
    failureReason_.clear();
    bool ok = false;
    if (job_) {
        // A session of the job's own ends with it and lets the dumper go;
        // one the front end handed in stays with it.
        SessionDumper dumper(session_, drives_);
        Context context(*this, *runner_, dumper);
        ok = job_->run(context);
        result_ = job_->result();
        failureReason_ = ok ? QString() : context.reason();
        runner_->jobEnded();
        dumper.close();
    } else {
        failureReason_ = QObject::tr("Unknow operate!");
        emit log(failureReason_);
    }
    liveSink_ = nullptr;
    writing_ = false;
    leftOnEnd_.armed = false;
    emit set_progress(1, 1);
    emit error(ok ? 1 : 0);
}
