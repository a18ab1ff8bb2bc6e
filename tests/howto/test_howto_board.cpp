// The board that docs/howto-add-a-board.md adds, from the page's own code:
// its emulator class and row in an emulator of the test's own, its script
// run by roduvo-cli. The page's example dumps byte for byte, through every
// bank, and the row's name is an emulator board like the shipped ones.
#include "cartridge/boards.h"
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

using namespace testsupport;

TEST(HowtoBoard, TheExampleBoardDumpsThroughItsBanks) {
    TempDir dir;
    RomSpec spec;
    spec.size = 0x800000;
    spec.seed = 31;
    spec.domesticTitle = spec.overseasTitle = "BIG PAGE TEST";
    const std::vector<uint8_t> rom = makeRom(spec);
    writeFile(dir.file("big.md"), rom);

    // The row's name is one of the emulator's boards, after the shipped ones.
    std::string boards = "--board ";
    for (const BoardRow& board : kBoards)
        boards += std::string(board.name) + "|";
    const ProcessResult help = run({RODUVO_HOWTO_EMULATOR, "--help"});
    EXPECT_NE(help.out.find(boards + "bigpage\n"), std::string::npos) << help.out;

    EmulatorMount emu(
        {"--board", "bigpage", "--rom", dir.file("big.md"), "--log", dir.file("emu.log")},
        RODUVO_HOWTO_EMULATOR);
    const ProcessResult r = cli({"--drive", emu.dir(), "dump-rom", "-o", dir.file("dump.md"),
                                 "--mapper", RODUVO_HOWTO_SCRIPT, "--size", "8M"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Verdict: good\n"), std::string::npos) << r.out;
    EXPECT_TRUE(readFile(dir.file("dump.md")) == rom) << "the dump differs from the cartridge";
    emu.unmount();
    const std::vector<uint8_t> log = readFile(dir.file("emu.log"));
    const std::string text(log.begin(), log.end());
    for (const char* line : {"BUS_WRITE 0xA13001 = 0x0001: bank 1 at 0x200000",
                             "BUS_WRITE 0xA13001 = 0x0002: bank 2 at 0x200000",
                             "BUS_WRITE 0xA13001 = 0x0003: bank 3 at 0x200000"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // The register put back: the last bank write is bank 1 again.
    EXPECT_EQ(text.rfind("BUS_WRITE 0xA13001 = 0x0001"), text.rfind("BUS_WRITE 0xA13001"));
}
