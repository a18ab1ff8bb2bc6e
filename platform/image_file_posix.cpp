#include "platform/image_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

namespace platform {
namespace {

// Write-back is started in steps of this size while the image arrives, and
// a step is waited for once the next one has begun: the sync at the end
// then finds at most two steps to write.
constexpr size_t kSyncStep = 256 << 10;

// The mode a new file gets: 0666 less the process's umask, read from
// /proc/self/status (umask() itself can only be read by changing it, which
// is not safe with threads).
mode_t newFileMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return mode_t(0666 & ~strtoul(line.c_str() + 6, nullptr, 8));
    return 0644;
}

DestinationKind kindOf(mode_t mode) {
    return S_ISREG(mode)                    ? DestinationKind::RegularFile
           : S_ISDIR(mode)                  ? DestinationKind::Folder
           : S_ISCHR(mode) || S_ISBLK(mode) ? DestinationKind::Device
           : S_ISFIFO(mode)                 ? DestinationKind::Fifo
           : S_ISSOCK(mode)                 ? DestinationKind::Socket
                                            : DestinationKind::Other;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool resolveDestination(const std::string& path, Destination* out, int* error) {
    // What the path leads to as the system opens it: a link the system
    // makes itself (/dev/stdout is /proc/self/fd/1, which may be a pipe)
    // has no target to read, but stat follows it.
    struct stat end;
    if (stat(path.c_str(), &end) == 0) {
        struct stat own;
        for (int fd : {STDOUT_FILENO, STDERR_FILENO})
            if (fstat(fd, &own) == 0 && own.st_dev == end.st_dev && own.st_ino == end.st_ino)
                out->ownOutput = true;
        if (!S_ISREG(end.st_mode) && !S_ISDIR(end.st_mode)) {
            out->target = path;
            out->kind = kindOf(end.st_mode);
            return true;
        }
#ifdef FS_IOC_GETFLAGS
        // A file marked immutable or append-only cannot be replaced, not
        // even by root: found out now, not after the whole read.
        if (S_ISREG(end.st_mode)) {
            const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            int flags = 0;
            if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)))
                out->fixed = true;
            if (fd >= 0)
                close(fd);
        }
#endif
    }
    std::string target = path;
    // A link to a link to ... as far as the system allows.
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                *error = errno;
                return false;
            }
            out->kind = DestinationKind::Missing;
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            out->kind = kindOf(st.st_mode);
            break;
        }
        if (hops >= 40) {
            *error = ELOOP;
            return false;
        }
        char link[PATH_MAX];
        const ssize_t n = readlink(target.c_str(), link, sizeof link - 1);
        if (n < 0) {
            *error = errno;
            return false;
        }
        link[n] = 0;
        target = link[0] == '/' ? std::string(link) : folderOf(target) + "/" + link;
    }
    const std::string folder = folderOf(target);
    out->target = target;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        *error = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = ENOTDIR;
        return false;
    }
    const long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    const long pathMax = pathconf(folder.c_str(), _PC_PATH_MAX);
    out->nameMax = nameMax > 0 ? size_t(nameMax) : 255;
    out->pathMax = pathMax > 0 ? size_t(pathMax) : PATH_MAX;
    return true;
}

ImageFile::~ImageFile() {
    discard();
}

bool ImageFile::create(const std::string& destination, int* error) {
    discard();
    Destination resolved;
    if (destination.empty() || !resolveDestination(destination, &resolved, error)) {
        if (destination.empty())
            *error = EISDIR;
        return false;
    }
    // Only a regular file is replaced: a device, a FIFO or a folder at the
    // destination would become a plain file of the image.
    if (resolved.kind != DestinationKind::Missing &&
        resolved.kind != DestinationKind::RegularFile) {
        *error = resolved.kind == DestinationKind::Folder ? EISDIR : EEXIST;
        return false;
    }
    destination_ = resolved.target;
    const size_t slash = destination_.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string() : destination_.substr(0, slash + 1);
    const std::string base =
        slash == std::string::npos ? destination_ : destination_.substr(slash + 1);
    const std::string pattern = dir + "." + base + ".XXXXXX";
    if (base.empty() || pattern.size() >= sizeof path_) {
        *error = base.empty() ? EISDIR : ENAMETOOLONG;
        return false;
    }
    // A file with no name until it is complete, where the system has them:
    // a process killed outright (SIGKILL, a power cut) leaves nothing
    // behind. Named files need /proc to be given a name later.
    pattern_ = pattern;
    path_[0] = 0;
    fd_ = access("/proc/self/fd", X_OK) == 0
              ? open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)
              : -1;
    if (fd_ < 0) {
        memcpy(path_, pattern.c_str(), pattern.size() + 1);
        fd_ = mkostemp(path_, O_CLOEXEC);
    }
    if (fd_ < 0) {
        *error = errno;
        path_[0] = 0;
        return false;
    }
    // The replaced file's mode and owner, or what the umask gives.
    struct stat old;
    if (resolved.kind == DestinationKind::RegularFile && stat(destination_.c_str(), &old) == 0) {
        fchmod(fd_, old.st_mode & 07777);
        if (old.st_uid != geteuid() || old.st_gid != getegid())
            (void)!fchown(fd_, old.st_uid, old.st_gid); // where the user may: root, or own group
    } else {
        fchmod(fd_, newFileMode());
    }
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

// Syncs the file, gives it its temporary name when it has none yet, and
// closes it: 0, or the first error.
int ImageFile::finishWriting() {
    if (fd_ < 0)
        return error_ ? error_ : EBADF;
    live_ = false;
    int e = error_;
    if (!e && fsync(fd_) != 0)
        e = errno;
    if (!e && !path_[0])
        e = nameTemporary();
    if (close(fd_) != 0 && !e)
        e = errno;
    fd_ = -1;
    return e;
}

// Links the unnamed file under the temporary pattern, with a free suffix.
int ImageFile::nameTemporary() {
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned seed = unsigned(getpid()) * 2654435761u ^ unsigned(fd_) ^ unsigned(written_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = pattern_;
        for (size_t i = name.size() - 6; i < name.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            name[i] = kDigits[(seed >> 16) % (sizeof kDigits - 1)];
        }
        if (linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            memcpy(path_, name.c_str(), name.size() + 1);
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

bool ImageFile::commit(int* error) {
    int e = finishWriting();
    if (!e && rename(path_, destination_.c_str()) != 0)
        e = errno;
    return settle(e, error);
}

bool ImageFile::commitBeside(const std::function<std::string(int)>& name, std::string* chosen,
                             int* error) {
    int e = finishWriting();
    for (int n = 1; !e; ++n) {
        if (n > kMaxBesideNames) {
            e = EEXIST;
            break;
        }
        const std::string candidate = name(n);
        // Never over a file that is there: a file system without the
        // no-replace rename is asked whether the name is free first.
        if (renameat2(AT_FDCWD, path_, AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            *chosen = candidate;
            break;
        }
        if (errno == EINVAL || errno == ENOSYS) {
            struct stat st;
            if (lstat(candidate.c_str(), &st) == 0)
                continue;
            if (rename(path_, candidate.c_str()) != 0)
                e = errno;
            else
                *chosen = candidate;
            break;
        }
        if (errno != EEXIST)
            e = errno;
    }
    return settle(e, error);
}

// After the rename: on an error the temporary file goes and *error tells.
bool ImageFile::settle(int e, int* error) {
    if (e) {
        if (path_[0])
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

bool writeAll(int fd, const void* data, size_t length, int* error) {
    const char* next = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = write(fd, next, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            return false;
        }
        next += n;
        length -= size_t(n);
    }
    return true;
}

} // namespace platform
