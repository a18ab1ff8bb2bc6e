// roduvo-cli runs its jobs to an end, whatever the timing and the signals:
// the real program against the emulated dumper.
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <unistd.h>

using namespace testsupport;

namespace {

std::string makeCart(const TempDir& dir, uint32_t size) {
    RomSpec spec;
    spec.size = size;
    writeFile(dir.file("cart.md"), makeRom(spec));
    return dir.file("cart.md");
}

// Files in a folder whose name starts with prefix (temporary images are
// ".NAME.XXXXXX" beside NAME).
int filesStartingWith(const std::string& folder, const std::string& prefix) {
    int n = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                ++n;
        closedir(d);
    }
    return n;
}

} // namespace

// The job ends before the main thread gets to its event loop (every fflush
// there takes half a second): the program must still print the outcome and
// exit, for a failure, a dump and a firmware update.
struct RaceCase {
    const char* name;
    bool withDumper;
    std::vector<std::string> args;
    int status;
    const char* ending;
};

class CliRace : public ::testing::TestWithParam<RaceCase> {};

TEST_P(CliRace, JobEndingFirstStillEndsTheProgram) {
    const RaceCase& c = GetParam();
    TempDir dir, empty;
    std::unique_ptr<EmulatorMount> emu;
    if (c.withDumper)
        emu = std::make_unique<EmulatorMount>(
            std::vector<std::string>{"--rom", makeCart(dir, 0x20000)});
    std::vector<std::string> argv = {program("roduvo-cli"), "--drive",
                                     emu ? emu->dir() : empty.path()};
    for (const std::string& a : c.args)
        argv.push_back(a == "OUT" ? dir.file("out.md") : a);
    const ProcessResult r = run(argv,
                                {{"LD_PRELOAD", SLOW_FFLUSH_LIBRARY},
                                 // the shim comes before a sanitizer's runtime
                                 {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}},
                                30);
    EXPECT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.ending), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, CliRace,
    ::testing::Values(RaceCase{"NoDumper",
                               false,
                               {"dump-rom", "-o", "OUT", "--mapper", "normal", "--size", "1Mbit"},
                               1,
                               "Can not found device.\n>Operation failure.\n"},
                      RaceCase{"Dump",
                               true,
                               {"dump-rom", "-o", "OUT", "--mapper", "normal", "--size", "1Mbit"},
                               0,
                               ">Success!\n"},
                      RaceCase{"Update",
                               false,
                               {"update-firmware"},
                               1,
                               "Can not found device Driver.\n>Operation failure.\n"}),
    [](const ::testing::TestParamInfo<RaceCase>& i) { return std::string(i.param.name); });

// Ctrl-C cancels the dump; a second one, SIGTERM, SIGHUP (the terminal
// closed) or SIGQUIT ends the program at once. Either way the destination is left as it was and no
// temporary image stays behind, and the exit status says which signal it was.
struct SignalCase {
    const char* name;
    std::vector<int> signals;
    int status;
    bool cancelled; // the job ran to its "Canceled." ending
};

class CliSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CliSignals, EndWithTheSignalsStatusAndLeaveNoFile) {
    const SignalCase& c = GetParam();
    TempDir dir;
    // 4 MB at 50 KB/s: each 128 KB read of the script takes two and a half
    // seconds, so a job asked to stop is still running for a while.
    EmulatorMount emu({"--rom", makeCart(dir, 0x400000), "--throttle", "50"});
    writeFile(dir.file("out.md"), {1, 2});
    Process cli({program("roduvo-cli"), "--drive", emu.dir(), "dump-rom", "-o", dir.file("out.md"),
                 "--mapper", "normal", "--size", "4M"});
    ASSERT_TRUE(cli.waitForOutput("Start dump rom...\n"));
    // The script's first read may be served from what the runner read ahead;
    // half a second on it is inside a read of the device, where a stop is
    // noticed only a second or more later.
    usleep(500000);
    for (int s : c.signals) {
        cli.signal(s);
        // Two signals sent at once would arrive as one.
        usleep(200000);
    }
    const ProcessResult r = cli.finish(30);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.cancelled)
        EXPECT_NE(r.out.find("Start dump rom...\nCanceled.\n>Operation failure.\n"),
                  std::string::npos)
            << r.out;
    else
        EXPECT_EQ(r.out.find(">Operation failure."), std::string::npos) << r.out;
    EXPECT_EQ(readFile(dir.file("out.md")), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(filesStartingWith(dir.path(), ".out.md."), 0);
}

INSTANTIATE_TEST_SUITE_P(Dump, CliSignals,
                         ::testing::Values(SignalCase{"CtrlC", {SIGINT}, 130, true},
                                           SignalCase{"CtrlCTwice", {SIGINT, SIGINT}, 130, false},
                                           SignalCase{"Term", {SIGTERM}, 143, false},
                                           SignalCase{"Hup", {SIGHUP}, 129, false},
                                           SignalCase{"Quit", {SIGQUIT}, 131, false},
                                           // Not caught: the image had no name yet.
                                           SignalCase{"Kill", {SIGKILL}, -1, false}),
                         [](const ::testing::TestParamInfo<SignalCase>& i) {
                             return std::string(i.param.name);
                         });
