// One dumper, one job at a time, across programs: the real roduvo-cli
// against the emulated dumper, two of them at once.
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

using namespace testsupport;

namespace {

struct Cart {
    std::vector<uint8_t> rom, save;
    std::string romPath, savePath;
};

Cart makeCart(const TempDir& dir, uint32_t size, bool ssf2 = false) {
    Cart c;
    RomSpec spec;
    spec.size = size;
    spec.seed = size >> 12;
    spec.saveRam = true;
    spec.saveRamEnd = 0x20FFFF; // 64 K window, odd bytes
    c.rom = makeRom(spec);
    c.save = pseudoRandomBytes(0x10000, 99);
    c.romPath = dir.file(ssf2 ? "ssf2.md" : "cart.md");
    c.savePath = dir.file("cart.srm");
    writeFile(c.romPath, c.rom);
    writeFile(c.savePath, c.save);
    return c;
}

// Info ends with its report, the jobs with their outcome line.
const std::regex kBusy("The dumper is busy with another job \\(roduvo-cli, process [0-9]+\\)\\.\n");

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string fileText(const std::string& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

// While a ROM dump reads (slowly), every other job on the dumper is refused
// at once, before it sends anything, naming the holder; the first job's file
// still equals the cartridge.
struct SecondJob {
    const char* name;
    std::vector<std::string> args; // OUT2 stands for a second destination, DIR2 for a folder
    const char* firstLine;         // what the refused job prints before the busy line
    bool outcomeLine;              // a job's ending: ">Operation failure."
};

class CliLock : public ::testing::TestWithParam<SecondJob> {};

TEST_P(CliLock, ASecondJobIsRefusedAtOnce) {
    const SecondJob& c = GetParam();
    TempDir dir;
    const Cart cart = makeCart(dir, 0x100000);
    // 1 MB at 200 KB/s, in reads of 128 KB: five seconds of reading, time
    // enough for the second program to start and be refused on a busy
    // machine. (The emulator answers one request at a time: the second
    // program's look at the identity waits for one read at most.)
    EmulatorMount emu({"--rom", cart.romPath, "--save", cart.savePath, "--throttle", "200", "--log",
                       dir.file("emu.log")});
    Process first({program("roduvo-cli"), "--drive", emu.dir(), "dump-rom", "-o",
                   dir.file("first.md"), "--mapper", "normal", "--size", "8Mbit"});
    ASSERT_TRUE(first.waitForOutput("Start dump rom...\n"));
    const int initsBefore = count(fileText(dir.file("emu.log")), "DEVICE_INIT");

    TempDir dir2;
    std::vector<std::string> argv = {"--drive", emu.dir()};
    for (const std::string& a : c.args)
        argv.push_back(a == "OUT2" ? dir.file("second.out") : a == "DIR2" ? dir2.path() : a);
    const ProcessResult second = cli(argv);
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_EQ(second.out.rfind(c.firstLine, 0), 0u) << second.out;
    EXPECT_TRUE(std::regex_search(second.out, kBusy)) << second.out;
    const bool outcome = second.out.find(">Operation failure.\n") != std::string::npos;
    EXPECT_EQ(outcome, c.outcomeLine) << second.out;
    EXPECT_EQ(run({"/bin/sh", "-c", "ls -A '" + dir2.path() + "'"}).out, "");
    EXPECT_NE(second.err.find("busy with another job (roduvo-cli, process"), std::string::npos)
        << second.err;
    EXPECT_FALSE(fileExists(dir.file("second.out")));
    EXPECT_EQ(count(fileText(dir.file("emu.log")), "DEVICE_INIT"), initsBefore)
        << "the refused job sent nothing";

    const ProcessResult r = first.finish(60);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(readFile(dir.file("first.md")) == cart.rom);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, CliLock,
    ::testing::Values(
        SecondJob{"Info", {"info"}, "", true},
        SecondJob{"DumpRom",
                  {"dump-rom", "-o", "OUT2", "--mapper", "normal", "--size", "8M"},
                  "Reading data from ROM to file:\n",
                  true},
        SecondJob{"DumpRomAuto", {"dump-rom", "-o", "OUT2"}, "", true},
        SecondJob{"DumpSave",
                  {"dump-save", "-o", "OUT2", "--mapper", "normal", "--ram-size", "64K"},
                  "Reading data from ROM to file:\n",
                  true},
        SecondJob{"Backup", {"backup", "DIR2"}, "", true},
        SecondJob{"Update",
                  {"update-firmware"},
                  "Starting update firmware , pelase wait...\nStart Update firmware.\n",
                  true}),
    [](const ::testing::TestParamInfo<SecondJob>& i) { return std::string(i.param.name); });

// Info during an SSF2 dump: refused, and the dump (whose bank registers it
// would have reset) is good and equals the cartridge.
TEST(CliLockSsf2, InfoDuringABankedDumpLeavesItAlone) {
    TempDir dir;
    const Cart cart = makeCart(dir, 0x500000, true);
    EmulatorMount emu({"--rom", cart.romPath, "--board", "ssf2", "--throttle", "2000"});
    Process dump({program("roduvo-cli"), "--drive", emu.dir(), "dump-rom", "-o",
                  dir.file("dump.md"), "--mapper", "ssf2", "--size", "40Mbit"});
    ASSERT_TRUE(dump.waitForOutput("Start dump rom...\n"));
    for (int i = 0; i < 3; ++i) {
        const ProcessResult info = cli({"--drive", emu.dir(), "info"});
        EXPECT_EQ(info.status, 1) << info.out;
        EXPECT_TRUE(std::regex_search(info.out, kBusy)) << info.out;
    }
    const ProcessResult r = dump.finish(60);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Verdict: good\n"), std::string::npos) << r.out;
    EXPECT_TRUE(readFile(dir.file("dump.md")) == cart.rom);
}

// The system lets go of a lock whose holder was killed: no stale lock.
TEST(CliLockHolder, KilledHolderLeavesNoLock) {
    TempDir dir;
    const Cart cart = makeCart(dir, 0x400000);
    EmulatorMount emu({"--rom", cart.romPath, "--throttle", "50"});
    Process dump({program("roduvo-cli"), "--drive", emu.dir(), "dump-rom", "-o",
                  dir.file("dump.md"), "--mapper", "normal", "--size", "4M"});
    ASSERT_TRUE(dump.waitForOutput("Start dump rom...\n"));
    dump.signal(SIGKILL);
    dump.finish(10);
    const ProcessResult info = cli({"--drive", emu.dir(), "info"});
    EXPECT_EQ(info.status, 0) << info.out << info.err;
    EXPECT_NE(info.out.find("--MD/GENS Cartridge information--"), std::string::npos) << info.out;
}

// Two dumpers, two jobs, at the same time: the lock is per dumper.
TEST(CliLockTwoDumpers, WorkSideBySide) {
    TempDir dirA, dirB;
    const Cart a = makeCart(dirA, 0x100000);
    const Cart b = makeCart(dirB, 0x200000);
    EmulatorMount emuA({"--rom", a.romPath, "--throttle", "500"});
    EmulatorMount emuB({"--rom", b.romPath, "--throttle", "500"});
    Process dumpA({program("roduvo-cli"), "--drive", emuA.dir(), "dump-rom", "-o",
                   dirA.file("dump.md"), "--mapper", "normal", "--size", "8Mbit"});
    Process dumpB({program("roduvo-cli"), "--drive", emuB.dir(), "dump-rom", "-o",
                   dirB.file("dump.md"), "--mapper", "normal", "--size", "16Mbit"});
    ASSERT_TRUE(dumpA.waitForOutput("Start dump rom...\n"));
    ASSERT_TRUE(dumpB.waitForOutput("Start dump rom...\n"));
    const ProcessResult ra = dumpA.finish(60), rb = dumpB.finish(60);
    EXPECT_EQ(ra.status, 0) << ra.out;
    EXPECT_EQ(rb.status, 0) << rb.out;
    EXPECT_TRUE(readFile(dirA.file("dump.md")) == a.rom);
    EXPECT_TRUE(readFile(dirB.file("dump.md")) == b.rom);
}

// The update holds the dumper through its restart: once the dumper is back
// in its bootloader, still counting down, another job is refused.
TEST(CliLockUpdate, HoldsThroughTheRestart) {
    EmulatorMount emu({"--firmware", "309"});
    Process update({program("roduvo-cli"), "--drive", emu.dir(), "update-firmware"});
    // The drive is gone for 1.5 s of the five-second countdown.
    ASSERT_TRUE(update.waitForOutput("System reboot....2s\n", 30));
    const ProcessResult info = cli({"--drive", emu.dir(), "info"});
    EXPECT_EQ(info.status, 1) << info.out;
    EXPECT_TRUE(std::regex_search(info.out, kBusy)) << info.out;
    const ProcessResult r = update.finish(60);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Firmware now: GEN_PCB02_FW310\n"), std::string::npos) << r.out;
}

// --wait: the second job says it waits, and runs when the first is done.
TEST(CliLockWait, WaitsForTheDumperInstead) {
    TempDir dir;
    const Cart cart = makeCart(dir, 0x100000);
    EmulatorMount emu({"--rom", cart.romPath, "--save", cart.savePath, "--throttle", "40"});
    Process first({program("roduvo-cli"), "--drive", emu.dir(), "dump-save", "-o",
                   dir.file("first.srm"), "--mapper", "normal", "--ram-size", "64K"});
    ASSERT_TRUE(first.waitForOutput("Start dump save...\n"));
    const ProcessResult second = cli({"--drive", emu.dir(), "--wait", "info"});
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_TRUE(std::regex_search(
        second.out,
        std::regex("^Waiting for the dumper: it is busy with another job \\(roduvo-cli, process "
                   "[0-9]+\\)\\.\n--Device information--\n")))
        << second.out;
    EXPECT_EQ(first.finish(60).status, 0);
    EXPECT_TRUE(readFile(dir.file("first.srm")) == cart.save);
}

// One session per command: the dumper is initialised once, whether the
// command asks Info for the size and board, reads ROM and save, or not.
struct InitCase {
    const char* name;
    std::vector<std::string> args;
};

class CliOneInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(CliOneInit, OneDeviceInitPerCommand) {
    TempDir dir;
    const Cart cart = makeCart(dir, 0x100000);
    EmulatorMount emu(
        {"--rom", cart.romPath, "--save", cart.savePath, "--log", dir.file("emu.log")});
    std::vector<std::string> argv = {"--drive", emu.dir()};
    for (const std::string& a : GetParam().args)
        argv.push_back(a == "DIR" ? dir.path() : a == "OUT" ? dir.file("out") : a);
    const ProcessResult r = cli(argv);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count(fileText(dir.file("emu.log")), "DEVICE_INIT"), 1)
        << fileText(dir.file("emu.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CliOneInit,
    ::testing::Values(InitCase{"Info", {"info"}},
                      InitCase{"DumpRomAuto", {"dump-rom", "-o", "OUT"}},
                      InitCase{"DumpRomGiven",
                               {"dump-rom", "-o", "OUT", "--mapper", "normal", "--size", "8Mbit"}},
                      InitCase{"DumpSaveAuto", {"dump-save", "-o", "OUT"}},
                      InitCase{"Backup", {"backup", "DIR"}}),
    [](const ::testing::TestParamInfo<InitCase>& i) { return std::string(i.param.name); });
