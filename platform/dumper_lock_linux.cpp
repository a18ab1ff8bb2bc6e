#include "platform/dumper_lock.h"

#include "platform/drive_root.h"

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

// One folder for every program and every user, whoever they are: root and
// a user must find each other's locks. /run/lock is the system's folder for
// such files, open to all; /tmp only where a system has none. The choice
// depends on what exists, never on what this process may write.
std::string lockFolder() {
    struct stat st;
    if (stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode))
        return "/run/lock";
    return "/tmp";
}

std::string hex(uint64_t value) {
    char text[20];
    snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

// The folder as the system resolves it: two spellings of one folder are one.
std::string resolved(const std::string& drive) {
    char buffer[PATH_MAX];
    return realpath(drive.c_str(), buffer) ? buffer : drive;
}

uint64_t fnv1a(const std::string& text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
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

const char* kindOf(mode_t mode) {
    return S_ISFIFO(mode)                   ? "a FIFO"
           : S_ISDIR(mode)                  ? "a folder"
           : S_ISSOCK(mode)                 ? "a socket"
           : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                            : "not a plain file";
}

// The lock folder is open to every user: what is at the name may have been
// put there by anyone. Only a regular file of one name is a lock file; it
// is opened without following a link and without blocking (a FIFO would
// wait for a writer for ever). -1 with *why when it is anything else.
int checkedLockFile(int fd, const std::string& path, std::string* why) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *why = "cannot look at the lock file " + path + ": " + strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *why = "the lock file " + path + " is not a file (" + kindOf(st.st_mode) + "): remove it";
    } else if (st.st_nlink != 1) {
        *why = "the lock file " + path + " has other names (hard links): remove it";
    } else {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    close(fd);
    return -1;
}

std::string openError(const std::string& path, int error) {
    if (error == ELOOP)
        return "the lock file " + path + " is a symbolic link: remove it";
    if (error == EISDIR)
        return "the lock file " + path + " is not a file (a folder): remove it";
    if (error == ENXIO)
        return "the lock file " + path + " is not a file (a socket): remove it";
    return "cannot make the lock file " + path + ": " + strerror(error);
}

// Opens the lock file, making it when it is missing. Opening an existing
// file never passes O_CREAT: in a sticky folder the system refuses that for
// another user's file.
int openLockFile(const std::string& path, std::string* why) {
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = open(path.c_str(), flags);
        if (fd >= 0)
            return checkedLockFile(fd, path, why);
        if (errno != ENOENT) {
            *why = openError(path, errno);
            return -1;
        }
        fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            // Any user's job must be able to take it after us.
            fchmod(fd, 0666);
            return checkedLockFile(fd, path, why);
        }
        if (errno != EEXIST) {
            *why = openError(path, errno);
            return -1;
        }
    }
    *why = "the lock file " + path + " keeps changing";
    return -1;
}

} // namespace

std::vector<std::string> DumperLock::lockFiles(const std::string& drive) {
    const std::string folder = lockFolder();
    std::vector<std::string> files;
    // The dumper itself: its filesystem and its root there, however it is
    // reached (a bind mount, a link, another spelling).
    FolderIdentity identity;
    int error = 0;
    if (folderIdentity(drive, &identity, &error))
        files.push_back(folder + "/roduvo-dumper-" + hex(identity.device) + "-" +
                        hex(identity.inode) + ".lock");
    // And its folder: a real dumper that restarts during a firmware update
    // comes back as a new filesystem, in the same folder, and the update
    // still holds it.
    char name[64];
    snprintf(name, sizeof name, "/roduvo-dumper-%016llx.lock",
             static_cast<unsigned long long>(fnv1a(resolved(drive))));
    files.push_back(folder + name);
    return files;
}

DumperLock::~DumperLock() {
    release();
}

bool DumperLock::held() const {
    return !held_.empty();
}

DumperLock::Take DumperLock::takeFile(const std::string& path, std::string* holder) {
    // A holder removes the file as it lets go; a lock taken on a file that
    // is no longer there is taken again on the new one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = openLockFile(path, holder);
        if (fd < 0)
            return Take::Failed;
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
        if (fstat(fd, &opened) != 0 || lstat(path.c_str(), &named) != 0 ||
            opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
            close(fd);
            continue;
        }
        char text[96];
        const int n =
            snprintf(text, sizeof text, "%ld %s\n", long(getpid()), program_invocation_short_name);
        if (ftruncate(fd, 0) == 0 && n > 0)
            (void)!pwrite(fd, text, size_t(n), 0); // the name only improves a message
        held_.push_back({fd, path});
        return Take::Taken;
    }
    *holder = "the lock file " + path + " keeps changing";
    return Take::Failed;
}

DumperLock::Take DumperLock::take(const std::string& drive, std::string* holder) {
    release();
    const std::vector<std::string> files = lockFiles(drive);
    if (files.size() < 2) {
        *holder = "cannot look at the dumper's folder " + drive + ": " + strerror(errno);
        return Take::Failed;
    }
    // All of them, or none.
    for (const std::string& path : files) {
        const Take took = takeFile(path, holder);
        if (took != Take::Taken) {
            release();
            return took;
        }
    }
    return Take::Taken;
}

void DumperLock::release() {
    // Removed while still held: whoever opens the name from now on gets a
    // new file, and whoever opened the old one finds it gone (takeFile()).
    for (const Held& h : held_) {
        unlink(h.path.c_str());
        close(h.fd);
    }
    held_.clear();
}

std::string DumperLock::holderOf(const std::string& drive) {
    for (const std::string& path : lockFiles(drive)) {
        const int fd =
            open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat st;
        // Anything but a lock file holds nothing; taking the lock says what
        // it is.
        const std::string holder = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lockedByOther(fd)
                                       ? readHolder(fd)
                                       : std::string();
        close(fd);
        if (!holder.empty())
            return holder;
    }
    return {};
}

} // namespace platform
