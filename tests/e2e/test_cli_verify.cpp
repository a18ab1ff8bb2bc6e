// Verified dumps through the real CLI: the lines a dump ends with, checked
// against what crc32 and sha1sum say of the file.
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace testsupport;

namespace {

std::string firstWord(const std::string& s) {
    return s.substr(0, s.find_first_of(" \t\n"));
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), ::toupper);
    return s;
}

class Verify : public ::testing::Test {
  protected:
    TempDir dir;
    std::vector<uint8_t> rom;
    std::unique_ptr<EmulatorMount> emu;

    void SetUp() override {
        RomSpec spec;
        spec.size = 0x200000;
        spec.seed = 21;
        rom = makeRom(spec);
        writeFile(dir.file("cart.md"), rom);
        emu =
            std::make_unique<EmulatorMount>(std::vector<std::string>{"--rom", dir.file("cart.md")});
    }
    ProcessResult dump(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--drive",          emu->dir(), "dump-rom", "-o",
                                         dir.file("out.md"), "--mapper", "normal"};
        args.insert(args.end(), extra.begin(), extra.end());
        return cli(args);
    }
};

} // namespace

TEST_F(Verify, GoodDumpAgreesWithCrc32AndSha1sum) {
    const std::string crc = upper(firstWord(run({"/usr/bin/crc32", dir.file("cart.md")}).out));
    const std::string sha1 = firstWord(run({"/usr/bin/sha1sum", dir.file("cart.md")}).out);
    ASSERT_EQ(crc.size(), 8u);
    std::ofstream(dir.file("md.dat"))
        << "<?xml version=\"1.0\"?>\n<datafile>\n  <game name=\"Roduvo Test (World)\">\n"
        << "    <rom name=\"Roduvo Test (World).md\" size=\"2097152\" crc=\"" << crc << "\" sha1=\""
        << sha1 << "\"/>\n  </game>\n</datafile>\n";

    const ProcessResult r = dump({"--size", "16Mbit", "--dat", dir.file("md.dat")});
    EXPECT_EQ(r.status, 0) << r.out;
    const uint16_t sum = uint16_t(rom[0x18E] << 8 | rom[0x18F]);
    char checksum[64];
    snprintf(checksum, sizeof checksum, "Header checksum: OK (%04X)\n", sum);
    EXPECT_NE(r.out.find(std::string("Dump rom finish.\n") + checksum + "CRC32: " + crc +
                         "\nSHA-1: " + sha1 +
                         "\nDAT match: Roduvo Test (World)\nVerdict: verified (md.dat)\n>Success!\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(firstWord(run({"/usr/bin/sha1sum", dir.file("out.md")}).out), sha1);
}

TEST_F(Verify, WrongSizeIsBadWithAHint) {
    const ProcessResult r = dump({"--size", "8Mbit"});
    // Written, but suspect: a script can tell.
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("Header checksum: BAD (header "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Hint: the header gives a ROM size of 2048 KB but 1024 KB were dumped: "
                         "try another ROM size or board type.\nVerdict: suspect\nReads: 2, all "
                         "equal.\n>Success!\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("DAT match"), std::string::npos);
}

// A DAT named with --dat must load. One that is not there ends the command
// before the cartridge is read (the drive would vanish at its first byte
// read); one that is broken is found while the cartridge is read, in
// parallel, and stops the dump: its line, the failure, no file.
TEST_F(Verify, ANamedDatThatDoesNotLoadEndsTheCommand) {
    std::ofstream(dir.file("bad.dat")) << "<datafile><game name=\"x\"><rom name=";
    struct Case {
        std::string dat;
        std::string problem;
        bool beforeTheRead;
    };
    const Case cases[] = {
        {dir.file("missing.dat"),
         "cannot read " + dir.file("missing.dat") + ": No such file or directory", true},
        {dir.file("bad.dat"), dir.file("bad.dat") + " is not a valid DAT file: ", false},
    };
    for (const Case& c : cases) {
        emu.reset();
        std::vector<std::string> options = {"--rom", dir.file("cart.md")};
        if (c.beforeTheRead)
            options.insert(options.end(), {"--vanish-after", "1"});
        else
            options.insert(options.end(), {"--throttle", "500"});
        emu = std::make_unique<EmulatorMount>(options);
        const ProcessResult r = dump({"--size", "16Mbit", "--dat", c.dat});
        EXPECT_EQ(r.status, 1) << r.out;
        const std::string line = "DAT file error: " + c.problem;
        const size_t at = r.out.find(line);
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(r.out.find('\n', at)), "\n>Operation failure.\n") << r.out;
        EXPECT_EQ(at == 0, c.beforeTheRead) << r.out;
        EXPECT_EQ(r.out.find("Canceled."), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("roduvo-cli: " + line), std::string::npos) << r.err;
        EXPECT_FALSE(fileExists(dir.file("out.md")));
        if (c.beforeTheRead) {
            EXPECT_TRUE(fileExists(emu->file("DUMP.ROM"))) << "nothing was read";
        }
    }
}

// Images from roduvo-mkrom, dumped at the size given: the checksum line
// and the lines that end the report. Above the cartridge the bus reads 0xFF.
TEST_F(Verify, RomMakerImagesGetTheirVerdicts) {
    struct Case {
        std::vector<std::string> mkrom;
        std::string size;
        std::string checksum; // %04X: the stored checksum
        std::string ending;
        int status;
    };
    const Case cases[] = {
        {{"--size", "1Mbit", "--homebrew-checksum"},
         "1Mbit",
         "Header checksum: OK (%04X, homebrew convention)\n",
         "Verdict: good\nReads: 2, all equal.\n>Success!\n",
         0},
        {{"--size", "8Mbit", "--repeat-after", "1Mbit"},
         "8Mbit",
         "Header checksum: BAD (header %04X, computed ",
         "Hint: the image repeats after 128KB: the ROM is probably 128KB; dump again with ROM "
         "SIZE 1 Mbit (--size 1Mbit).\nVerdict: suspect\nReads: 2, all equal.\n>Success!\n",
         3},
        // 65536 words of 0xFFFF add up to 0: the sum still agrees.
        {{"--size", "1Mbit"},
         "2Mbit",
         "Header checksum: OK (%04X)\n",
         "Hint: the image is blank after 128KB: the ROM is probably 128KB; dump again with ROM "
         "SIZE 1 Mbit (--size 1Mbit).\nVerdict: suspect\nReads: 2, all equal.\n>Success!\n",
         3},
        // A development kit's header says 1 MB whatever the size.
        {{"--size", "1Mbit", "--homebrew-checksum", "--rom-end", "0xFFFFF"},
         "1Mbit",
         "Header checksum: OK (%04X, homebrew convention)\n",
         "Note: the header's ROM end (1024 KB) is a development kit's default; the checksum "
         "confirms 128 KB.\nVerdict: good\nReads: 2, all equal.\n>Success!\n",
         0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> mkrom = {program("roduvo-mkrom"), dir.file("made.md")};
        mkrom.insert(mkrom.end(), c.mkrom.begin(), c.mkrom.end());
        ASSERT_EQ(run(mkrom).status, 0) << c.mkrom[1];
        const std::vector<uint8_t> made = readFile(dir.file("made.md"));
        emu.reset();
        emu =
            std::make_unique<EmulatorMount>(std::vector<std::string>{"--rom", dir.file("made.md")});
        std::remove(dir.file("out.md").c_str()); // each image a new file
        const ProcessResult r = dump({"--size", c.size});
        char checksum[80];
        snprintf(checksum, sizeof checksum, c.checksum.c_str(),
                 unsigned(made[0x18E] << 8 | made[0x18F]));
        EXPECT_NE(r.out.find(checksum), std::string::npos) << r.out;
        EXPECT_EQ(r.out.size() - r.out.rfind(c.ending), c.ending.size()) << r.out;
        EXPECT_EQ(r.status, c.status) << r.out;
    }
}

// Homebrew cartridges share the kit's placeholder serial: a DAT listing it
// says nothing of this one.
TEST_F(Verify, PlaceholderSerialDrawsNoDatHint) {
    ASSERT_EQ(std::string(rom.begin() + 0x180, rom.begin() + 0x18E), "GM 00000000-00");
    std::ofstream(dir.file("md.dat"))
        << "<?xml version=\"1.0\"?>\n<datafile>\n  <game name=\"Other Homebrew (World)\">\n"
        << "    <rom name=\"Other Homebrew (World).md\" size=\"2097152\" crc=\"01234567\" "
           "serial=\"00000000-00\"/>\n  </game>\n</datafile>\n";
    const ProcessResult r = dump({"--size", "16Mbit", "--dat", dir.file("md.dat")});
    EXPECT_EQ(r.status, 0) << r.out;
    // No hint between the match line and the verdict.
    const std::string ending =
        "\nDAT match: none\nVerdict: good\nReads: 2, all equal.\n>Success!\n";
    EXPECT_EQ(r.out.size() - r.out.rfind(ending), ending.size()) << r.out;
}

TEST_F(Verify, SaveDumpsGiveTheirCrc32) {
    TempDir saveDir;
    const std::vector<uint8_t> save = pseudoRandomBytes(0x4000, 5);
    writeFile(saveDir.file("s.srm"), save);
    emu.reset();
    emu = std::make_unique<EmulatorMount>(
        std::vector<std::string>{"--rom", dir.file("cart.md"), "--save", saveDir.file("s.srm")});
    const ProcessResult r = run({program("roduvo-cli"), "--drive", emu->dir(), "dump-save", "-o",
                                 dir.file("out.srm"), "--mapper", "normal", "--ram-size", "16K"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string crc = upper(firstWord(run({"/usr/bin/crc32", saveDir.file("s.srm")}).out));
    EXPECT_NE(r.out.find("Dump save finish.\nReading the save again to compare.\nCRC32: " + crc +
                         "\nReads: 2, all equal.\n>Success!\n"),
              std::string::npos)
        << r.out;
}
