// Nothing can erase a save behind the user's back: the real roduvo-cli
// against the emulated dumper, with board scripts that write where their
// job must not, a dumper reached by a second path, files planted where the
// programs look, a dumper that goes away mid-job, and a script folder with
// a dumper beneath it. Each case ends in one line that says what happened,
// and the save on the cartridge is what it was.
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
