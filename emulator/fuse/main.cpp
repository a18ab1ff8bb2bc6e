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
//
// An option's value is the next argument or follows '=': `--rom FILE` and
// `--rom=FILE` are the same. kOptions below is the one list of options;
// libfuse's option parser reads the command line with it.
#define FUSE_USE_VERSION 31

#include "cartridge/boards.h"
#include "emulator/dumper_model.h"

#include <fuse.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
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

// What the command line asks for.
struct CommandLine {
    EmulatorOptions options;
    std::string romPath, savePath, logPath, recordPath;
    bool foreground = false;
    std::string mountPoint;
    bool help = false;
    std::string error;     // what is wrong with it, for the usage message
    int valueFollows = -1; // the row of kOptions whose value is the next argument
};

// A whole number from min to max, decimal or 0x hex.
template <typename Number>
bool setNumber(const std::string& text, long long min, long long max, Number* out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll(text.c_str(), &end, 0);
    if (errno || *end || v < min || v > max)
        return false;
    *out = Number(v);
    return true;
}

// The boards the emulated dumper models are the board table's, by type.
static_assert(int(Board::Normal) == 0 && int(Board::Ssf2) == 1 && int(Board::Homebrew) == 2 &&
                  kBoardCount == 3,
              "one modelled board per row of the board table");

bool setBoard(const std::string& name, Board* board) {
    // Only the names as the table writes them: options are lower case.
    const BoardRow* row = boardNamed(name);
    if (!row || name != row->name)
        return false;
    *board = Board(row->type);
    return true;
}

// One row per option. A flag has no value (needs is null). Any other option
// takes its value as the next argument or after '=', and set() says whether
// the value is a good one; needs says what a good one is, for the message
// "--firmware needs a version from 0 to 999".
struct Option {
    const char* name;
    const char* needs;
    bool (*set)(CommandLine& line, const std::string& value);
};

const Option kOptions[] = {
    {"--rom", "a file",
     [](CommandLine& line, const std::string& value) {
         line.romPath = value;
         return true;
     }},
    {"--board", "normal, ssf2 or homebrew",
     [](CommandLine& line, const std::string& value) {
         return setBoard(value, &line.options.board);
     }},
    {"--save", "a file",
     [](CommandLine& line, const std::string& value) {
         line.savePath = value;
         return true;
     }},
    {"--firmware", "a version from 0 to 999",
     [](CommandLine& line, const std::string& value) {
         return setNumber(value, 0, 999, &line.options.firmware);
     }},
    {"--mode", "app or boot",
     [](CommandLine& line, const std::string& value) {
         if (value != "app" && value != "boot")
             return false;
         line.options.startInBootloader = value == "boot";
         return true;
     }},
    {"--bootloader", "a, b, v2 or other",
     [](CommandLine& line, const std::string& value) {
         return fw::parseBootloader(value, &line.options.bootloader);
     }},
    {"--label", "a text",
     [](CommandLine& line, const std::string& value) {
         line.options.label = value;
         return true;
     }},
    {"--fail-page", "a page from 0 to 29",
     [](CommandLine& line, const std::string& value) {
         return setNumber(value, 0, kApplicationPages - 1, &line.options.failPage);
     }},
    {"--fail-count", "a count",
     [](CommandLine& line, const std::string& value) {
         return setNumber(value, 0, 1000000, &line.options.failCount);
     }},
    {"--vanish-after", "a byte count",
     [](CommandLine& line, const std::string& value) {
         return setNumber(value, 0, LLONG_MAX, &line.options.vanishAfter);
     }},
    {"--sector-align", nullptr,
     [](CommandLine& line, const std::string&) {
         line.options.sectorAlign = true;
         return true;
     }},
    {"--throttle", "KB per second",
     [](CommandLine& line, const std::string& value) {
         return setNumber(value, 1, 10000000, &line.options.throttleKBps);
     }},
    {"--mirror", nullptr,
     [](CommandLine& line, const std::string&) {
         line.options.mirror = true;
         return true;
     }},
    {"--restart-ms", "milliseconds",
     [](CommandLine& line, const std::string& value) {
         return setNumber(value, 0, 3600000, &line.options.restartMs);
     }},
    {"--log", "a file",
     [](CommandLine& line, const std::string& value) {
         line.logPath = value;
         return true;
     }},
    {"--record", "a file",
     [](CommandLine& line, const std::string& value) {
         line.recordPath = value;
         return true;
     }},
    {"--foreground", nullptr,
     [](CommandLine& line, const std::string&) {
         line.foreground = true;
         return true;
     }},
    // libfuse's own short name for it.
    {"-f", nullptr,
     [](CommandLine& line, const std::string&) {
         line.foreground = true;
         return true;
     }},
};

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

// ---- Reading the command line with libfuse's option parser ----

// Keys of the rows that are not an option of kOptions by index.
constexpr int kHelp = 0x10000;
constexpr int kBareName = 0x20000; // with the index: the option's name alone

// libfuse's rows for kOptions. A flag matches its name only. An option with
// a value has two: its bare name, which tells that the value is the next
// argument, and "NAME %s", libfuse's template for "-x param", which also
// matches every argument that starts with the name: "--rom=FILE", and
// "--romFILE", which takeArgument refuses.
class FuseOptionRows {
  public:
    FuseOptionRows() {
        for (const Option& option : kOptions)
            templates_.push_back(option.needs ? std::string(option.name) + " %s" : option.name);
        for (size_t i = 0; i < std::size(kOptions); ++i) {
            if (kOptions[i].needs)
                rows_.push_back(FUSE_OPT_KEY(kOptions[i].name, int(i) | kBareName));
            rows_.push_back(FUSE_OPT_KEY(templates_[i].c_str(), int(i)));
        }
        rows_.push_back(FUSE_OPT_KEY("-h", kHelp));
        rows_.push_back(FUSE_OPT_KEY("--help", kHelp));
        rows_.push_back(FUSE_OPT_END);
    }
    const fuse_opt* rows() const { return rows_.data(); }

  private:
    std::vector<std::string> templates_;
    std::vector<fuse_opt> rows_;
};

std::string needsMessage(const Option& option) {
    return std::string(option.name) + " needs " + option.needs;
}

// The option that an argument names: its name alone, or NAME=VALUE.
const Option* optionNamed(const std::string& arg) {
    for (const Option& option : kOptions) {
        const std::string name = option.name;
        if (arg == name || (option.needs && arg.compare(0, name.size() + 1, name + "=") == 0))
            return &option;
    }
    return nullptr;
}

// fuse_opt_parse's processing function: called for every row that matches
// an argument, for the mount point (kept for fuse_main), and for anything
// else, which is refused. -1 stops the parse.
int takeArgument(void* data, const char* arg, int key, fuse_args*) {
    CommandLine& line = *static_cast<CommandLine*>(data);
    const auto refuse = [&line](const std::string& message) {
        line.error = message;
        return -1;
    };
    if (key == FUSE_OPT_KEY_NONOPT) {
        if (!line.mountPoint.empty())
            return refuse(std::string("unexpected argument ") + arg);
        line.mountPoint = arg;
        return 1;
    }
    if (key == FUSE_OPT_KEY_OPT) // without its '-', an item of a -o list
        return refuse(std::string("unknown option ") + (arg[0] == '-' ? "" : "-o ") + arg);
    if (key == kHelp) {
        line.help = true;
        return -1;
    }
    if (key & kBareName) {
        line.valueFollows = key & ~kBareName;
        return 0;
    }
    const Option& option = kOptions[key];
    std::string value;
    if (option.needs) {
        // libfuse joins a value given as the next argument to the name.
        const char* rest = arg + strlen(option.name);
        if (line.valueFollows == key) {
            value = rest;
            line.valueFollows = -1;
        } else if (*rest == '=') {
            value = rest + 1;
        } else if (const Option* named = optionNamed(arg); named && named != &option) {
            return 0; // a longer name that starts with this one: its own row takes it
        } else {
            return refuse(std::string("unknown option ") + arg);
        }
    }
    if (!option.set(line, value))
        return refuse(needsMessage(option));
    return 0;
}

// What libfuse's parser says about a command line it cannot take (a value
// missing at the end), kept for the usage message instead of its own line.
std::string g_parserMessage;

void keepParserMessage(fuse_log_level, const char* format, va_list args) {
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    g_parserMessage = text;
}

// Fills line from args and leaves in args what fuse_main takes: the program
// name and the mount point. False for a command line that cannot be run,
// with line->error saying why, and for --help (line->help).
bool parseCommandLine(fuse_args* args, CommandLine* line) {
    const FuseOptionRows table;
    fuse_set_log_func(keepParserMessage);
    const int parsed = fuse_opt_parse(args, line, table.rows(), takeArgument);
    fuse_set_log_func(nullptr);
    if (parsed == -1) {
        if (line->error.empty() && line->valueFollows >= 0) {
            line->error = needsMessage(kOptions[line->valueFollows]);
        } else if (line->error.empty()) {
            std::string message = g_parserMessage;
            if (message.rfind("fuse: ", 0) == 0)
                message.erase(0, 6);
            while (!message.empty() && message.back() == '\n')
                message.pop_back();
            line->error = message.empty() ? "cannot read the command line" : message;
        }
        return false;
    }
    if (line->mountPoint.empty()) {
        line->error = "no mount point given";
        return false;
    }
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
    CommandLine line;
    fuse_args args = FUSE_ARGS_INIT(argc, argv);
    const bool parsed = parseCommandLine(&args, &line);
    // fuse_opt_parse hands back a copy of the arguments of its own.
    const std::unique_ptr<fuse_args, void (*)(fuse_args*)> freeArgs(&args, fuse_opt_free_args);
    if (line.help) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (!parsed)
        return fail(line.error);

    std::vector<uint8_t> rom, save;
    if (!line.romPath.empty() && !readWhole(line.romPath, &rom))
        return fail("cannot read ROM image " + line.romPath);
    if (rom.size() > 64u << 20)
        return fail("ROM image larger than 64 MB: " + line.romPath);
    if (!line.savePath.empty() && !readWhole(line.savePath, &save))
        return fail("cannot read save image " + line.savePath);
    if (save.size() > DumperModel::kBusSize - DumperModel::kSaveBase)
        save.resize(DumperModel::kBusSize - DumperModel::kSaveBase);

    FILE* log = nullptr;
    if (!line.logPath.empty()) {
        log = fopen(line.logPath.c_str(), "a");
        if (!log)
            return fail("cannot open log file " + line.logPath);
        setvbuf(log, nullptr, _IOLBF, 0);
    }

    FILE* record = line.recordPath.empty() ? nullptr : fopen(line.recordPath.c_str(), "wb");
    if (!line.recordPath.empty() && !record)
        return fail("cannot open record file " + line.recordPath);

    DumperModel model(line.options, std::move(rom), std::move(save), log);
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
        "subtype=roduvo-emu,fsname=" + escapeOption("roduvo:" + line.options.label);
    // Before the mount point, which may follow a "--".
    std::vector<std::string> fuseOptions = {"-s", "-o", mountOptions};
    if (line.foreground)
        fuseOptions.push_back("-f");
    for (size_t i = 0; i < fuseOptions.size(); ++i)
        if (fuse_opt_insert_arg(&args, int(1 + i), fuseOptions[i].c_str()) == -1)
            return 1;

    const int rc = fuse_main(args.argc, args.argv, &ops, nullptr);
    if (log)
        fclose(log);
    if (record)
        fclose(record);
    return rc;
}
