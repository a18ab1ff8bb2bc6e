// roduvo-cli dump-rom / dump-save end to end: the real program against the
// emulated dumper, compared byte for byte with the cartridge it emulates.
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sys/stat.h>

using namespace testsupport;

namespace {

struct Cart {
    std::vector<uint8_t> rom, save;
    std::string romPath, savePath;
};

Cart makeCart(const TempDir& dir, uint32_t size, uint32_t seed) {
    Cart c;
    RomSpec spec;
    spec.size = size;
    spec.seed = seed;
    spec.saveRam = true;
    c.rom = makeRom(spec);
    c.save = pseudoRandomBytes(0x8000, seed + 100);
    c.romPath = dir.file("cart.md");
    c.savePath = dir.file("cart.srm");
    writeFile(c.romPath, c.rom);
    writeFile(c.savePath, c.save);
    return c;
}

std::string lastLine(const std::string& out) {
    std::string s = out;
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s.substr(s.rfind('\n') == std::string::npos ? 0 : s.rfind('\n') + 1);
}

} // namespace

struct DumpCase {
    const char* name;
    const char* board;
    uint32_t size;
    const char* sizeText;
    bool sectorAlign;
};

class CliDump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(CliDump, ImageEqualsTheCartridge) {
    const DumpCase& c = GetParam();
    TempDir dir;
    const Cart cart = makeCart(dir, c.size, c.size >> 16);
    std::vector<std::string> options = {"--rom",       cart.romPath, "--save",
                                        cart.savePath, "--board",    c.board};
    if (c.sectorAlign)
        options.push_back("--sector-align");
    EmulatorMount emu(options);
    const std::string out = dir.file("dump.md");
    const ProcessResult r = cli(
        {"--drive", emu.dir(), "dump-rom", "-o", out, "--mapper", c.board, "--size", c.sizeText});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lastLine(r.out), ">Success!");
    EXPECT_NE(r.out.find("Start dump rom...\nDump rom finish.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(readFile(out) == cart.rom) << "the dump differs from the cartridge";

    const std::string saveOut = dir.file("dump.srm");
    const ProcessResult s = cli({"--drive", emu.dir(), "dump-save", "-o", saveOut, "--mapper",
                                 c.board, "--ram-size", "32K"});
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    EXPECT_TRUE(readFile(saveOut) == cart.save) << "the save dump differs";
}

INSTANTIATE_TEST_SUITE_P(
    Boards, CliDump,
    ::testing::Values(DumpCase{"Ssf2_40Mbit", "ssf2", 0x500000, "40Mbit", false},
                      DumpCase{"Normal_16Mbit", "normal", 0x200000, "16Mbit", false},
                      DumpCase{"Homebrew_4Mbit", "homebrew", 0x80000, "0x80000", false},
                      DumpCase{"Ssf2_40Mbit_Aligned", "ssf2", 0x500000, "5M", true},
                      DumpCase{"Normal_16Mbit_Aligned", "normal", 0x200000, "2097152", true},
                      DumpCase{"Homebrew_4Mbit_Aligned", "homebrew", 0x80000, "512K", true}),
    [](const ::testing::TestParamInfo<DumpCase>& i) { return std::string(i.param.name); });

TEST(CliDumpFailures, NoDumper) {
    TempDir dir, empty;
    const ProcessResult r = cli({"--drive", empty.path(), "dump-rom", "-o", dir.file("x.md"),
                                 "--mapper", "normal", "--size", "1M"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Can not found device.\n>Operation failure.\n"), std::string::npos)
        << r.out;
    EXPECT_FALSE(fileExists(dir.file("x.md")));
}

// A copy of the CLI in a folder of its own, with the mapper scripts it is given.
class RelocatedCli : public ::testing::Test {
  protected:
    TempDir app, work;
    std::string cliPath;
    void SetUp() override {
        cliPath = app.file("roduvo-cli");
        ASSERT_EQ(run({"/bin/cp", program("roduvo-cli"), program("roduvo-job-runner"), app.path()})
                      .status,
                  0);
        mkdir(app.file("mapper").c_str(), 0755);
    }
};

TEST_F(RelocatedCli, MissingScript) {
    const Cart cart = makeCart(work, 0x100000, 1);
    EmulatorMount emu({"--rom", cart.romPath});
    const ProcessResult r = cli({"--drive", emu.dir(), "dump-rom", "-o", work.file("x.md"),
                                 "--mapper", "homebrew", "--size", "1M"},
                                cliPath);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Not exists script file :\n" + app.file("mapper/homebrew.nut") +
                         "\n>Operation failure.\n");
    EXPECT_FALSE(fileExists(work.file("x.md")));
}

TEST_F(RelocatedCli, ScriptThatDoesNotCompile) {
    std::ofstream(app.file("mapper/normal.nut")) << "function cpu_dump(d, a, b) {\n";
    const Cart cart = makeCart(work, 0x100000, 1);
    EmulatorMount emu({"--rom", cart.romPath});
    writeFile(work.file("x.md"), {1, 2});
    const ProcessResult r = cli({"--drive", emu.dir(), "dump-rom", "-o", work.file("x.md"),
                                 "--mapper", "normal", "--size", "1M"},
                                cliPath);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("dump core script error\n"), std::string::npos) << r.out;
    EXPECT_EQ(lastLine(r.out), ">Operation failure.");
    EXPECT_EQ(readFile(work.file("x.md")), (std::vector<uint8_t>{1, 2}));
}

// Broken board scripts, through the real CLI: the message, exit 1, and the
// destination left as it was.
TEST_F(RelocatedCli, BrokenScripts) {
    struct Case {
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        {"function save_dump(d, a, b) {}",
         "Start dump rom...\nDump rom finish.\nThe mapper script failed: normal.nut: the script "
         "has no cpu_dump\n>Operation failure."},
        {"function cpu_dump(d, a, b) { cpu_read(d, 0); }", "argument number error"},
        {"function cpu_dump(d, a, b) { cpu_read(null, 0, 16); }",
         "1st argument must be d (userpointer)"},
        {"function cpu_dump(d, a, b) { cpu_write(d, 0xA130F3, \"x\"); }", "argument type error"},
        {"function cpu_dump(d, size, b) { cpu_read(d, 0, size + 1); }", "read past end of buffer"},
    };
    const Cart cart = makeCart(work, 0x100000, 1);
    EmulatorMount emu({"--rom", cart.romPath});
    for (const Case& c : cases) {
        std::ofstream(app.file("mapper/normal.nut")) << c.script;
        writeFile(work.file("x.md"), {4, 2});
        const ProcessResult r = cli({"--drive", emu.dir(), "dump-rom", "-o", work.file("x.md"),
                                     "--mapper", "normal", "--size", "1M"},
                                    cliPath);
        EXPECT_EQ(r.status, 1) << c.script;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(lastLine(r.out), ">Operation failure.");
        EXPECT_EQ(readFile(work.file("x.md")), (std::vector<uint8_t>{4, 2}));
    }
}

// A copy of the CLI laid out as an installed tree: <root>/bin/roduvo-cli with
// the data folder <root>/share/roduvo/mapper beside bin/. Each script is
// looked for beside the program first, then in that data folder.
struct LookupCase {
    const char* name;
    std::vector<std::string> beside;    // scripts in <root>/bin/mapper
    std::vector<std::string> installed; // scripts in <root>/share/roduvo/mapper
    const char* mapper;
    const char* foundIn; // the folder whose script ran
};

class InstalledCli : public ::testing::TestWithParam<LookupCase> {
  protected:
    TempDir root, work;
    std::string cliPath;
    void SetUp() override {
        for (const char* dir : {"bin", "share", "share/roduvo", "share/roduvo/mapper"})
            mkdir(root.file(dir).c_str(), 0755);
        cliPath = root.file("bin/roduvo-cli");
        ASSERT_EQ(run({"/bin/cp", program("roduvo-cli"), cliPath}).status, 0);
        // The job runner where an installation keeps it.
        mkdir(root.file("libexec").c_str(), 0755);
        mkdir(root.file("libexec/roduvo").c_str(), 0755);
        ASSERT_EQ(
            run({"/bin/cp", program("roduvo-job-runner"), root.file("libexec/roduvo")}).status, 0);
    }
    // A script that says which folder it was found in, then reads the ROM.
    void writeScript(const std::string& folder, const std::string& name, const char* where) {
        std::ofstream(root.file(folder + "/" + name))
            << "function cpu_dump(d, size, size2) {\n"
            << "    print(\"found in " << where << "\");\n"
            << "    cpu_read(d, 0, size);\n"
            << "}\n";
    }
};

TEST_P(InstalledCli, ScriptFolders) {
    const LookupCase& c = GetParam();
    if (!c.beside.empty())
        mkdir(root.file("bin/mapper").c_str(), 0755);
    for (const std::string& name : c.beside)
        writeScript("bin/mapper", name, "bin/mapper");
    for (const std::string& name : c.installed)
        writeScript("share/roduvo/mapper", name, "share/roduvo/mapper");
    const Cart cart = makeCart(work, 0x20000, 5);
    EmulatorMount emu({"--rom", cart.romPath});
    const ProcessResult r = cli({"--drive", emu.dir(), "dump-rom", "-o", work.file("x.md"),
                                 "--mapper", c.mapper, "--size", "1Mbit"},
                                cliPath);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("found in ") + c.foundIn + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("found in ", r.out.find("found in ") + 1), std::string::npos) << r.out;
    EXPECT_TRUE(readFile(work.file("x.md")) == cart.rom) << "the dump differs from the cartridge";
}

INSTANTIATE_TEST_SUITE_P(
    Lookup, InstalledCli,
    ::testing::Values(
        LookupCase{"OnlyInstalled", {}, {"normal.nut"}, "normal", "share/roduvo/mapper"},
        LookupCase{"BesideFirst", {"normal.nut"}, {"normal.nut"}, "normal", "bin/mapper"},
        LookupCase{"EachScriptOnItsOwn",
                   {"normal.nut"},
                   {"homebrew.nut"},
                   "homebrew",
                   "share/roduvo/mapper"}),
    [](const ::testing::TestParamInfo<LookupCase>& i) { return std::string(i.param.name); });

// Found nowhere: the message names the path beside the program, as it
// always has, even with no folder there.
TEST(InstalledCliMissing, MessageNamesThePathBesideTheProgram) {
    TempDir root, work;
    for (const char* dir : {"bin", "share", "share/roduvo", "share/roduvo/mapper"})
        mkdir(root.file(dir).c_str(), 0755);
    const std::string cliPath = root.file("bin/roduvo-cli");
    ASSERT_EQ(run({"/bin/cp", program("roduvo-cli"), cliPath}).status, 0);
    std::ofstream(root.file("share/roduvo/mapper/normal.nut")) << "function cpu_dump(d, a, b) {}\n";
    const Cart cart = makeCart(work, 0x20000, 6);
    EmulatorMount emu({"--rom", cart.romPath});
    const ProcessResult r = cli({"--drive", emu.dir(), "dump-rom", "-o", work.file("x.md"),
                                 "--mapper", "ssf2", "--size", "1Mbit"},
                                cliPath);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Not exists script file :\n" + root.file("bin/mapper/ssf2.nut") +
                         "\n>Operation failure.\n");
    EXPECT_FALSE(fileExists(work.file("x.md")));
}

// The drive goes away in the middle of a dump: one plain line, not
// Squirrel's call stack, with what to do; then the usual ending. A read
// says how much of the image had come (what was read ahead and not used
// makes it a little less than the bytes the drive served); a bank switch
// that cannot be sent says so.
TEST(CliDumpFailures, DriveVanishesMidDump) {
    struct Case {
        const char* board;
        uint32_t size;
        const char* line;
    };
    const Case cases[] = {
        {"normal", 0x400000,
         "The dumper stopped answering at 0x[0-9A-F]+ \\([0-9]+ of 4194304 bytes of the image "
         "read\\)\\. Plug it back in and start the job again; the destination is untouched\\."},
        // The first 4 MB come ahead while the engine loads; the drive goes
        // before the script's first bank switch.
        {"ssf2", 0x500000,
         "The dumper did not take a bus write: its command file could not be written\\. Plug it "
         "back in and start the job again; the destination is untouched\\."},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Cart cart = makeCart(dir, c.size, 2);
        EmulatorMount emu({"--rom", cart.romPath, "--board", c.board, "--vanish-after", "3000000"});
        writeFile(dir.file("x.md"), {9});
        const ProcessResult r = cli({"--drive", emu.dir(), "dump-rom", "-o", dir.file("x.md"),
                                     "--mapper", c.board, "--size", std::to_string(c.size)});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(
            std::regex_search(r.out, std::regex(std::string("Start dump rom...\n") + c.line +
                                                "\nDump rom finish\\.\n>Operation "
                                                "failure\\.\n")))
            << c.board << "\n"
            << r.out;
        EXPECT_EQ(r.out.find("AN ERROR HAS OCCURED"), std::string::npos) << r.out;
        EXPECT_EQ(readFile(dir.file("x.md")), std::vector<uint8_t>{9});
    }
}

// The folder is checked before anything is read: a throttled dumper whose
// drive goes away at the first byte read is still there afterwards. /proc
// passes root's permission checks but takes no new file.
TEST(CliDumpFailures, DestinationInAFolderThatCannotTakeIt) {
    TempDir dir;
    const Cart cart = makeCart(dir, 0x400000, 3);
    EmulatorMount emu({"--rom", cart.romPath, "--throttle", "100", "--vanish-after", "1"});
    const std::string missing = "The folder " + dir.file("missing") + " does not exist.";
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } cases[] = {
        {{"-o", dir.file("missing/x.md")}, missing},
        {{"-o", dir.file("missing/")}, missing},
        {{"--size", "4M", "-o", dir.file("missing/x.md")}, missing},
        {{"-o", "/proc/x.md"}, "The folder /proc is not writable."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--drive", emu.dir(), "dump-rom", "--mapper", "normal"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = cli(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.problem + "\n>Operation failure.\n");
        EXPECT_EQ(r.err, "roduvo-cli: " + c.problem + "\n");
    }
    EXPECT_TRUE(fileExists(emu.file("DUMP.ROM"))) << "nothing was read";
}

TEST(CliUsage, ErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"dump-rom", "extra"},
        {"dump-rom", "-o", "/tmp/x.md", "-o", "/tmp/y.md"},
        {"dump-rom", "-o", "/tmp/x.md", "--size", "lots", "--mapper", "normal"},
        {"dump-rom", "-o", "/tmp/x.md", "--size", "1M", "--mapper", "megamapper"},
        {"dump-rom", "-o", "/tmp/x.md", "--ram-size", "32K"},
        {"dump-save", "-o", "/tmp/x.srm", "--size", "1M"},
        {"dump-save", "-o", "/tmp/x.srm", "--ram-size", "0"},
        {"info", "--size", "1M"},
        {"info", "--bogus"},
        {"--drive"},
    };
    for (const auto& args : cases) {
        const ProcessResult r = cli(args);
        EXPECT_EQ(r.status, 2) << args.size() << " " << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_NE(r.err.find("roduvo-cli: "), std::string::npos);
    }
    const ProcessResult help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("dump-rom"), std::string::npos);
}
