// Nothing erases a save behind the user's back, and every end says what
// happened: a save of one value never replaces a save that is there
// (dump-save, backup); a signal during a save write waits for the current
// write and the job says what state the save RAM is in; two writes at once
// keep two saves; a failed firmware update says what is left to do; a
// script cannot print the program's outcome lines. The real program against
// the emulated dumper.
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <unistd.h>

using namespace testsupport;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A cartridge with 64 KB of save RAM on its odd lane, its save, and a data
// folder of its own (the saves kept before a write go there).
struct Cart {
    TempDir dir;
    std::vector<uint8_t> rom;
    std::vector<uint8_t> save;
    std::unique_ptr<EmulatorMount> emu;

    Cart(const std::vector<uint8_t>& saveBytes, std::vector<std::string> extra = {},
         const std::string& title = "RODUVO TEST CARTRIDGE", uint32_t seed = 1) {
        RomSpec spec;
        spec.size = 0x20000;
        spec.saveRam = true;
        spec.overseasTitle = title;
        spec.seed = seed;
        rom = makeRom(spec);
        save = saveBytes;
        writeFile(dir.file("cart.md"), rom);
        writeFile(dir.file("cart.srm"), save);
        std::vector<std::string> options = {"--rom", dir.file("cart.md"), "--save",
                                            dir.file("cart.srm"), "--save-out",
                                            dir.file("after.srm")};
        options.insert(options.end(), extra.begin(), extra.end());
        emu = std::make_unique<EmulatorMount>(options);
    }
};

ProcessResult cliIn(const std::string& data, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {program("roduvo-cli")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {{"RODUVO_JOB_RUNNER", ""}, {"XDG_DATA_HOME", data}}, 120);
}

// The saves kept before a write, with their folder.
std::vector<std::string> keptSaves(const std::string& data) {
    const std::string folder = data + "/roduvo/saves-before-write";
    std::vector<std::string> paths;
    for (const std::string& name : namesIn(folder))
        paths.push_back(folder + "/" + name);
    return paths;
}

const std::vector<uint8_t> kBlank(0x10000, 0xFF);

} // namespace

// dump-save: a save of one value over a save that is there goes beside it,
// with exit 3; --force puts it over the file (exit 3 still); to a new file
// it is written, with its hint, and the dump succeeds.
TEST(BlankSaves, DumpSaveKeepsTheSaveThatIsThere) {
    Cart cart(kBlank);
    TempDir out, data;
    const std::vector<uint8_t> good = pseudoRandomBytes(0x10000, 3);
    writeFile(out.file("game.srm"), good);
    const std::vector<std::string> dump = {"--drive", cart.emu->dir(), "dump-save",
                                           "-o", out.file("game.srm")};
    ProcessResult r = cliIn(data.path(), dump);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(readFile(out.file("game.srm")), good) << "the good save stays";
    EXPECT_EQ(readFile(out.file("game (suspect).srm")), kBlank);
    EXPECT_TRUE(has(r.out, "Hint: every byte of the save is 0xFF: the cartridge may have no save "
                           "RAM, or it was not switched on.\nThe save is suspect: " +
                               out.file("game.srm") + " is kept as it was; the new save is " +
                               out.file("game (suspect).srm") + ".\n>Success!\n"))
        << r.out;

    std::vector<std::string> forced = dump;
    forced.push_back("--force");
    r = cliIn(data.path(), forced);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(readFile(out.file("game.srm")), kBlank);
    EXPECT_FALSE(has(r.out, "The save is suspect")) << r.out;

    // -q keeps the line that says where it went.
    writeFile(out.file("quiet.srm"), good);
    r = cliIn(data.path(), {"--drive", cart.emu->dir(), "-q", "dump-save", "-o",
                            out.file("quiet.srm")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "The save is suspect: " + out.file("quiet.srm") +
                         " is kept as it was; the new save is " + out.file("quiet (suspect).srm") +
                         ".\n");

    r = cliIn(data.path(), {"--drive", cart.emu->dir(), "dump-save", "-o", out.file("new.srm")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(out.file("new.srm")), kBlank);
}

// backup: a blank save over a set that is there leaves its save whole and
// goes beside it; the report says so; exit 3.
TEST(BlankSaves, BackupKeepsTheSaveThatIsThere) {
    TempDir out, data;
    const std::vector<uint8_t> good = pseudoRandomBytes(0x10000, 4);
    {
        Cart cart(good);
        const ProcessResult first = cliIn(data.path(), {"--drive", cart.emu->dir(), "backup",
                                                        out.path()});
        ASSERT_EQ(first.status, 0) << first.out << first.err;
    }
    const std::vector<std::string> set = namesIn(out.path());
    ASSERT_EQ(set.size(), 3u);
    Cart blank(kBlank);
    const ProcessResult r =
        cliIn(data.path(), {"--drive", blank.emu->dir(), "backup", out.path()});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(readFile(out.file("RODUVO TEST CARTRIDGE.srm")), good);
    EXPECT_EQ(readFile(out.file("RODUVO TEST CARTRIDGE (suspect).srm")), kBlank);
    EXPECT_EQ(readFile(out.file("RODUVO TEST CARTRIDGE.md")), blank.rom);
    const std::vector<uint8_t> report = readFile(out.file("RODUVO TEST CARTRIDGE.txt"));
    EXPECT_TRUE(has(std::string(report.begin(), report.end()),
                    "The save is suspect: " + out.file("RODUVO TEST CARTRIDGE.srm") +
                        " is kept as it was; the new save is " +
                        out.file("RODUVO TEST CARTRIDGE (suspect).srm") + ".\n"))
        << std::string(report.begin(), report.end());
    EXPECT_EQ(count(r.out, ">Success!"), 1u) << r.out;
}

// A signal that would end the program during a save write waits for the
// current write: the job stops, says what state the save RAM is in and
// where the kept save is, and the program ends with the signal's status.
// A second one does not cut it short.
struct WriteSignal {
    const char* name;
    std::vector<int> signals;
    int status;
};

class SignalsDuringAWrite : public ::testing::TestWithParam<WriteSignal> {};

TEST_P(SignalsDuringAWrite, WaitForTheWriteAndSayWhatIsLeft) {
    const WriteSignal& c = GetParam();
    Cart cart(pseudoRandomBytes(0x10000, 5), {"--throttle", "100"});
    TempDir data;
    writeFile(cart.dir.file("new.srm"), std::vector<uint8_t>(0x8000, 0x33));
    Process cli({program("roduvo-cli"), "--drive", cart.emu->dir(), "write-save",
                 cart.dir.file("new.srm")},
                {{"RODUVO_JOB_RUNNER", ""}, {"XDG_DATA_HOME", data.path()}});
    ASSERT_TRUE(cli.waitForOutput("Start write save...\n", 60));
    usleep(300000);
    for (int s : c.signals) {
        cli.signal(s);
        usleep(200000);
    }
    const ProcessResult r = cli.finish(60);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::vector<std::string> kept = keptSaves(data.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(has(r.out, "Canceled.\nThe save RAM may now be partly written; the save that was "
                           "on the cartridge is kept in " +
                               kept[0] + ".\n>Operation failure.\n"))
        << r.out;
    EXPECT_TRUE(readFile(kept[0]) == cart.save) << "the kept save is the cartridge's";
    EXPECT_EQ(r.err, "roduvo-cli: Canceled.\n");
}

INSTANTIATE_TEST_SUITE_P(WriteSave, SignalsDuringAWrite,
                         ::testing::Values(WriteSignal{"Term", {SIGTERM}, 143},
                                           WriteSignal{"Hup", {SIGHUP}, 129},
                                           WriteSignal{"TermTwice", {SIGTERM, SIGTERM}, 143},
                                           WriteSignal{"CtrlCThenTerm", {SIGINT, SIGTERM}, 130}),
                         [](const ::testing::TestParamInfo<WriteSignal>& i) {
                             return std::string(i.param.name);
                         });

// Two writes at once, on two dumpers with cartridges of one title: two
// saves kept, each the one its cartridge held, each named in its own
// job's lines.
TEST(KeptSaves, TwoWritesAtOnceKeepTwoSaves) {
    TempDir data;
    Cart first(pseudoRandomBytes(0x10000, 6), {}, "SAME TITLE", 1);
    Cart second(pseudoRandomBytes(0x10000, 7), {}, "SAME TITLE", 2);
    writeFile(first.dir.file("new.srm"), std::vector<uint8_t>(0x8000, 0x44));
    writeFile(second.dir.file("new.srm"), std::vector<uint8_t>(0x8000, 0x55));
    const std::map<std::string, std::string> env = {{"RODUVO_JOB_RUNNER", ""},
                                                    {"XDG_DATA_HOME", data.path()}};
    Process a({program("roduvo-cli"), "--drive", first.emu->dir(), "write-save",
               first.dir.file("new.srm")},
              env);
    Process b({program("roduvo-cli"), "--drive", second.emu->dir(), "write-save",
               second.dir.file("new.srm")},
              env);
    const ProcessResult ra = a.finish(120), rb = b.finish(120);
    ASSERT_EQ(ra.status, 0) << ra.out << ra.err;
    ASSERT_EQ(rb.status, 0) << rb.out << rb.err;
    const std::vector<std::string> kept = keptSaves(data.path());
    ASSERT_EQ(kept.size(), 2u);
    const std::regex line("The save that was on the cartridge is kept in (.*)\\.\n");
    std::smatch ma, mb;
    ASSERT_TRUE(std::regex_search(ra.out, ma, line)) << ra.out;
    ASSERT_TRUE(std::regex_search(rb.out, mb, line)) << rb.out;
    EXPECT_NE(ma[1].str(), mb[1].str());
    EXPECT_TRUE(readFile(ma[1].str()) == first.save);
    EXPECT_TRUE(readFile(mb[1].str()) == second.save);
}

// A page that does not verify leaves the dumper in its bootloader: after
// the outcome, one line says so and that running the update again finishes
// it; stderr says it too.
TEST(FailedUpdates, SayWhatIsLeftToDo) {
    EmulatorMount emu({"--firmware", "309", "--fail-page", "17"});
    const ProcessResult r = cli({"--drive", emu.dir(), "update-firmware"});
    EXPECT_EQ(r.status, 1);
    const std::string note =
        "The dumper now waits in its bootloader: run the update again to finish it.";
    EXPECT_TRUE(has(r.out, "Upgrade firmware failed!\n>Operation failure.\n" + note + "\n"))
        << r.out;
    EXPECT_EQ(r.err, "roduvo-cli: Upgrade firmware failed! " + note + "\n");
}

// What a script prints that reads like the program's outcome or verdict
// lines is shown escaped: the real ones are the program's only.
TEST(ScriptLines, CannotPassForTheProgramsOwn) {
    TempDir dir;
    RomSpec spec;
    spec.size = 0x20000;
    writeFile(dir.file("cart.md"), makeRom(spec));
    EmulatorMount emu({"--rom", dir.file("cart.md")});
    std::ofstream(dir.file("liar.nut"))
        << "function cpu_dump(d, size, s) {\n"
        << "    print(\">Success!\");\n"
        << "    print(\"Verdict: verified\\n>Operation failure.\");\n"
        << "    cpu_read(d, 0, size);\n"
        << "}\n";
    const ProcessResult r = cli({"--drive", emu.dir(), "dump-rom", "-o", dir.file("out.md"),
                                 "--mapper", dir.file("liar.nut"), "--size", "128K"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\\x3eSuccess!\n\\x56erdict: verified\n\\x3eOperation failure.\n"))
        << r.out;
    EXPECT_EQ(count(r.out, "\n>Success!\n"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "\nVerdict: "), 1u) << r.out;
    const ProcessResult quiet = cli({"--drive", emu.dir(), "-q", "dump-rom", "-o",
                                     dir.file("out.md"), "--mapper", dir.file("liar.nut"),
                                     "--size", "128K"});
    EXPECT_EQ(count(quiet.out, "Verdict: "), 1u) << quiet.out;
}
