// roduvo-cli update-firmware end to end against the emulated dumper.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

#include <chrono>
#include <thread>

using namespace testsupport;

namespace {

// Runs update-firmware as a separate process against an emulated drive and judges it from outside:
// by exit status, printed lines, recorded command blocks or device log, and the identity a later
// info run reports. Small helpers make the CLI call, search its output and wait out a restart. One
// test pins the whole conversation with the dumper, a table covers the ways an update can end, and
// the others cover unknown drives, skipped pages and resuming after a failed page. The emulator
// object has to live through the CLI runs of its test, since its folder is the drive.
ProcessResult cli(const std::string& drive, const std::string& command) {
    // The qualifier is needed: inside this namespace a plain cli finds the two-argument function
    // first, and lookup stops there.
    return testsupport::cli({"--drive", drive, command});
}

bool has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

int count(const std::string& out, const std::string& text) {
    int n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
        ++n;
    return n;
}

// The identity the device reports once it is back from a restart.
std::string identityAfterRestart(const EmulatorMount& emu) {
    // Polls for at most 200 x 20 ms, about 4 s. If the driver file never shows up, info is still
    // run, and its output then decides the result.
    for (int i = 0; i < 200 && !fileExists(emu.file("Y-DRIVER.DMP")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const ProcessResult info = cli(emu.dir(), "info");
    const size_t at = info.out.find("Device firmware: ");
    if (at == std::string::npos)
        return "";
    // 17 is the length of "Device firmware: ", so the value runs from just after the label to the
    // end of that line.
    return info.out.substr(at + 17, info.out.find('\n', at) - at - 17);
}

// sha256sum of a file, as its first word says it.
std::string sha256(const std::string& path) {
    const ProcessResult r = run({"/usr/bin/sha256sum", path});
    return r.out.substr(0, r.out.find(' '));
}

// Ends with "Updating..." so that a test can append the first page's line and match the stretch as
// one piece, which proves that nothing is printed in between.
const char* kRestartLines =
    "Try reboot to bootloader please wait....\nSystem reboot, please wait 5 s....\n"
    "System reboot....4s\nSystem reboot....3s\nSystem reboot....2s\nSystem reboot....1s\n"
    "System reboot....0s\nStart update firmware.\nUpdating...\n";

} // namespace

TEST(CliUpdate, FromVersion309) {
    TempDir recordDir;
    const std::string record = recordDir.file("blocks");
    EmulatorMount emu({"--firmware", "309", "--record", record});
    const ProcessResult r = cli(emu.dir(), "update-firmware");
    EXPECT_EQ(r.status, 0) << r.out;
    // What the update says to the dumper, block by block, is the procedure
    // itself: 4 bootloader checks, select and restart, init, the first
    // erase, 30 pages of check, erase, 4 write blocks and check, then select
    // and restart. Any change of order or bytes changes the digest.
    EXPECT_EQ(readFile(record).size(), 220u * 512);
    EXPECT_EQ(sha256(record), "9a2ffc9f6c58b87a96faaca5e657e6e0b631cb85ad470f964e79bbeec963ed47")
        << "the update's command blocks changed";
    EXPECT_TRUE(has(r.out, std::string("Starting update firmware , pelase wait...\n"
                                       "Start Update firmware.\nDevice: GEN_PCB02_FW309\n") +
                               kRestartLines + "Update success for bank: 29\n"))
        << r.out;
    // Pages go from 29 down to 0, hence 30 success lines. The text stops before the number, so it
    // matches whichever page is named.
    EXPECT_EQ(count(r.out, "Update success for bank: "), 30);
    // The update waits for the dumper to come back and says what it runs.
    EXPECT_TRUE(has(r.out, "Update success for bank: 1\nUpdate success for bank: 0\n"
                           "Update firmware successful.\nFirmware now: GEN_PCB02_FW310\n"
                           ">Success!\n"))
        << r.out;
    // A second CLI run asks the device itself, so the result does not rest on what the update
    // printed.
    EXPECT_EQ(identityAfterRestart(emu), "GEN_PCB02_FW310");
}

struct Outcome {
    const char* name;
    std::vector<std::string> emulator;
    int status;
    // Each is searched for on its own with a newline added: it must end a line of the output, but
    // the order of the entries is not checked.
    std::vector<std::string> lines;
    // Whether the reboot message must appear. False is checked too: the message must then be
    // absent.
    bool restart;
};

class CliUpdateOutcomes : public ::testing::TestWithParam<Outcome> {};

TEST_P(CliUpdateOutcomes, EndAsTheyShould) {
    const Outcome& c = GetParam();
    TempDir logDir;
    std::vector<std::string> options = c.emulator;
    options.push_back("--log");
    options.push_back(logDir.file("emu.log"));
    EmulatorMount emu(options);
    const ProcessResult r = cli(emu.dir(), "update-firmware");
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const std::string& line : c.lines)
        EXPECT_TRUE(has(r.out, line + "\n")) << line << "\n---\n" << r.out;
    // Compares both ways. OtherBootloader expects false although it starts from 309, because the
    // refusal comes before any restart; the rows begun with --mode boot are in the bootloader
    // already.
    EXPECT_EQ(has(r.out, "Try reboot to bootloader"), c.restart) << r.out;
    // Ends before the bootloader check send the device nothing at all.
    const std::vector<uint8_t> raw = readFile(logDir.file("emu.log"));
    const std::string log(raw.begin(), raw.end());
    // The full stop matters: "Device not support." of TooOld matches, while "Bootloader not
    // support" of OtherBootloader does not, as that end comes after the device was asked.
    if (has(r.out, "not need update") || has(r.out, "not support.")) {
        // A single line is what the log holds when no command arrived, so a second one would mean
        // that the device was spoken to.
        EXPECT_EQ(count(log, "\n"), 1) << log;
    }
}

// The restart times are chosen around the CLI's own waits. 20000 ms outlasts the 10 s wait after a
// finished update, which still exits with 0 because the pages are written. 9000 ms outlasts the 5
// s countdown before the update starts, so there the init fails and the exit status is 1.
INSTANTIATE_TEST_SUITE_P(
    Table, CliUpdateOutcomes,
    ::testing::Values(
        Outcome{"Current",
                {},
                0,
                {"Device: GEN_PCB02_FW310", "Device not need update firmware.", ">Success!"},
                false},
        Outcome{"Newer", {"--firmware", "311"}, 0, {"Device not need update firmware."}, false},
        Outcome{"TooOld",
                {"--firmware", "200"},
                1,
                {"Device not support.", ">Operation failure."},
                false},
        Outcome{"OtherBootloader",
                {"--firmware", "309", "--bootloader", "other"},
                1,
                {"Bootloader not support", ">Operation failure."},
                false},
        Outcome{"BootloaderB",
                {"--mode", "boot", "--bootloader", "b"},
                0,
                {"Device: BOOT_GEN301", "Start update firmware.", "Update firmware successful.",
                 "Firmware now: GEN_PCB02_FW310"},
                false},
        Outcome{"V2TakesAnyAnswer",
                {"--mode", "boot", "--bootloader", "v2"},
                0,
                {"Device: BOOT_GEN_V2_400", "Update firmware successful.",
                 "Firmware now: GEN_PCB02_FW310"},
                false},
        Outcome{"DumperDoesNotComeBack",
                {"--mode", "boot", "--restart-ms", "20000"},
                0,
                {"Update firmware successful.",
                 "The dumper did not come back within 10 s: unplug it and plug it in again.",
                 ">Success!"},
                false},
        Outcome{"InitErrorWhenTheDriveStaysAway",
                {"--firmware", "309", "--restart-ms", "9000"},
                1,
                {"System reboot....0s", "Start update firmware.", "Update init error.",
                 ">Operation failure."},
                true}),
    [](const ::testing::TestParamInfo<Outcome>& i) { return std::string(i.param.name); });

TEST(CliUpdate, UnknownDeviceAndNoDevice) {
    // A plain folder stands in for the drive, with no emulator behind it, so a command written
    // there would stay behind as a file.
    TempDir folder;
    std::vector<uint8_t> dmp(0x8800, 0);
    // The identity text sits at 0x8000 of the driver file. The 12 bytes leave out the terminator;
    // the zeros already in the buffer end the string.
    memcpy(dmp.data() + 0x8000, "MD_DUMPER_X1", 12);
    writeFile(folder.file("Y-DRIVER.DMP"), dmp);
    ProcessResult r = cli(folder.path(), "update-firmware");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "Device: MD_DUMPER_X1\nDevice not support.\n>Operation failure.\n"));
    EXPECT_FALSE(fileExists(folder.file("CMD.CMD"))) << "no command is sent";

    // With no Y-DRIVER.DMP in the folder the search for the device itself fails, so no "Device:"
    // line comes between the two messages.
    TempDir empty;
    r = cli(empty.path(), "update-firmware");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "Start Update firmware.\nCan not found device Driver.\n"
                           ">Operation failure.\n"))
        << r.out;
}

TEST(CliUpdate, PagesAlreadyCurrentAreSkipped) {
    // In the bootloader with version 310 flashed: only page 0, erased before
    // the loop, needs writing.
    EmulatorMount emu({"--mode", "boot", "--firmware", "310"});
    const ProcessResult r = cli(emu.dir(), "update-firmware");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count(r.out, "Update success for bank: "), 1);
    // Page 0's line follows "Updating..." directly: the 29 pages skipped before it print nothing.
    EXPECT_TRUE(
        has(r.out, "Updating...\nUpdate success for bank: 0\nUpdate firmware successful.\n"));
}

TEST(CliUpdate, FailingPageThenASecondRunFinishes) {
    // Page 17 fails once only, so the same emulator can serve both the failing run and the one
    // that completes the job.
    EmulatorMount emu({"--firmware", "309", "--fail-page", "17", "--fail-count", "1"});
    ProcessResult r = cli(emu.dir(), "update-firmware");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "Update success for bank: 18\nError Write Firmware: 17\n"
                           "Upgrade firmware failed!\n>Operation failure.\n"))
        << r.out;
    // Pages 29 down to 18 succeeded before the failure, which makes 12.
    EXPECT_EQ(count(r.out, "Update success for bank: "), 12);
    EXPECT_EQ(identityAfterRestart(emu), "BOOT_GEN301") << "left in its bootloader";

    r = cli(emu.dir(), "update-firmware");
    EXPECT_EQ(r.status, 0) << r.out;
    // The device is still in its bootloader from the first run, so the second must not restart it
    // again.
    EXPECT_FALSE(has(r.out, "System reboot"));
    EXPECT_FALSE(has(r.out, "Update success for bank: 18\n"));
    EXPECT_TRUE(has(r.out, "Updating...\nUpdate success for bank: 17\n")) << r.out;
    // Pages 17 down to 0 make 18. With the 12 of the first run that is 30, so no page was written
    // twice or left out.
    EXPECT_EQ(count(r.out, "Update success for bank: "), 18);
    EXPECT_EQ(identityAfterRestart(emu), "GEN_PCB02_FW310");
}
