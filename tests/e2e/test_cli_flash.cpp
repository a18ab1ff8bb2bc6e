// roduvo-cli write-rom against the emulated dumper, over every emulated
// flash chip: a write equals the file and keeps what the flash held; the
// same file again changes nothing; one sector changed is the only one erased
// and programmed; crossed data lines are found and written through. Then
// what is refused before anything is written, and a signal mid-write.
#include "flash_cart.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace flashcart;

class FlashWrites : public FlashCart, public ::testing::WithParamInterface<ChipRow> {};

TEST_P(FlashWrites, AFileWrittenAgainAndOneSectorChanged) {
    const ChipRow& row = GetParam();
    auto emu = mount(row);
    std::vector<uint8_t> rom = newRom(row);

    // The first write: the file, and the flash's old contents kept.
    ProcessResult r = write(*emu, rom);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Flash: " + std::string(row.shown) + ", "), std::string::npos) << r.out;
    const std::string verified = "ROM written and verified (" + std::to_string(row.romSize) +
                                 " bytes, " + std::to_string(row.rewritten) + " of " +
                                 std::to_string(row.sectors) + " sectors rewritten).\n>Success!\n";
    EXPECT_NE(r.out.find(verified), std::string::npos) << r.out;
    ASSERT_EQ(kept().size(), 1u);
    EXPECT_NE(r.out.find(keptLine(kept()[0])), std::string::npos) << r.out;
    EXPECT_TRUE(readFile(kept()[0]) == std::vector<uint8_t>(old.begin(), old.begin() + row.extent))
        << "the copy is what the flash held, to the end of the last sector written";

    // The same file again: nothing erased, nothing programmed; -q says only
    // the verdict.
    const size_t logged = log().size();
    const std::string firstCopy = kept()[0];
    r = write(*emu, rom, {"-q"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "ROM written and verified (" + std::to_string(row.romSize) + " bytes, 0 of " +
                         std::to_string(row.sectors) + " sectors rewritten).\n");
    EXPECT_TRUE(writeLines(log().substr(logged)).empty()) << log().substr(logged);
    // Two copies, each under a name of its own (in the same second, the
    // second is "NAME ... (2).md").
    ASSERT_EQ(kept().size(), 2u);
    const std::string secondCopy = kept()[0] == firstCopy ? kept()[1] : kept()[0];
    EXPECT_TRUE(readFile(firstCopy) == std::vector<uint8_t>(old.begin(), old.begin() + row.extent));
    std::vector<uint8_t> first = rom;
    first.insert(first.end(), old.begin() + row.romSize, old.begin() + row.extent);
    EXPECT_TRUE(readFile(secondCopy) == first) << "the second copy is the first file";

    // One sector changed, some bits from 0 to 1: that sector alone is
    // erased and programmed.
    for (uint32_t i = 0; i < 64; ++i)
        rom[row.changedFrom + 16 + i] = uint8_t(~rom[row.changedFrom + 16 + i]);
    const size_t before = log().size();
    r = write(*emu, rom);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("ROM written and verified (" + std::to_string(row.romSize) +
                         " bytes, 1 of " + std::to_string(row.sectors) + " sectors rewritten)."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 of " + std::to_string(row.sectors) +
                         " sectors change: 1 erased and programmed, 0 programmed without an "
                         "erase.\n"),
              std::string::npos)
        << r.out;
    const std::vector<std::string> ops = writeLines(log().substr(before));
    size_t erases = 0;
    for (const std::string& line : ops) {
        uint32_t address = 0, words = 0;
        ASSERT_TRUE(opAddress(line, &address, &words)) << line;
        EXPECT_GE(address, row.changedFrom) << line;
        EXPECT_LE(address + 2 * words, row.changedFrom + row.changedSize) << line;
        erases += line.find("erase") != std::string::npos;
    }
    EXPECT_EQ(erases, 1u);

    emu->unmount();
    const std::vector<uint8_t> after = readFile(dir.file("out.md"));
    ASSERT_GE(after.size(), row.extent);
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), after.begin())) << "the flash holds the file";
    EXPECT_TRUE(std::equal(after.begin() + row.romSize, after.begin() + row.busBytes,
                           old.begin() + row.romSize))
        << "nothing after the file changed";
}

// D0 and D1 crossed between the edge and the chip: found by the CFI answer
// (or the IDs), said, and written through, so the bus reads the file.
TEST_P(FlashWrites, CrossedDataLinesAreFoundAndWrittenThrough) {
    const ChipRow& row = GetParam();
    auto emu = mount(row, {"--flash-swap-d0d1"});
    const std::vector<uint8_t> rom = newRom(row);
    const ProcessResult r = write(*emu, rom);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nFlash: [^\n]*, data lines D0/D1 crossed\n")))
        << r.out;
    EXPECT_NE(r.out.find("ROM written and verified ("), std::string::npos) << r.out;
    emu->unmount();
    const std::vector<uint8_t> after = readFile(dir.file("out.md"));
    ASSERT_GE(after.size(), rom.size());
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), after.begin()));
}

INSTANTIATE_TEST_SUITE_P(Chips, FlashWrites, ::testing::ValuesIn(kChips), rowName);

// What refuses a write before the dumper is looked at: the file itself.
TEST_F(FlashCart, TheFileIsRefusedBeforeTheDumperIsAsked) {
    writeFile(dir.file("empty.md"), {});
    writeFile(dir.file("large.md"), std::vector<uint8_t>(0x400001, 0x11));
    ASSERT_EQ(mkfifo(dir.file("fifo.md").c_str(), 0600), 0);
    auto emu = mount(kChips[2]);
    struct Case {
        std::string file;
        std::string line;
    };
    const Case cases[] = {
        {dir.file("empty.md"),
         "The ROM file " + dir.file("empty.md") + " is empty: there is nothing to write."},
        {dir.file("large.md"), "The ROM file " + dir.file("large.md") +
                                   " is larger than the 4194304 bytes of the cartridge bus: no "
                                   "flash cartridge takes it."},
        {dir.file("fifo.md"),
         "Can not read the ROM file " + dir.file("fifo.md") + ": it is not a file (a FIFO)"},
        {dir.file("none.md"),
         "Can not read the ROM file " + dir.file("none.md") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        const ProcessResult r =
            run({program("roduvo-cli"), "--drive", emu->dir(), "write-rom", c.file},
                {{"XDG_DATA_HOME", home.path()}}, 30);
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.out, c.line + "\n>Operation failure.\n");
        EXPECT_EQ(r.err, "roduvo-cli: " + c.line + "\n");
    }
    EXPECT_EQ(log().find("DEVICE_INIT"), std::string::npos) << "the dumper was not asked";
    const ProcessResult usage = run({program("roduvo-cli"), "write-rom"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("write-rom needs the ROM FILE to write"), std::string::npos);
}

// No chip answers (a mask ROM), or the file is larger than the chip: said
// with what was found, before anything is written or kept.
TEST_F(FlashCart, NoChipOrASmallChipIsRefusedBeforeAnyWrite) {
    {
        const std::vector<uint8_t> rom = makeRom(RomSpec{});
        writeFile(dir.file("mask.md"), rom);
        EmulatorMount emu({"--rom", dir.file("mask.md"), "--log", dir.file("emu.log")});
        const ProcessResult r = write(emu, pseudoRandomBytes(0x10000, 1));
        EXPECT_EQ(r.status, 1);
        char ids[64];
        snprintf(ids, sizeof ids, "(0x%02X%02X 0x%02X%02X)", rom[0], rom[1], rom[2], rom[3]);
        const std::string line =
            std::string("No flash chip answers at 0x000000: every ID command read back the "
                        "cartridge's own data ") +
            ids + ", and no CFI query was answered. Nothing was written.";
        EXPECT_NE(r.out.find(line + "\n>Operation failure.\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "roduvo-cli: " + line + "\n");
    }
    {
        auto emu = mount(kChips[5]); // 512 KB
        const ProcessResult r = write(*emu, pseudoRandomBytes(0x80002, 1));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("The file (524290 bytes) is larger than the flash (524288 bytes). "
                             "Nothing was written.\n>Operation failure.\n"),
                  std::string::npos)
            << r.out;
    }
    EXPECT_TRUE(writeLines(log()).empty()) << log();
    EXPECT_TRUE(kept().empty());
}

// SIGINT while sectors are written: the sector in progress is finished,
// the write stops before the next, and the job says which sectors are new,
// which old, and where the old contents are; the exit status is SIGINT's.
TEST_F(FlashCart, ASignalStopsBetweenSectorsAndSaysWhatIsLeft) {
    const ChipRow& row = kChips[4]; // 8 KB sectors
    // Slow enough that a sector takes a while.
    auto emu = mount(row, {"--throttle", "6000"});
    const std::vector<uint8_t> rom = newRom(row);
    writeFile(dir.file("new.md"), rom);
    Process cli({program("roduvo-cli"), "--drive", emu->dir(), "write-rom", dir.file("new.md")},
                {{"XDG_DATA_HOME", home.path()}});
    // Signalled once the first sector is being written.
    for (int i = 0; i < 600 && log().find("FLASH sector erase 0x000000") == std::string::npos; ++i)
        usleep(100000);
    ASSERT_NE(log().find("FLASH sector erase 0x000000"), std::string::npos) << log();
    cli.signal(SIGINT);
    usleep(100000);
    cli.signal(SIGTERM); // a second signal does not cut the sector short
    const ProcessResult r = cli.finish(120);
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.out, m,
        std::regex("Stopped before sector ([0-9]+) at 0x[0-9A-F]{6}\\. Sectors new: sector[^;]*; "
                   "old: sectors? [^.]*\\. What the flash held before the write is kept in (.*)\\."
                   "\n>Operation failure\\.\n$")))
        << r.out;
    ASSERT_EQ(kept().size(), 1u);
    EXPECT_EQ(m[2].str(), kept()[0]);
    const size_t stopped = std::stoul(m[1].str());
    ASSERT_GT(stopped, 0u);
    ASSERT_LT(stopped, 8u) << "stopped within the 8 KB sectors";
    emu->unmount();
    const std::vector<uint8_t> after = readFile(dir.file("out.md"));
    const size_t done = stopped * 0x2000;
    EXPECT_TRUE(std::equal(rom.begin(), rom.begin() + long(done), after.begin()))
        << "the sectors said to be new hold the file";
    EXPECT_TRUE(std::equal(after.begin() + long(done), after.begin() + row.extent,
                           old.begin() + long(done)))
        << "the others hold what they held";
}

// Info asks a cartridge whether it is a flash one only when no table, list
// or DAT knows it (a pressed game is never sent command cycles), says what
// it found last, and leaves every chip reading its array; the Info a dump
// starts with asks nothing.
TEST_F(FlashCart, InfoAsksOnlyCartridgesNoListKnows) {
    RomSpec homebrew;
    homebrew.size = 0x40000;
    homebrew.overseasTitle = homebrew.domesticTitle = "MY HOMEBREW";
    RomSpec pressed; // NBA Jam Tournament Edition, by the built-in list
    pressed.size = 0x300000;
    pressed.serial = "GM T-81406 -00";
    pressed.checksum = 0xCC3F;
    struct Case {
        const char* name;
        const char* chip;
        std::vector<uint8_t> rom;
        int status;
        const char* flashLine; // nullptr: none, and no flash command sent
        const char* lastCommand;
    };
    const Case cases[] = {
        {"homebrew", "s29gl064n", makeRom(homebrew), 0,
         "Flash: S29GL064N (uniform), 4 MB on the bus of its 8 MB, 64 sectors, none protected\n",
         "FLASH reset"},
        {"homebrew on an Intel chip", "28f400", makeRom(homebrew), 0,
         "Flash: 28F400 (bottom boot), 512 KB, 7 sectors, none protected\n", "FLASH read array"},
        {"blank", "2xm29f160", std::vector<uint8_t>(0x400000, 0xFF), 1,
         "Flash: 2 x M29F160BB, 4 MB, 70 sectors, none protected\n", "FLASH reset"},
        {"pressed game", "mx29l3211", makeRom(pressed), 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        TempDir files;
        writeFile(files.file("cart.md"), c.rom);
        EmulatorMount emu(
            {"--flash", c.chip, "--rom", files.file("cart.md"), "--log", files.file("emu.log")});
        const ProcessResult r = cli({"--drive", emu.dir(), "info"});
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
        const std::string commands = text(readFile(files.file("emu.log")));
        if (!c.flashLine) {
            EXPECT_EQ(r.out.find("Flash:"), std::string::npos) << c.name << "\n" << r.out;
            EXPECT_EQ(commands.find("FLASH "), commands.find("FLASH mx29l3211: "))
                << "no command but the emulator's own first line\n"
                << commands;
            EXPECT_EQ(commands.find("FLASH ", commands.find("FLASH ") + 1), std::string::npos)
                << commands;
            continue;
        }
        const std::string line = c.flashLine;
        ASSERT_GE(r.out.size(), line.size()) << c.name;
        EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line) << c.name << "\n" << r.out;
        const size_t last = commands.rfind("\nFLASH ");
        ASSERT_NE(last, std::string::npos) << commands;
        EXPECT_EQ(commands.substr(last + 1, commands.find('\n', last + 1) - last - 1),
                  c.lastCommand)
            << c.name << "\n"
            << commands;
        // A dump's own Info: no flash command.
        const size_t before = commands.size();
        const ProcessResult dump =
            cli({"--drive", emu.dir(), "dump-rom", "-o", files.file("dump.md"), "--size", "256K"});
        const std::string after = text(readFile(files.file("emu.log"))).substr(before);
        EXPECT_EQ(after.find("FLASH "), std::string::npos) << c.name << "\n" << after;
        EXPECT_EQ(dump.out.find("Flash:"), std::string::npos) << dump.out;
    }
}

// --json: one object on stdout, the lines on stderr; what the flash held as
// the copy kept, and the write's own keys.
TEST_F(FlashCart, JsonSaysTheCopyKeptAndTheSectors) {
    const ChipRow& row = kChips[2];
    auto emu = mount(row);
    ProcessResult r = write(*emu, newRom(row), {"--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ROM written and verified (196608 bytes, 3 of 3 sectors rewritten)."),
              std::string::npos)
        << r.err;
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out));
    ASSERT_TRUE(doc.isObject()) << r.out;
    QJsonObject o = doc.object();
    EXPECT_EQ(o["command"].toString(), QString("write-rom"));
    EXPECT_TRUE(o["ok"].toBool());
    EXPECT_TRUE(o["verified"].toBool());
    EXPECT_EQ(o["sectors"].toInt(), 3);
    EXPECT_EQ(o["sectors_rewritten"].toInt(), 3);
    EXPECT_EQ(o["rom_file"].toString().toStdString(), dir.file("new.md"));
    ASSERT_EQ(o["kept"].toArray().size(), 1);
    const QJsonObject copy = o["kept"].toArray().at(0).toObject();
    EXPECT_EQ(copy["role"].toString(), QString("rom"));
    ASSERT_EQ(kept().size(), 1u);
    EXPECT_EQ(copy["path"].toString().toStdString(), kept()[0]);
    EXPECT_EQ(copy["bytes"].toInt(), int(row.extent));

    // Refused before any write: no verified key, the reason as the error.
    r = write(*emu, pseudoRandomBytes(0x400001, 1), {"--json"});
    EXPECT_EQ(r.status, 1);
    o = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    EXPECT_FALSE(o["ok"].toBool());
    EXPECT_FALSE(o.contains("verified"));
    EXPECT_EQ(o["error"].toString().toStdString(),
              "The ROM file " + dir.file("new.md") +
                  " is larger than the 4194304 bytes of the cartridge bus: no flash cartridge "
                  "takes it.");
}
