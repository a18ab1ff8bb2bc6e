#include "core/info_thread.h"

#include "core/cartridge_jobs.h"
#include "core/runner_client.h"

namespace {

// The Info job's lines as the thread's signals.
class SignalContext : public JobContext {
  public:
    SignalContext(InfoThread* thread, const std::atomic<int32_t>* cancel, RunnerClient& runner,
                  JobDumper& dumper)
        : JobContext(runner, dumper), thread_(thread), cancel_(cancel) {}
    void log(const QString& text) override { emit thread_->log(text); }
    void warning(const QString& text) override { emit thread_->log(text); }
    void progress(int, int) override {}
    void separator() override { emit thread_->separator(); }
    bool stopAsked() const override { return cancel_->load() != 0; }

  private:
    InfoThread* thread_;
    const std::atomic<int32_t>* cancel_;
};

} // namespace

InfoThread::InfoThread(QObject* parent) : QThread(parent) {}

InfoThread::~InfoThread() {
    wait();
}

void InfoThread::startInfo(const Job& job) {
    job_ = job;
    cancelRequested_ = 0;
    start(QThread::NormalPriority);
}

void InfoThread::canceled() {
    cancelRequested_ = 1;
}

void InfoThread::run() {
    InfoJob::Request request;
    request.datFiles = job_.datFiles;
    // The window never waits for a large DAT before the report: they load
    // beside it, and their problems are told after it.
    request.datsFirst = false;
    request.notIdentifiedNote = job_.notIdentifiedNote;
    request.probeFlash = job_.probeFlash;
    InfoJob info(request);
    // The session ends with the report: a dump that follows finds and takes
    // the dumper again.
    SessionDumper dumper(nullptr, job_.drives);
    NoRunnerClient runner;
    SignalContext context(this, &cancelRequested_, runner, dumper);
    info.run(context);
    dumper.close();
    outcome_ = info.result().info;
    emit done();
}
