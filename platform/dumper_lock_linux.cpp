#include "platform/dumper_lock.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string lockFolder() {
    if (const char* named = getenv("RODUVO_LOCK_DIR"); named && *named)
        return named;
    // /run/lock is the system's folder for such files, open to every user;
    // /tmp where it is missing.
    if (access("/run/lock", W_OK | X_OK) == 0)
        return "/run/lock";
    return "/tmp";
}

// One file per dumper, named after its folder as the system resolves it,
// so that two spellings of one folder share a lock.
std::string lockPath(const std::string& drive) {
    char resolved[PATH_MAX];
    const std::string key = realpath(drive.c_str(), resolved) ? resolved : drive;
    uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char name[64];
    snprintf(name, sizeof name, "/roduvo-dumper-%016llx.lock",
             static_cast<unsigned long long>(hash));
    return lockFolder() + name;
}

// The holder's words in the file: "PID NAME".
std::string readHolder(int fd) {
    char text[128] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return "another program";
    char* end = nullptr;
    const long pid = strtol(text, &end, 10);
    if (pid <= 0 || !end || *end != ' ')
        return "another program";
    std::string name;
    for (const char* p = end + 1; *p && *p != '\n' && name.size() < 32; ++p)
        if (*p > ' ' && *p < 0x7F)
            name += *p;
    if (name.empty())
        name = "a program";
    return name + ", process " + std::to_string(pid);
}

bool lockedByOther(int fd) {
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// Opens the lock file, making it when it is missing. Opening an existing
// file never passes O_CREAT: in a sticky folder the system refuses that for
// another user's file.
int openLockFile(const std::string& path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            // Any user's job must be able to take it after us.
            fchmod(fd, 0666);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

} // namespace

DumperLock::~DumperLock() {
    release();
}

bool DumperLock::held() const {
    return fd_ >= 0;
}

DumperLock::Take DumperLock::take(const std::string& drive, std::string* holder) {
    release();
    const std::string path = lockPath(drive);
    // A holder removes the file as it lets go; a lock taken on a file that
    // is no longer there is taken again on the new one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = openLockFile(path);
        if (fd < 0) {
            *holder = "cannot make the lock file " + path + ": " + strerror(errno);
            return Take::Failed;
        }
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
            const int error = errno;
            if (error == EAGAIN || error == EACCES) {
                *holder = readHolder(fd);
                close(fd);
                return Take::Busy;
            }
            close(fd);
            *holder = "cannot lock " + path + ": " + strerror(error);
            return Take::Failed;
        }
        struct stat opened, named;
        if (fstat(fd, &opened) != 0 || stat(path.c_str(), &named) != 0 ||
            opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
            close(fd);
            continue;
        }
        char text[96];
        const int n =
            snprintf(text, sizeof text, "%ld %s\n", long(getpid()), program_invocation_short_name);
        if (ftruncate(fd, 0) == 0 && n > 0)
            (void)!pwrite(fd, text, size_t(n), 0); // the name only improves a message
        fd_ = fd;
        path_ = path;
        return Take::Taken;
    }
    *holder = "the lock file " + path + " keeps changing";
    return Take::Failed;
}

void DumperLock::release() {
    if (fd_ < 0)
        return;
    // Removed while still held: whoever opens the name from now on gets a
    // new file, and whoever opened the old one finds it gone (take()).
    unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
    path_.clear();
}

std::string DumperLock::holderOf(const std::string& drive) {
    const int fd = open(lockPath(drive).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    const std::string holder = lockedByOther(fd) ? readHolder(fd) : std::string();
    close(fd);
    return holder;
}

} // namespace platform
