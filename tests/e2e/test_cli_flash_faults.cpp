// roduvo-cli write-rom on faulty flash cartridges, over every emulated
// chip: a protected sector the file changes is refused before any write; a
// word that never programs is caught by the read-back, programmed once more
// and named; a dumper that goes away mid-write is said with the sectors it
// left done.
#include "flash_cart.h"

#include <regex>

using namespace flashcart;

namespace {

std::string hex6(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%06X", value);
    return text;
}

} // namespace

class FlashFaults : public FlashCart, public ::testing::WithParamInterface<ChipRow> {};

TEST_P(FlashFaults, AProtectedSectorIsRefusedBeforeAnyWrite) {
    const ChipRow& row = GetParam();
    auto emu = mount(row, {"--flash-protect", std::to_string(row.protect)});
    const ProcessResult r = write(*emu, newRom(row));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nFlash: [^\n]*, sector " +
                                                    std::to_string(row.protect) + " protected\n")))
        << r.out;
    const std::regex refusal("Sector " + std::to_string(row.protect) +
                             " at 0x[0-9A-F]{6} is protected, and the file changes it: nothing "
                             "was written.\n>Operation failure.\n$");
    EXPECT_TRUE(std::regex_search(r.out, refusal)) << r.out;
    EXPECT_NE(r.err.find(" is protected, and the file changes it"), std::string::npos) << r.err;
    EXPECT_TRUE(writeLines(log()).empty()) << "no erase, no program";
    EXPECT_TRUE(kept().empty()) << "refused before anything was kept";
    emu->unmount();
    const std::vector<uint8_t> after = readFile(dir.file("out.md"));
    EXPECT_TRUE(std::equal(old.begin(), old.end(), after.begin()));
}

TEST_P(FlashFaults, AStuckWordIsCaughtProgrammedAgainAndNamed) {
    const ChipRow& row = GetParam();
    auto emu = mount(row, {"--flash-stuck", hex6(row.stuckAt)});
    std::vector<uint8_t> rom = newRom(row);
    rom[row.stuckAt] = 0x12;
    rom[row.stuckAt + 1] = 0x34;
    const ProcessResult r = write(*emu, rom);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("1 sector did not read back as the file: it is programmed once more.\n"),
              std::string::npos)
        << r.out;
    ASSERT_EQ(kept().size(), 1u);
    const std::string line = "ROM verify failed at " + hex6(row.stuckAt) +
                             ": the file has 0x1234, the flash 0xFFFF (sector ";
    const size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string rest = r.out.substr(at);
    EXPECT_NE(rest.find("; it was programmed again once). Sectors "), std::string::npos) << rest;
    EXPECT_NE(rest.find(". What the flash held before the write is kept in " + kept()[0] +
                        ".\n>Operation failure.\n"),
              std::string::npos)
        << rest;
    EXPECT_EQ(r.err.rfind("roduvo-cli: " + line, 0), 0u) << r.err;
    // Programmed with the rest of its sector, then once more alone.
    size_t tries = 0;
    for (const std::string& op : writeLines(log())) {
        uint32_t address = 0, words = 0;
        ASSERT_TRUE(opAddress(op, &address, &words)) << op;
        tries += op.find("erase") == std::string::npos && row.stuckAt >= address &&
                 row.stuckAt < address + 2 * words;
    }
    EXPECT_EQ(tries, 2u);
    emu->unmount();
    std::vector<uint8_t> after = readFile(dir.file("out.md"));
    after[row.stuckAt] = 0x12;
    after[row.stuckAt + 1] = 0x34;
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), after.begin())) << "every other word is right";
}

TEST_P(FlashFaults, ADumperGoneMidWriteSaysWhichSectorsAreDone) {
    const ChipRow& row = GetParam();
    auto emu = mount(row, {"--vanish-after", std::to_string(row.vanishAfter)});
    const ProcessResult r = write(*emu, newRom(row));
    EXPECT_EQ(r.status, 1) << r.out;
    ASSERT_EQ(kept().size(), 1u) << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("The dumper stopped answering during sector [0-9]+ at 0x[0-9A-F]{6}\\. "
                          "Sectors new: sectors? [0-9-]+ \\(0x[0-9A-F]{6}-0x[0-9A-F]{6}\\)"
                          "[^\n]*\\. What the flash held before the write is kept in " +
                          std::regex_replace(kept()[0], std::regex("[.()]"), "\\$&") +
                          "\\.\n>Operation failure\\.\n$")))
        << r.out;
    EXPECT_TRUE(readFile(kept()[0]) == std::vector<uint8_t>(old.begin(), old.begin() + row.extent));
}

INSTANTIATE_TEST_SUITE_P(Chips, FlashFaults, ::testing::ValuesIn(kChips), rowName);

// A dirty contact (a data line that reads flipped about once a 64 KB
// sector): the old contents are read twice and the blocks that differ again
// until they agree, so the copy kept is what the flash held; a blank check
// is judged by three reads; a read-back that still differs after the fix
// pass is read again before it is called a failure, so the write is
// verified.
TEST_F(FlashCart, ADirtyContactNeitherSpoilsTheCopyNorFailsTheWrite) {
    const ChipRow& row = kChips[2];
    auto emu = mount(row, {"--flaky-data-line", "3:0.00003", "--fault-seed", "2"});
    const std::vector<uint8_t> rom = newRom(row);
    const ProcessResult r = write(*emu, rom);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("\n[0-9]+ blocks of 4 KB read differently twice and were read again "
                          "until they agreed\\.\n")))
        << r.out;
    // With this seed the read-back of two sectors goes wrong twice, and
    // right when read again.
    EXPECT_NE(r.out.find("2 sectors read back wrong, then right each time they were read again: "
                         "the cartridge's contacts may be dirty.\nROM written and verified "
                         "(196608 bytes, 3 of 3 sectors rewritten).\n>Success!\n"),
              std::string::npos)
        << r.out;
    ASSERT_EQ(kept().size(), 1u);
    EXPECT_TRUE(readFile(kept()[0]) == std::vector<uint8_t>(old.begin(), old.begin() + row.extent))
        << "the copy is what the flash held, not what one read said";
    emu->unmount();
    const std::vector<uint8_t> after = readFile(dir.file("out.md"));
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), after.begin()));
}
