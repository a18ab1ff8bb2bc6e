// roduvo-cli info, and dumps whose size and board come from it.
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace testsupport;

namespace {

struct Mounted {
    TempDir dir;
    std::vector<uint8_t> rom;
    std::unique_ptr<EmulatorMount> emu;
};

std::unique_ptr<Mounted> mount(const RomSpec& spec, const std::vector<std::string>& extra = {}) {
    auto m = std::make_unique<Mounted>();
    m->rom = makeRom(spec);
    writeFile(m->dir.file("cart.md"), m->rom);
    std::vector<std::string> options = {"--rom", m->dir.file("cart.md")};
    options.insert(options.end(), extra.begin(), extra.end());
    m->emu = std::make_unique<EmulatorMount>(options);
    return m;
}

} // namespace

TEST(CliInfo, WholeReport) {
    RomSpec spec;
    spec.size = 0x200000;
    spec.forceKey = true;
    spec.key = 0x9FD07B6A;
    auto m = mount(spec, {"--label", "MY_DUMPER"});
    const ProcessResult r = cli({"--drive", m->emu->dir(), "info"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "--Device information--\nDriver label: MY_DUMPER\n"
                     "Device firmware: GEN_PCB02_FW310\n\n--MD/GENS Cartridge information--\n"
                     "Title: Sonic & Knuckles (World)\nYear: 19??\nPublisher: ????\n"
                     "Alt Title: ????\nSize: 2048KB\nSave RAM: none\n"
                     // What the program knows beyond the report's own lines.
                     "Game: Sonic & Knuckles (World) (built-in table)\nSerial: GM 00000000-00\n"
                     "Region: JUE (Japan, the Americas, Europe)\n"
                     "Board: not listed, MMC TYPE NORMAL\nSave: none declared (header)\n");
}

TEST(CliInfo, NotIdentified) {
    EmulatorMount emu;
    const ProcessResult r = cli({"--drive", emu.dir(), "info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Can not auto detect cartridge information.\nMake sure:\n"),
              std::string::npos);
    EXPECT_NE(r.out.find(" 5.Click <info> again to retry.\n"), std::string::npos);
}

// Info's reason is printed once, also when a dump command runs Info first.
TEST(CliInfo, NoDumperIsOneLine) {
    TempDir empty;
    const struct {
        const char* command;
        const char* out;
    } cases[] = {
        {"info", "Can not found dump device.\n"},
        {"dump-rom", "Can not found dump device.\n>Operation failure.\n"},
        {"dump-save", "Can not found dump device.\n>Operation failure.\n"},
        {"backup", "Can not found dump device.\n>Operation failure.\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = cli({"--drive", empty.path(), c.command}, "", empty.path());
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_EQ(r.out, c.out) << c.command;
        EXPECT_EQ(r.err, "roduvo-cli: Can not found dump device.\n") << c.command;
    }
}

// A dumper left in its bootloader has no cartridge to read: say what to do.
TEST(CliInfo, DumperInItsBootloader) {
    EmulatorMount emu({"--mode", "boot"});
    const ProcessResult r = cli({"--drive", emu.dir(), "info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "--Device information--\nDriver label: MD_DUMPER\nDevice firmware: "
                     "BOOT_GEN301\nThe dumper is waiting in its bootloader: run the firmware "
                     "update to finish it.\n");
    EXPECT_NE(r.err.find("roduvo-cli: The dumper is waiting in its bootloader"), std::string::npos);
}

// Every job, told all it needs so that no Info runs first, fails the same
// way before it reads a byte, and leaves no file.
TEST(CliInfo, JobsOnADumperInItsBootloader) {
    EmulatorMount emu({"--mode", "boot"});
    TempDir dir;
    writeFile(dir.file("in.srm"), std::vector<uint8_t>(0x4000, 0x5A));
    const std::vector<std::vector<std::string>> commands = {
        {"dump-rom", "-o", dir.file("out.md"), "--mapper", "normal", "--size", "1Mbit"},
        {"dump-save", "-o", dir.file("out.srm"), "--mapper", "normal", "--ram-size", "16K"},
        {"write-save", dir.file("in.srm"), "--mapper", "normal", "--ram-size", "16K"},
    };
    const std::string line =
        "The dumper is waiting in its bootloader: run the firmware update to finish it.\n";
    for (const auto& command : commands) {
        std::vector<std::string> args = {"--drive", emu.dir()};
        args.insert(args.end(), command.begin(), command.end());
        const ProcessResult r = cli(args);
        EXPECT_EQ(r.status, 1) << command[0];
        EXPECT_NE(r.out.find(line + ">Operation failure.\n"), std::string::npos)
            << command[0] << "\n"
            << r.out;
        EXPECT_EQ(r.out.find("Start dump"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "roduvo-cli: " + line) << command[0];
    }
    EXPECT_FALSE(fileExists(dir.file("out.md")));
    EXPECT_FALSE(fileExists(dir.file("out.srm")));
}

// A homebrew cartridge that no table knows, named by the serial in its
// header through a DAT in the clrmamepro format; it declares 8 KB of save
// RAM on odd bytes. Its header gives the DAT's 256 KB, but the cartridge
// holds 512 KB: not the DAT's image.
class CliDatCartridge : public ::testing::Test {
  protected:
    std::unique_ptr<Mounted> m;
    std::vector<uint8_t> save;
    TempDir work;
    std::string datPath;
    void SetUp() override {
        RomSpec spec;
        spec.size = 0x80000;
        spec.romEnd = 0x3FFFF;
        spec.serial = "GM SIK-MINI-04";
        spec.overseasTitle = "SIK MINI";
        spec.saveRam = true;
        spec.saveRamEnd = 0x203FFF;
        save = pseudoRandomBytes(0x8000, 21);
        writeFile(work.file("cart.srm"), save);
        m = mount(spec, {"--save", work.file("cart.srm")});
        datPath = work.file("homebrew.dat");
        std::ofstream(datPath)
            << "clrmamepro (\n\tname \"Homebrew (Test)\"\n\tversion 20261216\n)\n\n"
               "game (\n\tname \"Sik Mini (World) (Homebrew)\"\n\tregion \"World\"\n"
               "\tserial \"SIK-MINI-04\"\n"
               "\trom ( name \"Sik Mini (World) (Homebrew).md\" size 262144 crc 0badf00d "
               "sha1 0123456789abcdef0123456789abcdef01234567 serial \"SIK-MINI-04\" )\n)\n";
    }
};

TEST_F(CliDatCartridge, InfoNamesItFromTheDat) {
    const ProcessResult r = cli({"--drive", m->emu->dir(), "info", "--dat=" + datPath});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("--MD/GENS Cartridge information--\n"
                         "Title: Sik Mini (World) (Homebrew)\nYear: 2026.DEC\n"
                         "Publisher: (C)RDVO \nAlt Title: RODUVO TEST CARTRIDGE"),
              std::string::npos)
        << r.out;
    // The DAT's size, then the save line, then where the name came from.
    EXPECT_NE(r.out.find("\nSize: 256KB\nSave RAM: 0x200001-0x203FFF, odd bytes, battery-backed\n"
                         "Identified from DAT: homebrew.dat\n"),
              std::string::npos)
        << r.out;
}

TEST_F(CliDatCartridge, DumpsTakeTheProposedName) {
    // dump-rom with no -o: <name>.md in the current folder, the DAT's size.
    TempDir out;
    ProcessResult r = cli({"--drive", m->emu->dir(), "dump-rom", "--dat", datPath}, "", out.path());
    EXPECT_EQ(r.status, 3) << r.out << r.err; // not the DAT's image: suspect
    const std::vector<uint8_t> image = readFile(out.file("Sik Mini (World) (Homebrew).md"));
    EXPECT_EQ(image, std::vector<uint8_t>(m->rom.begin(), m->rom.begin() + 0x40000));
    EXPECT_NE(r.out.find("Hint: the DAT lists this cartridge as \"Sik Mini (World) (Homebrew)\" "
                         "(CRC32 0BADF00D)"),
              std::string::npos)
        << r.out;

    // dump-save with no options: exactly the header's span, into -o DIR.
    r = cli({"--drive", m->emu->dir(), "dump-save", "-o", out.path()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(out.file("SIK MINI.srm")),
              std::vector<uint8_t>(save.begin(), save.begin() + 0x4000));
}

// No save RAM in the header: an automatic save dump is refused, an explicit
// size still reads.
TEST(CliSaveSize, NoSaveRamDeclared) {
    RomSpec spec;
    auto m = mount(spec);
    TempDir out;
    ProcessResult r =
        cli({"--drive", m->emu->dir(), "dump-save", "-o", out.file("s.srm"), "--mapper", "normal"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.out.find(
            "The cartridge declares no save RAM (use --ram-size to read anyway, or --ram-type eep "
            "--eeprom FAMILY:CHIP for a serial EEPROM).\n"
            ">Operation failure.\n"),
        std::string::npos)
        << r.out;
    EXPECT_FALSE(fileExists(out.file("s.srm")));
    r = cli({"--drive", m->emu->dir(), "dump-save", "-o", out.file("s.srm"), "--ram-size=16K"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(out.file("s.srm")).size(), 0x4000u);
}

// The built-in list knows what the header does not say: a serial EEPROM
// (here on a board the dumper cannot drive, which a save dump refuses), and
// SRAM a header leaves out.
TEST(CliSaveSize, TheBuiltInListsSaveMemory) {
    RomSpec eeprom;
    eeprom.size = 0x300000;
    eeprom.serial = "GM T-81406 -00";
    eeprom.checksum = 0xCC3F;
    auto m = mount(eeprom);
    TempDir out;
    ProcessResult r = cli({"--drive", m->emu->dir(), "info"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(
        r.out.find("Title: NBA Jam Tournament Edition (World)\nYear: 1995\n"
                   "Publisher: Acclaim Entertainment\n"
                   "Alt Title: NBA \u30b8\u30e3\u30e0 "
                   "\u30c8\u30fc\u30ca\u30e1\u30f3\u30c8\u30a8\u30c7\u30a3\u30b7\u30e7\u30f3\n"
                   "Size: 3072KB\n"
                   "Save RAM: none\n"
                   "Game: NBA Jam Tournament Edition (World) (built-in list)\n"
                   "Serial: GM T-81406 -00\nRegion: JUE (Japan, the Americas, Europe)\n"
                   "Board: rom_nbajamte (built-in list), MMC TYPE NORMAL\n"
                   "Save: serial EEPROM, acclaim2 wiring, 24c04 (or 24c02), 512 bytes "
                   "(built-in list)\n"),
        std::string::npos)
        << r.out;
    r = cli({"--drive", m->emu->dir(), "dump-save", "-o", out.file("s.srm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("The serial EEPROM acclaim2:24c04/24c02 cannot be read: the acclaim2 "
                         "board needs a byte write on the upper strobe alone at 0x200000 (SCL on "
                         "D8), which the dumper cannot make.\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fileExists(out.file("s.srm")));

    RomSpec sram;
    sram.size = 0xA0000;
    sram.serial = "GM G-5502  -00";
    const std::vector<uint8_t> save = pseudoRandomBytes(0x10000, 5);
    TempDir work;
    writeFile(work.file("cart.srm"), save);
    m = mount(sram, {"--save", work.file("cart.srm")});
    r = cli({"--drive", m->emu->dir(), "dump-save", "-o", out.file("s.srm")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Save: SRAM, 16 KB from 0x200000 (built-in list)\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(readFile(out.file("s.srm")),
              std::vector<uint8_t>(save.begin(), save.begin() + 0x4000));
}

TEST(CliInfo, AFolderNamedAsTheDrive) {
    // A folder that answers like a dumper, without a cartridge bus.
    TempDir folder;
    std::vector<uint8_t> dmp(0x8800, 0);
    memcpy(dmp.data() + 0x8000, "GEN_PCB02_FW310", 15);
    writeFile(folder.file("Y-DRIVER.DMP"), dmp);
    const ProcessResult r = cli({"--drive", folder.path(), "info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "--Device information--\nDriver label: \nDevice firmware: GEN_PCB02_FW310\n\n"
                     "Read ROM error.\n");
    std::vector<uint8_t> init(512, 0);
    init[0] = 0x5A;
    init[1] = 0x13;
    init[2] = 0x01;
    init[510] = 0x1A;
    init[511] = 0xB6;
    EXPECT_EQ(readFile(folder.file("CMD.CMD")), init);
}

TEST(CliInfo, InitErrorOnAReadOnlyDrive) {
    TempDir folder;
    std::vector<uint8_t> dmp(0x8800, 0);
    memcpy(dmp.data() + 0x8000, "GEN_PCB02_FW310", 15);
    writeFile(folder.file("Y-DRIVER.DMP"), dmp);
    mkdir(folder.file("CMD.CMD").c_str(), 0755); // CMD.CMD cannot be created
    const ProcessResult r = cli({"--drive", folder.path(), "info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "--Device information--\nDriver label: \nDevice firmware: GEN_PCB02_FW310\n\n"
                     "Initialize device error.\n");
}

struct AutoCase {
    const char* name;
    uint32_t size;
    bool forceKey;
    uint32_t key;
    const char* board;
    uint32_t dumped;
};

class CliAutoDump : public ::testing::TestWithParam<AutoCase> {};

TEST_P(CliAutoDump, SizeAndBoardComeFromTheCartridge) {
    const AutoCase& c = GetParam();
    RomSpec spec;
    spec.size = c.size;
    spec.forceKey = c.forceKey;
    spec.key = c.key;
    auto m = mount(spec, {"--board", c.board});
    const std::string out = m->dir.file("dump.md");
    const ProcessResult r = cli({"--drive", m->emu->dir(), "dump-rom", "-o", out});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("--MD/GENS Cartridge information--"), std::string::npos);
    const std::vector<uint8_t> want(m->rom.begin(), m->rom.begin() + c.dumped);
    EXPECT_TRUE(readFile(out) == want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliAutoDump,
    ::testing::Values(AutoCase{"Header40MbitIsSsf2", 0x500000, false, 0, "ssf2", 0x500000},
                      AutoCase{"Header8Mbit", 0x100000, false, 0, "normal", 0x100000},
                      AutoCase{"Database16Mbit", 0x200000, true, 0x9FD07B6A, "normal", 0x200000},
                      // Smaller than every ROM SIZE option: any would read it
                      // over and over; the header's size is dumped.
                      AutoCase{"Header32K", 0x8000, false, 0, "normal", 0x8000}),
    [](const ::testing::TestParamInfo<AutoCase>& i) { return std::string(i.param.name); });

TEST(CliAutoDump, UnidentifiedOrUnlistedSizesFail) {
    EmulatorMount blank;
    TempDir dir;
    ProcessResult r = cli({"--drive", blank.dir(), "dump-rom", "-o", dir.file("x.md")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(" 4.Unknow cartridge(Try to set by yourself).\n"), std::string::npos);
    EXPECT_FALSE(fileExists(dir.file("x.md")));

    RomSpec spec;
    spec.size = 0x380000;
    auto m = mount(spec);
    r = cli({"--drive", m->emu->dir(), "dump-rom", "-o", dir.file("x.md")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("3670016 bytes is no ROM size option: give --size."), std::string::npos)
        << r.out;
    // Giving the size works, with the board still found out.
    r = cli({"--drive", m->emu->dir(), "dump-rom", "-o", dir.file("x.md"), "--size", "0x380000"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(readFile(dir.file("x.md")) == m->rom);
}

// The header's texts and the drive's label come from outside: a control
// character in them reaches the terminal, and a backup's report, escaped.
TEST(CliInfo, ControlCharactersInDeviceAndHeaderTextsAreShownEscaped) {
    RomSpec spec;
    spec.size = 0x20000;
    spec.consoleName = "SEGA\x1b]52;c;SGk=\x07";
    spec.maker = "\x1b[2J\rRDV2026.DEC";
    spec.domesticTitle = "DOM\x1b]0;TITLE\x07";
    auto m = mount(spec, {"--label", "MD\x1b]0;L\aX"});
    const ProcessResult r = cli({"--drive", m->emu->dir(), "info"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find_first_of("\x1b\x07\r"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Driver label: MD\\x1b]0;L\\x07X\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Title: SEGA\\x1b]52;c;SGk=\\x07\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Publisher: \\x1b[2J\\x0dRDV\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Alt Title: DOM\\x1b]0;TITLE\\x07"), std::string::npos) << r.out;

    TempDir into;
    const ProcessResult b = cli(
        {"--drive", m->emu->dir(), "backup", into.path(), "--size", "128K", "--mapper", "normal"});
    EXPECT_EQ(b.out.find_first_of("\x1b\x07\r"), std::string::npos) << b.out;
    int reports = 0;
    for (const auto& entry : std::filesystem::directory_iterator(into.path()))
        if (entry.path().extension() == ".txt") {
            ++reports;
            const std::vector<uint8_t> report = readFile(entry.path().string());
            const std::string text(report.begin(), report.end());
            EXPECT_EQ(text.find_first_of("\x1b\x07\r"), std::string::npos) << text;
            EXPECT_NE(text.find("Title: SEGA\\x1b]52;c;SGk=\\x07\n"), std::string::npos) << text;
        }
    EXPECT_EQ(reports, 1);
}
