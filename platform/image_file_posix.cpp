#include "platform/image_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Write-back is started in steps of this size while the image arrives, and
// a step is waited for once the next one has begun: the sync at the end
// then finds at most two steps to write.
constexpr size_t kSyncStep = 256 << 10;

} // namespace

ImageFile::~ImageFile() {
    discard();
}

bool ImageFile::create(const std::string& destination, int* error) {
    discard();
    destination_ = destination;
    const size_t slash = destination.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
    const std::string base =
        slash == std::string::npos ? destination : destination.substr(slash + 1);
    const std::string pattern = dir + "." + base + ".XXXXXX";
    if (destination.empty() || base.empty() || pattern.size() >= sizeof path_) {
        *error = destination.empty() || base.empty() ? EISDIR : ENAMETOOLONG;
        return false;
    }
    memcpy(path_, pattern.c_str(), pattern.size() + 1);
    fd_ = mkostemp(path_, O_CLOEXEC);
    if (fd_ < 0) {
        *error = errno;
        path_[0] = 0;
        return false;
    }
    fchmod(fd_, 0644);
    live_ = true;
    error_ = 0;
    written_ = synced_ = 0;
    return true;
}

bool ImageFile::append(const void* data, size_t length) {
    if (fd_ < 0 || error_)
        return false;
    const char* p = static_cast<const char*>(data);
    size_t left = length;
    while (left > 0) {
        const ssize_t n = write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        left -= size_t(n);
    }
    written_ += length;
    if (written_ - synced_ >= kSyncStep) {
        if (synced_ > 0)
            sync_file_range(fd_, 0, off64_t(synced_),
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WAIT_AFTER);
        sync_file_range(fd_, off64_t(synced_), off64_t(written_ - synced_), SYNC_FILE_RANGE_WRITE);
        synced_ = written_;
    }
    return true;
}

bool ImageFile::commit(int* error) {
    if (fd_ < 0) {
        *error = error_ ? error_ : EBADF;
        return false;
    }
    int e = error_;
    if (!e && fsync(fd_) != 0)
        e = errno;
    if (close(fd_) != 0 && !e)
        e = errno;
    fd_ = -1;
    live_ = false;
    if (!e && rename(path_, destination_.c_str()) != 0)
        e = errno;
    if (e) {
        unlink(path_);
        path_[0] = 0;
        *error = e;
        return false;
    }
    path_[0] = 0;
    return true;
}

void ImageFile::discard() {
    live_ = false;
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    if (path_[0])
        unlink(path_);
    path_[0] = 0;
}

std::string errorText(int error) {
    return strerror(error);
}

} // namespace platform
