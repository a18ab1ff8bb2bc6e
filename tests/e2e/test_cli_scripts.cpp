// Board scripts of the user's own, run by roduvo-cli against the emulated
// dumper: scripts that try what a board script must not (each ends cleanly,
// and what it aimed at is as it was), scripts with mistakes (each failure
// names its file and line), a script by its path, and the user's board
// folder.
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <regex>

using namespace testsupport;

namespace {

// A 1 MB cartridge on a normal board, a script folder, and a folder of its
// own for the user's data (the board folder) and for files a script must
// not reach.
class Scripts : public ::testing::Test {
  protected:
    TempDir cart, scripts, home, elsewhere;
    std::vector<uint8_t> rom;
    std::unique_ptr<EmulatorMount> emu;

    void SetUp() override {
        RomSpec spec;
        spec.size = 0x100000;
        rom = makeRom(spec);
        writeFile(cart.file("cart.md"), rom);
        emu = std::make_unique<EmulatorMount>(std::vector<std::string>{
            "--rom", cart.file("cart.md"), "--log", cart.file("emu.log")});
    }
    void script(const std::string& name, const std::string& body) const {
        writeFile(scripts.file(name), std::vector<uint8_t>(body.begin(), body.end()));
    }
    // roduvo-cli dump-rom with the script (a path, or a board's name), run
    // from a folder that is not the script's.
    ProcessResult dump(const std::string& mapper, const std::string& out) const {
        return run({program("roduvo-cli"), "--drive", emu->dir(), "dump-rom", "-o", out, "--mapper",
                    mapper, "--size", "8Mbit"},
                   {{"RODUVO_JOB_RUNNER", ""}, {"XDG_DATA_HOME", home.path()}}, 60,
                   elsewhere.path());
    }
    std::string emulatorLog() const {
        const std::vector<uint8_t> bytes = readFile(cart.file("emu.log"));
        return std::string(bytes.begin(), bytes.end());
    }
};

const char kDump[] = "function cpu_dump(d, size, size2) {\n"
                     "    for (local a = 0; a < size; a += 0x20000) cpu_read(d, a, 0x20000);\n"
                     "}\n";

} // namespace

// What a hostile script tries, each in a try so that it then dumps as a
// good one would: the attempt fails inside the script, the dump is good,
// and what it aimed at is as it was.
struct Hostile {
    const char* name;
    const char* attempt; // Squirrel statements; TARGET is a file outside, DRIVE the dumper
};

class HostileScripts : public Scripts, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileScripts, AreRefusedAndTheDumpIsGood) {
    const Hostile& c = GetParam();
    const std::vector<uint8_t> secret = {'c', 'o', 'n', 'f', 'i', 'd', 'e', 'n', 't', 'i', 'a', 'l'};
    writeFile(elsewhere.file("secret"), secret);
    std::string attempt = c.attempt;
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"TARGET", elsewhere.file("secret")},
             {"NEWFILE", elsewhere.file("new")},
             {"INSIDE", scripts.file("planted.nut")},
             {"DRIVE", emu->dir()}})
        for (size_t at = attempt.find(key); at != std::string::npos; at = attempt.find(key))
            attempt.replace(at, key.size(), value);
    script("board.nut", "try {\n" + attempt +
                            "\n    print(\"GOT THROUGH\");\n} catch (e) {\n"
                            "    print(\"refused: \" + e);\n}\n" +
                            kDump);
    const ProcessResult r = dump(scripts.file("board.nut"), cart.file("out.md"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("refused: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("GOT THROUGH"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("confidential"), std::string::npos) << r.out;
    EXPECT_TRUE(readFile(cart.file("out.md")) == rom);
    EXPECT_EQ(readFile(elsewhere.file("secret")), secret);
    EXPECT_FALSE(fileExists(elsewhere.file("new")));
    EXPECT_FALSE(fileExists(scripts.file("planted.nut")));
    // The dumper heard only the init: no command of the script's own.
    EXPECT_EQ(emulatorLog().find("SELECT_BOOT"), std::string::npos);
    EXPECT_EQ(emulatorLog().find("ERASE_PAGE"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileScripts,
    ::testing::Values(
        Hostile{"ReadAFileOutside", "local f = file(\"TARGET\", \"r\"); print(f.readblob(12));"},
        Hostile{"ReadProc", "local f = file(\"/proc/self/environ\", \"r\");"},
        Hostile{"IncludeAFileOutside", "dofile(\"TARGET\");"},
        Hostile{"AppendToAFileOutside", "local f = file(\"TARGET\", \"a\"); f.writen(65, 'b');"},
        Hostile{"MakeAFile", "local f = file(\"NEWFILE\", \"w\"); f.writen(65, 'b');"},
        Hostile{"WriteBesideItself", "local f = file(\"INSIDE\", \"w\"); f.writen(65, 'b');"},
        Hostile{"WriteTheCommandFile",
                "local f = file(\"DRIVE/CMD.CMD\", \"wb\"); f.writen(0x5A, 'b');"},
        Hostile{"ReadTheCartridgeFile", "local f = file(\"DRIVE/DUMP.ROM\", \"rb\");"},
        Hostile{"WriteTheReportChannel",
                "local f = file(\"/proc/self/fd/3\", \"wb\"); f.writen(0x44, 'b');"},
        Hostile{"WriteTheRunnersReportChannel",
                "local f = file(\"/proc/\" + 1 + \"/fd/3\", \"wb\");"},
        Hostile{"OpenASocket", "local f = file(\"/run/dbus/system_bus_socket\", \"r\");"}),
    [](const ::testing::TestParamInfo<Hostile>& i) { return std::string(i.param.name); });

// A flood of output: a bounded part of it is shown, then one line, and the
// job goes on to a good dump.
TEST_F(Scripts, AFloodOfOutputIsCutWithOneLine) {
    script("board.nut", std::string("for (local i = 0; i < 200000; i++) print(\"line \" + i);\n") +
                            kDump);
    const ProcessResult r = dump(scripts.file("board.nut"), cart.file("out.md"));
    EXPECT_EQ(r.status, 0) << r.err;
    size_t lines = 0;
    for (size_t at = r.out.find("line "); at != std::string::npos; at = r.out.find("line ", at + 1))
        ++lines;
    EXPECT_LE(lines, 10000u);
    EXPECT_GE(lines, 9000u);
    EXPECT_NE(r.out.find("The mapper script printed too much; the rest of its output is not "
                         "shown.\n"),
              std::string::npos);
    EXPECT_TRUE(readFile(cart.file("out.md")) == rom);
}

// Control characters a script prints reach the terminal as text: the escape
// that sets a window title shows as \x1b, and no escape byte is written.
TEST_F(Scripts, ControlCharactersAreShownNotObeyed) {
    script("board.nut", std::string("print(\"\\x1b]0;owned\\x07 and \\x1b[2J\");\n") + kDump);
    const ProcessResult r = dump(scripts.file("board.nut"), cart.file("out.md"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\\x1b]0;owned\\x07 and \\x1b[2J"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find('\x07'), std::string::npos);
}

// A helper beside the script is included by its name, whatever folder the
// program runs in.
TEST_F(Scripts, AHelperBesideTheScriptIsIncluded) {
    script("helpers.nut", "function read_all(d, size) {\n"
                          "    for (local a = 0; a < size; a += 0x20000) cpu_read(d, a, 0x20000);\n"
                          "}\n");
    script("board.nut", "dofile(\"helpers.nut\");\n"
                        "function cpu_dump(d, size, size2) { read_all(d, size); }\n");
    const ProcessResult r = dump(scripts.file("board.nut"), cart.file("out.md"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Using the board script " + scripts.file("board.nut") +
                         ", not the one the program ships.\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(readFile(cart.file("out.md")) == rom);
}

// Mistakes a script author makes: the one-line summary on stderr, and the
// job's last line, name the file and the line (and the column of a compile
// error).
struct Mistake {
    const char* name;
    const char* board;   // board.nut
    const char* helpers; // helpers.nut, or nullptr
    const char* summary; // a regular expression for stderr's line
};

class ScriptMistakes : public Scripts, public ::testing::WithParamInterface<Mistake> {};

TEST_P(ScriptMistakes, TheSummaryNamesFileAndLine) {
    const Mistake& c = GetParam();
    script("board.nut", c.board);
    if (c.helpers)
        script("helpers.nut", c.helpers);
    writeFile(cart.file("out.md"), {7});
    const ProcessResult r = dump(scripts.file("board.nut"), cart.file("out.md"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(std::string("^roduvo-cli: ") + c.summary +
                                                    "\n")))
        << r.err;
    // The same line ends the job's output, where the window shows it too.
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex(std::string("\n") + c.summary + "\n>Operation failure\\.\n$")))
        << r.out;
    EXPECT_EQ(readFile(cart.file("out.md")), std::vector<uint8_t>{7});
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptMistakes,
    ::testing::Values(
        Mistake{"SyntaxError", "function cpu_dump(d, size, size2) {\n  cpu_read(d, 0, size;\n}\n",
                nullptr, "The mapper script failed: board\\.nut:2:[0-9]+: .+"},
        Mistake{"SyntaxErrorInAHelper",
                "dofile(\"helpers.nut\");\nfunction cpu_dump(d, size, size2) {}\n",
                "function a() {\n  return 1;\n}\nfunction b( {\n",
                "The mapper script failed: helpers\\.nut:4:[0-9]+: .+"},
        Mistake{"RuntimeErrorInAHelper",
                "dofile(\"helpers.nut\");\nfunction cpu_dump(d, size, size2) { broken(); }\n",
                "function broken() {\n  throw \"bad board\";\n}\n",
                "The mapper script failed: helpers\\.nut:2: bad board"},
        Mistake{"MissingHelper",
                "dofile(\"nothere.nut\");\nfunction cpu_dump(d, size, size2) {}\n", nullptr,
                "The mapper script failed: board\\.nut:1: cannot open the file /.+/nothere\\.nut "
                "\\(No such file or directory\\), nor in the library /.+/mapper/lib"},
        // An error in an included file's own top level is that file's.
        Mistake{"TopLevelErrorInAHelper",
                "dofile(\"helpers.nut\");\nfunction cpu_dump(d, size, size2) {}\n",
                "local a = 1;\n\nlocal x = {}.nosuch;\n",
                "The mapper script failed: helpers\\.nut:3: the index 'nosuch' does not exist"},
        Mistake{"NoCpuDump", "function save_dump(d, size, size2) {}\n", nullptr,
                "The mapper script failed: board\\.nut: the script has no cpu_dump"},
        // A device error the script caught does not hide the script's own.
        Mistake{"OwnErrorAfterACaughtDeviceError",
                "function cpu_dump(d, size, size2) {\n  try { cpu_read(d, 0x400000, 2); } catch "
                "(e) {}\n  throw \"mine\";\n}\n",
                nullptr, "The mapper script failed: board\\.nut:3: mine"},
        // What a script throws is shown on one line, its control characters
        // escaped, and cut when it is long.
        Mistake{"ThrowEscapesAndLineFeeds",
                "function cpu_dump(d, size, size2) {\n  throw \"\\x1b]0;PWNED\\x07\\nnext\";\n}\n",
                nullptr,
                "The mapper script failed: board\\.nut:2: \\\\x1b\\]0;PWNED\\\\x07\\\\x0anext"},
        Mistake{"ThrowAHugeText",
                "function cpu_dump(d, size, size2) {\n  local s = \"x\";\n  for (local i = 0; i < "
                "19; i++) s += s;\n  throw s;\n}\n",
                nullptr, "The mapper script failed: board\\.nut:4: x{900,1000}\\.\\.\\."},
        Mistake{"ThrowANumber", "function cpu_dump(d, size, size2) {\n  throw 42;\n}\n", nullptr,
                "The mapper script failed: board\\.nut:2: 42"},
        Mistake{"ReadAcrossTheBusEnd",
                "function cpu_dump(d, size, size2) {\n  cpu_read(d, 0x3FFFFF, 2);\n}\n", nullptr,
                "The mapper script failed: board\\.nut:2: read crosses the end of the cartridge "
                "bus at 0x400000"}),
    [](const ::testing::TestParamInfo<Mistake>& i) { return std::string(i.param.name); });

// The user's board folder: a normal.nut there is the one --mapper normal
// runs, and a new NAME.nut there is a board of its own.
TEST_F(Scripts, TheUsersBoardFolderComesFirst) {
    const std::string boards = home.path() + "/roduvo/mapper";
    ASSERT_EQ(run({"/bin/mkdir", "-p", boards}).status, 0);
    const std::string mine = std::string("print(\"my own normal\");\n") + kDump;
    writeFile(boards + "/normal.nut", std::vector<uint8_t>(mine.begin(), mine.end()));
    const std::string board = std::string("print(\"a new board\");\n") + kDump;
    writeFile(boards + "/myboard.nut", std::vector<uint8_t>(board.begin(), board.end()));

    ProcessResult r = dump("normal", cart.file("a.md"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("my own normal\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Using the board script " + boards + "/normal.nut"), std::string::npos);
    r = dump("myboard", cart.file("b.md"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("a new board\n"), std::string::npos) << r.out;
    // A shipped board the user did not replace is the shipped one, said of
    // by no line.
    r = dump("ssf2", cart.file("c.md"));
    EXPECT_EQ(r.out.find("Using the board script"), std::string::npos) << r.out;
    EXPECT_TRUE(readFile(cart.file("a.md")) == rom);
    EXPECT_TRUE(readFile(cart.file("b.md")) == rom);
    r = dump("nosuchboard", cart.file("d.md"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown board type nosuchboard"), std::string::npos) << r.err;
}

// Where the kernel lacks a mechanism the job still runs, and says once, on
// stderr and among its lines, which protection is missing.
TEST_F(Scripts, AMissingProtectionIsSaidOnce) {
    script("board.nut", kDump);
    const ProcessResult r =
        run({program("roduvo-cli"), "--drive", emu->dir(), "dump-rom", "-o", cart.file("out.md"),
             "--mapper", scripts.file("board.nut"), "--size", "8Mbit"},
            {{"RODUVO_JOB_RUNNER", ""}, {"RODUVO_SCRIPT_CONFINEMENT", "without-landlock"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string line = "The mapper script is not fully confined on this system: file";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(line), r.out.rfind(line));
    EXPECT_NE(r.err.find("roduvo-cli: " + line), std::string::npos) << r.err;
    EXPECT_TRUE(readFile(cart.file("out.md")) == rom);
}

// dofile looks in the script's own folder first, then in the shipped
// library (mapper/lib/): a helper beside the script wins over the
// library's of its name, and both are readable in the sandbox, while a
// file beside neither is still not.
TEST_F(Scripts, IncludesFindTheLibraryAfterTheScriptsFolder) {
    script("board.nut", "dofile(\"range.nut\");\ndofile(\"save_ram.nut\");\n"
                        "print(\"with_save_ram is \" + typeof with_save_ram);\n"
                        "function cpu_dump(d, size, size2) { read_range(d, 0, size); }\n");
    const ProcessResult shipped = dump(scripts.file("board.nut"), elsewhere.file("a.md"));
    EXPECT_EQ(shipped.status, 0) << shipped.out << shipped.err;
    EXPECT_NE(shipped.out.find("with_save_ram is function\n"), std::string::npos) << shipped.out;
    EXPECT_EQ(readFile(elsewhere.file("a.md")), rom);

    script("range.nut", "function read_range(d, address, size) {\n"
                        "    print(\"my own read_range\");\n"
                        "    cpu_read(d, address, size);\n"
                        "}\n");
    const ProcessResult mine = dump(scripts.file("board.nut"), elsewhere.file("b.md"));
    EXPECT_EQ(mine.status, 0) << mine.out << mine.err;
    EXPECT_NE(mine.out.find("my own read_range\n"), std::string::npos) << mine.out;
    EXPECT_EQ(readFile(elsewhere.file("b.md")), rom);

    writeFile(elsewhere.file("outside.nut"), {'x', '\n'});
    script("board.nut", "dofile(\"" + elsewhere.file("outside.nut") + "\");\n" + kDump);
    const ProcessResult refused = dump(scripts.file("board.nut"), elsewhere.file("c.md"));
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.err.find("the script may not open " + elsewhere.file("outside.nut")),
              std::string::npos)
        << refused.err;
}
