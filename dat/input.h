// What the DAT readers share: the bytes of a DAT as they arrive, the texts
// of their errors and the cancel flag they watch.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>

class QIODevice;

namespace dat {

QString tr(const char* text);
QString canceledText();
bool isCanceled(const std::atomic<int32_t>* cancel);
// "FILE is not a valid DAT file: WHAT (line N)"
QString invalid(const QString& file, const QString& what, int line);
QString tooLarge(const QString& file, qint64 maxBytes);

// A window onto the bytes of a DAT that slides forward as a reader asks for
// more, so that a file of any size costs only the part a reader still
// needs. Bytes are addressed by their offset in the whole input.
class Input {
  public:
    static constexpr int kPieceBytes = 256 * 1024;

    // Read from device in pieces; a device that gives more than maxBytes
    // fails with tooLarge(fileName), one that fails with "cannot read".
    Input(QIODevice* device, const QString& fileName, qint64 maxBytes,
          const std::atomic<int32_t>* cancel);
    // Bytes already in memory, handed out in pieces all the same: the
    // cancel flag is looked at between them.
    Input(const QByteArray& bytes, const std::atomic<int32_t>* cancel);
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Bytes [kept, end()) are there: what the last more() kept, and what it read.
    int end() const { return end_; }
    char at(int offset) const { return data_[offset - base_]; }
    const char* pointer(int offset) const { return data_ + (offset - base_); }

    // Adds bytes after end(), keeping those from keep (<= end()) on; the
    // earlier ones may go. False at the end of the input, and when reading
    // failed or cancel became non-zero: error() then says why.
    bool more(int keep);
    bool failed() const { return !error_.isEmpty(); }
    const QString& error() const { return error_; }
    const std::atomic<int32_t>* cancelFlag() const { return cancel_; }

    // The line (from 1) of a byte that is still kept or at end().
    int lineAt(int offset) const;

  private:
    QIODevice* device_ = nullptr;
    QString fileName_;
    qint64 maxBytes_ = 0;
    const std::atomic<int32_t>* cancel_ = nullptr;
    QByteArray memory_; // the whole input, when it came in memory
    QByteArray window_; // else the bytes from base_, read from device_
    const char* data_ = nullptr;
    int base_ = 0;      // offset of data_[0]
    int end_ = 0;       // offset just past the last byte there
    int linesGone_ = 0; // newlines before base_
    QString error_;
};

} // namespace dat
