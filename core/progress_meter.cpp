#include "core/progress_meter.h"

#include <QCoreApplication>

void ProgressMeter::reset() {
    clock_.invalidate();
    firstDone_ = done_ = total_ = elapsedMs_ = 0;
}

void ProgressMeter::update(qint64 done, qint64 total) {
    // A job of several steps (a save write reads, writes, reads again)
    // starts each one from 0: its speed is its own.
    if (!clock_.isValid() || done < done_ || total != total_) {
        clock_.start();
        firstDone_ = done;
    }
    done_ = done;
    total_ = total;
    elapsedMs_ = clock_.elapsed();
}

double ProgressMeter::bytesPerSecond() const {
    if (elapsedMs_ < 50 || done_ <= firstDone_)
        return 0;
    return double(done_ - firstDone_) * 1000.0 / double(elapsedMs_);
}

int ProgressMeter::secondsLeft() const {
    const double speed = bytesPerSecond();
    if (speed <= 0 || total_ <= 0)
        return -1;
    return int((double(total_ - done_) / speed) + 0.999);
}

QString ProgressMeter::text() const {
    QString t = QCoreApplication::translate("ProgressMeter", "%1 / %2 KB")
                    .arg(done_ / 1024)
                    .arg(total_ / 1024);
    const double speed = bytesPerSecond();
    if (speed >= 1024)
        t += QCoreApplication::translate("ProgressMeter", ", %1 KB/s").arg(qRound(speed / 1024));
    else if (speed > 0)
        t += QCoreApplication::translate("ProgressMeter", ", %1 B/s").arg(qRound(speed));
    const int left = secondsLeft();
    if (left >= 0 && done_ < total_)
        t += QCoreApplication::translate("ProgressMeter", ", %1 s left").arg(left);
    return t;
}
