// roduvo-cli info, and dumps whose size and board come from it.
#include "test_support.h"
#include "tools/rom_image.h"

#include <gtest/gtest.h>

#include <cstring>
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
                     "Alt Title: ????\nSize: 2048KB\n");
}

TEST(CliInfo, NotIdentified) {
    EmulatorMount emu;
    const ProcessResult r = cli({"--drive", emu.dir(), "info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Can not auto detect cartridge information.\nMake sure:\n"),
              std::string::npos);
    EXPECT_NE(r.out.find(" 5.Click <info> again to retry.\n"), std::string::npos);
}

TEST(CliInfo, NoDumperIsOneLine) {
    TempDir empty;
    const ProcessResult r = cli({"--drive", empty.path(), "info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Can not found dump device.\n");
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
                      AutoCase{"Database16Mbit", 0x200000, true, 0x9FD07B6A, "normal", 0x200000}),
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
