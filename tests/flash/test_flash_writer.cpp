// The flash engine over emulated cartridges in this process (EmulatedBus):
// a table over the chips for what every write must do, then detection,
// refusals, stops, a dumper that goes away, and what each program mode
// costs in bus writes.
#include "emulated_bus.h"
#include "flash/flash_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace flash;

namespace {

// Pseudo-random bytes, a different run for each seed; no word is 0xFFFF, so
// that no word of a file is skipped as already erased unless a test wants it.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i + 1 < size; i += 2) {
        x = x * 1664525u + 1013904223u;
        uint16_t word = uint16_t(x >> 13);
        if (word == 0xFFFF)
            word = 0x7FFF;
        bytes[i] = uint8_t(word >> 8);
        bytes[i + 1] = uint8_t(word);
    }
    if (size & 1)
        bytes[size - 1] = uint8_t(x);
    return bytes;
}

std::string hex6(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%06X", value);
    return text;
}

struct ChipCase {
    const char* chip;
    uint32_t romSize;
    uint32_t changedAt; // in the sector the second file changes
    uint32_t stuckAt;   // a word that never programs
    uint32_t protect;   // a sector the file changes
};

// A cartridge filled with an old image, and an engine on its bus.
struct Cartridge {
    explicit Cartridge(const ChipCase& c, FlashFaults faults = {})
        : bus(c.chip, faults), old(pattern(bus.cart->size(), 7)),
          writer(bus, FlashOptions{}, bus.time()) {
        std::string error;
        if (!bus.cart->load(old, &error))
            ADD_FAILURE() << error;
    }
    Outcome write(const std::vector<uint8_t>& rom) {
        bus.ops.clear();
        return writer.writeRom(rom, &identity, &kept, &report);
    }
    EmulatedBus bus;
    std::vector<uint8_t> old;
    FlashWriter writer;
    FlashIdentity identity;
    std::vector<uint8_t> kept;
    WriteReport report;
};

class EveryChip : public ::testing::TestWithParam<ChipCase> {};

TEST_P(EveryChip, AFullWriteEqualsTheFileAndKeepsTheOldContents) {
    const ChipCase& c = GetParam();
    Cartridge cart(c);
    const std::vector<uint8_t> rom = pattern(c.romSize, 1);
    ASSERT_EQ(cart.write(rom), Outcome::Done) << reportText(cart.report);
    const std::vector<uint8_t> image = cart.bus.cart->image();
    ASSERT_TRUE(std::equal(rom.begin(), rom.end(), image.begin())) << "the flash holds the file";
    EXPECT_TRUE(std::equal(image.begin() + c.romSize, image.end(), cart.old.begin() + c.romSize))
        << "nothing after the file changed";
    ASSERT_GE(cart.kept.size(), c.romSize);
    EXPECT_TRUE(std::equal(cart.kept.begin(), cart.kept.end(), cart.old.begin()))
        << "the copy kept is what the flash held";
    const size_t k = cart.report.sectorsTotal;
    EXPECT_EQ(reportText(cart.report), "ROM written and verified (" + std::to_string(c.romSize) +
                                           " bytes, " + std::to_string(k) + " of " +
                                           std::to_string(k) + " sectors rewritten).");
    EXPECT_TRUE(cart.report.fixPass.empty());
}

TEST_P(EveryChip, ASecondWriteOfTheSameFileChangesNothing) {
    const ChipCase& c = GetParam();
    Cartridge cart(c);
    const std::vector<uint8_t> rom = pattern(c.romSize, 1);
    ASSERT_EQ(cart.write(rom), Outcome::Done) << reportText(cart.report);
    const uint64_t writesBefore = cart.bus.writes;
    ASSERT_EQ(cart.write(rom), Outcome::Done) << reportText(cart.report);
    EXPECT_EQ(cart.bus.erases(), 0u);
    EXPECT_TRUE(cart.bus.ops.empty()) << "no erase, no program";
    EXPECT_EQ(cart.report.sectorsRewritten, 0u);
    EXPECT_NE(reportText(cart.report).find(" 0 of "), std::string::npos);
    EXPECT_LT(cart.bus.writes - writesBefore, 200u) << "identification only";
}

TEST_P(EveryChip, OneSectorChangedIsTheOnlyOneErasedAndProgrammed) {
    const ChipCase& c = GetParam();
    Cartridge cart(c);
    std::vector<uint8_t> rom = pattern(c.romSize, 1);
    ASSERT_EQ(cart.write(rom), Outcome::Done) << reportText(cart.report);
    const FlashSector sector = cart.identity.sectors[sectorAtAddress(cart.identity, c.changedAt)];
    for (uint32_t i = 0; i < 64; ++i)
        rom[c.changedAt + i] = uint8_t(~rom[c.changedAt + i]); // some bits 0 -> 1: an erase
    ASSERT_EQ(cart.write(rom), Outcome::Done) << reportText(cart.report);
    ASSERT_EQ(cart.bus.erases(), 1u);
    for (const EmulatedBus::Op& op : cart.bus.ops) {
        EXPECT_GE(op.address, sector.address) << op.kind;
        EXPECT_LT(op.address, sector.address + sector.size) << op.kind;
    }
    EXPECT_EQ(cart.report.sectorsRewritten, 1u);
    const std::vector<uint8_t> image = cart.bus.cart->image();
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), image.begin()));
}

TEST_P(EveryChip, AProtectedSectorIsRefusedBeforeAnyWrite) {
    const ChipCase& c = GetParam();
    FlashFaults faults;
    faults.protectedSectors = {c.protect};
    Cartridge cart(c, faults);
    EXPECT_EQ(cart.write(pattern(c.romSize, 1)), Outcome::SectorProtected);
    EXPECT_TRUE(cart.bus.ops.empty()) << "no erase, no program";
    EXPECT_EQ(cart.bus.cart->image(), cart.old);
    const uint32_t address = cart.identity.sectors[c.protect].address;
    EXPECT_EQ(reportText(cart.report), "Sector " + std::to_string(c.protect) + " at " +
                                           hex6(address) +
                                           " is protected, and the file changes it: nothing "
                                           "was written.");
}

TEST_P(EveryChip, AStuckWordIsCaughtTriedAgainAndNamed) {
    const ChipCase& c = GetParam();
    FlashFaults faults;
    faults.stuckAddresses = {c.stuckAt};
    Cartridge cart(c, faults);
    std::vector<uint8_t> rom = pattern(c.romSize, 1);
    rom[c.stuckAt] = 0x12;
    rom[c.stuckAt + 1] = 0x34;
    EXPECT_EQ(cart.write(rom), Outcome::VerifyFailed);
    EXPECT_EQ(cart.report.first.address, c.stuckAt);
    EXPECT_EQ(cart.report.first.expected, 0x1234);
    EXPECT_EQ(cart.report.first.actual, 0xFFFF) << "erased, never programmed";
    size_t tries = 0;
    for (const EmulatedBus::Op& op : cart.bus.ops)
        tries += !op.isErase() && op.covers(c.stuckAt);
    EXPECT_EQ(tries, 2u) << "programmed, then once more in the fix pass";
    ASSERT_EQ(cart.report.fixPass.size(), 1u);
    const std::string text = reportText(cart.report);
    EXPECT_EQ(text.find("ROM verify failed at " + hex6(c.stuckAt) +
                        ": the file has 0x1234, the flash 0xFFFF (sector "),
              0u)
        << text;
    // Every other word is right.
    std::vector<uint8_t> image = cart.bus.cart->image();
    image[c.stuckAt] = 0x12;
    image[c.stuckAt + 1] = 0x34;
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), image.begin()));
}

TEST_P(EveryChip, CrossedDataLinesAreFoundAndWrittenRight) {
    const ChipCase& c = GetParam();
    FlashFaults faults;
    faults.swapD0D1 = true;
    Cartridge cart(c, faults);
    const std::vector<uint8_t> rom = pattern(c.romSize, 1);
    ASSERT_EQ(cart.write(rom), Outcome::Done) << reportText(cart.report);
    EXPECT_TRUE(cart.identity.crossed);
    const std::vector<uint8_t> image = cart.bus.cart->image();
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), image.begin()));
    EXPECT_NE(flashSummary(cart.identity).find("data lines D0/D1 crossed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Chips, EveryChip,
                         ::testing::Values(ChipCase{"mx29f1610", 0x80000, 0x60000, 0x41234, 3},
                                           ChipCase{"mx29l3211", 0x80000, 0x20000, 0x70100, 1},
                                           ChipCase{"s29gl064n", 0x80000, 0x50000, 0x30222, 2},
                                           ChipCase{"m29w320", 0x80000, 0x10000, 0x7FFFE, 7},
                                           ChipCase{"mx29lv640", 0x80000, 0x04000, 0x12346, 3},
                                           ChipCase{"28f400", 0x80000, 0x06000, 0x1FFFE, 3},
                                           ChipCase{"2xm29f160", 0x220000, 0x210000, 0x21E000, 36}),
                         [](const auto& info) { return std::string(info.param.chip); });

TEST(FlashDetect, ChipsSizesAndSectorsAsTheTableAndCfiSayThem) {
    struct Case {
        const char* chip;
        const char* summary;
        size_t chips;
        bool cfi;
    };
    const Case cases[] = {
        {"mx29f1610", "MX29F1610, 2 MB, 16 sectors, none protected", 1, false},
        {"mx29l3211", "MX29L3211, 4 MB, 32 sectors, none protected", 1, false},
        {"s29gl064n",
         "S29GL064N (uniform), 4 MB on the bus of its 8 MB, 64 sectors, none protected", 1, true},
        {"m29w320", "M29W320DT, 4 MB, 67 sectors, none protected", 1, true},
        {"mx29lv640",
         "MX29LV640 (bottom boot), 4 MB on the bus of its 8 MB, 71 sectors, none protected", 1,
         true},
        {"28f400", "28F400 (bottom boot), 512 KB, 7 sectors, none protected", 1, false},
        {"2xm29f160", "2 x M29F160BB, 4 MB, 70 sectors, none protected", 2, false},
    };
    for (const Case& c : cases) {
        EmulatedBus bus(c.chip);
        FlashWriter writer(bus, FlashOptions{}, bus.time());
        FlashIdentity identity;
        ASSERT_EQ(writer.identify(&identity), Outcome::Done) << c.chip << ": " << identity.noChip;
        EXPECT_EQ(flashSummary(identity), c.summary);
        EXPECT_EQ(identity.chips.size(), c.chips) << c.chip;
        EXPECT_EQ(identity.chips[0].cfi, c.cfi) << c.chip;
        EXPECT_TRUE(bus.ops.empty()) << c.chip << ": identifying erases and programs nothing";
        ASSERT_FALSE(bus.elsewhere.empty());
        EXPECT_EQ(bus.elsewhere.front().address, 0xA130F1u) << "save RAM switched off first";
        EXPECT_EQ(bus.elsewhere.front().value, 0u);
    }
}

TEST(FlashDetect, TopBootSectorsAreSectorsOfTheirOwn) {
    EmulatedBus bus("m29w320");
    std::vector<uint8_t> old = pattern(bus.cart->size(), 3);
    old[0x3F9000] = old[0x3FD000] = 0x00;
    bus.cart->load(old, nullptr);
    std::vector<uint8_t> rom = old;
    rom[0x3F9000] = 0xFF; // in the first 8 KB parameter block
    rom[0x3FD000] = 0xFF; // in the 16 KB boot block
    FlashWriter writer(bus, FlashOptions{}, bus.time());
    FlashIdentity identity;
    std::vector<uint8_t> kept;
    WriteReport report;
    ASSERT_EQ(writer.writeRom(rom, &identity, &kept, &report), Outcome::Done) << reportText(report);
    std::vector<uint32_t> erased;
    for (const EmulatedBus::Op& op : bus.ops)
        if (op.isErase())
            erased.push_back(op.address);
    EXPECT_EQ(erased, (std::vector<uint32_t>{0x3F8000, 0x3FC000}));
    EXPECT_EQ(bus.cart->image(), rom);
}

TEST(FlashDetect, AChipRepeatedOverTheBusIsOneChip) {
    FlashFaults faults;
    faults.mirror = true;
    EmulatedBus bus("mx29f1610", faults);
    FlashWriter writer(bus, FlashOptions{}, bus.time());
    FlashIdentity identity;
    ASSERT_EQ(writer.identify(&identity), Outcome::Done);
    EXPECT_EQ(identity.chips.size(), 1u);
    EXPECT_EQ(identity.size, 2u << 20);
}

TEST(FlashDetect, ProtectedSectorsAreNamed) {
    FlashFaults faults;
    faults.protectedSectors = {0, 69};
    EmulatedBus bus("2xm29f160", faults);
    FlashWriter writer(bus, FlashOptions{}, bus.time());
    FlashIdentity identity;
    ASSERT_EQ(writer.identify(&identity), Outcome::Done);
    EXPECT_EQ(flashSummary(identity), "2 x M29F160BB, 4 MB, 70 sectors, sectors 0, 69 protected");
}

// A cartridge of mask ROM: writes change nothing, reads give its data.
class RomBus : public BusPort {
  public:
    bool write(const BusWrite*, size_t) override { return true; }
    bool read(uint32_t address, uint8_t* destination, uint32_t length) override {
        for (uint32_t i = 0; i < length; ++i)
            destination[i] = uint8_t((address + i) * 7 + ((address + i) >> 9));
        return true;
    }
};

TEST(FlashDetect, NoChipAnsweringIsSaidWithWhatWasRead) {
    RomBus bus;
    FlashWriter writer(bus, FlashOptions{}, EmulatedBus("28f400").time());
    FlashIdentity identity;
    WriteReport report;
    std::vector<uint8_t> kept;
    EXPECT_EQ(writer.writeRom(std::vector<uint8_t>(1024, 0), &identity, &kept, &report),
              Outcome::NoChip);
    EXPECT_EQ(reportText(report),
              "No flash chip answers at 0x000000: every ID command read back the cartridge's own "
              "data (0x0007 0x0E15), and no CFI query was answered.");
}

TEST(FlashWriter, RefusesEmptyAndOversizedFilesBeforeAnyWrite) {
    EmulatedBus bus("28f400");
    FlashWriter writer(bus, FlashOptions{}, bus.time());
    FlashIdentity identity;
    std::vector<uint8_t> kept;
    WriteReport report;
    EXPECT_EQ(writer.writeRom({}, &identity, &kept, &report), Outcome::EmptyFile);
    EXPECT_EQ(reportText(report), "The file is empty: nothing was written.");
    EXPECT_EQ(writer.writeRom(std::vector<uint8_t>(0x80002, 0), &identity, &kept, &report),
              Outcome::FileTooLarge);
    EXPECT_EQ(reportText(report), "The file (524290 bytes) is larger than the flash (524288 "
                                  "bytes). Nothing was written.");
    EXPECT_TRUE(bus.ops.empty());
    WritePlan plan;
    EXPECT_EQ(writer.plan(identity, std::vector<uint8_t>(100), std::vector<uint8_t>(1000, 0), &plan,
                          &report),
              Outcome::OldContentsMissing);
}

TEST(FlashWriter, AnOddSizedFileKeepsTheByteAfterIt) {
    EmulatedBus bus("s29gl064n");
    const std::vector<uint8_t> old = pattern(bus.cart->size(), 5);
    bus.cart->load(old, nullptr);
    FlashWriter writer(bus, FlashOptions{}, bus.time());
    FlashIdentity identity;
    std::vector<uint8_t> kept;
    WriteReport report;
    const std::vector<uint8_t> rom = pattern(0x10001, 9);
    ASSERT_EQ(writer.writeRom(rom, &identity, &kept, &report), Outcome::Done) << reportText(report);
    const std::vector<uint8_t> image = bus.cart->image();
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), image.begin()));
    EXPECT_EQ(image[0x10001], old[0x10001]);
    EXPECT_TRUE(std::equal(image.begin() + 0x10001, image.end(), old.begin() + 0x10001));
}

TEST(FlashWriter, AStopBetweenSectorsSaysWhichAreNewAndWhichOld) {
    EmulatedBus bus("s29gl064n");
    bus.cart->load(pattern(bus.cart->size(), 5), nullptr);
    FlashWriter writer(bus, FlashOptions{}, bus.time());
    int asked = 0;
    writer.setStopCheck([&] { return ++asked > 2; });
    FlashIdentity identity;
    std::vector<uint8_t> kept;
    WriteReport report;
    EXPECT_EQ(writer.writeRom(pattern(0x60000, 1), &identity, &kept, &report), Outcome::Stopped);
    EXPECT_EQ(reportText(report),
              "Stopped before sector 2 at 0x020000. Sectors new: sectors 0-1 (0x000000-0x01FFFF); "
              "old: sectors 2-5 (0x020000-0x05FFFF).");
    EXPECT_EQ(bus.erases(), 2u);
}

TEST(FlashWriter, ADumperGoneMidWriteSaysWhereItStopped) {
    EmulatedBus bus("m29w320");
    bus.cart->load(pattern(bus.cart->size(), 5), nullptr);
    FlashWriter writer(bus, FlashOptions{}, bus.time());
    FlashIdentity identity;
    ASSERT_EQ(writer.identify(&identity), Outcome::Done);
    std::vector<uint8_t> kept;
    ASSERT_EQ(writer.read(identity, planExtent(identity, 0x30000), &kept), Outcome::Done);
    WritePlan plan;
    WriteReport report;
    ASSERT_EQ(writer.plan(identity, kept, pattern(0x30000, 1), &plan, &report), Outcome::Done);
    // Two sectors and a bit: 6 + 3 + 2 x 32768 + 2 writes a sector by unlock bypass.
    bus.writesLeft = 2 * 65547 + 1000;
    EXPECT_EQ(writer.write(identity, plan, &report), Outcome::DeviceFailed);
    EXPECT_EQ(reportText(report),
              "The dumper stopped answering during sector 2 at 0x020000. Sectors new: sectors 0-1 "
              "(0x000000-0x01FFFF); partly written: sector 2 (0x020000-0x02FFFF).");
}

// A blank check that a dirty contact misread once: the sector is blank by
// the majority of three reads, and programmed at once.
TEST(FlashWriter, ABlankCheckMisreadOnceLeavesNoSectorUnprogrammed) {
    class MisreadOnce : public EmulatedBus {
      public:
        MisreadOnce() : EmulatedBus("s29gl064n") {}
        bool read(uint32_t address, uint8_t* out, uint32_t length) override {
            const bool ok = EmulatedBus::read(address, out, length);
            // The first whole-sector read after the first erase: its blank
            // check.
            if (ok && !misread && erases() == 1 && length == 0x10000) {
                out[0x1234] &= 0xF7;
                misread = true;
            }
            return ok;
        }
        bool misread = false;
    };
    MisreadOnce bus;
    bus.cart->load(pattern(bus.cart->size(), 5), nullptr);
    FlashWriter writer(bus, FlashOptions{}, bus.time());
    FlashIdentity identity;
    std::vector<uint8_t> kept;
    WriteReport report;
    const std::vector<uint8_t> rom = pattern(0x20000, 1);
    ASSERT_EQ(writer.writeRom(rom, &identity, &kept, &report), Outcome::Done) << reportText(report);
    EXPECT_TRUE(bus.misread);
    EXPECT_EQ(report.faults[0], SectorFault::None);
    EXPECT_TRUE(report.fixPass.empty()) << "written the first time";
    EXPECT_EQ(bus.erases(), 2u);
}

// Bus writes to erase and program one 64 KB sector (and the 28F400's 96 KB
// block), by mode: the cost a chip's fastest mode saves.
TEST(FlashWriter, OperationCountsForA64KbSectorByMode) {
    struct Case {
        const char* chip;
        unsigned modes;
        uint32_t sector; // its address
        uint64_t writes;
        const char* what;
    };
    const Case cases[] = {
        {"s29gl064n", modeBit(ProgramMode::Word), 0x10000, 6 + 4 * 32768, "word program"},
        {"s29gl064n", modeBit(ProgramMode::UnlockBypass), 0x10000, 6 + 3 + 2 * 32768 + 2,
         "unlock bypass"},
        {"s29gl064n", kAllModes, 0x10000, 6 + 2048 * (5 + 16), "16-word write buffer"},
        {"mx29lv640", kAllModes, 0x10000, 6 + 4 * 32768, "word program (its only mode)"},
        // Status-register parts: clear and read array at the start, read
        // array before the blank check, after the programs and before the
        // read-back.
        {"mx29f1610", kAllModes, 0x20000, 6 + 6 + 3 + 4 * 65536 + 3 + 3,
         "page program, one word a load (128 KB sector)"},
        {"28f400", kAllModes, 0x8000, 2 + 2 + 1 + 2 * 49152 + 1 + 1, "Intel word program (96 KB)"},
    };
    for (const Case& c : cases) {
        EmulatedBus bus(c.chip);
        bus.cart->load(pattern(bus.cart->size(), 5), nullptr);
        FlashOptions options;
        options.plan.modes = c.modes;
        FlashWriter writer(bus, options, bus.time());
        FlashIdentity identity;
        ASSERT_EQ(writer.identify(&identity), Outcome::Done);
        const FlashSector& sector = identity.sectors[sectorAtAddress(identity, c.sector)];
        std::vector<uint8_t> kept;
        ASSERT_EQ(writer.read(identity, sector.address + sector.size, &kept), Outcome::Done);
        std::vector<uint8_t> rom = kept;
        const std::vector<uint8_t> fresh = pattern(sector.size, 11);
        std::copy(fresh.begin(), fresh.end(), rom.begin() + sector.address);
        WritePlan plan;
        WriteReport report;
        ASSERT_EQ(writer.plan(identity, kept, rom, &plan, &report), Outcome::Done);
        const uint64_t before = bus.writes, readBefore = bus.bytesRead;
        const uint64_t timeBefore = bus.nowNs;
        ASSERT_EQ(writer.write(identity, plan, &report), Outcome::Done) << reportText(report);
        EXPECT_EQ(bus.writes - before, c.writes) << c.chip << ", " << c.what;
        printf("%-9s %-48s %7llu bus writes (%6.1f MB of command blocks), %5llu KB read, %6.1f s "
               "at 1000 KB/s\n",
               c.chip, c.what, static_cast<unsigned long long>(bus.writes - before),
               double(bus.writes - before) * 512 / (1024 * 1024),
               static_cast<unsigned long long>((bus.bytesRead - readBefore) / 1024),
               double(bus.nowNs - timeBefore) / 1e9);
    }
}

// A 1 MB write to an S29GL064N as the link sees it: every sector erased,
// every word by the write buffer, the blank checks and the read-back.
TEST(FlashWriter, OneMegabyteToAnS29gl064nInBusTraffic) {
    EmulatedBus bus("s29gl064n");
    bus.cart->load(pattern(bus.cart->size(), 5), nullptr);
    FlashWriter writer(bus, FlashOptions{}, bus.time());
    FlashIdentity identity;
    std::vector<uint8_t> kept;
    WriteReport report;
    const uint64_t start = bus.nowNs;
    ASSERT_EQ(writer.writeRom(pattern(1 << 20, 1), &identity, &kept, &report), Outcome::Done)
        << reportText(report);
    const BusCounts& counts = writer.counts();
    EXPECT_EQ(bus.erases(), 16u);
    EXPECT_EQ(counts.writes, bus.writes);
    printf("1 MB to an S29GL064N: %llu bus writes in %llu command files, %llu KB read; %.1f s "
           "at 1000 KB/s, erases included\n",
           static_cast<unsigned long long>(counts.writes),
           static_cast<unsigned long long>(counts.commandFiles),
           static_cast<unsigned long long>(counts.bytesRead / 1024),
           double(bus.nowNs - start) / 1e9);
}

} // namespace
