// Speed and time left of a running job, for whoever shows its progress.
// The workers only emit numbers (done, total); the MD tab and the CLI feed
// them here and show the text.
#pragma once

#include <QElapsedTimer>
#include <QString>

class ProgressMeter {
  public:
    // Forget everything; the next update starts the clock.
    void reset();
    // The clock starts again when done goes back or total changes: the
    // next step of a job.
    void update(qint64 done, qint64 total);

    qint64 done() const { return done_; }
    qint64 total() const { return total_; }
    // Bytes per second since the first update, 0 until it can be told.
    double bytesPerSecond() const;
    // Seconds until done at the current speed, -1 while unknown.
    int secondsLeft() const;
    // "1536 / 5120 KB, 987 KB/s, 4 s left"
    QString text() const;

  private:
    QElapsedTimer clock_;
    qint64 firstDone_ = 0;
    qint64 done_ = 0;
    qint64 total_ = 0;
    qint64 elapsedMs_ = 0;
};
