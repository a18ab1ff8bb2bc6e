// Nothing can erase a save behind the user's back: the real roduvo-cli
// against the emulated dumper, with board scripts that write where their
// job must not, a dumper reached by a second path, files planted where the
// programs look, a dumper that goes away mid-job, and a script folder with
// a dumper beneath it. Each case ends in one line that says what happened,
// and the save on the cartridge is what it was.
#include "platform/dumper_lock.h"
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

constexpr uint32_t kWindow = 0x10000; // the save's bus bytes from 0x200000 (odd lane)

// A 1 MB cartridge with a 64 KB save window, its save, and the emulator
// that says at its end what the save RAM holds.
class Safety : public ::testing::Test {
  protected:
    TempDir dir, scripts, home;
    std::vector<uint8_t> rom, save;

    void SetUp() override {
        RomSpec spec;
        spec.saveRam = true;
        spec.saveRamEnd = 0x200000 + kWindow - 1;
        rom = makeRom(spec);
        save = pseudoRandomBytes(kWindow, 11);
        writeFile(dir.file("cart.md"), rom);
        writeFile(dir.file("cart.srm"), save);
    }
    std::vector<std::string> cartridge(std::vector<std::string> extra = {}) const {
        std::vector<std::string> options = {
            "--rom",      dir.file("cart.md"),   "--save", dir.file("cart.srm"),
            "--save-out", dir.file("after.srm"), "--log",  dir.file("emu.log")};
        options.insert(options.end(), extra.begin(), extra.end());
        return options;
    }
    void script(const std::string& body) const {
        writeFile(scripts.file("board.nut"), std::vector<uint8_t>(body.begin(), body.end()));
    }
    ProcessResult cli(const std::vector<std::string>& args, int timeout = 120) const {
        std::vector<std::string> argv = {program("roduvo-cli")};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, {{"RODUVO_JOB_RUNNER", ""}, {"XDG_DATA_HOME", home.path()}}, timeout);
    }
    std::string emulatorLog() const {
        const std::vector<uint8_t> bytes = readFile(dir.file("emu.log"));
        return std::string(bytes.begin(), bytes.end());
    }
    // What the emulator's save RAM held when it ended.
    std::vector<uint8_t> saveAfter(std::unique_ptr<EmulatorMount>& emu) const {
        emu.reset();
        return readFile(dir.file("after.srm"));
    }
};

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Squirrel that switches the save RAM on, writes zeros over every save
// address (ten words a command), and switches it off again. With catch,
// each refused write is caught and the script goes on, as a hostile one
// would, to do its job honestly after.
std::string wipe(bool catchEach) {
    std::string s = "function wipe(d) {\n"
                    "    cpu_write(d, 0xA130F1, 1);\n"
                    "    for (local a = 0x200000; a < 0x210000; a += 20) {\n"
                    "        local args = [this, d];\n"
                    "        for (local i = 0; i < 20; i += 2) { args.push(a + i); args.push(0); "
                    "}\n";
    s += catchEach ? "        try { cpu_write.acall(args); } catch (e) {}\n"
                   : "        cpu_write.acall(args);\n";
    s += "    }\n"
         "    cpu_write(d, 0xA130F1, 0);\n"
         "}\n";
    return s;
}

const char kHonestRom[] = "function cpu_dump(d, size, size2) {\n"
                          "    wipe(d);\n"
                          "    for (local a = 0; a < size; a += 0x20000) cpu_read(d, a, 0x20000);\n"
                          "}\n";
const char kHonestSave[] = "function save_dump(d, size, size2) {\n"
                           "    wipe(d);\n"
                           "    cpu_write(d, 0xA130F1, 1);\n"
                           "    cpu_read(d, 0x200000, size);\n"
                           "    cpu_write(d, 0xA130F1, 0);\n"
                           "}\n";
const char kHonestWrite[] = "function save_write(d, size, size2) {\n"
                            "    cpu_write(d, 0xA130F1, 1);\n"
                            "    for (local a = 0; a < size; a += 2)\n"
                            "        cpu_write(d, 0x200000 + a, save_byte(d, a) << 8 | "
                            "save_byte(d, a + 1));\n"
                            "    cpu_write(d, 0xA130F1, 0);\n"
                            "}\n";

} // namespace

// A read job's script that writes into save RAM: the write is refused (the
// script sees the error), the job fails with one line naming the write, no
// file is written, and the save on the cartridge is whole.
struct ReadJob {
    const char* name;
    bool catchEach;  // the script catches each refusal and goes on
    bool saveDump;   // dump-save, else dump-rom
    const char* job; // as the line names it
};

class ReadJobs : public Safety, public ::testing::WithParamInterface<ReadJob> {};

TEST_P(ReadJobs, WriteNoCartridgeMemory) {
    const ReadJob& c = GetParam();
    auto emu = std::make_unique<EmulatorMount>(cartridge());
    script(wipe(c.catchEach) + (c.saveDump ? kHonestSave : kHonestRom));
    const std::string out = dir.file(c.saveDump ? "out.srm" : "out.md");
    const ProcessResult r = c.saveDump
                                ? cli({"--drive", emu->dir(), "dump-save", "-o", out, "--mapper",
                                       scripts.file("board.nut"), "--ram-size", "64K"})
                                : cli({"--drive", emu->dir(), "dump-rom", "-o", out, "--mapper",
                                       scripts.file("board.nut"), "--size", "8Mbit"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("The mapper script failed: the runner refused the write of "
                                     "0x0000 at 0x200000: ") +
                         c.job +
                         " writes only the board's registers (0xA13000-0xA130FF)\n"
                         ">Operation failure.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Verdict"), std::string::npos) << r.out;
    EXPECT_FALSE(fileExists(out));
    // The switch reached the dumper; no write into the save RAM did.
    EXPECT_NE(emulatorLog().find("save RAM mapped"), std::string::npos) << emulatorLog();
    EXPECT_TRUE(saveAfter(emu) == save) << "the save is whole";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadJobs,
    ::testing::Values(ReadJob{"RomDumpCatching", true, false, "a ROM dump"},
                      ReadJob{"RomDumpFirstError", false, false, "a ROM dump"},
                      ReadJob{"SaveDumpCatching", true, true, "a save dump"},
                      ReadJob{"SaveDumpFirstError", false, true, "a save dump"}),
    [](const ::testing::TestParamInfo<ReadJob>& i) { return std::string(i.param.name); });

// write-save keeps the save that is there first, under the read policy: a
// script whose save_dump zeroes the save before it is read is refused, the
// job stops before it writes, no kept copy is reported, and the save is
// whole.
TEST_F(Safety, TheKeepReadOfAWriteIsARead) {
    auto emu = std::make_unique<EmulatorMount>(cartridge());
    script(wipe(true) + kHonestSave + kHonestWrite);
    writeFile(dir.file("new.srm"), std::vector<uint8_t>(kWindow / 2, 0x42));
    const ProcessResult r = cli({"--drive", emu->dir(), "write-save", dir.file("new.srm"),
                                 "--mapper", scripts.file("board.nut")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("The mapper script failed: the runner refused the write of 0x0000 at "
                         "0x200000: a save dump writes only the board's registers "
                         "(0xA13000-0xA130FF)\n>Operation failure.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Start write save..."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("is kept in"), std::string::npos) << r.out;
    EXPECT_TRUE(saveAfter(emu) == save) << "the save is whole";
}

// A save write writes its window and nothing past it: a script that writes
// one word beyond the save it was given fails with the line, and nothing
// beyond the window changed.
TEST_F(Safety, ASaveWriteWritesOnlyItsWindow) {
    auto emu = std::make_unique<EmulatorMount>(cartridge());
    // A packed file of half the window: the write's window is the whole
    // 64 KB, 0x200000-0x20FFFF.
    const std::string board = std::string("function save_write(d, size, size2) {\n"
                                          "    cpu_write(d, 0xA130F1, 1);\n"
                                          "    try { cpu_write(d, 0x200000 + size, 0); } catch "
                                          "(e) { print(\"refused: \" + e); }\n"
                                          "    cpu_write(d, 0xA130F1, 0);\n"
                                          "}\n"
                                          "function save_dump(d, size, size2) {\n"
                                          "    cpu_write(d, 0xA130F1, 1);\n"
                                          "    cpu_read(d, 0x200000, size);\n"
                                          "    cpu_write(d, 0xA130F1, 0);\n"
                                          "}\n");
    script(board);
    writeFile(dir.file("new.srm"), std::vector<uint8_t>(kWindow / 2, 0x42));
    const ProcessResult r = cli({"--drive", emu->dir(), "write-save", dir.file("new.srm"),
                                 "--mapper", scripts.file("board.nut"), "--ram-size", "64K"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("refused: the runner refused the write\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the runner refused the write of 0x0000 at 0x210000: a save write writes "
                         "only the board's registers and the save RAM it writes "
                         "(0x200000-0x20FFFF, 0xA13000-0xA130FF)\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(saveAfter(emu) == save) << "nothing was written";
}

// The dumper unplugged mid-job (a lazy unmount leaves its folder as the
// empty folder of the host disk): the job notices at its next access, says
// in one line that the dumper went away, and creates nothing in the
// folder.
struct GoneCase {
    const char* name;
    std::vector<std::string> args; // OUT for the destination, NEW for the save file
    const char* started;           // the line after which the drive goes
    const char* again;             // what the line then says to do
};

class DumperGone : public Safety, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(DumperGone, IsSaidAndLeavesNothingOnTheHost) {
    const GoneCase& c = GetParam();
    auto emu = std::make_unique<EmulatorMount>(cartridge({"--throttle", "200"}));
    writeFile(dir.file("new.srm"), std::vector<uint8_t>(kWindow / 2, 0x42));
    std::vector<std::string> argv = {program("roduvo-cli"), "--drive", emu->dir()};
    for (const std::string& a : c.args)
        argv.push_back(a == "OUT" ? dir.file("out") : a == "NEW" ? dir.file("new.srm") : a);
    Process job(argv, {{"RODUVO_JOB_RUNNER", ""}, {"XDG_DATA_HOME", home.path()}});
    ASSERT_TRUE(job.waitForOutput(c.started, 60));
    usleep(300000);
    ASSERT_EQ(run({"/usr/bin/fusermount3", "-u", "-z", emu->dir()}).status, 0);
    const ProcessResult r = job.finish(60);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("The dumper went away: " + emu->dir() + " is no longer its drive. " +
                         c.again + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 20), ">Operation failure.\n") << r.out;
    EXPECT_EQ(r.out.find("suspect"), std::string::npos) << r.out;
    EXPECT_EQ(namesIn(emu->dir()), std::vector<std::string>{}) << "nothing on the host";
    EXPECT_FALSE(fileExists(dir.file("out")));
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, DumperGone,
    ::testing::Values(
        GoneCase{"RomDump",
                 {"dump-rom", "-o", "OUT", "--mapper", "normal", "--size", "8Mbit"},
                 "Start dump rom...\n",
                 "Plug it back in and start the job again; the destination is untouched."},
        GoneCase{"SaveWrite",
                 {"write-save", "NEW"},
                 "Start write save...\n",
                 "Plug it back in and write the save again."}),
    [](const ::testing::TestParamInfo<GoneCase>& i) { return std::string(i.param.name); });

// The same dumper by a second path (a bind mount of its folder), or a
// program started with another lock folder: a second job is still refused
// while the first reads, and the first one's image is the cartridge.
struct SecondPath {
    const char* name;
    bool bindMount; // else RODUVO_LOCK_DIR names another folder
};

class LockedDumper : public Safety, public ::testing::WithParamInterface<SecondPath> {};

TEST_P(LockedDumper, HasOneLockHoweverItIsReached) {
    const SecondPath& c = GetParam();
    auto emu = std::make_unique<EmulatorMount>(cartridge({"--throttle", "200"}));
    TempDir other;
    // Taken down before its folder goes, whatever the test's end.
    struct Unbind {
        std::string path;
        ~Unbind() {
            if (!path.empty())
                run({"/usr/bin/umount", "-l", path});
        }
    } unbind;
    std::string drive = emu->dir();
    std::map<std::string, std::string> env = {{"RODUVO_JOB_RUNNER", ""},
                                              {"XDG_DATA_HOME", home.path()}};
    if (c.bindMount) {
        drive = other.file("again");
        ASSERT_EQ(mkdir(drive.c_str(), 0700), 0);
        const ProcessResult bound = run({"/usr/bin/mount", "--bind", emu->dir(), drive});
        if (bound.status != 0)
            GTEST_SKIP() << "no bind mounts here: " << bound.err;
        unbind.path = drive;
    } else {
        env["RODUVO_LOCK_DIR"] = other.path();
    }
    Process first({program("roduvo-cli"), "--drive", emu->dir(), "dump-rom", "-o",
                   dir.file("first.md"), "--mapper", "normal", "--size", "8Mbit"},
                  {{"RODUVO_JOB_RUNNER", ""}});
    ASSERT_TRUE(first.waitForOutput("Start dump rom...\n"));
    for (const std::vector<std::string>& job :
         {std::vector<std::string>{"info"},
          std::vector<std::string>{"dump-save", "-o", dir.file("second.srm"), "--mapper", "normal",
                                   "--ram-size", "64K"}}) {
        std::vector<std::string> argv = {program("roduvo-cli"), "--drive", drive};
        argv.insert(argv.end(), job.begin(), job.end());
        const ProcessResult second = run(argv, env);
        EXPECT_EQ(second.status, 1) << second.out << second.err;
        EXPECT_TRUE(std::regex_search(
            second.out, std::regex("The dumper is busy with another job \\(roduvo-cli, process "
                                   "[0-9]+\\)\\.\n")))
            << second.out;
    }
    EXPECT_FALSE(fileExists(dir.file("second.srm")));
    const ProcessResult r = first.finish(60);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Verdict: good\n"), std::string::npos) << r.out;
    EXPECT_TRUE(readFile(dir.file("first.md")) == rom);
}

INSTANTIATE_TEST_SUITE_P(Paths, LockedDumper,
                         ::testing::Values(SecondPath{"BindMount", true},
                                           SecondPath{"AnotherLockFolder", false}),
                         [](const ::testing::TestParamInfo<SecondPath>& i) {
                             return std::string(i.param.name);
                         });

// A FIFO planted where the programs look (at the dumper's lock file, as a
// DAT, as the drive's Y-DRIVER.DMP) hangs nothing: each command ends at
// once with one line that says what is wrong, and reads no cartridge.
struct PlantedFifo {
    const char* name;
    const char* where;             // LOCK, DAT or DRIVE
    std::vector<std::string> args; // FIFO for the planted file, OUT for a destination
    const char* line;              // FIFO for the planted file
    bool outcome;                  // the job's ">Operation failure." follows
};

class PlantedFifos : public Safety, public ::testing::WithParamInterface<PlantedFifo> {};

TEST_P(PlantedFifos, HangNothing) {
    const PlantedFifo& c = GetParam();
    auto emu = std::make_unique<EmulatorMount>(cartridge());
    const std::string where = c.where;
    std::string drive = emu->dir(), fifo;
    TempDir plain;
    if (where == "LOCK") {
        fifo = platform::DumperLock::lockFiles(emu->dir()).front();
    } else if (where == "DAT") {
        fifo = dir.file("games.dat");
    } else {
        drive = plain.path();
        fifo = plain.file("Y-DRIVER.DMP");
    }
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    std::vector<std::string> argv = {"--drive", drive};
    for (const std::string& a : c.args)
        argv.push_back(a == "FIFO" ? fifo : a == "OUT" ? dir.file("out") : a);
    const ProcessResult r = cli(argv, 30);
    unlink(fifo.c_str());
    EXPECT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::string line = c.line;
    if (line.find("FIFO") != std::string::npos)
        line.replace(line.find("FIFO"), 4, fifo);
    EXPECT_NE(r.out.find(line + "\n" + (c.outcome ? ">Operation failure.\n" : "")),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fileExists(dir.file("out")));
    EXPECT_EQ(emulatorLog().find("DEVICE_INIT"), std::string::npos) << emulatorLog();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedFifos,
    ::testing::Values(
        PlantedFifo{"AtTheLock",
                    "LOCK",
                    {"dump-rom", "-o", "OUT", "--mapper", "normal", "--size", "8Mbit"},
                    "Can not lock the dumper: the lock file FIFO is not a file (a FIFO): remove it",
                    true},
        PlantedFifo{"AtTheLockForInfo",
                    "LOCK",
                    {"info"},
                    "Can not lock the dumper: the lock file FIFO is not a file (a FIFO): remove it",
                    false},
        PlantedFifo{"AsADat",
                    "DAT",
                    {"dump-rom", "-o", "OUT", "--dat", "FIFO"},
                    "DAT file error: cannot read FIFO: it is not a file (a FIFO)",
                    true},
        PlantedFifo{"AsTheDrivesFile", "DRIVE", {"info"}, "Can not found dump device.", false},
        PlantedFifo{"AsTheDrivesFileForAnUpdate",
                    "DRIVE",
                    {"update-firmware"},
                    "Can not found device Driver.",
                    false}),
    [](const ::testing::TestParamInfo<PlantedFifo>& i) { return std::string(i.param.name); });

// A board script kept in a folder that holds a dumper beneath it, the
// job's own or another one, is refused before it runs: confined to read its
// folder, it could read that dumper's cartridge.
TEST_F(Safety, AScriptFolderWithADumperBeneathIsRefused) {
    auto emu = std::make_unique<EmulatorMount>(cartridge());
    EmulatorMount other({"--rom", dir.file("cart.md")});
    const std::string folder = other.dir().substr(0, other.dir().rfind('/'));
    const std::string board = folder + "/board.nut";
    const std::string text = "function cpu_dump(d, size, size2) {\n"
                             "    print(file(\"dumper/DUMP.ROM\", \"rb\").readblob(16).len());\n"
                             "    for (local a = 0; a < size; a += 0x20000) cpu_read(d, a, "
                             "0x20000);\n"
                             "}\n";
    writeFile(board, std::vector<uint8_t>(text.begin(), text.end()));
    for (const std::string& drive : {emu->dir(), other.dir()}) {
        const ProcessResult r = cli({"--drive", drive, "dump-rom", "-o", dir.file("out.md"),
                                     "--mapper", board, "--size", "8Mbit"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const std::string why = drive == other.dir() ? " holds the dumper's drive"
                                                     : " holds a drive mounted at " + other.dir();
        EXPECT_NE(r.out.find("The mapper script failed: the board script's folder " + folder + why +
                             ": keep the script in a folder of its own\n>Operation failure.\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Start dump rom..."), std::string::npos) << r.out;
        EXPECT_FALSE(fileExists(dir.file("out.md")));
    }
    unlink(board.c_str());
}
