// Drive letters, volume labels and uncached file access on Linux.
//
// Letters are given out as the device layer expects them from Windows:
//   C:      the root filesystem, a fixed drive;
//   D: ...  when the program names folders (its DriveList: roduvo-cli's
//           --drive, or RODUVO_DRIVES, folders separated by ':'), exactly
//           those folders, all removable, and nothing else;
//           otherwise every mounted emulated dumper (a FUSE filesystem of
//           subtype roduvo-emu), then every filesystem on removable block
//           media, each group in mount point order.
// Letters past Z: are not given. Each DriveTable is one look at them, and a
// path such as "E:\CMD.CMD" resolves through the look it is asked of;
// nothing is kept between looks. DriveWatch tells when the mount table has
// changed.
#include "platform/drive_root.h"
#include "platform/platform.h"
#include "platform/uncached_linux.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

constexpr const char* kEmulatorFsType = "fuse.roduvo-emu";
constexpr const char* kEmulatorSourcePrefix = "roduvo:";

struct MountEntry {
    std::string device;     // major:minor
    std::string mountPoint; // decoded
    std::string fsType;
    std::string source; // decoded
};

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string decodeOctal(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
            s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// udev escapes the names under /dev/disk/by-label as \xHH.
std::string decodeHex(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
            isxdigit(static_cast<unsigned char>(s[i + 2])) &&
            isxdigit(static_cast<unsigned char>(s[i + 3]))) {
            out += char(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<MountEntry> readMounts() {
    std::vector<MountEntry> mounts;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string w;
        while (fields >> w)
            f.push_back(w);
        auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || dash + 2 >= f.end())
            continue;
        MountEntry m;
        m.device = f[2];
        m.mountPoint = decodeOctal(f[4]);
        m.fsType = *(dash + 1);
        m.source = decodeOctal(*(dash + 2));
        mounts.push_back(m);
    }
    return mounts;
}

std::string realPath(const std::string& p) {
    char buf[PATH_MAX];
    if (realpath(p.c_str(), buf))
        return buf;
    return p;
}

std::string absolutePath(const std::string& p) {
    if (!p.empty() && p[0] == '/')
        return p;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return p;
    return std::string(cwd) + "/" + p;
}

bool isRemovableBlockDevice(const std::string& majMin) {
    std::string sys = realPath("/sys/dev/block/" + majMin);
    if (sys.rfind("/sys/", 0) != 0)
        return false;
    struct stat st;
    if (stat((sys + "/partition").c_str(), &st) == 0)
        sys = sys.substr(0, sys.rfind('/'));
    std::ifstream in(sys + "/removable");
    int removable = 0;
    return (in >> removable) && removable == 1;
}

std::string labelOfFolder(const std::string& folder) {
    const std::string target = realPath(folder);
    for (const MountEntry& m : readMounts()) {
        if (m.mountPoint != target)
            continue;
        if (m.fsType == kEmulatorFsType) // fsname "roduvo:LABEL"
            return m.source.rfind(kEmulatorSourcePrefix, 0) == 0
                       ? m.source.substr(strlen(kEmulatorSourcePrefix))
                       : m.source;
        if (m.source.rfind("/dev/", 0) != 0)
            continue;
        const std::string device = realPath(m.source);
        if (DIR* dir = opendir("/dev/disk/by-label")) {
            std::string label;
            while (dirent* e = readdir(dir)) {
                if (e->d_name[0] == '.')
                    continue;
                if (realPath(std::string("/dev/disk/by-label/") + e->d_name) == device) {
                    label = decodeHex(e->d_name);
                    break;
                }
            }
            closedir(dir);
            return label;
        }
    }
    return {};
}

} // namespace

std::vector<std::string> mountedDriveFolders() {
    std::vector<std::string> folders;
    for (const MountEntry& m : readMounts())
        if (m.fsType == kEmulatorFsType || isRemovableBlockDevice(m.device))
            folders.push_back(m.mountPoint);
    return folders;
}

DriveList DriveList::fromEnvironment() {
    DriveList list;
    const char* named = getenv("RODUVO_DRIVES");
    if (!named || !*named)
        return list;
    const std::string text = named;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(':', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string folder = text.substr(start, end - start);
        if (!folder.empty())
            list.folders.push_back(folder);
        start = end + 1;
    }
    return list;
}

DriveTable::DriveTable(const DriveList& drives) {
    drives_['C' - 'A'] = {"/", DriveFixed};
    std::vector<std::string> folders;
    for (const std::string& folder : drives.folders)
        if (!folder.empty())
            folders.push_back(absolutePath(folder));
    if (folders.empty()) {
        std::vector<std::string> emulators, removable;
        for (const MountEntry& m : readMounts()) {
            if (m.fsType == kEmulatorFsType)
                emulators.push_back(m.mountPoint);
            else if (isRemovableBlockDevice(m.device))
                removable.push_back(m.mountPoint);
        }
        std::sort(emulators.begin(), emulators.end());
        std::sort(removable.begin(), removable.end());
        folders = emulators;
        folders.insert(folders.end(), removable.begin(), removable.end());
    }
    int letter = 'D' - 'A';
    for (const std::string& folder : folders) {
        if (letter > 'Z' - 'A')
            break;
        drives_[size_t(letter++)] = {folder, DriveRemovable};
    }
}

// The drive of a root or path that starts with a letter and a colon.
const DriveTable::Drive* DriveTable::driveOf(const char* path) const {
    if (!path || !isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':')
        return nullptr;
    const Drive& d = drives_[size_t(toupper(static_cast<unsigned char>(path[0])) - 'A')];
    return d.type == DriveNoRootDir ? nullptr : &d;
}

uint32_t DriveTable::present() const {
    uint32_t mask = 0;
    for (int i = 0; i < 26; ++i)
        if (drives_[size_t(i)].type != DriveNoRootDir)
            mask |= 1u << i;
    return mask;
}

unsigned DriveTable::type(const char* root) const {
    const Drive* d = driveOf(root);
    return d ? d->type : DriveNoRootDir;
}

bool DriveTable::label(const char* root, char* name, unsigned size) const {
    const Drive* d = driveOf(root);
    if (name && size > 0)
        name[0] = 0;
    struct stat st;
    if (!d || stat(d->folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (name && size > 0) {
        const std::string label = labelOfFolder(d->folder);
        const size_t n = std::min<size_t>(label.size(), size - 1);
        memcpy(name, label.data(), n);
        name[n] = 0;
    }
    return true;
}

std::string DriveTable::nativePath(const char* path) const {
    if (!path)
        return {};
    if (!(isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':'))
        return path;
    const Drive* d = driveOf(path);
    if (!d)
        return {};
    std::string folder = d->folder;
    std::string rest = path + 2;
    std::replace(rest.begin(), rest.end(), '\\', '/');
    while (!rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder + rest;
}

std::string DriveTable::root(const char* root) const {
    if (!root || !isalpha(static_cast<unsigned char>(root[0])) || root[1] != ':')
        return {};
    const char path[4] = {root[0], ':', '\\', 0};
    return nativePath(path);
}

uint32_t logicalDrives() {
    return DriveTable().present();
}

unsigned driveType(const char* root) {
    return DriveTable().type(root);
}

bool volumeLabel(const char* root, char* name, unsigned size) {
    return DriveTable().label(root, name, size);
}

std::string nativePath(const char* path) {
    if (!path || !(isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':'))
        return path ? path : "";
    return DriveTable().nativePath(path);
}

std::string driveRoot(const char* root) {
    return DriveTable().root(root);
}

namespace {

IoResult readOpened(int fd, bool direct, void* buffer, uint32_t length, uint32_t offset) {
    const linux_files::ReadOutcome r = linux_files::readAt(fd, direct, buffer, length, offset);
    return {true, r.ok, r.count};
}

} // namespace

IoResult readUncached(const char* path, void* buffer, uint32_t length, uint32_t offset) {
    const std::string p = nativePath(path);
    if (p.empty())
        return {};
    bool direct = true;
    const int fd = linux_files::openUncachedAt(AT_FDCWD, p.c_str(), &direct);
    if (fd < 0)
        return {};
    const IoResult r = readOpened(fd, direct, buffer, length, offset);
    close(fd);
    return r;
}

IoResult createAndWrite(const char* path, const void* data, uint32_t length) {
    IoResult r;
    const std::string p = nativePath(path);
    if (p.empty())
        return r;
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return r;
    r.opened = true;
    const linux_files::ReadOutcome w = linux_files::writeSynced(fd, data, length);
    r.ok = w.ok;
    r.count = w.count;
    close(fd);
    return r;
}

void* openLibrary(const char* path, std::string* error) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library && error)
        *error = dlerror();
    return library;
}

void* librarySymbol(void* library, const char* name) {
    return library ? dlsym(library, name) : nullptr;
}

namespace {

// Every aligned block starts one alignment unit before what the caller gets,
// and that unit says how the block was made, so that freeAligned can undo
// it: large blocks come straight from the kernel, whose pages are zero
// already (clearing them again costs as much as the first touch of a whole
// image), small ones from the heap.
struct AlignedHeader {
    size_t mapped; // bytes mapped with mmap, 0 for a heap block
};
constexpr size_t kMapFrom = 256 << 10;

} // namespace

void* allocAligned(size_t size, bool zero) {
    const size_t rounded =
        (size + kUncachedAlignment - 1) / kUncachedAlignment * kUncachedAlignment;
    const size_t total = (rounded ? rounded : kUncachedAlignment) + kUncachedAlignment;
    if (total < rounded)
        return nullptr; // the size wrapped
    char* block = nullptr;
    size_t mapped = 0;
    if (total >= kMapFrom) {
        void* m = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return nullptr;
        block = static_cast<char*>(m);
        mapped = total;
    } else {
        block = static_cast<char*>(aligned_alloc(kUncachedAlignment, total));
        if (!block)
            return nullptr;
        if (zero)
            memset(block + kUncachedAlignment, 0, total - kUncachedAlignment);
    }
    reinterpret_cast<AlignedHeader*>(block)->mapped = mapped;
    return block + kUncachedAlignment;
}

void freeAligned(void* p) {
    if (!p)
        return;
    char* block = static_cast<char*>(p) - kUncachedAlignment;
    const size_t mapped = reinterpret_cast<AlignedHeader*>(block)->mapped;
    if (mapped)
        munmap(block, mapped);
    else
        free(block);
}

struct DriveWatch::State {
    int mounts = -1; // /proc/self/mountinfo
    int wake = -1;   // eventfd that interrupt() signals
};

DriveWatch::DriveWatch() : state_(new State) {
    // The kernel notes the mount table's state at open; every mount or
    // unmount after it shows as POLLPRI | POLLERR on this descriptor.
    state_->mounts = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    state_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

DriveWatch::~DriveWatch() {
    if (state_->mounts >= 0)
        close(state_->mounts);
    if (state_->wake >= 0)
        close(state_->wake);
}

bool DriveWatch::waitForChange(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            wait = left > 0 ? int(left) : 0;
        }
        pollfd fds[2] = {{state_->mounts, POLLPRI, 0}, {state_->wake, POLLIN, 0}};
        const int n = poll(fds, 2, wait);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            (void)!read(state_->wake, &count, sizeof count); // only clears the wake-up
            return false;
        }
        if (fds[0].revents & (POLLPRI | POLLERR)) {
            // Read the table again from the start, as proc(5) asks, so the
            // next poll waits for the next change.
            char buffer[4096];
            lseek(state_->mounts, 0, SEEK_SET);
            while (read(state_->mounts, buffer, sizeof buffer) > 0) {
            }
            return true;
        }
        return false;
    }
}

void DriveWatch::interrupt() {
    const uint64_t one = 1;
    (void)!write(state_->wake, &one, sizeof one); // a full counter still wakes the waiter
}

} // namespace platform
