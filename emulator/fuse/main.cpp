// roduvo-emu: an emulated dumper, as a FUSE filesystem that *is* the device.
//
// A real dumper shows up as a removable drive with three files in its root;
// this program mounts the same three files on a folder and answers commands
// the way the device's firmware does:
//
//   Y-DRIVER.DMP   identity text at 0x8000 ("GEN_PCB02_FW310" or a
//                  bootloader's), the last page check answer at 0..1
//   DUMP.ROM       the 4 MB cartridge bus: file offset = bus address
//   CMD.CMD        write-only in spirit: every 512-byte command block that
//                  arrives is checked (tag 0x5A, CRC-16) and executed
//
// Every file is opened with direct I/O and nothing is cached by the kernel,
// so each read reaches the emulator and sees the device as it is right then.
//
// Try it:
//
//   mkdir /tmp/dumper
//   build/roduvo-mkrom /tmp/game.md --size 4M --title "MY GAME"
//   build/roduvo-emu /tmp/dumper --rom /tmp/game.md --log /dev/stderr --foreground
//   # in another shell:
//   build/roduvo-cli --drive /tmp/dumper info
//   dd if=/tmp/dumper/DUMP.ROM iflag=direct bs=64k count=1 | xxd | head
//
// Ctrl-C (or SIGTERM) unmounts. Without --foreground the emulator puts
// itself in the background once the mount is up; `fusermount3 -u DIR` then
// stops it.
#define FUSE_USE_VERSION 31

#include "emulator/dumper_model.h"

#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* kUsage =
    "Usage: roduvo-emu MOUNTPOINT [options]\n"
    "\n"
    "Mounts an emulated Mega Drive dumper on MOUNTPOINT.\n"
    "\n"
    "Options:\n"
    "  --rom FILE              cartridge ROM image (none: no cartridge, all 0xFF)\n"
    "  --board normal|ssf2|homebrew   board type (default normal)\n"
    "  --save FILE             save RAM image, seen at 0x200000 when mapped\n"
    "  --firmware N            application firmware version at start (default 310)\n"
    "  --mode app|boot         program running at start (default app)\n"
    "  --bootloader a|b|v2|other   bootloader build (default a)\n"
    "  --label TEXT            volume label (default MD_DUMPER)\n"
    "  --fail-page N           application page N never verifies after a write\n"
    "  --fail-count K          ... only for its first K writes\n"
    "  --vanish-after BYTES    the drive goes away after serving that many DUMP.ROM bytes\n"
    "  --sector-align          refuse reads not on 512-byte boundaries\n"
    "  --throttle KBPS         pace DUMP.ROM reads to KBPS kilobytes per second\n"
    "  --mirror                a ROM smaller than the bus repeats over it (rom[a mod size]),\n"
    "                          as on boards without full address decoding\n"
    "  --restart-ms MS         how long a restart takes the drive away (default 1500)\n"
    "  --log FILE              one line per command block received\n"
    "  --record FILE           every command block received, 512 bytes each, in order\n"
    "  --foreground            stay in the foreground (unmount on SIGINT/SIGTERM)\n"
    "  -h, --help              show this help\n";

DumperModel* g_model = nullptr;

DumperModel::File openFile(const char* path, fuse_file_info* fi) {
    DumperModel::File f = DumperModel::fileOf(path);
    if (fi)
        fi->fh = uint64_t(f);
    return f;
}

void* emuInit(fuse_conn_info* conn, fuse_config* cfg) {
    // No caching anywhere: a read must see the device as it is now, and a
    // file that went away with a restart must be gone at once.
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    cfg->auto_cache = 0;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->hard_remove = 1;
    cfg->use_ino = 0;
    if (conn->capable & FUSE_CAP_ATOMIC_O_TRUNC)
        conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    conn->want &= ~unsigned(FUSE_CAP_ASYNC_READ);
    return nullptr;
}

int emuGetattr(const char* path, struct stat* st, fuse_file_info*) {
    memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    const DumperModel::File f = DumperModel::fileOf(path);
    if (!g_model->exists(f))
        return -ENOENT;
    st->st_mode = S_IFREG | (f == DumperModel::File::Command ? 0644 : 0444);
    st->st_nlink = 1;
    st->st_size = off_t(g_model->size(f));
    st->st_blksize = kSectorSize;
    st->st_blocks = (st->st_size + 511) / 512; // counted in 512-byte units, whatever the sector
    return 0;
}

int emuReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
    if (strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags(0));
    for (DeviceFile f : {DeviceFile::Identity, DeviceFile::DumpRom, DeviceFile::Command}) {
        const std::string path = deviceFilePath("", f, '/');
        if (g_model->exists(DumperModel::fileOf(path.c_str())))
            fill(buf, deviceFileName(f), nullptr, 0, fuse_fill_dir_flags(0));
    }
    return 0;
}

int emuOpen(const char* path, fuse_file_info* fi) {
    const DumperModel::File f = openFile(path, fi);
    if (!g_model->exists(f))
        return -ENOENT;
    const int mode = fi->flags & O_ACCMODE;
    if (mode != O_RDONLY && f != DumperModel::File::Command)
        return -EACCES;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    if (f == DumperModel::File::Command && (fi->flags & O_TRUNC))
        return g_model->truncateCommand(0);
    return 0;
}

int emuCreate(const char* path, mode_t, fuse_file_info* fi) {
    const DumperModel::File f = openFile(path, fi);
    if (f != DumperModel::File::Command)
        return -EACCES;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return g_model->truncateCommand(0);
}

int emuTruncate(const char* path, off_t size, fuse_file_info*) {
    if (DumperModel::fileOf(path) != DumperModel::File::Command)
        return -EACCES;
    return g_model->truncateCommand(uint64_t(size));
}

int emuRead(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    return g_model->read(DumperModel::File(fi->fh), reinterpret_cast<uint8_t*>(buf), size,
                         uint64_t(offset));
}

int emuWrite(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    if (DumperModel::File(fi->fh) != DumperModel::File::Command)
        return -EACCES;
    return g_model->writeCommand(reinterpret_cast<const uint8_t*>(buf), size, uint64_t(offset));
}

int emuFsync(const char*, int, fuse_file_info*) {
    return g_model->present() ? 0 : -EIO;
}
int emuFlush(const char*, fuse_file_info*) {
    return 0;
}
int emuRelease(const char*, fuse_file_info*) {
    return 0;
}
int emuUtimens(const char* path, const timespec*, fuse_file_info*) {
    return g_model->exists(DumperModel::fileOf(path)) ? 0 : -ENOENT;
}

int emuStatfs(const char*, struct statvfs* st) {
    memset(st, 0, sizeof *st);
    st->f_bsize = kSectorSize;
    st->f_frsize = kSectorSize;
    st->f_blocks = 8192;
    st->f_namemax = 12;
    return 0;
}

bool readWhole(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

int fail(const std::string& message) {
    fprintf(stderr, "roduvo-emu: %s\n", message.c_str());
    fprintf(stderr, "Try 'roduvo-emu --help'.\n");
    return 2;
}

bool parseNumber(const std::string& s, long long* out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll(s.c_str(), &end, 0);
    if (errno || *end || v < 0)
        return false;
    *out = v;
    return true;
}

// libfuse splits -o on commas and takes backslash escapes.
std::string escapeOption(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == ',' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

int main(int argc, char* argv[]) {
    EmulatorOptions options;
    std::string mountPoint, romPath, savePath, logPath, recordPath;
    bool foreground = false;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        long long n = 0;
        if (a == "-h" || a == "--help") {
            fputs(kUsage, stdout);
            return 0;
        } else if (a == "--rom") {
            if (!value(&romPath))
                return fail("--rom needs a file");
        } else if (a == "--save") {
            if (!value(&savePath))
                return fail("--save needs a file");
        } else if (a == "--board") {
            if (!value(&v))
                return fail("--board needs normal, ssf2 or homebrew");
            if (v == "normal")
                options.board = Board::Normal;
            else if (v == "ssf2")
                options.board = Board::Ssf2;
            else if (v == "homebrew")
                options.board = Board::Homebrew;
            else
                return fail("unknown board " + v);
        } else if (a == "--firmware") {
            if (!value(&v) || !parseNumber(v, &n) || n > 999)
                return fail("--firmware needs a version from 0 to 999");
            options.firmware = int(n);
        } else if (a == "--mode") {
            if (!value(&v) || (v != "app" && v != "boot"))
                return fail("--mode needs app or boot");
            options.startInBootloader = v == "boot";
        } else if (a == "--bootloader") {
            if (!value(&v) || !fw::parseBootloader(v, &options.bootloader))
                return fail("--bootloader needs a, b, v2 or other");
        } else if (a == "--label") {
            if (!value(&options.label))
                return fail("--label needs a text");
        } else if (a == "--fail-page") {
            if (!value(&v) || !parseNumber(v, &n) || n >= kApplicationPages)
                return fail("--fail-page needs a page from 0 to 29");
            options.failPage = int(n);
        } else if (a == "--fail-count") {
            if (!value(&v) || !parseNumber(v, &n) || n > 1000000)
                return fail("--fail-count needs a count");
            options.failCount = int(n);
        } else if (a == "--vanish-after") {
            if (!value(&v) || !parseNumber(v, &n))
                return fail("--vanish-after needs a byte count");
            options.vanishAfter = n;
        } else if (a == "--sector-align") {
            options.sectorAlign = true;
        } else if (a == "--mirror") {
            options.mirror = true;
        } else if (a == "--throttle") {
            if (!value(&v) || !parseNumber(v, &n) || n == 0 || n > 10000000)
                return fail("--throttle needs KB per second");
            options.throttleKBps = int(n);
        } else if (a == "--restart-ms") {
            if (!value(&v) || !parseNumber(v, &n) || n > 3600000)
                return fail("--restart-ms needs milliseconds");
            options.restartMs = int(n);
        } else if (a == "--log") {
            if (!value(&logPath))
                return fail("--log needs a file");
        } else if (a == "--record") {
            if (!value(&recordPath))
                return fail("--record needs a file");
        } else if (a == "--foreground" || a == "-f") {
            foreground = true;
        } else if (!a.empty() && a[0] == '-') {
            return fail("unknown option " + a);
        } else if (mountPoint.empty()) {
            mountPoint = a;
        } else {
            return fail("unexpected argument " + a);
        }
    }
    if (mountPoint.empty())
        return fail("no mount point given");

    std::vector<uint8_t> rom, save;
    if (!romPath.empty() && !readWhole(romPath, &rom))
        return fail("cannot read ROM image " + romPath);
    if (rom.size() > 64u << 20)
        return fail("ROM image larger than 64 MB: " + romPath);
    if (!savePath.empty() && !readWhole(savePath, &save))
        return fail("cannot read save image " + savePath);
    if (save.size() > DumperModel::kBusSize - DumperModel::kSaveBase)
        save.resize(DumperModel::kBusSize - DumperModel::kSaveBase);

    FILE* log = nullptr;
    if (!logPath.empty()) {
        log = fopen(logPath.c_str(), "a");
        if (!log)
            return fail("cannot open log file " + logPath);
        setvbuf(log, nullptr, _IOLBF, 0);
    }

    FILE* record = recordPath.empty() ? nullptr : fopen(recordPath.c_str(), "wb");
    if (!recordPath.empty() && !record)
        return fail("cannot open record file " + recordPath);

    DumperModel model(options, std::move(rom), std::move(save), log);
    model.recordBlocksTo(record);
    g_model = &model;

    fuse_operations ops = {};
    ops.init = emuInit;
    ops.getattr = emuGetattr;
    ops.readdir = emuReaddir;
    ops.open = emuOpen;
    ops.create = emuCreate;
    ops.truncate = emuTruncate;
    ops.read = emuRead;
    ops.write = emuWrite;
    ops.fsync = emuFsync;
    ops.flush = emuFlush;
    ops.release = emuRelease;
    ops.utimens = emuUtimens;
    ops.statfs = emuStatfs;

    // The label travels in the filesystem name, which is where the program
    // looks for it (the source field of /proc/self/mountinfo). The prefix
    // keeps the name from being empty, which the kernel refuses.
    const std::string mountOptions =
        "subtype=roduvo-emu,fsname=" + escapeOption("roduvo:" + options.label);
    std::vector<std::string> fuseArgs = {argv[0], mountPoint, "-s", "-o", mountOptions};
    if (foreground)
        fuseArgs.push_back("-f");
    std::vector<char*> fuseArgv;
    for (std::string& s : fuseArgs)
        fuseArgv.push_back(s.data());
    fuseArgv.push_back(nullptr);

    const int rc = fuse_main(int(fuseArgs.size()), fuseArgv.data(), &ops, nullptr);
    if (log)
        fclose(log);
    if (record)
        fclose(record);
    return rc;
}
