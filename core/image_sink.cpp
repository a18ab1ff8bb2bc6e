#include "core/image_sink.h"

#include "platform/image_file.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <unistd.h>

ImageSink::ImageSink() = default;

ImageSink::~ImageSink() {
    release();
}

void ImageSink::release() {
    file_.reset();
    hasher_.reset();
    platform::freeAligned(buffer_);
    buffer_ = nullptr;
    done_ = 0;
    written_ = 0;
}

bool ImageSink::prepare(const Shape& shape, const QString& file) {
    release();
    shape_ = shape;
    if (shape.size > 0 && !settleSize(shape.size))
        return false;
    if (shape.hashRom)
        hasher_ = std::make_unique<ImageHasher>();
    destinationExisted_ = false;
    filePath_ = file;
    if (file.isEmpty())
        return true;
    const std::string path = file.toLocal8Bit().toStdString();
    platform::Destination destination;
    int error = 0;
    destinationExisted_ = platform::resolveDestination(path, &destination, &error) &&
                          destination.kind == platform::DestinationKind::RegularFile;
    file_ = std::make_unique<platform::ImageFile>();
    if (!file_->create(path, &error))
        file_.reset();
    return true;
}

bool ImageSink::settleSize(uint32_t size) {
    if (buffer_ || size == 0)
        return false;
    // Zeroed, so that bytes no read reached are never left over from some
    // earlier use of the memory.
    buffer_ = size <= 0x7FFFFFFFu ? static_cast<uint8_t*>(platform::allocAligned(size)) : nullptr;
    if (buffer_)
        shape_.size = size;
    return buffer_ != nullptr;
}

uint8_t* ImageSink::space(uint32_t length) {
    if (!buffer_ || length > shape_.size - done_)
        return nullptr;
    return buffer_ + done_;
}

void ImageSink::took(uint32_t length) {
    const uint8_t* in = buffer_ + done_;
    if (file_ && shape_.layout != SaveFileLayout::Bus) {
        // A doubled file is made of whole words: a word split between two
        // pieces is written with the second.
        const uint32_t end = done_ + length;
        const uint32_t upTo = end == shape_.size ? end : end & ~1u;
        std::vector<uint8_t> bytes;
        appendSaveFile(buffer_, written_, upTo, shape_.layout, shape_.lanes, &bytes);
        written_ = upTo;
        file_->append(bytes.data(), bytes.size());
    } else if (file_) {
        file_->append(in, length);
    }
    if (hasher_)
        hasher_->add(in, length);
    done_ += length;
}

bool ImageSink::replaceBytes(const uint8_t* bytes) {
    if (!buffer_ || !complete())
        return false;
    if (memcmp(buffer_, bytes, shape_.size) == 0)
        return true;
    memcpy(buffer_, bytes, shape_.size);
    if (hasher_) {
        hasher_ = std::make_unique<ImageHasher>();
        hasher_->add(buffer_, shape_.size);
    }
    if (filePath_.isEmpty())
        return true;
    // The file as the bytes now are: a new temporary file (the old one goes
    // with its object), written whole.
    file_.reset();
    auto file = std::make_unique<platform::ImageFile>();
    int error = 0;
    if (!file->create(filePath_.toLocal8Bit().toStdString(), &error))
        return false;
    const std::vector<uint8_t> written = fileBytes();
    file->append(written.data(), written.size());
    file_ = std::move(file);
    return true;
}

std::vector<uint8_t> ImageSink::fileBytes() const {
    if (shape_.layout != SaveFileLayout::Bus)
        return saveFileOf(buffer_, shape_.size, shape_.layout, shape_.lanes);
    return std::vector<uint8_t>(buffer_, buffer_ + shape_.size);
}

ImageHashes ImageSink::hashes() const {
    return hasher_ ? hasher_->result() : hashImage(buffer_, shape_.size);
}

bool ImageSink::oneValue() const {
    const std::vector<uint8_t> bytes = fileBytes();
    return !bytes.empty() && memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0;
}

const char* ImageSink::temporaryPath() const {
    return file_ ? file_->temporaryPath() : nullptr;
}

QString ImageSink::markedName(const QString& path, const QString& mark, int n, size_t nameMax) {
    const QFileInfo target(path);
    const QString ext = target.suffix().isEmpty() ? QString() : QLatin1Char('.') + target.suffix();
    const QString tag =
        n == 1 ? QStringLiteral(" (%1)").arg(mark) : QStringLiteral(" (%1 %2)").arg(mark).arg(n);
    // A name at its folder's limit is cut, on a character, to leave room
    // for the mark.
    QString base = target.completeBaseName();
    const int room = int(nameMax) - (tag + ext).toLocal8Bit().size();
    while (!base.isEmpty() && base.toLocal8Bit().size() > room)
        base.chop(base.size() >= 2 && base.at(base.size() - 1).isLowSurrogate() ? 2 : 1);
    return target.absolutePath() + QLatin1Char('/') + base + tag + ext;
}

bool ImageSink::place(const QString& destination, Placement how, QString* placed, QString* reason,
                      const std::function<QString(int)>& nameFor) {
    int problem = 0;
    bool saved = false;
    if (how == Placement::StandardOutput) {
        const std::vector<uint8_t> bytes = fileBytes();
        saved = platform::writeAll(STDOUT_FILENO, bytes.data(), bytes.size(), &problem);
        if (saved && placed)
            *placed = QStringLiteral("-");
        if (!saved && reason)
            *reason = problem == EPIPE
                          ? QCoreApplication::translate("ImageSink", "standard output is closed")
                          : QString::fromLocal8Bit(platform::errorText(problem).c_str());
        return saved;
    }
    std::unique_ptr<platform::ImageFile> retry;
    platform::ImageFile* file = file_.get();
    if (!file && !destination.isEmpty()) {
        // The folder took no temporary file at the start: once more, for
        // the reason.
        retry = std::make_unique<platform::ImageFile>();
        if (retry->create(destination.toLocal8Bit().toStdString(), &problem)) {
            const std::vector<uint8_t> bytes = fileBytes();
            retry->append(bytes.data(), bytes.size());
            file = retry.get();
        }
    } else if (!file) {
        problem = ENOENT;
    }
    if (file && how == Placement::Replace) {
        saved = file->commit(&problem);
        if (saved && placed)
            *placed = destination;
    } else if (file) {
        std::function<QString(int)> names = nameFor;
        if (!names) {
            platform::Destination folder;
            int ignored = 0;
            if (!platform::resolveDestination(file->target(), &folder, &ignored))
                folder.nameMax = 255;
            const QString target = QString::fromLocal8Bit(file->target().c_str());
            names = [target, folder](int n) {
                return markedName(target, QStringLiteral("suspect"), n, folder.nameMax);
            };
        }
        std::string chosen;
        saved = file->commitBeside([&](int n) { return names(n).toLocal8Bit().toStdString(); },
                                   &chosen, &problem);
        if (saved && placed)
            *placed = QString::fromLocal8Bit(chosen.c_str());
    }
    if (file_ && file == file_.get())
        file_.reset();
    if (saved)
        return true;
    if (reason)
        *reason = QString::fromLocal8Bit(platform::errorText(problem).c_str());
    return false;
}
