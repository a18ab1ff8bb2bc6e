#include "platform/drive_root.h"
#include "platform/uncached_linux.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {
namespace linux_files {

// Whether an open handle is a regular file, from what the kernel knows of it
// already: a file's type never changes, and asking the filesystem again would
// cost the dumper one more request for every command and read.
bool isRegularHandle(int fd) {
    struct statx st;
    return statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &st) == 0 &&
           S_ISREG(st.stx_mode);
}

int openUncachedAt(int dirfd, const char* name, bool* direct) {
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    *direct = true;
    int fd = openat(dirfd, name, flags | O_DIRECT);
    if (fd < 0 && errno == EINVAL) {
        *direct = false;
        fd = openat(dirfd, name, flags);
    }
    if (fd < 0)
        return -1;
    if (!isRegularHandle(fd)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Blocking again: a read of the device waits for its answer.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

ReadOutcome readAt(int fd, bool direct, void* buffer, unsigned length, unsigned offset) {
    if (!direct)
        posix_fadvise(fd, offset, length, POSIX_FADV_DONTNEED);
    ssize_t n;
    do {
        n = pread(fd, buffer, length, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    ReadOutcome r;
    if (n >= 0) {
        r.ok = true;
        r.count = unsigned(n);
    }
    return r;
}

ReadOutcome writeSynced(int fd, const void* data, unsigned length) {
    ssize_t n;
    do {
        n = write(fd, data, length);
    } while (n < 0 && errno == EINTR);
    ReadOutcome w;
    if (n >= 0) {
        w.ok = true;
        w.count = unsigned(n);
    }
    if (fsync(fd) != 0 && errno != EINVAL)
        w = {};
    return w;
}

} // namespace linux_files

namespace {

// The identity from what the kernel knows already: the device and inode
// numbers never change, and asking the filesystem again would wait behind
// whatever the dumper is doing (the emulated one answers one request at a
// time, so a look at a dumper another job reads from would take as long as
// that job's read).
bool identityAt(int dirfd, const char* path, int flags, FolderIdentity* out, int* error) {
    struct statx st;
    if (statx(dirfd, path, flags | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &st) != 0) {
        *error = errno;
        return false;
    }
    if (!S_ISDIR(st.stx_mode)) {
        *error = ENOTDIR;
        return false;
    }
    *out = {uint64_t(makedev(st.stx_dev_major, st.stx_dev_minor)), uint64_t(st.stx_ino)};
    return true;
}

} // namespace

bool folderIdentity(const std::string& path, FolderIdentity* out, int* error) {
    return identityAt(AT_FDCWD, path.c_str(), 0, out, error);
}

DriveRoot::~DriveRoot() {
    close();
}

DriveRoot::DriveRoot(DriveRoot&& other) noexcept {
    *this = std::move(other);
}

DriveRoot& DriveRoot::operator=(DriveRoot&& other) noexcept {
    if (this != &other) {
        close();
        folder_ = std::move(other.folder_);
        identity_ = other.identity_;
        fd_ = other.fd_;
        other.fd_ = -1;
        other.folder_.clear();
        other.identity_ = {};
    }
    return *this;
}

bool DriveRoot::open(const std::string& folder) {
    close();
    // Links are followed, as the drive search followed them; the handle is
    // on what the folder is now. A path handle: the files are opened
    // relative to it and nothing lists the folder, so the drive is not
    // opened as a directory (a FUSE drive would keep that open directory
    // until the handle closes, even after it is unmounted).
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    FolderIdentity identity;
    int error = 0;
    if (!identityAt(fd, "", AT_EMPTY_PATH, &identity, &error)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    folder_ = folder;
    identity_ = identity;
    return true;
}

void DriveRoot::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    folder_.clear();
    identity_ = {};
}

bool DriveRoot::isOpen() const {
    return fd_ >= 0;
}

bool DriveRoot::present() const {
    if (fd_ < 0)
        return false;
    FolderIdentity now;
    int error = 0;
    return folderIdentity(folder_, &now, &error) && now == identity_;
}

bool DriveRoot::holds(const char* name) const {
    struct stat st;
    return fd_ >= 0 && fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

IoResult DriveRoot::read(const char* name, void* buffer, uint32_t length, uint32_t offset) const {
    if (!present())
        return {};
    bool direct = true;
    const int fd = linux_files::openUncachedAt(fd_, name, &direct);
    if (fd < 0)
        return {};
    const linux_files::ReadOutcome r = linux_files::readAt(fd, direct, buffer, length, offset);
    ::close(fd);
    return {true, r.ok, r.count};
}

IoResult DriveRoot::createAndWrite(const char* name, const void* data, uint32_t length) const {
    IoResult r;
    if (!present())
        return r;
    // A FIFO planted under the name would block a plain open for writing.
    const int fd =
        openat(fd_, name,
               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0)
        return r;
    if (!linux_files::isRegularHandle(fd)) {
        ::close(fd);
        return r;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    r.opened = true;
    const linux_files::ReadOutcome w = linux_files::writeSynced(fd, data, length);
    r.ok = w.ok;
    r.count = w.count;
    ::close(fd);
    return r;
}

DriveFile::~DriveFile() {
    close();
}

void DriveFile::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    name_.clear();
    root_ = nullptr;
}

IoResult DriveFile::read(const DriveRoot& root, const char* name, void* buffer, uint32_t length,
                         uint32_t offset) {
    if (!root.present()) {
        close();
        return {};
    }
    if (fd_ < 0 || root_ != &root || name_ != name) {
        close();
        fd_ = linux_files::openUncachedAt(root.fd_, name, &direct_);
        if (fd_ < 0)
            return {};
        name_ = name;
        root_ = &root;
    }
    const linux_files::ReadOutcome r = linux_files::readAt(fd_, direct_, buffer, length, offset);
    // A failed read may be a drive that went: the next one opens afresh.
    if (!r.ok)
        close();
    return {true, r.ok, r.count};
}

int openRegularFile(const std::string& path, std::string* problem) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *problem = strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *problem = strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        *problem = S_ISFIFO(st.st_mode)                         ? "it is not a file (a FIFO)"
                   : S_ISDIR(st.st_mode)                        ? "it is not a file (a folder)"
                   : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "it is not a file (a device)"
                   : S_ISSOCK(st.st_mode)                       ? "it is not a file (a socket)"
                                                                : "it is not a file";
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace platform
