// The I2C engine against emulated boards in this process: every bus write
// goes through a real command block, every SDA read through the board's
// read of the bus (board_bus_port.h), so the engine's bits meet the
// emulated chip's.
#include "board_bus_port.h"
#include "eeprom/eeprom_engine.h"
#include "emulator/chips/eeprom_wiring.h"
#include "emulator/chips/i2c_eeprom.h"
#include "line_master.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes)
        byte = uint8_t(random());
    return bytes;
}

// An emulated board with its chip, and the bus the engine sees of it.
struct Cartridge {
    Cartridge(const std::string& family, const std::string& chip, std::vector<uint8_t> bytes = {})
        : wiring(familyOf(family),
                 std::make_unique<I2cEeprom>(*I2cEeprom::findType(chip), std::move(bytes))),
          port(wiring) {
        wiring.chip().setLog([this](const std::string& line) { log.push_back(line); });
        // A controller plugged in with buttons held: the engine must look
        // at D7 alone.
        wiring.setPadBits(0x15);
    }
    static EepromBoardWiring::Family familyOf(const std::string& name) {
        EepromBoardWiring::Family family{};
        EXPECT_TRUE(EepromBoardWiring::findFamily(name, &family)) << name;
        return family;
    }
    I2cEeprom& chip() { return wiring.chip(); }
    bool logged(const std::string& text) const {
        for (const std::string& line : log)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    EepromBoardWiring wiring;
    BoardBusPort port;
    std::vector<std::string> log;
};

struct Pair {
    const char* family;
    const char* chip;
};

void PrintTo(const Pair& pair, std::ostream* os) {
    *os << pair.family << ":" << pair.chip;
}

std::string pairName(const ::testing::TestParamInfo<Pair>& info) {
    std::string name = std::string(info.param.family) + "_" + info.param.chip;
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
}

std::vector<Pair> everyDrivablePair() {
    std::vector<Pair> pairs;
    for (const char* family : {"sega", "ea", "acclaim1", "acclaim1-d0", "codemasters"})
        for (const EepromChip& chip : eepromChips())
            pairs.push_back({family, chip.name});
    return pairs;
}

EepromControl quick() {
    EepromControl control;
    control.writeCycleTimeout = 20ms;
    return control;
}

} // namespace

// --- Reading and writing each family with each chip ------------------------

class FamilyAndChip : public ::testing::TestWithParam<Pair> {};

TEST_P(FamilyAndChip, TheDumpIsTheChipsBytes) {
    const EepromChip& chip = *findEepromChip(GetParam().chip);
    const std::vector<uint8_t> bytes = randomBytes(chip.size, 1);
    Cartridge cartridge(GetParam().family, GetParam().chip, bytes);
    std::vector<std::pair<uint32_t, uint32_t>> progress;
    EepromControl control;
    control.progress = [&](uint32_t done, uint32_t total) { progress.push_back({done, total}); };
    const EepromRead read =
        readEeprom(cartridge.port, *findEepromWiring(GetParam().family), chip, control);
    ASSERT_TRUE(read.status.ok()) << eepromErrorText(read.status.error);
    EXPECT_EQ(read.bytes, bytes);
    ASSERT_EQ(progress.size(), chip.size);
    EXPECT_EQ(progress.back(), std::make_pair(chip.size, chip.size));
    // One sequential read: the address set once.
    char expected[48];
    snprintf(expected, sizeof expected, "I2C read 0x0000..0x%04X (%u bytes)", chip.size - 1,
             chip.size);
    EXPECT_TRUE(cartridge.logged(expected)) << expected;
    EXPECT_EQ(cartridge.chip().writeCycles(), 0u);
    EXPECT_EQ(cartridge.chip().simultaneousChanges(), 0u);
    EXPECT_EQ(cartridge.port.filesInARow, 0u);
}

TEST_P(FamilyAndChip, WhatIsWrittenReadsBack) {
    const EepromChip& chip = *findEepromChip(GetParam().chip);
    const EepromWiring& wiring = *findEepromWiring(GetParam().family);
    Cartridge cartridge(GetParam().family, GetParam().chip, randomBytes(chip.size, 2));
    const std::vector<uint8_t> data = randomBytes(chip.size, 3);
    uint32_t lastDone = 0;
    EepromControl control;
    control.progress = [&](uint32_t done, uint32_t total) {
        EXPECT_GT(done, lastDone);
        EXPECT_EQ(total, chip.size);
        lastDone = done;
    };
    const EepromStatus status = writeEeprom(cartridge.port, wiring, chip, data, control);
    ASSERT_TRUE(status.ok()) << eepromStatusText(status, {&wiring, &chip});
    EXPECT_EQ(lastDone, chip.size);
    EXPECT_EQ(cartridge.chip().bytes(), data);
    EXPECT_EQ(cartridge.chip().writeCycles(), chip.size / chip.pageSize);
    EXPECT_EQ(cartridge.chip().simultaneousChanges(), 0u);
    EXPECT_EQ(cartridge.port.filesInARow, 0u);
    const EepromRead back = readEeprom(cartridge.port, wiring, chip);
    ASSERT_TRUE(back.status.ok());
    EXPECT_EQ(back.bytes, data);
}

// A block of the chip read again costs the block: the address is set at its
// start, whatever the chip's mode, and the read stops at its end.
TEST_P(FamilyAndChip, ARangeIsReadFromItsOwnAddress) {
    const EepromChip& chip = *findEepromChip(GetParam().chip);
    const EepromWiring& wiring = *findEepromWiring(GetParam().family);
    const std::vector<uint8_t> bytes = randomBytes(chip.size, 30);
    Cartridge cartridge(GetParam().family, GetParam().chip, bytes);
    const uint32_t offset = chip.size / 2 + 3, length = chip.size / 4;
    uint32_t lastDone = 0;
    EepromControl control;
    control.progress = [&](uint32_t done, uint32_t total) {
        EXPECT_EQ(total, length);
        lastDone = done;
    };
    const EepromRead read = readEepromRange(cartridge.port, wiring, chip, offset, length, control);
    ASSERT_TRUE(read.status.ok()) << eepromStatusText(read.status, {&wiring, &chip});
    EXPECT_EQ(read.bytes,
              std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + length));
    EXPECT_EQ(lastDone, length);
    char expected[48];
    snprintf(expected, sizeof expected, "I2C read 0x%04X..0x%04X (%u bytes)", offset,
             offset + length - 1, length);
    EXPECT_TRUE(cartridge.logged(expected)) << expected;
    EXPECT_EQ(cartridge.chip().writeCycles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Every, FamilyAndChip, ::testing::ValuesIn(everyDrivablePair()), pairName);

// --- Faults ----------------------------------------------------------------

class NoChip : public ::testing::TestWithParam<const char*> {};

TEST_P(NoChip, EndsWithOneErrorAndWritesNothing) {
    const EepromChip& chip = *findEepromChip(GetParam());
    const EepromWiring& wiring = *findEepromWiring("sega");
    const std::vector<uint8_t> before = randomBytes(chip.size, 4);
    Cartridge cartridge("sega", GetParam(), before);
    cartridge.chip().setNoAcknowledge(true);

    const EepromRead read = readEeprom(cartridge.port, wiring, chip, quick());
    EXPECT_EQ(read.status.error, EepromError::NoAcknowledge);
    EXPECT_TRUE(read.bytes.empty());
    const EepromStatus write =
        writeEeprom(cartridge.port, wiring, chip, randomBytes(chip.size, 5), quick());
    EXPECT_EQ(write.error, EepromError::NoAcknowledge);
    EXPECT_EQ(write.written, 0u);
    EXPECT_EQ(eepromStatusText(write, {&wiring, &chip}),
              "no EEPROM acknowledged on sega:" + std::string(chip.name) +
                  " (SDA read at 0x200001, D0): nothing was written");
    EXPECT_EQ(cartridge.chip().bytes(), before);
    EXPECT_EQ(cartridge.chip().writeCycles(), 0u);
    // The bus is left idle, and a chip that answers again is read at once.
    cartridge.chip().setNoAcknowledge(false);
    EXPECT_EQ(readEeprom(cartridge.port, wiring, chip).bytes, before);
}

INSTANTIATE_TEST_SUITE_P(Chips, NoChip, ::testing::Values("x24c01", "24c04", "24c65"));

TEST(Fault, AStuckWriteIsAcknowledgedAndTheReadBackShowsWhere) {
    const EepromChip& chip = *findEepromChip("24c08");
    const EepromWiring& wiring = *findEepromWiring("codemasters");
    const std::vector<uint8_t> before = randomBytes(chip.size, 6);
    Cartridge cartridge("codemasters", "24c08", before);
    cartridge.chip().setStuckFrom(0x300);
    const std::vector<uint8_t> data = randomBytes(chip.size, 7);
    ASSERT_TRUE(writeEeprom(cartridge.port, wiring, chip, data).ok());
    const EepromRead back = readEeprom(cartridge.port, wiring, chip);
    ASSERT_TRUE(back.status.ok());
    std::vector<uint8_t> expected(data.begin(), data.begin() + 0x300);
    expected.insert(expected.end(), before.begin() + 0x300, before.end());
    EXPECT_EQ(back.bytes, expected);
    EXPECT_TRUE(cartridge.logged("I2C write 0x0300..0x030F (16 bytes): 16 from 0x0300 not kept"));
}

TEST(Fault, AChipThatStopsAcknowledgingMidWriteIsCaughtAtItsPage) {
    const EepromChip& chip = *findEepromChip("24c02");
    const EepromWiring& wiring = *findEepromWiring("ea");
    const std::vector<uint8_t> before = randomBytes(chip.size, 8);
    Cartridge cartridge("ea", "24c02", before);
    const std::vector<uint8_t> data = randomBytes(chip.size, 9);
    EepromControl control = quick();
    control.progress = [&](uint32_t done, uint32_t) {
        if (done == 0x40)
            cartridge.chip().setNoAcknowledge(true);
    };
    const EepromStatus status = writeEeprom(cartridge.port, wiring, chip, data, control);
    EXPECT_EQ(status.error, EepromError::WriteCycleTimeout);
    EXPECT_EQ(status.address, 0x3Cu); // the last page sent
    EXPECT_EQ(status.written, 0x3Cu); // the pages whose write cycle ended
    EXPECT_EQ(eepromStatusText(status, {&wiring, &chip}),
              "the EEPROM's write cycle did not end at 0x003C of the 24c02; bytes "
              "0x0000..0x003B are written");
    std::vector<uint8_t> expected(data.begin(), data.begin() + 0x40);
    expected.insert(expected.end(), before.begin() + 0x40, before.end());
    EXPECT_EQ(cartridge.chip().bytes(), expected);
}

TEST(Fault, TheDumpersFailuresAreTheirOwnErrors) {
    const EepromChip& chip = *findEepromChip("24c01");
    const EepromWiring& wiring = *findEepromWiring("sega");
    {
        Cartridge cartridge("sega", "24c01");
        cartridge.port.failFilesFrom = 3;
        EXPECT_EQ(readEeprom(cartridge.port, wiring, chip).status.error,
                  EepromError::BusWriteFailed);
    }
    {
        Cartridge cartridge("sega", "24c01");
        cartridge.port.failReadsFrom = 40;
        const EepromRead read = readEeprom(cartridge.port, wiring, chip);
        EXPECT_EQ(read.status.error, EepromError::BusReadFailed);
        EXPECT_TRUE(read.bytes.empty());
    }
    {
        Cartridge cartridge("sega", "24c01");
        cartridge.port.failFilesFrom = 10;
        const EepromStatus status =
            writeEeprom(cartridge.port, wiring, chip, randomBytes(chip.size, 1));
        EXPECT_EQ(status.error, EepromError::BusWriteFailed);
    }
}

// --- What the engine refuses before the bus --------------------------------

TEST(Refusal, Acclaim2NeedsAnUpperStrobeByteWriteAndNothingIsSent) {
    const EepromWiring& wiring = *findEepromWiring("acclaim2");
    const EepromChip& chip = *findEepromChip("24c04");
    Cartridge cartridge("acclaim2", "24c04");
    const std::string need = "the acclaim2 board needs a byte write on the upper strobe alone "
                             "at 0x200000 (SCL on D8), which the dumper cannot make";
    const EepromRead read = readEeprom(cartridge.port, wiring, chip);
    EXPECT_EQ(read.status.error, EepromError::WriteCycleUnsupported);
    EXPECT_EQ(read.status.detail, need);
    const EepromStatus write =
        writeEeprom(cartridge.port, wiring, chip, std::vector<uint8_t>(chip.size, 0));
    EXPECT_EQ(write.error, EepromError::WriteCycleUnsupported);
    const EepromProbe probe =
        probeEeprom(cartridge.port, {{&wiring, &chip}, {&wiring, findEepromChip("24c02")}});
    EXPECT_EQ(probe.status.error, EepromError::WriteCycleUnsupported);
    EXPECT_EQ(probe.status.detail, need);
    EXPECT_EQ(eepromStatusText(write, {&wiring, &chip}), need);
    EXPECT_EQ(cartridge.port.files + cartridge.port.reads, 0u);
}

TEST(Refusal, ARangePastTheChipsEndSendsNothing) {
    const EepromChip& chip = *findEepromChip("24c02");
    const EepromWiring& wiring = *findEepromWiring("sega");
    Cartridge cartridge("sega", "24c02", randomBytes(chip.size, 31));
    for (const auto& [offset, length] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0, 257}, {200, 57}, {256, 1}, {0, 0}, {0xFFFFFFFFu, 2}}) {
        const EepromRead read = readEepromRange(cartridge.port, wiring, chip, offset, length);
        EXPECT_EQ(read.status.error, EepromError::WrongSize) << offset << " " << length;
        EXPECT_TRUE(read.bytes.empty());
    }
    EXPECT_EQ(cartridge.port.files + cartridge.port.reads, 0u);
}

TEST(Refusal, AWriteOfTheWrongSizeSendsNothing) {
    const EepromWiring& wiring = *findEepromWiring("sega");
    const EepromChip& chip = *findEepromChip("x24c01");
    Cartridge cartridge("sega", "x24c01");
    for (size_t size : {0, 127, 129, 256}) {
        const EepromStatus status =
            writeEeprom(cartridge.port, wiring, chip, std::vector<uint8_t>(size, 0));
        EXPECT_EQ(status.error, EepromError::WrongSize) << size;
    }
    EXPECT_EQ(cartridge.port.files + cartridge.port.reads, 0u);
}

// --- Stopping and a bus left mid-transaction -------------------------------

TEST(Stop, AReadStoppedBetweenBytesLeavesTheBusIdle) {
    const EepromWiring& wiring = *findEepromWiring("sega");
    const EepromChip& chip = *findEepromChip("24c16");
    const std::vector<uint8_t> bytes = randomBytes(chip.size, 10);
    Cartridge cartridge("sega", "24c16", bytes);
    uint32_t done = 0;
    EepromControl control;
    control.progress = [&](uint32_t d, uint32_t) { done = d; };
    control.stopRequested = [&] { return done >= 100; };
    const EepromRead read = readEeprom(cartridge.port, wiring, chip, control);
    EXPECT_EQ(read.status.error, EepromError::Stopped);
    EXPECT_EQ(read.status.address, 100u);
    EXPECT_TRUE(read.bytes.empty());
    EXPECT_EQ(readEeprom(cartridge.port, wiring, chip).bytes, bytes);
}

TEST(Stop, AWriteStopsBetweenPagesWithThePagesBeforeWritten) {
    const EepromWiring& wiring = *findEepromWiring("sega");
    const EepromChip& chip = *findEepromChip("24c64");
    const std::vector<uint8_t> before = randomBytes(chip.size, 11);
    Cartridge cartridge("sega", "24c64", before);
    const std::vector<uint8_t> data = randomBytes(chip.size, 12);
    uint32_t done = 0;
    EepromControl control;
    control.progress = [&](uint32_t d, uint32_t) { done = d; };
    control.stopRequested = [&] { return done >= 64; };
    const EepromStatus status = writeEeprom(cartridge.port, wiring, chip, data, control);
    EXPECT_EQ(status.error, EepromError::Stopped);
    EXPECT_EQ(status.address, 64u);
    EXPECT_EQ(status.written, 64u);
    std::vector<uint8_t> expected(data.begin(), data.begin() + 64);
    expected.insert(expected.end(), before.begin() + 64, before.end());
    EXPECT_EQ(cartridge.chip().bytes(), expected);
    EXPECT_EQ(readEeprom(cartridge.port, wiring, chip).bytes, expected);
}

namespace {

// A master of the test's own on the same board, to leave the chip in the
// middle of something before the engine comes.
LineMaster rawMaster(Cartridge& cartridge) {
    return LineMaster(
        [&cartridge](bool scl, bool sda) {
            cartridge.wiring.write(0x200001, uint16_t(scl << 1 | sda), BusStrobes::Lower);
        },
        [&cartridge] { return cartridge.chip().sda(); });
}

} // namespace

TEST(Recovery, AChipLeftSendingZerosIsLetGoAndTheDumpIsWhole) {
    const EepromWiring& wiring = *findEepromWiring("sega");
    const EepromChip& chip = *findEepromChip("24c02");
    std::vector<uint8_t> bytes = randomBytes(chip.size, 13);
    bytes[0x20] = 0x00; // holds SDA low through every bit
    Cartridge cartridge("sega", "24c02", bytes);
    LineMaster master = rawMaster(cartridge);
    master.start();
    ASSERT_TRUE(master.send(0xA0));
    ASSERT_TRUE(master.send(0x20));
    master.start();
    ASSERT_TRUE(master.send(0xA1));
    master.clockHigh(); // the chip drives bit 7 of a zero
    ASSERT_FALSE(cartridge.chip().sda());
    const EepromRead read = readEeprom(cartridge.port, wiring, chip);
    ASSERT_TRUE(read.status.ok()) << eepromErrorText(read.status.error);
    EXPECT_EQ(read.bytes, bytes);
}

TEST(Recovery, APageLeftWithoutItsStopIsNotWritten) {
    const EepromWiring& wiring = *findEepromWiring("sega");
    const EepromChip& chip = *findEepromChip("24c04");
    const std::vector<uint8_t> bytes = randomBytes(chip.size, 14);
    Cartridge cartridge("sega", "24c04", bytes);
    LineMaster master = rawMaster(cartridge);
    master.start();
    ASSERT_TRUE(master.send(0xA2));
    ASSERT_TRUE(master.send(0x10));
    ASSERT_TRUE(master.send(0x00));
    master.send(0xFF);
    const EepromRead read = readEeprom(cartridge.port, wiring, chip);
    ASSERT_TRUE(read.status.ok());
    EXPECT_EQ(read.bytes, bytes);
    EXPECT_EQ(cartridge.chip().writeCycles(), 0u);
    EXPECT_TRUE(cartridge.logged("I2C write at 0x0110 abandoned (2 bytes not written)"));
}

// --- The probe -------------------------------------------------------------

struct ProbeCase {
    const char* board;    // family row the emulated board has
    const char* chip;     // the chip on it
    const char* question; // what the game list or the user says
    const char* expected; // the setup the probe chooses
    const char* finding;  // the end of what it says it found
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.question << " on " << c.board << ":" << c.chip;
}

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, ChoosesTheRowThatAnswersAndWritesNothing) {
    const ProbeCase& c = GetParam();
    const std::vector<uint8_t> bytes = randomBytes(I2cEeprom::findType(c.chip)->size, 15);
    Cartridge cartridge(c.board, c.chip, bytes);
    std::string error;
    const std::vector<EepromSetup> candidates = parseEepromSetup(c.question, &error);
    ASSERT_GT(candidates.size(), 1u) << error;
    const EepromProbe probe = probeEeprom(cartridge.port, candidates, quick());
    ASSERT_TRUE(probe.status.ok())
        << eepromErrorText(probe.status.error) << ": " << probe.status.detail;
    EXPECT_EQ(eepromSetupName(candidates[probe.chosen]), c.expected) << probe.finding;
    EXPECT_NE(probe.finding.find(c.finding), std::string::npos) << probe.finding;
    EXPECT_EQ(cartridge.chip().bytes(), bytes);
    EXPECT_EQ(cartridge.chip().writeCycles(), 0u);
    EXPECT_FALSE(cartridge.logged("I2C write")) << "a probe sends no write";
    EXPECT_FALSE(cartridge.logged("address")) << "a probe sets no address";
    // And the chip it chose reads right after it.
    const EepromRead read = readEeprom(cartridge.port, *candidates[probe.chosen].wiring,
                                       *candidates[probe.chosen].chip);
    EXPECT_EQ(read.bytes, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Alternatives, Probe,
    ::testing::Values(
        // Acclaim 1's SDA-in: D1 (three sources) or D0 (one).
        ProbeCase{"acclaim1", "24c02", "acclaim1:24c02", "acclaim1:24c02",
                  "acclaim1 answers (SDA read at 0x200001, D1): acclaim1:24c02"},
        ProbeCase{"acclaim1-d0", "24c02", "acclaim1:24c02", "acclaim1-d0:24c02",
                  "acclaim1-d0 answers (SDA read at 0x200001, D0): acclaim1-d0:24c02"},
        // NBA Jam TE: 24C04 or 24C02, both on Acclaim's boards.
        ProbeCase{"acclaim1", "24c04", "acclaim1:24c04/24c02", "acclaim1:24c04",
                  "0xA3 acknowledged: acclaim1:24c04"},
        ProbeCase{"acclaim1", "24c02", "acclaim1:24c04/24c02", "acclaim1:24c02",
                  "0xA3 not acknowledged: acclaim1:24c02"},
        // Micro Machines 2: 24C16 or 24C08.
        ProbeCase{"codemasters", "24c16", "codemasters:24c16/24c08", "codemasters:24c16",
                  "0xA9 acknowledged: codemasters:24c16"},
        ProbeCase{"codemasters", "24c08", "codemasters:24c16/24c08", "codemasters:24c08",
                  "0xA9 not acknowledged: codemasters:24c08"},
        // A mode-1 chip takes any first byte; the others want 1010.
        ProbeCase{"sega", "x24c01", "sega:24c01/x24c01", "sega:x24c01",
                  "0x01 acknowledged: sega:x24c01"},
        ProbeCase{"sega", "24c01", "sega:x24c01/24c01", "sega:24c01",
                  "0x01 not acknowledged: sega:24c01"}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) {
        return "case" + std::to_string(info.index);
    });

TEST(ProbeOf, NoChipOnAnyRowIsOneError) {
    Cartridge cartridge("acclaim1", "24c02");
    cartridge.chip().setNoAcknowledge(true);
    std::string error;
    const EepromProbe probe =
        probeEeprom(cartridge.port, parseEepromSetup("acclaim1:24c02", &error), quick());
    EXPECT_EQ(probe.status.error, EepromError::NoAcknowledge);
    EXPECT_EQ(probe.status.detail, "tried acclaim1 (SDA read at 0x200001, D1); acclaim1-d0 (SDA "
                                   "read at 0x200001, D0)");
}

// --- What it costs ---------------------------------------------------------

// The cost model: a sequential read is 8 reads and 8 command files a byte
// (the address once); a write is one command file and one read a page,
// plus one of each per poll.
TEST(Cost, ReadingA24C65IsEightRoundTripsABitAtMostTwentyWrites) {
    const EepromChip& chip = *findEepromChip("24c65");
    Cartridge cartridge("sega", "24c65", randomBytes(chip.size, 16));
    const EepromRead read = readEeprom(cartridge.port, *findEepromWiring("sega"), chip);
    ASSERT_TRUE(read.status.ok());
    const BoardBusPort& port = cartridge.port;
    printf("read 24c65 (%u bytes): %u command files, %u bus writes, %u reads\n", chip.size,
           port.files, port.blocks, port.reads);
    EXPECT_LE(port.reads, 8 * chip.size + 8);
    EXPECT_LE(port.files, 8 * chip.size + 8);
    EXPECT_LE(port.blocks, 20 * chip.size + 120);
    EXPECT_EQ(port.filesInARow, 0u);
}

TEST(Cost, WritingAnX24C01IsTwoRoundTripsAPageWhenThePollsAnswerAtOnce) {
    const EepromChip& chip = *findEepromChip("x24c01");
    const EepromWiring& wiring = *findEepromWiring("sega");
    Cartridge cartridge("sega", "x24c01");
    cartridge.chip().setWriteCycle(0us);
    const uint32_t pages = chip.size / chip.pageSize;
    ASSERT_TRUE(writeEeprom(cartridge.port, wiring, chip, randomBytes(chip.size, 17)).ok());
    const BoardBusPort& port = cartridge.port;
    printf("write x24c01 (%u bytes, %u pages), no write-cycle wait: %u command files, %u bus "
           "writes, %u reads\n",
           chip.size, pages, port.files, port.blocks, port.reads);
    // Per page: the poll that opens it and the page itself; then the last
    // poll, the STOP, and the bus's opening.
    EXPECT_EQ(port.reads, 2 * pages + 2);
    EXPECT_EQ(port.files, 2 * pages + 3);
    EXPECT_LE(port.blocks, pages * (8 * 3 + 3 + chip.pageSize * 27) + 60);
    EXPECT_EQ(port.filesInARow, 0u);
}

TEST(Cost, AWriteCycleIsWaitedForByPollingNotByAFixedTime) {
    const EepromChip& chip = *findEepromChip("x24c01");
    const EepromWiring& wiring = *findEepromWiring("sega");
    Cartridge cartridge("sega", "x24c01");
    // 5 ms at 250 us a round trip: a poll (two round trips) answers after
    // about ten.
    cartridge.chip().setWriteCycle(5000us);
    const std::vector<uint8_t> data = randomBytes(chip.size, 18);
    ASSERT_TRUE(writeEeprom(cartridge.port, wiring, chip, data).ok());
    EXPECT_EQ(cartridge.chip().bytes(), data);
    const uint32_t pages = chip.size / chip.pageSize;
    const BoardBusPort& port = cartridge.port;
    printf("write x24c01 (%u pages), 5 ms write cycles at 250 us a round trip: %u command files, "
           "%u reads\n",
           pages, port.files, port.reads);
    EXPECT_TRUE(cartridge.logged("not acknowledged: busy in its write cycle"));
    EXPECT_GE(port.reads, pages * 10);
    EXPECT_LE(port.reads, pages * 12 + 2);
}
