#include "platform/user_folders.h"

#include "platform/image_file.h"
#include "product_facts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// The folder name of the product's own folders.
constexpr const char* kOwnFolder = product::kPackageName;

bool absolute(const char* path) {
    return path && path[0] == '/';
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// Makes path and its missing parents; XDG has the folders a program makes
// there be the user's alone (mode 0700).
bool makeFolders(const std::string& path, int* error) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        *error = S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        return *error == 0;
    }
    if (path != "/" && !makeFolders(parentOf(path), error))
        return false;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = errno;
        return false;
    }
    return true;
}

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

int countFiles(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode))
        return 1;
    int n = 0;
    for (const std::string& name : entriesOf(path))
        n += countFiles(path + "/" + name);
    return n;
}

void failed(MoveReport* report, const std::string& path, int error, int files = 1) {
    report->failed += files;
    if (report->failure.empty())
        report->failure = path + ": " + errorText(error);
}

// A regular file to another filesystem: a copy beside its new name, synced,
// renamed into place, its time kept; then the old one removed.
int copyAcross(const std::string& from, const std::string& to, const struct stat& st) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    std::string temporary = to + ".XXXXXX";
    const int out = mkstemp(temporary.data());
    if (out < 0) {
        const int e = errno;
        close(in);
        return e;
    }
    int error = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < n && !error;) {
            const ssize_t w = write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno != EINTR)
                error = errno;
            done += w > 0 ? w : 0;
        }
        if (error)
            break;
    }
    close(in);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (!error &&
        (fchmod(out, st.st_mode & 07777) != 0 || futimens(out, times) != 0 || fsync(out) != 0))
        error = errno;
    if (close(out) != 0 && !error)
        error = errno;
    if (!error && rename(temporary.c_str(), to.c_str()) != 0)
        error = errno;
    if (error) {
        unlink(temporary.c_str());
        return error;
    }
    unlink(from.c_str());
    return 0;
}

// Whether two regular files hold the same bytes.
bool sameBytes(const std::string& a, const std::string& b, off_t size) {
    const int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int fb = fa < 0 ? -1 : open(b.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = fa >= 0 && fb >= 0;
    char ba[65536], bb[65536];
    for (off_t done = 0; same && done < size;) {
        const ssize_t na = read(fa, ba, sizeof ba);
        const ssize_t nb = na > 0 ? read(fb, bb, size_t(na)) : -1;
        same = na > 0 && nb == na && memcmp(ba, bb, size_t(na)) == 0;
        done += na > 0 ? na : 0;
    }
    if (fa >= 0)
        close(fa);
    if (fb >= 0)
        close(fb);
    return same;
}

void moveFile(const std::string& from, const std::string& to, const struct stat& st,
              MoveReport* report) {
    struct stat there;
    if (lstat(to.c_str(), &there) == 0) {
        // The same file in both places: it is moved already.
        if (S_ISREG(st.st_mode) && S_ISREG(there.st_mode) && st.st_size == there.st_size &&
            sameBytes(from, to, st.st_size) && unlink(from.c_str()) == 0) {
            ++report->moved;
            return;
        }
        // Only a newer file replaces one of its name; a folder never is.
        const bool newer = S_ISREG(st.st_mode) && S_ISREG(there.st_mode) &&
                           (st.st_mtim.tv_sec > there.st_mtim.tv_sec ||
                            (st.st_mtim.tv_sec == there.st_mtim.tv_sec &&
                             st.st_mtim.tv_nsec > there.st_mtim.tv_nsec));
        if (!newer) {
            if (S_ISDIR(there.st_mode))
                failed(report, to, EISDIR);
            else
                ++report->kept;
            return;
        }
    }
    int error = 0;
    if (!makeFolders(parentOf(to), &error))
        return failed(report, parentOf(to), error);
    if (rename(from.c_str(), to.c_str()) == 0) {
        ++report->moved;
        return;
    }
    error = errno;
    if (error == ENOENT) // gone meanwhile: another program moved it
        return;
    if (error == EXDEV && S_ISREG(st.st_mode))
        error = copyAcross(from, to, st);
    if (error)
        return failed(report, from, error);
    ++report->moved;
}

} // namespace

std::string userBaseFolder(UserFolder kind) {
    const char* variable = kind == UserFolder::Data     ? "XDG_DATA_HOME"
                           : kind == UserFolder::Config ? "XDG_CONFIG_HOME"
                                                        : "XDG_CACHE_HOME";
    const char* value = getenv(variable);
    if (absolute(value))
        return value;
    const char* home = getenv("HOME");
    if (!home || !*home)
        return {};
    const std::string base = home;
    return base + (kind == UserFolder::Data     ? "/.local/share"
                   : kind == UserFolder::Config ? "/.config"
                                                : "/.cache");
}

std::string userFolder(UserFolder kind) {
    const std::string base = userBaseFolder(kind);
    return base.empty() ? base : base + "/" + kOwnFolder;
}

void moveUserFiles(const std::string& from, const std::string& to, MoveReport* report) {
    struct stat st;
    if (lstat(from.c_str(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode))
        return moveFile(from, to, st, report);
    struct stat there;
    if (lstat(to.c_str(), &there) != 0) {
        // Nothing there yet: the whole folder in one rename.
        int error = 0;
        if (!makeFolders(parentOf(to), &error))
            return failed(report, parentOf(to), error, countFiles(from));
        const int files = countFiles(from);
        if (rename(from.c_str(), to.c_str()) == 0) {
            report->moved += files;
            return;
        }
        if (errno != EXDEV)
            return failed(report, from, errno, files);
        if (mkdir(to.c_str(), 0700) != 0)
            return failed(report, to, errno, files);
    } else if (!S_ISDIR(there.st_mode)) {
        return failed(report, to, ENOTDIR, countFiles(from));
    }
    for (const std::string& name : entriesOf(from))
        moveUserFiles(from + "/" + name, to + "/" + name, report);
    rmdir(from.c_str()); // only when the move emptied it
}

} // namespace platform
