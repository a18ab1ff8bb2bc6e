// roduvo-emu's program: the command line, the FUSE filesystem over the
// model, the files it reads and writes at its start and end. main.cpp
// runs it with the shipped boards; a test may run it with a board of its own
// added to the catalog.
//
// An option's value is the next argument or follows '=': `--rom FILE` and
// `--rom=FILE` are the same. The option table below is the one list of
// options: the command line is read by it and --help made from it; libfuse
// is given only the mount point and its own settings.
#define FUSE_USE_VERSION 31

#include "emulator/fuse/emulator_main.h"

#include "emulator/chips/eeprom_bus_chip.h"
#include "emulator/chips/flash_bus_chip.h"
#include "emulator/dumper_model.h"
#include "product_facts.h"

#include <fuse.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>

#include <algorithm>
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

// What the command line asks for.
struct CommandLine {
    EmulatorOptions options;
    EepromOptions eeprom; // --eeprom and its faults
    std::string romPath, secondRomPath, savePath, saveOutPath, logPath, recordPath, requestsPath;
    // A flash cartridge (--flash): its chip, faults and time scale; --rom is
    // what it holds at start, --rom-out what it holds at the end.
    std::string flashChip, romOutPath;
    FlashFaults flashFaults;
    bool flashFaultGiven = false;
    double flashTimeScale = 1.0;
    bool foreground = false;
    std::string mountPoint;
    bool help = false;
    bool version = false;
    std::string error; // what is wrong with it, for the usage message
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

// The boards are the catalog's rows that the emulator models
// (emulator/boards/board_models.h), by name as the table writes it.
bool setBoard(const std::string& name, EmulatorOptions* options) {
    const BoardRow* row = options->boards->rowNamed(name);
    if (!row || !options->boards->modelOf(*row))
        return false;
    options->board = name;
    return true;
}

// The flash cartridges, by the names emulator/chips gives them.
std::string flashNames(const char* separator, const char* last) {
    const std::vector<std::string> names = FlashCartridge::names();
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? last : separator) + names[i];
    return text;
}
const std::string kFlashChoices = flashNames("|", "|");
const std::string kFlashNeeds = flashNames(", ", " or ");
bool setFlash(CommandLine& line, const std::string& name) {
    const std::vector<std::string> names = FlashCartridge::names();
    line.flashChip = name;
    return std::find(names.begin(), names.end(), name) != names.end();
}
bool setTimeScale(const std::string& text, double* out) {
    char* end = nullptr;
    errno = 0;
    const double v = strtod(text.c_str(), &end);
    if (text.empty() || errno || *end || !(v >= 0 && v <= 1000))
        return false;
    *out = v;
    return true;
}

// Setters for the rows below.
bool setText(std::string* out, const std::string& value) {
    *out = value;
    return true;
}
bool setFlag(bool* out) {
    *out = true;
    return true;
}
bool setSaveLanes(SaveRamWiring* wiring, const std::string& value) {
    const std::pair<const char*, SaveRamLayout> lanes[] = {
        {"odd", SaveRamLayout::OddBytes},
        {"even", SaveRamLayout::EvenBytes},
        {"both", SaveRamLayout::Word},
    };
    for (const auto& [name, layout] : lanes)
        if (value == name) {
            wiring->lanes = layout;
            wiring->lanesGiven = true;
            return true;
        }
    return false;
}

// The options, one row each: the command line is read by this table and
// --help is made from it. A switch has no value (value is null); any other
// option takes its value as the next argument or after '=', and set() says
// whether the value is a good one; needs says what a good one is, for the
// message "--firmware needs a version from 0 to 999".
struct Option {
    const char* name;
    const char* alias; // another name for it, or null
    const char* value; // as --help shows it
    const char* help;
    const char* needs;
    bool (*set)(CommandLine& line, const std::string& value);
};

// The table, its board names the catalog's. Rows point into it: not to be
// copied.
struct OptionTable {
    std::string boardChoices, boardNeeds;
    std::vector<Option> rows;
    explicit OptionTable(const BoardCatalog& boards);
    OptionTable(const OptionTable&) = delete;
    OptionTable& operator=(const OptionTable&) = delete;
};

OptionTable::OptionTable(const BoardCatalog& boards)
    : boardChoices(boards.names("|", "|")), boardNeeds(boards.names(", ", " or ")) {
    rows = {
        {"--rom", nullptr, "FILE", "cartridge ROM image (none: no cartridge, all 0xFF)", "a file",
         [](CommandLine& l, const std::string& v) { return setText(&l.romPath, v); }},
        {"--board", nullptr, boardChoices.c_str(), "board type (default normal)",
         boardNeeds.c_str(),
         [](CommandLine& l, const std::string& v) { return setBoard(v, &l.options); }},
        {"--lockon-rom", nullptr, "FILE",
         "the second ROM of a lockon board, seen at 0x300000 while bit 0 of 0xA130F1 is set",
         "a file",
         [](CommandLine& l, const std::string& v) { return setText(&l.secondRomPath, v); }},
        {"--flash", nullptr, kFlashChoices.c_str(),
         "a flash cartridge of that chip (--rom: what it holds at start)", kFlashNeeds.c_str(),
         [](CommandLine& l, const std::string& v) { return setFlash(l, v); }},
        {"--rom-out", nullptr, "FILE",
         "write the ROM as the jobs left it (a flash's contents) to FILE when the emulator ends",
         "a file", [](CommandLine& l, const std::string& v) { return setText(&l.romOutPath, v); }},
        {"--flash-time-scale", nullptr, "X",
         "flash erase and program times times X (default 1: the chips' typical times)",
         "a number from 0 to 1000",
         [](CommandLine& l, const std::string& v) { return setTimeScale(v, &l.flashTimeScale); }},
        {"--flash-protect", nullptr, "N",
         "flash sector N (from 0, in address order) is protected; again for another",
         "a sector number",
         [](CommandLine& l, const std::string& v) {
             uint32_t sector = 0;
             l.flashFaultGiven = true;
             l.flashFaults.protectedSectors.push_back(sector);
             return setNumber(v, 0, 65535, &l.flashFaults.protectedSectors.back());
         }},
        {"--flash-stuck", nullptr, "ADDR",
         "the flash word at bus address ADDR never programs; again for another",
         "an even bus address below 0x400000",
         [](CommandLine& l, const std::string& v) {
             uint32_t address = 0;
             l.flashFaultGiven = true;
             if (!setNumber(v, 0, DumperModel::kBusSize - 2, &address) || (address & 1))
                 return false;
             l.flashFaults.stuckAddresses.push_back(address);
             return true;
         }},
        {"--flash-swap-d0d1", nullptr, nullptr,
         "data lines D0 and D1 are crossed between the cartridge edge and the flash", nullptr,
         [](CommandLine& l, const std::string&) {
             l.flashFaultGiven = true;
             return setFlag(&l.flashFaults.swapD0D1);
         }},
        {"--save", nullptr, "FILE", "save RAM image, seen at 0x200000 when mapped", "a file",
         [](CommandLine& l, const std::string& v) { return setText(&l.savePath, v); }},
        {"--eeprom", nullptr, "FAMILY:CHIP",
         "a serial EEPROM on the board instead of save RAM, wired as FAMILY (sega, ea, acclaim1, "
         "acclaim1-d0, acclaim2, codemasters); CHIP x24c01, 24c01, 24c02, 24c04, 24c08, 24c16, "
         "24c64 "
         "or 24c65. --save and --save-out are then the chip's bytes",
         "FAMILY:CHIP, for example sega:x24c01",
         [](CommandLine& l, const std::string& v) {
             EepromBoardWiring::Family family;
             const I2cEeprom::Type* type = nullptr;
             std::string error;
             l.eeprom.setup = v;
             return EepromBusChip::parse(v, &family, &type, &error);
         }},
        {"--eeprom-no-ack", nullptr, nullptr, "the EEPROM never acknowledges (no chip answers)",
         nullptr,
         [](CommandLine& l, const std::string&) { return setFlag(&l.eeprom.noAcknowledge); }},
        {"--eeprom-write-us", nullptr, "US",
         "how long the EEPROM's write cycle lasts, in microseconds (default 5000)",
         "microseconds from 0 to 1000000",
         [](CommandLine& l, const std::string& v) {
             long long us = 0;
             if (!setNumber(v, 0, 1000000, &us))
                 return false;
             l.eeprom.writeCycle = std::chrono::microseconds(us);
             return true;
         }},
        {"--save-lanes", nullptr, "odd|even|both",
         "the byte lanes the save RAM chip is wired to (default: as the header declares, "
         "else odd)",
         "odd, even or both",
         [](CommandLine& l, const std::string& v) {
             return setSaveLanes(&l.options.saveWiring, v);
         }},
        {"--save-out", nullptr, "FILE",
         "write the save RAM, as it is then, to FILE when the emulator ends", "a file",
         [](CommandLine& l, const std::string& v) { return setText(&l.saveOutPath, v); }},
        {"--save-stuck-from", nullptr, "N",
         "save RAM (or EEPROM) offsets from N on do not keep what is written", "an offset",
         [](CommandLine& l, const std::string& v) {
             return setNumber(v, 0, 0x200000, &l.options.saveWiring.stuckFrom);
         }},
        {"--firmware", nullptr, "N", "application firmware version at start (default 310)",
         "a version from 0 to 999",
         [](CommandLine& l, const std::string& v) {
             return setNumber(v, 0, 999, &l.options.firmware);
         }},
        {"--mode", nullptr, "app|boot", "program running at start (default app)", "app or boot",
         [](CommandLine& l, const std::string& v) {
             l.options.startInBootloader = v == "boot";
             return v == "app" || v == "boot";
         }},
        {"--bootloader", nullptr, "a|b|v2|other", "bootloader build (default a)",
         "a, b, v2 or other",
         [](CommandLine& l, const std::string& v) {
             return fw::parseBootloader(v, &l.options.bootloader);
         }},
        {"--label", nullptr, "TEXT", "volume label (default MD_DUMPER)", "a text",
         [](CommandLine& l, const std::string& v) { return setText(&l.options.label, v); }},
        {"--fail-page", nullptr, "N", "application page N never verifies after a write",
         "a page from 0 to 29",
         [](CommandLine& l, const std::string& v) {
             return setNumber(v, 0, kApplicationPages - 1, &l.options.failPage);
         }},
        {"--fail-count", nullptr, "K", "... only for its first K writes", "a count",
         [](CommandLine& l, const std::string& v) {
             return setNumber(v, 0, 1000000, &l.options.failCount);
         }},
        {"--vanish-after", nullptr, "BYTES",
         "the drive goes away after serving that many DUMP.ROM bytes", "a byte count",
         [](CommandLine& l, const std::string& v) {
             return setNumber(v, 0, LLONG_MAX, &l.options.vanishAfter);
         }},
        {"--sector-align", nullptr, nullptr, "refuse reads not on 512-byte boundaries", nullptr,
         [](CommandLine& l, const std::string&) { return setFlag(&l.options.sectorAlign); }},
        {"--throttle", nullptr, "KBPS",
         "pace DUMP.ROM reads and command files to KBPS kilobytes per second", "KB per second",
         [](CommandLine& l, const std::string& v) {
             return setNumber(v, 1, 10000000, &l.options.throttleKBps);
         }},
        {"--mirror", nullptr, nullptr,
         "a ROM smaller than the bus repeats over it (rom[a mod size]), as on boards without "
         "full address decoding",
         nullptr, [](CommandLine& l, const std::string&) { return setFlag(&l.options.mirror); }},
        {"--restart-ms", nullptr, "MS", "how long a restart takes the drive away (default 1500)",
         "milliseconds",
         [](CommandLine& l, const std::string& v) {
             return setNumber(v, 0, 3600000, &l.options.restartMs);
         }},
        // Bad contacts (emulator/contacts.h): what every DUMP.ROM read sees.
        {"--flaky-data-line", nullptr, "N:RATE",
         "data line N (0-15) reads flipped with probability RATE per word read; again for "
         "another line",
         "a data line from 0 to 15 and a rate from 0 to 1, as 5:0.001",
         [](CommandLine& l, const std::string& v) {
             return addFlakyDataLine(v, &l.options.contacts);
         }},
        {"--stuck-address-line", nullptr, "K:0|1",
         "address line A_K (1-21) stuck at 0 or 1: a read of a sees the word at a with bit K "
         "forced; again for another line",
         "an address line from 1 to 21 and 0 or 1, as 17:0",
         [](CommandLine& l, const std::string& v) {
             return addStuckAddressLine(v, &l.options.contacts);
         }},
        {"--open-bus-from", nullptr, "ADDR",
         "nothing answers reads from bus address ADDR on: the bus floats and reads 0xFF",
         "a bus address below 0x400000",
         [](CommandLine& l, const std::string& v) {
             return setOpenBusFrom(v, &l.options.contacts);
         }},
        {"--fault-seed", nullptr, "S",
         "the same seed, the same flips, run for run (default: a new seed each start, logged)",
         "a number from 0 to 2^64-1",
         [](CommandLine& l, const std::string& v) { return setFaultSeed(v, &l.options.contacts); }},
        {"--log", nullptr, "FILE",
         "one line per command block received (and per I2C transaction of an --eeprom, per "
         "command of a --flash)",
         "a file", [](CommandLine& l, const std::string& v) { return setText(&l.logPath, v); }},
        {"--record", nullptr, "FILE", "every command block received, 512 bytes each, in order",
         "a file", [](CommandLine& l, const std::string& v) { return setText(&l.recordPath, v); }},
        {"--log-requests", nullptr, "FILE",
         "a line for every read of Y-DRIVER.DMP or DUMP.ROM and every write of CMD.CMD, as asked",
         "a file",
         [](CommandLine& l, const std::string& v) { return setText(&l.requestsPath, v); }},
        {"--foreground", "-f", nullptr, "stay in the foreground (unmount on SIGINT/SIGTERM)",
         nullptr, [](CommandLine& l, const std::string&) { return setFlag(&l.foreground); }},
        {"--help", "-h", nullptr, "show this help", nullptr,
         [](CommandLine& l, const std::string&) { return setFlag(&l.help); }},
        {"--version", nullptr, nullptr, "show the version of the program and of libfuse", nullptr,
         [](CommandLine& l, const std::string&) { return setFlag(&l.version); }},
    };
}

// The exit status, as the manual page's EXIT STATUS says it. libfuse's own
// numbers for its failures (3 to 7, by the step that failed) are its
// internals: every one of them is a mount that failed, and libfuse has said
// why on stderr.
enum ExitStatus {
    ExitServed = 0,      // mounted (and, in the foreground, unmounted again)
    ExitMountFailed = 1, // libfuse could not mount or serve it
    ExitUsage = 2,       // a bad command line, or a file that cannot be read or opened
};

// --help, from the table.
std::string usageText(const OptionTable& table) {
    std::string text = "Usage: roduvo-emu MOUNTPOINT [options]\n\n"
                       "Mounts an emulated Mega Drive dumper on MOUNTPOINT.\n\nOptions:\n";
    for (const Option& option : table.rows) {
        std::string left = std::string("  ") +
                           (option.alias ? std::string(option.alias) + ", " : "") + option.name +
                           (option.value ? std::string(" ") + option.value : "");
        left += left.size() < 26 ? std::string(26 - left.size(), ' ') : "\n" + std::string(26, ' ');
        text += left + option.help + "\n";
    }
    return text;
}

// The model is FUSE's private data: every callback runs on behalf of the
// one filesystem that fuse_new was given it for.
DumperModel& model() {
    return *static_cast<DumperModel*>(fuse_get_context()->private_data);
}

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
    // What init returns is the private data from now on: the model.
    return fuse_get_context()->private_data;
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
    if (!model().exists(f))
        return -ENOENT;
    st->st_mode = S_IFREG | (f == DumperModel::File::Command ? 0644 : 0444);
    st->st_nlink = 1;
    st->st_size = off_t(model().size(f));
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
        if (model().exists(DumperModel::fileOf(path.c_str())))
            fill(buf, deviceFileName(f), nullptr, 0, fuse_fill_dir_flags(0));
    }
    return 0;
}

int emuOpen(const char* path, fuse_file_info* fi) {
    const DumperModel::File f = openFile(path, fi);
    if (!model().exists(f))
        return -ENOENT;
    const int mode = fi->flags & O_ACCMODE;
    if (mode != O_RDONLY && f != DumperModel::File::Command)
        return -EACCES;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    if (f == DumperModel::File::Command && (fi->flags & O_TRUNC))
        return model().truncateCommand(0);
    return 0;
}

int emuCreate(const char* path, mode_t, fuse_file_info* fi) {
    const DumperModel::File f = openFile(path, fi);
    if (f != DumperModel::File::Command)
        return -EACCES;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return model().truncateCommand(0);
}

int emuTruncate(const char* path, off_t size, fuse_file_info*) {
    if (DumperModel::fileOf(path) != DumperModel::File::Command)
        return -EACCES;
    return model().truncateCommand(uint64_t(size));
}

int emuRead(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    return model().read(DumperModel::File(fi->fh), reinterpret_cast<uint8_t*>(buf), size,
                        uint64_t(offset));
}

int emuWrite(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    if (DumperModel::File(fi->fh) != DumperModel::File::Command)
        return -EACCES;
    return model().writeCommand(reinterpret_cast<const uint8_t*>(buf), size, uint64_t(offset));
}

int emuFsync(const char*, int, fuse_file_info*) {
    return model().present() ? 0 : -EIO;
}
int emuFlush(const char*, fuse_file_info*) {
    return 0;
}
int emuRelease(const char*, fuse_file_info*) {
    return 0;
}
int emuUtimens(const char* path, const timespec*, fuse_file_info*) {
    return model().exists(DumperModel::fileOf(path)) ? 0 : -ENOENT;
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
    return ExitUsage;
}

// The option an argument names: its name or alias alone, or NAME=VALUE;
// *joined is true for NAME=VALUE.
const Option* optionNamed(const OptionTable& table, const std::string& arg, bool* joined) {
    for (const Option& option : table.rows) {
        const std::string name = option.name;
        *joined = option.value && arg.compare(0, name.size() + 1, name + "=") == 0;
        if (arg == name || (option.alias && arg == option.alias) || *joined)
            return &option;
    }
    return nullptr;
}

// Reads the command line by the table: options anywhere, the mount point
// once. False for a command line that cannot be run, with line->error
// saying why, and for --help (line->help).
bool parseCommandLine(const OptionTable& table, int argc, char* argv[], CommandLine* line) {
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnd && arg == "--") {
            optionsEnd = true;
            continue;
        }
        if (optionsEnd || arg.empty() || arg[0] != '-') {
            if (!line->mountPoint.empty()) {
                line->error = "unexpected argument " + arg;
                return false;
            }
            line->mountPoint = arg;
            continue;
        }
        bool joined = false;
        const Option* option = optionNamed(table, arg, &joined);
        if (!option) {
            line->error = "unknown option " + arg;
            return false;
        }
        std::string value;
        if (joined) {
            value = arg.substr(strlen(option->name) + 1);
        } else if (option->value) {
            if (i + 1 >= argc) {
                line->error = std::string(option->name) + " needs " + option->needs;
                return false;
            }
            value = argv[++i];
        }
        if (!option->set(*line, value)) {
            line->error = std::string(option->name) + " needs " + option->needs;
            return false;
        }
        if (line->help || line->version)
            return false;
    }
    if (line->mountPoint.empty()) {
        line->error = "no mount point given";
        return false;
    }
    if (line->eeprom.setup.empty() &&
        (line->eeprom.noAcknowledge || line->eeprom.writeCycle != I2cEeprom::kWriteCycle)) {
        line->error = "--eeprom-no-ack and --eeprom-write-us need --eeprom";
        return false;
    }
    line->eeprom.stuckFrom = line->options.saveWiring.stuckFrom;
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

// fuse_loop, except that FUSE_INTERRUPT requests are dropped. The emulator
// serves one request at a time, so an interrupt the kernel sends (a client
// ended by a signal while its read was served) always names a request that
// has been answered already: there is nothing to interrupt, and the kernel
// does not wait for an answer to an interrupt. libfuse 3.14 would keep each
// such one on a list it frees nowhere. 0 when unmounted or ended by a
// signal, below 0 when a request could not be received.
int serveRequests(fuse_session* session) {
    fuse_buf request = {};
    int received = 0;
    while (!fuse_session_exited(session)) {
        received = fuse_session_receive_buf(session, &request);
        if (received == -EINTR)
            continue;
        if (received <= 0)
            break;
        // A request of the kind libfuse reads whole (every one but a large
        // write, which may stay in a pipe) starts with its header.
        const bool inMemory = !(request.flags & FUSE_BUF_IS_FD);
        if (inMemory && size_t(received) >= sizeof(fuse_in_header) &&
            static_cast<const fuse_in_header*>(request.mem)->opcode == FUSE_INTERRUPT)
            continue;
        fuse_session_process_buf(session, &request);
    }
    free(request.mem);
    fuse_session_reset(session);
    return received < 0 ? received : 0;
}

// fuse_main's steps, each with its outcome: mounts, serves until unmounted
// or ended by SIGINT, SIGTERM or SIGHUP, and unmounts. ExitServed then,
// ExitMountFailed when a step failed (libfuse has said why on stderr).
// fuse_main itself ends a run that a signal stopped with the status of an
// error.
int mountAndServe(int argc, char* argv[], const fuse_operations& ops, void* model) {
    fuse_args args = FUSE_ARGS_INIT(argc, argv);
    fuse_cmdline_opts options = {};
    if (fuse_parse_cmdline(&args, &options) != 0 || !options.mountpoint) {
        fuse_opt_free_args(&args);
        return ExitMountFailed;
    }
    int status = ExitMountFailed;
    if (fuse* filesystem = fuse_new(&args, &ops, sizeof ops, model)) {
        if (fuse_mount(filesystem, options.mountpoint) == 0) {
            fuse_session* session = fuse_get_session(filesystem);
            if (fuse_daemonize(options.foreground) == 0 && fuse_set_signal_handlers(session) == 0) {
                status = serveRequests(session) >= 0 ? ExitServed : ExitMountFailed;
                fuse_remove_signal_handlers(session);
            }
            fuse_unmount(filesystem);
        }
        fuse_destroy(filesystem);
    }
    free(options.mountpoint);
    fuse_opt_free_args(&args);
    return status;
}

// Mounts the dumper until it is unmounted; then --save-out and --rom-out.
int serve(CommandLine& line, DumperModel& dumper, FILE* record, FILE* requests, FILE* log,
          std::unique_ptr<FlashBusChip> flash, std::vector<uint8_t> eepromBytes, char* program);

} // namespace

int emulatorMain(int argc, char* argv[], const BoardCatalog& boards) {
    const OptionTable table(boards);
    CommandLine line;
    line.options.boards = &boards;
    const bool parsed = parseCommandLine(table, argc, argv, &line);
    if (line.help) {
        fputs(usageText(table).c_str(), stdout);
        return ExitServed;
    }
    if (line.version) {
        printf("roduvo-emu %s\nlibfuse %s\n", product::kVersion, fuse_pkgversion());
        return ExitServed;
    }
    if (!parsed)
        return fail(line.error);

    if (line.flashFaultGiven && line.flashChip.empty())
        return fail("--flash-protect, --flash-stuck and --flash-swap-d0d1 need --flash");
    for (std::string* path : {&line.saveOutPath, &line.romOutPath})
        if (!path->empty() && (*path)[0] != '/') {
            char cwd[PATH_MAX];
            if (getcwd(cwd, sizeof cwd))
                *path = std::string(cwd) + "/" + *path;
        }
    std::vector<uint8_t> rom, save;
    if (!line.romPath.empty() && !readWhole(line.romPath, &rom))
        return fail("cannot read ROM image " + line.romPath);
    if (rom.size() > 64u << 20)
        return fail("ROM image larger than 64 MB: " + line.romPath);
    std::vector<uint8_t> secondRom;
    if (!line.secondRomPath.empty()) {
        const BoardModel* model =
            line.options.boards->modelOf(*line.options.boards->rowNamed(line.options.board));
        if (!model || model->secondRomMax == 0)
            return fail("--lockon-rom: the " + line.options.board + " board has no second ROM");
        if (!readWhole(line.secondRomPath, &secondRom))
            return fail("cannot read ROM image " + line.secondRomPath);
        if (secondRom.size() > model->secondRomMax)
            return fail("--lockon-rom: the second ROM is larger than the board's " +
                        std::to_string(model->secondRomMax / 1024) + " KB: " + line.secondRomPath);
    }
    if (!line.savePath.empty() && !readWhole(line.savePath, &save))
        return fail("cannot read save image " + line.savePath);
    // An EEPROM's save is its bytes; the save RAM then has none.
    std::vector<uint8_t> eepromBytes;
    if (!line.eeprom.setup.empty())
        eepromBytes.swap(save);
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
    FILE* requests = line.requestsPath.empty() ? nullptr : fopen(line.requestsPath.c_str(), "w");
    if (!line.requestsPath.empty() && !requests)
        return fail("cannot open request log " + line.requestsPath);
    if (requests)
        setvbuf(requests, nullptr, _IOLBF, 0);

    std::unique_ptr<FlashBusChip> flash;
    if (!line.flashChip.empty()) {
        // The flash answers from 0 over the board's ROM, and holds --rom.
        std::string error;
        line.flashFaults.mirror = line.options.mirror;
        DumperModel* model = nullptr;
        flash = FlashBusChip::make(
            line.flashChip, line.flashFaults, line.flashTimeScale,
            [&model] { return model ? model->busNanos() : 0; }, rom, &error);
        if (!flash)
            return fail(error);
        DumperModel dumper(line.options, {{}, std::move(secondRom), std::move(save)}, log);
        model = &dumper;
        return serve(line, dumper, record, requests, log, std::move(flash), std::move(eepromBytes),
                     argv[0]);
    }
    DumperModel dumper(line.options, {std::move(rom), std::move(secondRom), std::move(save)}, log);
    return serve(line, dumper, record, requests, log, nullptr, std::move(eepromBytes), argv[0]);
}

namespace {

int serve(CommandLine& line, DumperModel& dumper, FILE* record, FILE* requests, FILE* log,
          std::unique_ptr<FlashBusChip> flash, std::vector<uint8_t> eepromBytes, char* program) {
    if (flash) {
        const uint32_t size = flash->size();
        FlashBusChip* chip = flash.get();
        dumper.board().attach(std::move(flash), {0, size}, {0, size}, ChipImage::Rom);
        chip->announce();
    }
    dumper.recordBlocksTo(record);
    dumper.logRequestsTo(requests);
    if (!line.eeprom.setup.empty()) {
        std::string error;
        if (!attachEeprom(dumper.board(), line.eeprom, std::move(eepromBytes), &error))
            return fail(error);
    }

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
    // What libfuse itself is given: one thread (the model is one device), the
    // mount options, the mount point.
    std::vector<std::string> fuseArguments = {program, "-s", "-o", mountOptions};
    if (line.foreground)
        fuseArguments.push_back("-f");
    fuseArguments.push_back("--");
    fuseArguments.push_back(line.mountPoint);
    std::vector<char*> fuseArgv;
    for (std::string& a : fuseArguments)
        fuseArgv.push_back(a.data());
    fuseArgv.push_back(nullptr);

    const int rc = mountAndServe(int(fuseArguments.size()), fuseArgv.data(), ops, &dumper);
    // The save RAM as the jobs left it, for a test to look at (a daemon
    // works in "/": the path was made absolute before).
    if (!line.saveOutPath.empty()) {
        std::ofstream out(line.saveOutPath, std::ios::binary);
        const std::vector<uint8_t> image = dumper.board().saveImage();
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    if (!line.romOutPath.empty()) {
        std::ofstream out(line.romOutPath, std::ios::binary);
        const std::vector<uint8_t> image = dumper.board().romImage();
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    if (log)
        fclose(log);
    if (record)
        fclose(record);
    if (requests)
        fclose(requests);
    return rc;
}

} // namespace
