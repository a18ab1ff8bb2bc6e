// Reads you can trust on dirty contacts, end to end: roduvo-cli against an
// emulated dumper whose contacts are faulty (a flaky data line, an address
// line stuck, an open bus), and clean cartridges read as often as nothing
// confirms them; the save RAM's lanes and the trace of the board script.
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using namespace testsupport;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The bytes of DUMP.ROM the emulator served, from its --log-requests file.
uint64_t romBytesServed(const std::string& log) {
    std::ifstream in(log);
    uint64_t total = 0;
    std::string line;
    const std::regex read("^READ DUMP\\.ROM 0x[0-9a-fA-F]+ ([0-9]+)$");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, read))
            total += std::stoull(m[1]);
    return total;
}

// What a dump through faulty contacts may end with: the verdict, how the
// reads went, and the lines that name a data line.
const std::regex kFlakyEnding(
    "\nVerdict: (good|suspect)\n"
    "(Reads: [0-9]+(, all equal\\.|; [0-9]+ blocks? differed and (was|were) re-read until stable "
    "\\([0-9]+ reads? of 4 KB\\)\\.)\n)?"
    "(Unstable: [0-9]+ blocks? never agreed; the image is not trustworthy\\.\n)?"
    "(data line D[0-9]+ reads unreliably: clean the contacts\n)*"
    ">Success!\n$");

struct FlakyCase {
    std::string name;
    const char* board;
    uint32_t size;
    int line;
    const char* rate;
    int seed;
};

std::vector<FlakyCase> flakyCases() {
    struct Board {
        const char* name;
        uint32_t size;
        int line;
    };
    const Board boards[] = {
        {"normal", 0x40000, 5}, {"ssf2", 0x100000, 12}, {"homebrew", 0x40000, 0}};
    const std::pair<const char*, const char*> rates[] = {
        {"1e-5", "1em5"}, {"1e-4", "1em4"}, {"1e-3", "1em3"}, {"1e-2", "1em2"}};
    std::vector<FlakyCase> cases;
    for (const Board& b : boards)
        for (const auto& [rate, rateName] : rates)
            for (int seed = 1; seed <= 2; ++seed)
                cases.push_back({std::string(b.name) + "_D" + std::to_string(b.line) + "_" +
                                     rateName + "_Seed" + std::to_string(seed),
                                 b.name, b.size, b.line, rate, seed});
    return cases;
}

class FlakyDataLine : public ::testing::TestWithParam<FlakyCase> {};

// The image equals the cartridge, or the verdict says that it cannot be
// trusted: never good with a wrong byte. Where the differences are enough
// to tell, the line at fault is named, and no other.
TEST_P(FlakyDataLine, TheImageIsRightOrTheVerdictSaysUnstable) {
    const FlakyCase& c = GetParam();
    TempDir dir;
    RomSpec spec;
    spec.size = c.size;
    spec.seed = uint32_t(c.seed + 40);
    const std::vector<uint8_t> rom = makeRom(spec);
    writeFile(dir.file("cart.md"), rom);
    EmulatorMount emu({"--rom", dir.file("cart.md"), "--board", c.board, "--flaky-data-line",
                       std::to_string(c.line) + ":" + c.rate, "--fault-seed",
                       std::to_string(c.seed)});
    const ProcessResult r = cli({"--drive", emu.dir(), "dump-rom", "-o", dir.file("out.md"),
                                 "--mapper", c.board, "--size", std::to_string(c.size)});
    ASSERT_TRUE(r.status == 0 || r.status == 3) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(r.out, kFlakyEnding)) << r.out;
    const bool right = readFile(dir.file("out.md")) == rom;
    if (r.status == 0) {
        EXPECT_TRUE(right) << "called good, but not the cartridge\n" << r.out;
        EXPECT_TRUE(has(r.out, "\nVerdict: good\n")) << r.out;
        EXPECT_FALSE(has(r.out, "\nUnstable: ")) << r.out;
    } else {
        EXPECT_TRUE(has(r.out, "\nVerdict: suspect\n")) << r.out;
        EXPECT_TRUE(has(r.out, " never agreed; the image is not trustworthy.\n")) << r.out;
    }
    const std::string named =
        "data line D" + std::to_string(c.line) + " reads unreliably: clean the contacts\n";
    const std::regex anyLine("data line D[0-9]+ reads unreliably");
    const auto count = std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), anyLine),
                                     std::sregex_iterator());
    EXPECT_EQ(count, has(r.out, named) ? 1 : 0) << r.out;
    // From a flip every 10000 words on, the evidence is plain.
    if (std::string(c.rate) != "1e-5") {
        EXPECT_TRUE(has(r.out, named)) << r.out;
    }
    EXPECT_FALSE(has(r.out, "address line")) << r.out;
    EXPECT_FALSE(has(r.out, "nothing answers")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Boards, FlakyDataLine, ::testing::ValuesIn(flakyCases()),
                         [](const ::testing::TestParamInfo<FlakyCase>& i) {
                             std::string name = i.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

struct SteadyFault {
    const char* name;
    const char* board;
    uint32_t size;
    std::vector<std::string> fault;
    const char* line;
};

class SteadyFaults : public ::testing::TestWithParam<SteadyFault> {};

// A line that never makes contact, or a chip that never answers, reads the
// same every time: the reads agree, the image shows it, the line says
// where, and the dump is suspect.
TEST_P(SteadyFaults, AreNamedAndSuspect) {
    const SteadyFault& c = GetParam();
    TempDir dir;
    RomSpec spec;
    spec.size = c.size;
    writeFile(dir.file("cart.md"), makeRom(spec));
    std::vector<std::string> options = {"--rom", dir.file("cart.md"), "--board", c.board};
    options.insert(options.end(), c.fault.begin(), c.fault.end());
    EmulatorMount emu(options);
    const ProcessResult r = cli({"--drive", emu.dir(), "dump-rom", "-o", dir.file("out.md"),
                                 "--mapper", c.board, "--size", std::to_string(c.size)});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\nVerdict: suspect\nReads: 2, all equal.\n" + std::string(c.line) +
                               "\n>Success!\n"))
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SteadyFaults,
    ::testing::Values(SteadyFault{"NormalA17Low",
                                  "normal",
                                  0x80000,
                                  {"--stuck-address-line", "17:0"},
                                  "address line A17 may not make contact"},
                      SteadyFault{"NormalA16High",
                                  "normal",
                                  0x80000,
                                  {"--stuck-address-line", "16:1"},
                                  "address line A16 may not make contact"},
                      SteadyFault{"NormalA10Low",
                                  "normal",
                                  0x80000,
                                  {"--stuck-address-line", "10:0"},
                                  "address line A10 may not make contact"},
                      SteadyFault{"Ssf2A18Low",
                                  "ssf2",
                                  0x100000,
                                  {"--stuck-address-line", "18:0"},
                                  "address line A18 may not make contact"},
                      SteadyFault{"NormalOpenBus",
                                  "normal",
                                  0x80000,
                                  {"--open-bus-from", "0x40000"},
                                  "nothing answers from 0x040000: a chip may not be selected"},
                      SteadyFault{"NormalOpenBusOddPlace",
                                  "normal",
                                  0x80000,
                                  {"--open-bus-from", "0x60000"},
                                  "nothing answers from 0x060000: a chip may not be selected"},
                      SteadyFault{"Ssf2OpenBus",
                                  "ssf2",
                                  0x100000,
                                  {"--open-bus-from", "0x80000"},
                                  "nothing answers from 0x080000: a chip may not be selected"}),
    [](const ::testing::TestParamInfo<SteadyFault>& i) { return std::string(i.param.name); });

struct CleanCase {
    const char* name;
    std::vector<std::string> options;
    bool inDat;
    int passes; // whole reads of the ROM
    const char* ending;
};

class CleanReads : public ::testing::TestWithParam<CleanCase> {};

// A clean cartridge is read as often as needed: once when a DAT confirms
// it, twice when nothing does, or as --reads says; every read is made.
TEST_P(CleanReads, AsOftenAsNeeded) {
    const CleanCase& c = GetParam();
    TempDir dir;
    RomSpec spec;
    spec.size = 0x40000;
    spec.seed = 8;
    const std::vector<uint8_t> rom = makeRom(spec);
    writeFile(dir.file("cart.md"), rom);
    std::vector<std::string> args = {"dump-rom", "-o",  dir.file("out.md"), "--mapper", "normal",
                                     "--size",   "256K"};
    if (c.inDat) {
        const std::string sha1 = run({"/usr/bin/sha1sum", dir.file("cart.md")}).out.substr(0, 40);
        std::ofstream(dir.file("cart.dat"))
            << "<?xml version=\"1.0\"?>\n<datafile>\n  <game name=\"Reads Test (World)\">\n"
            << "    <rom name=\"Reads Test (World).md\" size=\"262144\" crc=\"0\" sha1=\"" << sha1
            << "\"/>\n  </game>\n</datafile>\n";
        args.insert(args.end(), {"--dat", dir.file("cart.dat")});
    }
    args.insert(args.end(), c.options.begin(), c.options.end());
    EmulatorMount emu({"--rom", dir.file("cart.md"), "--log-requests", dir.file("requests.log")});
    args.insert(args.begin(), {"--drive", emu.dir()});
    const ProcessResult r = cli(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(readFile(dir.file("out.md")) == rom);
    EXPECT_TRUE(has(r.out, c.ending)) << r.out;
    EXPECT_EQ(has(r.out, "Dump rom finish.\nReading the ROM again to compare.\n"), c.passes > 1)
        << r.out;
    emu.unmount();
    const uint64_t served = romBytesServed(dir.file("requests.log"));
    EXPECT_GE(served, uint64_t(c.passes) * rom.size());
    EXPECT_LT(served, uint64_t(c.passes + 1) * rom.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CleanReads,
    ::testing::Values(
        CleanCase{"UnconfirmedReadTwice",
                  {},
                  false,
                  2,
                  "\nVerdict: good\nReads: 2, all equal.\n>Success!\n"},
        CleanCase{
            "UnconfirmedReadsOne", {"--reads", "1"}, false, 1, "\nVerdict: good\n>Success!\n"},
        CleanCase{"ConfirmedReadOnce",
                  {},
                  true,
                  1,
                  "\nDAT match: Reads Test (World)\nVerdict: verified (cart.dat)\n>Success!\n"},
        CleanCase{"ConfirmedReadsTwo",
                  {"--reads", "2"},
                  true,
                  2,
                  "\nVerdict: verified (cart.dat)\nReads: 2, all equal.\n>Success!\n"}),
    [](const ::testing::TestParamInfo<CleanCase>& i) { return std::string(i.param.name); });

// A save dump is read twice unless it is all one value (a blank chip reads
// the same every time); a flaky line on the save's lane is named.
TEST(SaveReads, TwiceUnlessAllOneValue) {
    struct Case {
        const char* what;
        std::vector<uint8_t> save;
        std::vector<std::string> fault;
        int status;
        const char* ending;
    };
    const Case cases[] = {
        {"not all one value",
         pseudoRandomBytes(0x8000, 12),
         {},
         0,
         "Dump save finish.\nReading the save again to compare.\nCRC32: "},
        {"all 0xFF",
         std::vector<uint8_t>(0x8000, 0xFF),
         {},
         0,
         "it was not switched on.\n>Success!\n"},
        {"a flaky D3",
         pseudoRandomBytes(0x8000, 12),
         {"--flaky-data-line", "3:1e-2"},
         3,
         " never agreed; the image is not trustworthy.\ndata line D3 reads unreliably: clean the "
         "contacts\n>Success!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        RomSpec spec;
        spec.size = 0x20000;
        writeFile(dir.file("cart.md"), makeRom(spec));
        writeFile(dir.file("cart.srm"), c.save);
        std::vector<std::string> options = {
            "--rom", dir.file("cart.md"), "--save", dir.file("cart.srm"), "--fault-seed", "4"};
        options.insert(options.end(), c.fault.begin(), c.fault.end());
        EmulatorMount emu(options);
        const ProcessResult r = cli({"--drive", emu.dir(), "dump-save", "-o", dir.file("out.srm"),
                                     "--mapper", "normal", "--ram-size", "32K"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(has(r.out, c.ending)) << r.out;
        EXPECT_EQ(has(r.out, "\nReads: 2, all equal.\n>Success!\n"), c.what == cases[0].what)
            << r.out;
        if (c.status == 0) {
            EXPECT_TRUE(readFile(dir.file("out.srm")) == c.save);
        }
    }
}

// A save RAM on the even lane of a cartridge whose header declares none:
// --save-lanes says so; without it a packed read assumes the odd lane and
// says so, and a write is refused before it touches the cartridge.
TEST(SaveLanes, AnEvenLaneSaveWithAndWithoutSaveLanes) {
    TempDir dir, home;
    RomSpec spec;
    spec.size = 0x20000;
    writeFile(dir.file("cart.md"), makeRom(spec));
    const std::vector<uint8_t> save = pseudoRandomBytes(0x4000, 2);
    writeFile(dir.file("cart.srm"), save);
    const std::vector<uint8_t> packed = pseudoRandomBytes(0x2000, 3);
    writeFile(dir.file("new.srm"), packed);
    const std::string assumed =
        "The save RAM's lanes are not known (the header declares no save RAM): the odd bytes "
        "were assumed. If the chip is on another lane, give --save-lanes (SAVE LANES under "
        "Reading... in the window).\n";
    const std::string refused =
        "The save RAM's lanes are not known: the header declares no save RAM and neither the "
        "board nor its script says how the chip is wired. Give --save-lanes odd, even or both "
        "(SAVE LANES under Reading... in the window); nothing was written.\n>Operation "
        "failure.\n";
    const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", home.path()}};
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given ? "--save-lanes even" : "no --save-lanes");
        const std::string after = dir.file(given ? "after-given.srm" : "after.srm");
        {
            EmulatorMount emu({"--rom", dir.file("cart.md"), "--save", dir.file("cart.srm"),
                               "--save-lanes", "even", "--save-out", after});
            std::vector<std::string> lanes;
            if (given)
                lanes = {"--save-lanes", "even"};
            std::vector<std::string> dump = {
                program("roduvo-cli"), "--drive",  emu.dir(), "dump-save",  "-o",
                dir.file("out.srm"),   "--mapper", "normal",  "--ram-size", "16K",
                "--save-layout",       "packed",   "--force"};
            dump.insert(dump.end(), lanes.begin(), lanes.end());
            const ProcessResult d = run(dump, env);
            EXPECT_EQ(d.status, 0) << d.out << d.err;
            EXPECT_EQ(has(d.out, assumed), !given) << d.out;
            std::vector<uint8_t> expected;
            for (size_t i = given ? 0 : 1; i < save.size(); i += 2)
                expected.push_back(save[i]);
            EXPECT_TRUE(readFile(dir.file("out.srm")) == expected);

            std::vector<std::string> write = {program("roduvo-cli"),
                                              "--drive",
                                              emu.dir(),
                                              "write-save",
                                              dir.file("new.srm"),
                                              "--mapper",
                                              "normal",
                                              "--ram-size",
                                              "16K"};
            write.insert(write.end(), lanes.begin(), lanes.end());
            const ProcessResult w = run(write, env);
            EXPECT_EQ(w.status, given ? 0 : 1) << w.out << w.err;
            EXPECT_EQ(has(w.out, refused), !given) << w.out;
            if (given) {
                EXPECT_TRUE(has(w.out, "Save RAM written and verified (8192 bytes).\n>Success!\n"))
                    << w.out;
            }
        }
        const std::vector<uint8_t> held = readFile(after);
        ASSERT_EQ(held.size(), save.size());
        for (size_t i = 0; i < held.size(); ++i)
            ASSERT_EQ(held[i], given && i % 2 == 0 ? packed[i / 2] : save[i]) << "at " << i;
    }
}

// The trace of a dump: a line for every bus access the board script made,
// with its file and line; the program's own re-reads are not the script's.
TEST(Trace, OfSmallDumps) {
    struct Case {
        const char* board;
        std::vector<std::string> command;
        const char* expected;
    };
    const Case cases[] = {
        {"normal",
         {"dump-rom", "--mapper", "normal", "--size", "256K"},
         "normal.nut:56: cpu_read 0x000000 262144\n"},
        {"ssf2",
         {"dump-rom", "--mapper", "ssf2", "--size", "1M"},
         "ssf2.nut:34: cpu_read 0x000000 524288\n"
         "ssf2.nut:34: cpu_write 0xA130F3 0x0001\n"
         "ssf2.nut:34: cpu_read 0x080000 524288\n"
         "ssf2.nut:28: cpu_write 0xA130F3 0x0001\n"
         "ssf2.nut:28: cpu_write 0xA130F5 0x0002\n"
         "ssf2.nut:28: cpu_write 0xA130F7 0x0003\n"
         "ssf2.nut:28: cpu_write 0xA130F9 0x0004\n"
         "ssf2.nut:28: cpu_write 0xA130FB 0x0005\n"
         "ssf2.nut:28: cpu_write 0xA130FD 0x0006\n"
         "ssf2.nut:28: cpu_write 0xA130FF 0x0007\n"},
        {"normal",
         {"dump-save", "--mapper", "normal", "--ram-size", "16K"},
         "normal.nut:60: cpu_write 0xA130F1 0x0001\n"
         "normal.nut:60: cpu_read 0x200000 16384\n"
         "normal.nut:60: cpu_write 0xA130F1 0x0000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0] + " " + c.board);
        TempDir dir;
        RomSpec spec;
        spec.size = std::string(c.board) == "ssf2" ? 0x100000 : 0x40000;
        writeFile(dir.file("cart.md"), makeRom(spec));
        writeFile(dir.file("cart.srm"), pseudoRandomBytes(0x4000, 5));
        writeFile(dir.file("trace.txt"), {'o', 'l', 'd', '\n'});
        EmulatorMount emu(
            {"--rom", dir.file("cart.md"), "--board", c.board, "--save", dir.file("cart.srm")});
        std::vector<std::string> args = {"--drive", emu.dir()};
        args.insert(args.end(), c.command.begin(), c.command.end());
        args.insert(args.end(), {"-o", dir.file("out.bin"), "--trace", dir.file("trace.txt")});
        const ProcessResult r = cli(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<uint8_t> trace = readFile(dir.file("trace.txt"));
        EXPECT_EQ(std::string(trace.begin(), trace.end()), c.expected);
    }
}

// What the options refuse, before the dumper hears of anything.
TEST(ReadsOptions, BadValuesAreUsageErrors) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"dump-rom", "--reads", "3"}, "bad --reads 3: auto, 1 or 2"},
        {{"dump-rom", "--max-reads", "1"}, "bad --max-reads 1: a number from 2 to 64"},
        {{"dump-save", "--max-reads", "65"}, "bad --max-reads 65: a number from 2 to 64"},
        {{"backup", "--max-reads", "many"}, "bad --max-reads many: a number from 2 to 64"},
        {{"dump-save", "--save-lanes", "upper"}, "bad --save-lanes upper: odd, even or both"},
        {{"info", "--reads", "2"}, "--reads"},
        {{"update-firmware", "--trace", "t.txt"}, "--trace"},
    };
    TempDir empty;
    for (const auto& [args, line] : cases) {
        std::vector<std::string> all = {"--drive", empty.path()};
        all.insert(all.end(), args.begin(), args.end());
        const ProcessResult r = cli(all);
        EXPECT_EQ(r.status, 2) << args[0] << " " << args[1] << "\n" << r.out << r.err;
        EXPECT_TRUE(has(r.err, line)) << r.err;
    }
}

} // namespace
