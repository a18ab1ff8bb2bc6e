#include "dat/input.h"

#include <QCoreApplication>
#include <QIODevice>
#include <algorithm>
#include <cstring>

namespace dat {

QString tr(const char* text) {
    return QCoreApplication::translate("DatIndex", text);
}

QString canceledText() {
    return QStringLiteral("canceled");
}

bool isCanceled(const std::atomic<int32_t>* cancel) {
    return cancel && cancel->load() != 0;
}

QString invalid(const QString& file, const QString& what, int line) {
    return tr("%1 is not a valid DAT file: %2 (line %3)").arg(file, what).arg(line);
}

QString tooLarge(const QString& file, qint64 maxBytes) {
    return tr("%1 is too large for a DAT file (more than %2 MB)").arg(file).arg(maxBytes >> 20);
}

Input::Input(QIODevice* device, const QString& fileName, qint64 maxBytes,
             const std::atomic<int32_t>* cancel)
    : device_(device), fileName_(fileName), maxBytes_(maxBytes), cancel_(cancel) {}

Input::Input(const QByteArray& bytes, const std::atomic<int32_t>* cancel)
    : cancel_(cancel), memory_(bytes), data_(memory_.constData()) {}

bool Input::more(int keep) {
    if (failed())
        return false;
    if (isCanceled(cancel_)) {
        error_ = canceledText();
        return false;
    }
    if (!device_) {
        if (end_ == memory_.size())
            return false;
        end_ = std::min(memory_.size(), end_ + kPieceBytes);
        return true;
    }
    // What is no longer kept goes; its lines are still counted.
    keep = std::clamp(keep, base_, end_);
    linesGone_ += int(std::count(data_, data_ + (keep - base_), '\n'));
    const int kept = end_ - keep;
    if (kept > 0 && keep > base_)
        memmove(window_.data(), window_.constData() + (keep - base_), size_t(kept));
    base_ = keep;
    if (window_.size() < kept + kPieceBytes)
        window_.resize(kept + kPieceBytes);
    data_ = window_.constData();
    const qint64 got = device_->read(window_.data() + kept, kPieceBytes);
    if (got < 0) {
        error_ = tr("cannot read %1: %2").arg(fileName_, device_->errorString());
        return false;
    }
    if (got == 0)
        return false;
    // The device's size says nothing of pipes, nor of a file still growing.
    if (qint64(end_) + got > maxBytes_) {
        error_ = tooLarge(fileName_, maxBytes_);
        return false;
    }
    end_ += int(got);
    return true;
}

int Input::lineAt(int offset) const {
    offset = std::clamp(offset, base_, end_);
    return 1 + linesGone_ + int(std::count(data_, data_ + (offset - base_), '\n'));
}

} // namespace dat
