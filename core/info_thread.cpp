#include "core/info_thread.h"

#include "dat/index.h"
#include "dat/folders.h"
#include "dat/load.h"
#include "device/device_session.h"

namespace {

// The report's lines as the thread's signals.
class SignalPrinter : public InfoPrinter {
  public:
    SignalPrinter(InfoThread* thread, const std::atomic<int32_t>* cancel)
        : thread_(thread), cancel_(cancel) {}
    void line(const QString& text) override { emit thread_->log(text); }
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
    // The DATs load (once per run of the program, and again only when one
    // changes) while the dumper is read; the report waits for them only
    // when the tables do not know the cartridge.
    DatLoad dats(job_.datFiles);
    SignalPrinter printer(this, &cancelRequested_);
    // The session ends with the report: a dump that follows finds and takes
    // the dumper again.
    DeviceSession session;
    // Cancel stops a wait for the DATs, and their load.
    const auto loaded = [this, &dats]() -> const DatIndex* {
        while (!cancelRequested_.load() && !dats.finished())
            QThread::msleep(10);
        if (cancelRequested_.load())
            dats.abandon();
        return dats.index();
    };
    outcome_ = runInfoReport(printer, session, loaded, job_.notIdentifiedNote);
    session.close();
    // A DAT that did not load is told once the load is over, after the
    // report.
    loaded();
    for (const QString& problem : dats.problems())
        emit log(datFileErrorText(problem));
    emit done();
}
