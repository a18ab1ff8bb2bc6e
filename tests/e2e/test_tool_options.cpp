// The command lines of roduvo-emu and roduvo-mkrom: each value as the next
// argument or after '=', a bad value or an unknown option as a usage error
// (status 2, the reason on stderr, nothing mounted or written), and --help.
#include "cartridge/boards.h"
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// The mountinfo line of the filesystem mounted on dir, or "".
std::string mountLine(const std::string& dir) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.find(" " + dir + " ") != std::string::npos)
            return line;
    return "";
}

// length bytes at offset, read uncached as the program reads the device.
std::vector<uint8_t> directRead(const std::string& path, off_t offset, size_t length) {
    std::vector<uint8_t> out;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0)
        return out;
    void* buf = nullptr;
    if (posix_memalign(&buf, 4096, length) == 0) {
        const ssize_t n = pread(fd, buf, length, offset);
        if (n > 0)
            out.assign(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + n);
        free(buf);
    }
    close(fd);
    return out;
}

std::string identityOf(const EmulatorMount& emu) {
    const std::vector<uint8_t> bytes = directRead(emu.file("Y-DRIVER.DMP"), 0x8000, 512);
    if (bytes.size() < 16)
        return "<none>";
    return std::string(reinterpret_cast<const char*>(bytes.data()),
                       strnlen(reinterpret_cast<const char*>(bytes.data()), 16));
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The board names as the board table has them: "normal|ssf2|..." and
// "normal, ssf2 ... or lockon".
std::string boardNames(const char* separator, const char* last) {
    std::string names;
    for (size_t i = 0; i < kBoardCount; ++i)
        names += std::string(i == 0                 ? ""
                             : i + 1 == kBoardCount ? last
                                                    : separator) +
                 kBoards[i].name;
    return names;
}
const std::string kBoardOption = "--board " + boardNames("|", "|");
const std::string kBoardNeeds = "--board needs " + boardNames(", ", " or ");

// The options each usage text lists, with their values, as the README has
// them (the boards as the board table has them).
const char* kEmulatorOptions[] = {
    "--rom FILE",
    kBoardOption.c_str(),
    "--save FILE",
    "--firmware N",
    "--mode app|boot",
    "--bootloader a|b|v2|other",
    "--label TEXT",
    "--fail-page N",
    "--fail-count K",
    "--vanish-after BYTES",
    "--sector-align",
    "--throttle KBPS",
    "--mirror",
    "--restart-ms MS",
    "--log FILE",
    "-f, --foreground",
    "-h, --help",
    "--save-lanes odd|even|both",
    "--save-out FILE",
    "--save-stuck-from N",
    "--record FILE",
    "--lockon-rom FILE",
    "--log-requests FILE",
    "--eeprom FAMILY:CHIP",
    "--eeprom-no-ack",
    "--eeprom-write-us US",
};

const char* kMkromOptions[] = {
    "--save-image <OUT>",   "--size <SIZE>",       "--title <TEXT>",
    "--domestic <TEXT>",    "--overseas <TEXT>",   "--serial <TEXT>",
    "--console <TEXT>",     "--maker <TEXT>",      "--seed <N>",
    "--save-ram ",          "--save-ram-type <N>", "--save-ram-start <N>",
    "--save-ram-end <N>",   "--key <CRC32>",       "--rom-start <N>",
    "--rom-end <N>",        "--bad-checksum",      "--checksum <N>",
    "--first-long <N>",     "--homebrew-checksum", "--repeat-after <SIZE>",
    "--blank-after <SIZE>", "-h, --help",
};

} // namespace

// Both forms of every kind of value reach the device: the identity at 0x8000
// (a number, a name), the label in the filesystem's name (a text with a
// space or an '='), the cartridge on the bus (a file, a board).
TEST(EmulatorOptions, BothValueFormsMount) {
    TempDir files;
    RomSpec spec;
    spec.size = 0x80000;
    spec.seed = 21;
    const std::vector<uint8_t> rom = makeRom(spec);
    const std::string romPath = files.file("cart.md");
    writeFile(romPath, rom);
    enum Bus { Blank, Cartridge, Absent }; // DUMP.ROM: all 0xFF, the ROM, none (bootloader)
    struct Case {
        std::vector<std::string> options;
        const char* identity;
        const char* source; // the filesystem name in mountinfo: the label
        Bus bus;
    };
    const Case cases[] = {
        {{"--label", "A B", "--firmware", "309"}, "GEN_PCB02_FW309", "roduvo:A\\040B", Blank},
        {{"--label=A B", "--firmware=309"}, "GEN_PCB02_FW309", "roduvo:A\\040B", Blank},
        {{"--firmware=0x12", "--label=x=y"}, "GEN_PCB02_FW018", "roduvo:x=y", Blank},
        {{"--mode", "boot", "--bootloader", "v2"}, "BOOT_GEN_V2_400", "roduvo:MD_DUMPER", Absent},
        {{"--mode=boot", "--bootloader=v2"}, "BOOT_GEN_V2_400", "roduvo:MD_DUMPER", Absent},
        {{"--rom", romPath, "--board", "ssf2"}, "GEN_PCB02_FW310", "roduvo:MD_DUMPER", Cartridge},
        {{"--rom=" + romPath, "--board=ssf2", "--sector-align", "-f"},
         "GEN_PCB02_FW310",
         "roduvo:MD_DUMPER",
         Cartridge},
    };
    for (const Case& c : cases) {
        const std::string name = c.options.front() + " ... " + c.options.back();
        EmulatorMount emu(c.options);
        EXPECT_EQ(identityOf(emu), c.identity) << name;
        EXPECT_NE(mountLine(emu.dir()).find(std::string(" fuse.roduvo-emu ") + c.source + " "),
                  std::string::npos)
            << name << ": " << mountLine(emu.dir());
        EXPECT_EQ(fileExists(emu.file("DUMP.ROM")), c.bus != Absent) << name;
        if (c.bus == Absent)
            continue;
        const std::vector<uint8_t> expected =
            c.bus == Cartridge ? std::vector<uint8_t>(rom.begin(), rom.begin() + 4096)
                               : std::vector<uint8_t>(4096, 0xFF);
        EXPECT_EQ(directRead(emu.file("DUMP.ROM"), 0, 4096), expected) << name;
    }
}

// A command line it cannot run ends at once with status 2 and the reason,
// and mounts nothing.
TEST(EmulatorOptions, UsageErrorsMountNothing) {
    struct Case {
        std::vector<std::string> args; // after the mount point
        const char* message;
        bool mountPoint = true;
    };
    const Case cases[] = {
        {{"--firmware", "1000"}, "--firmware needs a version from 0 to 999"},
        {{"--firmware=abc"}, "--firmware needs a version from 0 to 999"},
        {{"--board=ssf3"}, kBoardNeeds.c_str()},
        {{"--lockon-rom=second.md"}, "--lockon-rom: the normal board has no second ROM"},
        {{"--mode", "fast"}, "--mode needs app or boot"},
        {{"--fail-page=30"}, "--fail-page needs a page from 0 to 29"},
        {{"--throttle", "0"}, "--throttle needs KB per second"},
        {{"--vanish-after=-1"}, "--vanish-after needs a byte count"},
        {{"--rom"}, "--rom needs a file"},
        {{"--no-such-option"}, "unknown option --no-such-option"},
        {{"--romcart.md"}, "unknown option --romcart.md"},
        {{"--mirror=1"}, "unknown option --mirror=1"},
        {{"second"}, "unexpected argument second"},
        {{"--eeprom", "sega"}, "--eeprom needs FAMILY:CHIP, for example sega:x24c01"},
        {{"--eeprom=konami:24c02"}, "--eeprom needs FAMILY:CHIP, for example sega:x24c01"},
        {{"--eeprom=sega:24c32"}, "--eeprom needs FAMILY:CHIP, for example sega:x24c01"},
        {{"--eeprom-no-ack"}, "--eeprom-no-ack and --eeprom-write-us need --eeprom"},
        {{"--eeprom-write-us=100"}, "--eeprom-no-ack and --eeprom-write-us need --eeprom"},
        {{"--firmware=309"}, "no mount point given", false},
    };
    for (const Case& c : cases) {
        TempDir parent;
        const std::string dir = parent.file("dumper");
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        const std::vector<std::string> argv =
            c.mountPoint ? std::vector<std::string>{program("roduvo-emu"), dir, "--foreground"}
                         : std::vector<std::string>{program("roduvo-emu"), "--foreground"};
        const ProcessResult r = run(argv + c.args, {}, 20);
        const std::string mounted = mountLine(dir);
        if (!mounted.empty())
            umount2(dir.c_str(), MNT_DETACH);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, std::string("roduvo-emu: ") + c.message + "\nTry 'roduvo-emu --help'.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(mounted, "") << c.message;
    }
}

TEST(EmulatorOptions, HelpListsEveryOption) {
    const ProcessResult longForm = run({program("roduvo-emu"), "--help"});
    const ProcessResult shortForm = run({program("roduvo-emu"), "-h"});
    EXPECT_EQ(longForm.status, 0);
    EXPECT_EQ(shortForm.status, 0);
    EXPECT_EQ(shortForm.out, longForm.out);
    EXPECT_EQ(longForm.err, "");
    EXPECT_EQ(longForm.out.rfind("Usage: roduvo-emu MOUNTPOINT [options]\n", 0), 0u)
        << longForm.out;
    // Each with its meaning beside it, or on the next line when it is long.
    for (const char* option : kEmulatorOptions) {
        const size_t at = longForm.out.find(std::string("\n  ") + option);
        ASSERT_NE(at, std::string::npos) << option;
        const char after = longForm.out[at + 3 + strlen(option)];
        EXPECT_TRUE(after == ' ' || after == '\n') << option;
    }
}

// Each value as the next argument or after '=' makes the same file, and it
// is the image of the settings asked for.
TEST(MkromOptions, BothValueFormsMakeTheImage) {
    struct Case {
        std::vector<std::string> spaced, joined; // after the output file
        RomSpec spec;
    };
    RomSpec titled;
    titled.size = 0x100000;
    titled.domesticTitle = titled.overseasTitle = "A B=C";
    titled.seed = 5;
    RomSpec keyed;
    keyed.size = 0x40000;
    keyed.forceKey = true;
    keyed.key = 0x9FD07B6A;
    keyed.saveRam = true;
    keyed.saveRamType = 0xE0;
    RomSpec domestic; // --domestic after --title: it wins for its title
    domestic.size = 0x20000;
    domestic.domesticTitle = "HOME";
    domestic.overseasTitle = "BOTH";
    RomSpec overruled = domestic; // --title after --domestic: both are the title
    overruled.domesticTitle = "BOTH";
    RomSpec repeated;
    repeated.size = 0x100000;
    repeated.repeatAfter = 0x20000;
    repeated.romEnd = 0x1FFFF;
    const Case cases[] = {
        {{"--size", "1M", "--title", "A B=C", "--seed", "5"},
         {"--size=1M", "--title=A B=C", "--seed=5"},
         titled},
        {{"--size", "256K", "--key", "0x9FD07B6A", "--save-ram-type", "0xE0"},
         {"--size=256K", "--key=0x9FD07B6A", "--save-ram-type=0xE0"},
         keyed},
        {{"--size", "1Mbit", "--title", "BOTH", "--domestic", "HOME"},
         {"--size=1Mbit", "--title=BOTH", "--domestic=HOME"},
         domestic},
        {{"--size", "1Mbit", "--domestic", "HOME", "--title", "BOTH"},
         {"--size=1Mbit", "--domestic=HOME", "--title=BOTH"},
         overruled},
        {{"--size", "8Mbit", "--repeat-after", "1Mbit", "--rom-end", "0x1FFFF"},
         {"--size=8Mbit", "--repeat-after=1Mbit", "--rom-end=0x1FFFF"},
         repeated},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string spaced = dir.file("spaced.md"), joined = dir.file("joined.md");
        const ProcessResult a =
            run(std::vector<std::string>{program("roduvo-mkrom"), spaced} + c.spaced);
        const ProcessResult b =
            run(std::vector<std::string>{program("roduvo-mkrom"), joined} + c.joined);
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(b.status, 0) << b.err;
        const std::vector<uint8_t> expected = makeRom(c.spec);
        EXPECT_EQ(readFile(spaced), expected) << c.joined.back();
        EXPECT_EQ(readFile(joined), expected) << c.joined.back();
    }

    TempDir dir;
    const std::string spaced = dir.file("spaced.srm"), joined = dir.file("joined.srm");
    EXPECT_EQ(run({program("roduvo-mkrom"), "--save-image", spaced, "--size", "32K", "--seed", "7"})
                  .status,
              0);
    EXPECT_EQ(
        run({program("roduvo-mkrom"), "--save-image=" + joined, "--size=32K", "--seed=7"}).status,
        0);
    EXPECT_EQ(readFile(spaced), pseudoRandomBytes(0x8000, 7));
    EXPECT_EQ(readFile(joined), pseudoRandomBytes(0x8000, 7));
}

// Status 2 with the reason, and no file.
TEST(MkromOptions, UsageErrorsWriteNothing) {
    struct Case {
        std::vector<std::string> args; // after the output file
        const char* message;
        bool outputFile = true;
    };
    const Case cases[] = {
        {{"--size", "3Q"}, "bad size 3Q"},
        {{"--size=1M", "--repeat-after=2Q"}, "bad size 2Q"},
        {{"--size=1M", "--seed=q"}, "bad seed"},
        {{"--size", "1M", "--save-ram-type", "0x100"}, "bad save RAM type"},
        {{"--size=1M", "--no-such-option"}, "unknown option 'no-such-option' (try --help)"},
        {{"--size"}, "missing value after '--size' (try --help)"},
        {{"--size=1M", "--save-ram=1"}, "unexpected value after '--save-ram' (try --help)"},
        {{"second.md", "--size=1M"}, "unexpected argument second.md (try --help)"},
        {{"--size=1M"}, "an output file and --size are needed (try --help)", false},
        {{}, "an output file and --size are needed (try --help)"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string out = dir.file("out.md");
        const std::vector<std::string> argv =
            c.outputFile ? std::vector<std::string>{program("roduvo-mkrom"), out}
                         : std::vector<std::string>{program("roduvo-mkrom")};
        const ProcessResult r = run(argv + c.args, {}, 60, dir.path());
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, std::string("roduvo-mkrom: ") + c.message + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fileExists(out)) << c.message;
        EXPECT_FALSE(fileExists(dir.file("second.md"))) << c.message;
    }
}

TEST(MkromOptions, HelpListsEveryOption) {
    const ProcessResult longForm = run({program("roduvo-mkrom"), "--help"});
    const ProcessResult shortForm = run({program("roduvo-mkrom"), "-h"});
    EXPECT_EQ(longForm.status, 0);
    EXPECT_EQ(shortForm.status, 0);
    EXPECT_EQ(shortForm.out, longForm.out);
    EXPECT_EQ(longForm.err, "");
    EXPECT_EQ(longForm.out.rfind("Usage: roduvo-mkrom [options] OUT\n", 0), 0u) << longForm.out;
    for (const char* option : kMkromOptions)
        EXPECT_NE(longForm.out.find(std::string("\n  ") + option), std::string::npos) << option;
}

TEST(EmulatorOptions, VersionNamesItsLibfuse) {
    const ProcessResult r = run({program("roduvo-emu"), "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("roduvo-emu 3.", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nlibfuse 3."), std::string::npos) << r.out;
}

// Every exit status the manual page lists, and each one where it says: a
// mount served and taken down, a mount that failed, a bad command line.
TEST(EmulatorOptions, ExitStatusAsTheManualPageSays) {
    const std::vector<uint8_t> page = readFile(RODUVO_SOURCE_DIR "/dist/roduvo-emu.1.in");
    const std::string text(page.begin(), page.end());
    const size_t from = text.find(".SH EXIT STATUS"), to = text.find(".SH", from + 1);
    ASSERT_NE(from, std::string::npos);
    std::vector<int> listed;
    for (size_t at = text.find(".TP\n.B ", from); at < to; at = text.find(".TP\n.B ", at + 1))
        listed.push_back(atoi(text.c_str() + at + 7));
    EXPECT_EQ(listed, (std::vector<int>{0, 1, 2}));

    TempDir parent;
    const std::string dir = parent.file("dumper");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // Served in the foreground, then SIGTERM: unmounted, 0.
    Process served({program("roduvo-emu"), dir, "--foreground"});
    for (int i = 0; i < 100 && mountLine(dir).empty(); ++i)
        usleep(50000);
    ASSERT_FALSE(mountLine(dir).empty());
    served.signal(SIGTERM);
    EXPECT_EQ(served.finish(20).status, 0);
    EXPECT_EQ(mountLine(dir), "");
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{parent.file("missing"), "--foreground"}, 1}, // no such mount point
        {{parent.file("missing"), "--board=ssf3"}, 2},
        {{"--version"}, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {program("roduvo-emu")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult r = run(argv, {}, 20);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    }
}
