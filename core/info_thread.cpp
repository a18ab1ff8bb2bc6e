#include "core/info_thread.h"

#include "core/dat_file.h"
#include "core/dat_folders.h"
#include "device/device_session.h"

namespace {

// The report's lines as the thread's signals.
class SignalPrinter : public InfoPrinter {
  public:
    explicit SignalPrinter(InfoThread* thread) : thread_(thread) {}
    void line(const QString& text) override { emit thread_->log(text); }
    void separator() override { emit thread_->separator(); }

  private:
    InfoThread* thread_;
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
    // The DATs are read once per run of the program, and again only when
    // one changes.
    QStringList problems;
    std::shared_ptr<const DatIndex> dats;
    if (!job_.datFiles.isEmpty())
        dats = DatLibrary::shared().index(job_.datFiles, &problems, &cancelRequested_);
    for (const QString& problem : problems)
        emit log(datFileErrorText(problem));
    SignalPrinter printer(this);
    // The session ends with the report: a dump that follows finds and takes
    // the dumper again.
    DeviceSession session;
    outcome_ = runInfoReport(printer, session, dats.get(), job_.notIdentifiedNote);
    session.close();
    emit done();
}
