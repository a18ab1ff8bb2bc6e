// roduvo-cli at the edges: destinations that are not plain files, the
// user's umask, names at the file system's limit, a reader of stdout that
// goes away, signals during a firmware update, a backup that cannot be
// whole. The real program against the emulated dumper.
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace testsupport;

namespace {

constexpr uint32_t kCartSize = 0x20000; // 1 Mbit: a good dump in a moment

std::string makeCart(const TempDir& dir, uint32_t size = kCartSize) {
    RomSpec spec;
    spec.size = size;
    writeFile(dir.file("cart.md"), makeRom(spec));
    return dir.file("cart.md");
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The names in a folder, sorted; hidden ones too when asked.
std::vector<std::string> namesIn(const std::string& folder, bool hidden = false) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && (hidden || name[0] != '.'))
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Hidden files in a folder: a temporary image left behind is one.
int hiddenFiles(const std::string& folder) {
    return int(namesIn(folder, true).size() - namesIn(folder).size());
}

mode_t modeOf(const std::string& path) {
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st.st_mode;
}

// Sets the umask for the life of the object (the programs started inherit it).
struct Umask {
    mode_t old;
    explicit Umask(mode_t mask) : old(umask(mask)) {}
    ~Umask() { umask(old); }
};

} // namespace

// Where the image may go, and what becomes of it there.
struct DestinationCase {
    const char* name;
    // Makes what is at the destination in dir; returns the -o argument, or
    // "" when the case cannot be set up here (then skipped).
    std::string (*setUp)(const TempDir& dir);
    mode_t mask;
    const char* refusal; // the line of a refusal (after the path), or null: written
    const char* written; // the file that holds the image when written ("": the destination)
    mode_t mode;         // its permission bits then
};

class CliDestinations : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(CliDestinations, AreRefusedBeforeReadingOrWrittenWhole) {
    const DestinationCase& c = GetParam();
    TempDir dir;
    const std::string out = c.setUp(dir);
    if (out.empty())
        GTEST_SKIP() << "cannot be set up here";
    const std::string cart = makeCart(dir);
    EmulatorMount emu({"--rom", cart, "--log", dir.file("emu.log")});
    const mode_t before = modeOf(out);
    Umask mask(c.mask);
    const ProcessResult r =
        cli({"--drive", emu.dir(), "dump-rom", "-o", out, "--mapper", "normal", "--size", "1Mbit"});
    if (c.refusal) {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.out, c.refusal)) << r.out;
        EXPECT_TRUE(has(r.err, c.refusal)) << r.err;
        EXPECT_FALSE(has(r.out, "Start dump rom...")) << r.out;
        // Not a byte read from the cartridge.
        const std::vector<uint8_t> log = readFile(dir.file("emu.log"));
        EXPECT_FALSE(has(std::string(log.begin(), log.end()), "DUMP.ROM")) << "read anyway";
        EXPECT_EQ(modeOf(out), before) << "what was there is changed";
    } else {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string written = *c.written ? dir.file(c.written) : out;
        EXPECT_EQ(readFile(written), readFile(cart));
        EXPECT_EQ(modeOf(written) & 07777, c.mode);
        if (S_ISLNK(before)) {
            EXPECT_TRUE(S_ISLNK(modeOf(out))) << "the link is replaced by a file";
        }
    }
    EXPECT_EQ(hiddenFiles(dir.path()), 0) << "a temporary file is left";
}

std::string linkToFile(const TempDir& dir) {
    writeFile(dir.file("real.md"), {1, 2});
    EXPECT_EQ(symlink("real.md", dir.file("link.md").c_str()), 0);
    return dir.file("link.md");
}
std::string danglingLink(const TempDir& dir) {
    EXPECT_EQ(symlink("made.md", dir.file("link.md").c_str()), 0);
    return dir.file("link.md");
}
// A /dev/null of the test's own: a character device in a private folder.
std::string device(const TempDir& dir) {
    return mknod(dir.file("null.md").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0
               ? dir.file("null.md")
               : std::string();
}
std::string fifo(const TempDir& dir) {
    mkfifo(dir.file("pipe.md").c_str(), 0600);
    return dir.file("pipe.md");
}
std::string linkToFifo(const TempDir& dir) {
    mkfifo(dir.file("pipe").c_str(), 0600);
    EXPECT_EQ(symlink("pipe", dir.file("link.md").c_str()), 0);
    return dir.file("link.md");
}
// The program's own standard output, a pipe in the tests: /dev/stdout is
// a link the system makes, with no target to read.
std::string standardOutput(const TempDir&) {
    return "/dev/stdout";
}
// A folder that takes no new file, whoever asks.
std::string readOnlyFolder(const TempDir&) {
    return "/proc/roduvo-test.md";
}
std::string newFile(const TempDir& dir) {
    return dir.file("new.md");
}
std::string private0600(const TempDir& dir) {
    writeFile(dir.file("mine.md"), {1, 2});
    chmod(dir.file("mine.md").c_str(), 0600);
    return dir.file("mine.md");
}
// The longest name a folder takes is 255 bytes, and the temporary file
// written first adds 8.
std::string longestName(const TempDir& dir) {
    return dir.file(std::string(247 - 3, 'n') + ".md");
}
std::string tooLongName(const TempDir& dir) {
    return dir.file(std::string(248 - 3, 'n') + ".md");
}

INSTANTIATE_TEST_SUITE_P(
    Dump, CliDestinations,
    ::testing::Values(
        DestinationCase{"LinkToAFile", linkToFile, 022, nullptr, "real.md", 0644},
        DestinationCase{"DanglingLink", danglingLink, 022, nullptr, "made.md", 0644},
        DestinationCase{"Device", device, 022, " is a device: give a file for the image.", "", 0},
        DestinationCase{"Fifo", fifo, 022, " is a FIFO: give a file for the image.", "", 0},
        DestinationCase{"LinkToAFifo", linkToFifo, 022, " is a FIFO: give a file for the image.",
                        "", 0},
        DestinationCase{"ReadOnlyFolder", readOnlyFolder, 022, "The folder /proc is not writable.",
                        "", 0},
        DestinationCase{"StandardOutput", standardOutput, 022,
                        "/dev/stdout is a FIFO: give a file for the image.", "", 0},
        DestinationCase{"Umask077", newFile, 077, nullptr, "new.md", 0600},
        DestinationCase{"Umask022", newFile, 022, nullptr, "new.md", 0644},
        DestinationCase{"Existing0600", private0600, 022, nullptr, "mine.md", 0600},
        DestinationCase{"NameAtTheLimit", longestName, 022, nullptr, "", 0644},
        DestinationCase{"NameBeyondIt", tooLongName, 022, " is too long: its folder takes names",
                        "", 0}),
    [](const ::testing::TestParamInfo<DestinationCase>& i) { return std::string(i.param.name); });

// The file that takes the program's own output cannot take the image too;
// a file marked immutable cannot be replaced: both found before reading.
TEST(CliEdges, OwnOutputAndImmutableFilesAreRefusedBeforeReading) {
    TempDir dir;
    EmulatorMount emu({"--rom", makeCart(dir), "--log", dir.file("emu.log")});
    const std::string cli = program("roduvo-cli");
    ProcessResult r = run({"/bin/sh", "-c",
                           "\"$0\" --drive \"$1\" dump-rom -o \"$2\" --mapper normal --size 1Mbit "
                           "> \"$2\"",
                           cli, emu.dir(), dir.file("out.md")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "out.md is this program's own output: give a file for the image."))
        << r.err;

    writeFile(dir.file("fixed.md"), {1, 2});
    int fd = open(dir.file("fixed.md").c_str(), O_RDONLY);
    int flags = 0;
    const bool marked = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                        (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (marked) {
        r = run({cli, "--drive", emu.dir(), "dump-rom", "-o", dir.file("fixed.md"), "--mapper",
                 "normal", "--size", "1Mbit"});
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r.out, "fixed.md cannot be replaced: it is marked immutable or "
                               "append-only.\n>Operation failure.\n"))
            << r.out;
    }
    if (fd >= 0)
        close(fd);
    const std::vector<uint8_t> log = readFile(dir.file("emu.log"));
    EXPECT_FALSE(has(std::string(log.begin(), log.end()), "DUMP.ROM")) << "read anyway";
    if (!marked)
        GTEST_SKIP() << "this file system keeps no immutable flag";
}

// `roduvo-cli dump-rom | head -3`: the reader goes after three lines; the
// job stops as a write error, long before the cartridge is read, and leaves
// nothing behind. With Info first, the reader may go before the job starts:
// then it does not start.
TEST(CliEdges, AReaderOfStdoutThatGoesAwayStopsTheJob) {
    TempDir dir;
    EmulatorMount emu({"--rom", makeCart(dir, 0x400000), "--throttle", "50"});
    writeFile(dir.file("out.md"), {1, 2});
    for (const bool info : {false, true}) {
        std::vector<std::string> args = {"/bin/bash",
                                         "-c",
                                         "\"$@\" | head -3; echo \"status ${PIPESTATUS[0]}\"",
                                         "sh",
                                         program("roduvo-cli"),
                                         "--drive",
                                         emu.dir(),
                                         "dump-rom",
                                         "-o",
                                         dir.file("out.md")};
        if (!info)
            args.insert(args.end(), {"--mapper", "normal", "--size", "4M"});
        const ProcessResult r = run(args, {}, 60);
        EXPECT_FALSE(r.timedOut);
        EXPECT_TRUE(has(r.out, info ? "--Device information--\nDriver label: MD_DUMPER\n"
                                      "Device firmware: GEN_PCB02_FW310\nstatus 1\n"
                                    : "Reading data from ROM to file:\n" + dir.file("out.md") +
                                          "\nStart dump rom...\nstatus 1\n"))
            << r.out << r.err;
        EXPECT_EQ(r.err, "roduvo-cli: standard output is closed: the job was stopped.\n")
            << "one line says why";
        EXPECT_EQ(readFile(dir.file("out.md")), (std::vector<uint8_t>{1, 2}));
        EXPECT_EQ(hiddenFiles(dir.path()), 0);
    }
}

// A suspect dump over a file that is there: the file stays, the image goes
// beside it; --force replaces it. Exit 3 either way.
TEST(CliEdges, ASuspectDumpNeverReplacesAFile) {
    TempDir dir;
    EmulatorMount emu; // no cartridge: the bus reads 0xFF
    writeFile(dir.file("keep.md"), {1, 2});
    const std::vector<std::string> dump = {
        "--drive",  emu.dir(), "dump-rom", "-o",   dir.file("keep.md"),
        "--mapper", "normal",  "--size",   "1Mbit"};
    ProcessResult r = cli(dump);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(readFile(dir.file("keep.md")), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(readFile(dir.file("keep (suspect).md")), std::vector<uint8_t>(kCartSize, 0xFF));
    EXPECT_TRUE(has(r.out, "Verdict: suspect\nReads: 2, all equal.\nThe dump is suspect: " +
                               dir.file("keep.md") + " is kept as it was; the new image is " +
                               dir.file("keep (suspect).md") + ".\n>Success!\n"))
        << r.out;
    std::vector<std::string> forced = dump;
    forced.push_back("--force");
    r = cli(forced);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(readFile(dir.file("keep.md")), std::vector<uint8_t>(kCartSize, 0xFF));
    EXPECT_FALSE(has(r.out, "The dump is suspect")) << r.out;
}

// A backup into a folder that is not there yet: made, with its parents.
// A save that cannot be read: the ROM and a report that says what is
// missing, and one failing outcome line.
TEST(CliEdges, BackupMakesItsFolderAndSaysWhatIsMissing) {
    TempDir dir;
    RomSpec spec;
    spec.size = kCartSize;
    spec.saveRam = true;
    writeFile(dir.file("cart.md"), makeRom(spec));
    EmulatorMount emu({"--rom", dir.file("cart.md")});
    ProcessResult r = cli({"--drive", emu.dir(), "backup", dir.file("a/b")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    size_t outcomes = 0;
    for (size_t at = r.out.find(">Success!"); at != std::string::npos;
         at = r.out.find(">Success!", at + 1))
        ++outcomes;
    EXPECT_EQ(outcomes, 1u) << r.out;
    EXPECT_FALSE(has(r.out, ">Operation failure.")) << r.out;

    // A board script whose save half fails.
    writeFile(dir.file("failing.nut"), [] {
        const std::string s = "function cpu_dump(d, size, s) { cpu_read(d, 0, size); }\n"
                              "function save_dump(d, size, s) { throw \"no save\"; }\n";
        return std::vector<uint8_t>(s.begin(), s.end());
    }());
    r = cli({"--drive", emu.dir(), "backup", dir.file("c"), "--mapper", dir.file("failing.nut")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string ending = "\n>Operation failure.\n";
    EXPECT_EQ(r.out.rfind(ending), r.out.size() - ending.size()) << r.out;
    EXPECT_FALSE(has(r.out, ">Success!")) << r.out;
    const std::vector<std::string> names = namesIn(dir.file("c"));
    ASSERT_EQ(names.size(), 2u) << "a ROM and its report, no half save";
    EXPECT_EQ(readFile(dir.file("c/" + names[0])), readFile(dir.file("cart.md")));
    const std::vector<uint8_t> report = readFile(dir.file("c/" + names[1]));
    EXPECT_TRUE(
        has(std::string(report.begin(), report.end()), "Missing from this backup: the save RAM ("))
        << names[1];
}

std::string textOf(const std::string& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// A suspect backup over a good one: the good set stays whole, and the new
// one goes beside it as a set of its own.
TEST(CliEdges, ASuspectBackupGoesBesideAGoodSetWhole) {
    TempDir dir, out;
    // A backup into out of a cartridge with save RAM holding fill bytes.
    const auto backup = [&](const std::string& name, const RomSpec& spec, uint8_t fill) {
        writeFile(dir.file(name + ".md"), makeRom(spec));
        writeFile(dir.file(name + ".srm"), std::vector<uint8_t>(0x10000, fill));
        EmulatorMount emu({"--rom", dir.file(name + ".md"), "--save", dir.file(name + ".srm")});
        return cli({"--drive", emu.dir(), "backup", out.path()});
    };
    RomSpec good;
    good.size = kCartSize;
    good.saveRam = true;
    const ProcessResult first = backup("good", good, 0x11);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const std::vector<std::string> set = namesIn(out.path());
    ASSERT_EQ(set.size(), 3u);
    std::vector<std::vector<uint8_t>> before;
    for (const std::string& name : set)
        before.push_back(readFile(out.file(name)));

    RomSpec bad = good;
    bad.wrongChecksum = true;
    const ProcessResult r = backup("bad", bad, 0x22);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    for (size_t i = 0; i < set.size(); ++i)
        EXPECT_TRUE(readFile(out.file(set[i])) == before[i]) << set[i] << " is kept as it was";
    const std::vector<std::string> now = namesIn(out.path());
    ASSERT_EQ(now.size(), 6u);
    std::vector<std::string> beside;
    for (const std::string& name : now)
        if (has(name, " (suspect)."))
            beside.push_back(name);
    ASSERT_EQ(beside.size(), 3u) << "the new set has its ROM, its save and its report";
    for (const std::string& name : beside) {
        if (has(name, ".srm")) {
            EXPECT_EQ(readFile(out.file(name)), std::vector<uint8_t>(0x10000, 0x22));
        }
        if (has(name, ".txt")) {
            EXPECT_TRUE(has(textOf(out.file(name)), "Verdict: suspect")) << name;
        }
    }
}

// A signal that ends the program while the save is read: the ROM stays,
// with a report that says the save RAM is missing.
TEST(CliEdges, ASignalDuringTheSaveHalfLeavesTheReport) {
    TempDir dir, out;
    RomSpec spec;
    spec.size = kCartSize;
    spec.saveRam = true;
    writeFile(dir.file("cart.md"), makeRom(spec));
    EmulatorMount emu({"--rom", dir.file("cart.md"), "--throttle", "64"});
    Process backup({program("roduvo-cli"), "--drive", emu.dir(), "backup", out.path()});
    ASSERT_TRUE(backup.waitForOutput("Start dump save...\n", 60));
    backup.signal(SIGTERM);
    const ProcessResult r = backup.finish(30);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out << r.err;
    const std::vector<std::string> names = namesIn(out.path());
    ASSERT_EQ(names.size(), 2u) << "the ROM and its report";
    EXPECT_EQ(readFile(out.file(names[0])), readFile(dir.file("cart.md")));
    EXPECT_TRUE(has(textOf(out.file(names[1])), "Missing from this backup: the save RAM (the "
                                                "backup was stopped before it was read).\n"))
        << textOf(out.file(names[1]));
    EXPECT_EQ(hiddenFiles(out.path()), 0);
}

// A backup that fails before it holds anything leaves no folders behind;
// a cartridge whose header names nothing gives the set a plain name.
TEST(CliEdges, BackupFoldersAndNamesOfNothing) {
    TempDir dir, empty;
    ProcessResult r = cli({"--drive", empty.path(), "backup", dir.file("made/by/it")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(namesIn(dir.path()).empty());

    EmulatorMount blank; // no cartridge: a header of 0xFF bytes
    r = cli({"--drive", blank.dir(), "backup", dir.file("out"), "--size", "128K", "--mapper",
             "normal"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(namesIn(dir.file("out")),
              (std::vector<std::string>{"cartridge.md", "cartridge.txt"}));
}

// During a firmware update a signal that would end the program waits: one
// line says so, the update ends as it should, and the program exits with
// the signal's status.
class CliUpdateSignals : public ::testing::TestWithParam<int> {};

TEST_P(CliUpdateSignals, AreHeldUntilTheUpdateIsDone) {
    const int signal = GetParam();
    EmulatorMount emu({"--firmware", "309"});
    Process cli({program("roduvo-cli"), "--drive", emu.dir(), "update-firmware"});
    ASSERT_TRUE(cli.waitForOutput("Updating...\n"));
    cli.signal(signal);
    usleep(300000);
    cli.signal(signal);
    const ProcessResult r = cli.finish(60);
    EXPECT_EQ(r.status, 128 + signal) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Update success for bank: 0\nUpdate firmware successful.\n"
                           "Firmware now: GEN_PCB02_FW310\n>Success!\n"))
        << r.out;
    size_t lines = 0;
    for (size_t at = r.err.find("cannot be stopped safely"); at != std::string::npos;
         at = r.err.find("cannot be stopped safely", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Update, CliUpdateSignals, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(i.param == SIGTERM ? "Term" : "Hup");
                         });
