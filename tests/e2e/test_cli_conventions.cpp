// roduvo-cli as a shell tool: version, quiet runs, --option=value, exit
// statuses that tell a good dump from a suspect one, and one-command
// backups. The real program against the emulated dumper.
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Cart {
    TempDir dir;
    std::vector<uint8_t> rom, save;
    std::unique_ptr<EmulatorMount> emu;
};

std::unique_ptr<Cart> mountCart(const RomSpec& spec, std::vector<std::string> extra = {}) {
    auto c = std::make_unique<Cart>();
    c->rom = makeRom(spec);
    c->save = pseudoRandomBytes(0x10000, spec.seed + 3);
    writeFile(c->dir.file("cart.md"), c->rom);
    writeFile(c->dir.file("cart.srm"), c->save);
    std::vector<std::string> options = {"--rom", c->dir.file("cart.md"), "--save",
                                        c->dir.file("cart.srm")};
    options.insert(options.end(), extra.begin(), extra.end());
    c->emu = std::make_unique<EmulatorMount>(options);
    return c;
}

} // namespace

TEST(CliConventions, VersionNamesWhatItCarries) {
    const ProcessResult r = cli({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("roduvo-cli 3.0\n", 0), 0u) << r.out;
    EXPECT_TRUE(has(r.out, "built-in firmware: GEN_PCB02_FW310\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\nQt 5.")) << r.out;
    EXPECT_TRUE(has(r.out, "\nSquirrel 3.1")) << r.out;
}

// Quiet: the verdict lines alone (the verdict, and what the reads came to); a
// failure's reason on stderr in one line. (A
// board's name is taken in any case, as the panel spells it.)
TEST(CliConventions, QuietPrintsOnlyTheVerdictOrTheError) {
    RomSpec spec;
    auto c = mountCart(spec);
    TempDir out;
    ProcessResult r = cli({"-q", "--drive=" + c->emu->dir(), "dump-rom",
                           "--output=" + out.file("a.md"), "--mapper=Normal", "--size=1M"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Verdict: good\nReads: 2, all equal.\n");
    EXPECT_EQ(readFile(out.file("a.md")), c->rom);
    TempDir empty;
    r = cli({"--quiet", "--drive", empty.path(), "dump-rom", "-o", out.file("b.md"), "--size", "1M",
             "--mapper", "normal"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "roduvo-cli: Can not found device.\n");

    // A suspect image beside a kept file: where it went is part of the
    // verdict.
    EmulatorMount none;
    writeFile(out.file("keep.md"), {1});
    r = cli({"-q", "--drive", none.dir(), "dump-rom", "-o", out.file("keep.md"), "--size", "128K",
             "--mapper", "normal"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "Verdict: suspect\nReads: 2, all equal.\nThe dump is suspect: " +
                         out.file("keep.md") + " is kept as it was; the new image is " +
                         out.file("keep (suspect).md") + ".\n");
}

// The exit status tells a script whether the dump can be trusted. A 128 KB
// cartridge read as 1 MB shows its ROM again where the board ignores the
// high address lines (--mirror), or an open bus where it does not.
struct VerdictCase {
    const char* name;
    bool mirror;
    const char* size;
    int status;
    const char* ending;
};

class CliVerdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(CliVerdicts, ExitStatusFollowsTheVerdict) {
    const VerdictCase& v = GetParam();
    RomSpec spec;
    spec.size = 0x20000;
    auto c = mountCart(spec, v.mirror ? std::vector<std::string>{"--mirror"}
                                      : std::vector<std::string>{});
    TempDir out;
    const ProcessResult r = cli({"--drive", c->emu->dir(), "dump-rom", "-o", out.file("x.md"),
                                 "--mapper", "normal", "--size", v.size});
    EXPECT_EQ(r.status, v.status) << r.out;
    EXPECT_TRUE(has(r.out, v.ending)) << r.out;
    EXPECT_TRUE(fileExists(out.file("x.md"))) << "a suspect dump is still written";
}

INSTANTIATE_TEST_SUITE_P(
    Boards, CliVerdicts,
    ::testing::Values(
        VerdictCase{"RightSize", false, "1Mbit", 0,
                    "Verdict: good\nReads: 2, all equal.\n>Success!\n"},
        VerdictCase{"RightSizeMirrored", true, "1Mbit", 0,
                    "Verdict: good\nReads: 2, all equal.\n>Success!\n"},
        VerdictCase{"TooLargeMirrored", true, "8Mbit", 3,
                    "Hint: the image repeats after 128KB: the ROM is probably 128KB; dump again "
                    "with ROM SIZE 1 Mbit (--size 1Mbit).\nVerdict: suspect\nReads: 2, all "
                    "equal.\n>Success!\n"},
        VerdictCase{"TooLargeOpenBus", false, "8Mbit", 3,
                    "Hint: the image is blank after 128KB: the ROM is probably 128KB; dump again "
                    "with ROM SIZE 1 Mbit (--size 1Mbit).\nVerdict: suspect\nReads: 2, all "
                    "equal.\n>Success!\n"}),
    [](const ::testing::TestParamInfo<VerdictCase>& i) { return std::string(i.param.name); });

// backup: ROM, save and a report, named after the cartridge, in one run.
TEST(CliBackup, RomSaveAndReport) {
    RomSpec spec;
    spec.size = 0x200000;
    spec.overseasTitle = "BACKUP/TEST";
    spec.saveRam = true;
    spec.saveRamType = 0xE0; // 16-bit, battery-backed
    spec.saveRamStart = 0x200000;
    spec.saveRamEnd = 0x20FFFF;
    auto c = mountCart(spec);
    TempDir out;
    const ProcessResult r = cli({"--drive", c->emu->dir(), "backup", out.path()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(out.file("BACKUP_TEST.md")), c->rom);
    EXPECT_EQ(readFile(out.file("BACKUP_TEST.srm")), c->save);
    const std::vector<uint8_t> raw = readFile(out.file("BACKUP_TEST.txt"));
    const std::string report(raw.begin(), raw.end());
    for (const char* line :
         {"Device firmware: GEN_PCB02_FW310\n",
          "Save RAM: 0x200000-0x20FFFF, 16-bit, battery-backed\n", "Dump rom finish.\n",
          "Verdict: good\n", "Dump save finish.\n", "Program: roduvo-cli 3.0\n"})
        EXPECT_TRUE(has(report, line)) << line << "\n---\n" << report;
    EXPECT_TRUE(has(report, "\nDate: 20")) << report;
}

// A cartridge Info cannot identify is backed up only as the user says.
TEST(CliBackup, UnknownCartridgeNeedsSizeAndBoard) {
    RomSpec spec;
    spec.size = 0x20000;
    spec.romEnd = 0; // no sane header
    auto c = mountCart(spec);
    TempDir out;
    ProcessResult r = cli({"--drive", c->emu->dir(), "backup", out.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "Can not auto detect cartridge information.\n")) << r.out;
    EXPECT_TRUE(has(r.err, "roduvo-cli: Can not auto detect cartridge information.\n")) << r.err;
    r = cli(
        {"--drive", c->emu->dir(), "backup", out.path(), "--size", "1Mbit", "--mapper", "normal"});
    EXPECT_NE(r.status, 1) << r.out << r.err;
    EXPECT_EQ(readFile(out.file("RODUVO TEST CARTRIDGE.md")), c->rom);
    EXPECT_FALSE(fileExists(out.file("RODUVO TEST CARTRIDGE.srm")));
}
