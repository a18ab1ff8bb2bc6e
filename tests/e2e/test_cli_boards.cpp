// Boards as units, end to end: the lock-on board (a 2 MB ROM and a 256 KB
// second ROM switched in at 0x300000) dumped by roduvo-cli from the
// emulated board, its image made of two parts that the verdict checks one
// by one.
#include "cartridge/crc32.h"
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

using namespace testsupport;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string crcText(const std::vector<uint8_t>& bytes) {
    char text[16];
    snprintf(text, sizeof text, "%08X", crc32(bytes.data(), int(bytes.size())));
    return text;
}

// A lock-on script of the user's own that forgets to switch the second ROM
// in; its folder has no range.nut, so its dofile finds the library's.
std::string scriptWithoutTheSwitch(const TempDir& dir) {
    const std::string path = dir.file("noswitch.nut");
    std::ofstream(path) << "dofile(\"range.nut\");\n"
                           "image_part(\"main\", 0, 0x200000);\n"
                           "image_part(\"lockon\", 0x300000, 0x40000);\n"
                           "function cpu_dump(d, size, size2) {\n"
                           "    read_range(d, 0, 0x200000);\n"
                           "    read_range(d, 0x300000, 0x40000);\n"
                           "}\n";
    return path;
}

} // namespace

// A full dump of the lock-on board is good when both parts are right and
// says each part's CRC-32; a part that is wrong, or that the board did not
// switch in, makes it suspect with a hint that names the part.
TEST(LockonBoard, TheVerdictChecksEachPart) {
    RomSpec mainSpec;
    mainSpec.size = 0x200000;
    mainSpec.seed = 21;
    RomSpec secondSpec;
    secondSpec.size = 0x40000;
    secondSpec.seed = 22;
    secondSpec.domesticTitle = secondSpec.overseasTitle = "LOCK-ON PART";
    const std::vector<uint8_t> main = makeRom(mainSpec), second = makeRom(secondSpec);

    struct Case {
        const char* name;
        uint32_t mainFlip, secondFlip; // a byte changed there; 0: none
        bool switched, mirror;
        int status;
        const char* line; // in the output
    };
    const Case cases[] = {
        {"both parts right", 0, 0, true, false, 0, "Verdict: good\n"},
        {"main wrong", 0x1234, 0, true, false, 3,
         "Hint: the checksum of the part main (2048 KB at 0x000000) does not match"},
        {"lockon wrong", 0, 0x2345, true, false, 3,
         "Hint: the checksum of the part lockon (256 KB at 0x300000) does not match (header "},
        {"lockon not switched in", 0, 0, false, false, 3,
         "Hint: every byte of the part lockon (256 KB at 0x300000) is 0xFF: the board did not "
         "show it"},
        {"lockon not switched in, a mirroring board", 0, 0, false, true, 3,
         "Hint: the part lockon (256 KB at 0x300000) is the first part again, from 0x100000"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<uint8_t> onMain = main, onSecond = second;
        if (c.mainFlip)
            onMain[c.mainFlip] ^= 0x10;
        if (c.secondFlip)
            onSecond[c.secondFlip] ^= 0x10;
        writeFile(dir.file("main.md"), onMain);
        writeFile(dir.file("second.md"), onSecond);
        std::vector<std::string> options = {"--board",      "lockon",
                                            "--rom",        dir.file("main.md"),
                                            "--lockon-rom", dir.file("second.md")};
        if (c.mirror)
            options.push_back("--mirror");
        EmulatorMount emu(options);
        const std::string script = c.switched ? "lockon" : scriptWithoutTheSwitch(dir);
        const ProcessResult r = cli({"--drive", emu.dir(), "dump-rom", "-o", dir.file("dump.md"),
                                     "--mapper", script, "--size", "2304K"});
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        EXPECT_TRUE(has(r.out, c.line)) << c.name << "\n" << r.out;
        if (c.status == 0) {
            std::vector<uint8_t> both = main;
            both.insert(both.end(), second.begin(), second.end());
            EXPECT_TRUE(readFile(dir.file("dump.md")) == both) << c.name;
            // After the verdict, one line a part.
            EXPECT_TRUE(has(r.out, "Verdict: good\nPart main (0x000000, 2048 KB): CRC32 " +
                                       crcText(main) + "\nPart lockon (0x300000, 256 KB): CRC32 " +
                                       crcText(second) + "\n"))
                << r.out;
        } else {
            EXPECT_TRUE(has(r.out, "Verdict: suspect\n")) << c.name << "\n" << r.out;
        }
    }
}

// Without --size the full image is the board's: the sum of its parts.
TEST(LockonBoard, TheDefaultSizeIsThePartsSum) {
    TempDir dir;
    RomSpec mainSpec;
    mainSpec.size = 0x200000;
    RomSpec secondSpec;
    secondSpec.size = 0x40000;
    secondSpec.seed = 2;
    std::vector<uint8_t> both = makeRom(mainSpec);
    const std::vector<uint8_t> second = makeRom(secondSpec);
    writeFile(dir.file("main.md"), both);
    writeFile(dir.file("second.md"), second);
    both.insert(both.end(), second.begin(), second.end());
    EmulatorMount emu(
        {"--board", "lockon", "--rom", dir.file("main.md"), "--lockon-rom", dir.file("second.md")});
    const ProcessResult r =
        cli({"--drive", emu.dir(), "dump-rom", "-o", dir.file("dump.md"), "--mapper", "lockon"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(readFile(dir.file("dump.md")) == both);
}

// The parts decide the image's size: a job of another size is refused
// before the image's first byte, and nothing is written.
TEST(LockonBoard, AnotherSizeIsRefused) {
    TempDir dir;
    RomSpec spec;
    spec.size = 0x200000;
    writeFile(dir.file("main.md"), makeRom(spec));
    EmulatorMount emu({"--board", "lockon", "--rom", dir.file("main.md")});
    const ProcessResult r = cli({"--drive", emu.dir(), "dump-rom", "-o", dir.file("dump.md"),
                                 "--mapper", "lockon", "--size", "4M"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(
        std::regex_search(r.out, std::regex("\nThe mapper script failed: [a-z/]+\\.nut:[0-9]+: the "
                                            "image parts add up to 2359296 bytes, but the job's "
                                            "image is 4194304 bytes: dump it with the size of its "
                                            "parts\n>Operation failure.\n$")))
        << r.out;
    EXPECT_FALSE(fileExists(dir.file("dump.md")));
}
