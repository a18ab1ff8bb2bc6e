// The emulated serial EEPROM and its five board wirings, driven line by
// line by a master of the test's own (line_master.h), not by the engine.
#include "emulator/chips/eeprom_wiring.h"
#include "emulator/chips/i2c_eeprom.h"
#include "line_master.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = I2cEeprom::Clock;

std::vector<uint8_t> pattern(size_t size, uint8_t seed = 0) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + (i >> 8) * 13 + seed);
    return bytes;
}

// A chip, a clock the test moves, its log, and a master on its lines.
struct Bench {
    explicit Bench(const char* type, std::vector<uint8_t> bytes = {})
        : chip(*I2cEeprom::findType(type),
               bytes.empty() ? pattern(I2cEeprom::findType(type)->size) : std::move(bytes)),
          master([this](bool scl, bool sda) { chip.drive(scl, sda); },
                 [this] { return chip.sda(); }) {
        chip.setClock([this] { return now; });
        chip.setLog([this](const std::string& line) { log.push_back(line); });
    }
    I2cEeprom chip;
    LineMaster master;
    Clock::time_point now{};
    std::vector<std::string> log;

    // The datasheets' random read: the address in a write without data,
    // then a repeated START and a read.
    std::vector<uint8_t> readAt(uint32_t address, size_t count) {
        const I2cEeprom::Type& type = chip.type();
        std::vector<uint8_t> bytes;
        master.start();
        if (type.mode == I2cEeprom::Mode::Mode1) {
            EXPECT_TRUE(master.send(uint8_t(address << 1 | 1)));
        } else {
            EXPECT_TRUE(master.send(control(address, 0)));
            if (type.mode == I2cEeprom::Mode::Mode3) {
                EXPECT_TRUE(master.send(uint8_t(address >> 8)));
            }
            EXPECT_TRUE(master.send(uint8_t(address)));
            master.start();
            EXPECT_TRUE(master.send(control(address, 1)));
        }
        for (size_t i = 0; i < count; ++i)
            bytes.push_back(master.receive(i + 1 < count));
        master.stop();
        return bytes;
    }
    // A write transaction, without the STOP when stop is false.
    void writeAt(uint32_t address, const std::vector<uint8_t>& data, bool stop = true) {
        const I2cEeprom::Type& type = chip.type();
        master.start();
        if (type.mode == I2cEeprom::Mode::Mode1) {
            EXPECT_TRUE(master.send(uint8_t(address << 1)));
        } else {
            EXPECT_TRUE(master.send(control(address, 0)));
            if (type.mode == I2cEeprom::Mode::Mode3) {
                EXPECT_TRUE(master.send(uint8_t(address >> 8)));
            }
            EXPECT_TRUE(master.send(uint8_t(address)));
        }
        for (uint8_t byte : data)
            EXPECT_TRUE(master.send(byte));
        if (stop)
            master.stop();
    }
    uint8_t control(uint32_t address, int read) const {
        if (chip.type().mode == I2cEeprom::Mode::Mode3)
            return uint8_t(0xA0 | read);
        return uint8_t(0xA0 | ((address >> 8) & 7) << 1 | read);
    }
    // Whether the chip acknowledges a first byte now (then let go).
    bool acknowledges(uint8_t first) {
        master.start();
        const bool acknowledged = master.send(first);
        if (acknowledged && (first & 1))
            master.receive(false);
        master.stop();
        return acknowledged;
    }
};

} // namespace

// --- The chip --------------------------------------------------------------

class ChipType : public ::testing::TestWithParam<const char*> {};

TEST_P(ChipType, RandomAndSequentialReadsGiveItsBytesAndWrapAtTheEnd) {
    Bench bench(GetParam());
    const uint32_t size = bench.chip.type().size;
    const std::vector<uint8_t> bytes = pattern(size);
    EXPECT_EQ(bench.readAt(0, size), bytes);
    const uint32_t last = size - 1;
    EXPECT_EQ(bench.readAt(last, 3), (std::vector<uint8_t>{bytes[last], bytes[0], bytes[1]}));
    EXPECT_EQ(bench.chip.writeCycles(), 0u);
    EXPECT_EQ(bench.chip.simultaneousChanges(), 0u);
}

TEST_P(ChipType, APageWriteLandsAtItsAddressAndWrapsWithinThePage) {
    Bench bench(GetParam());
    const I2cEeprom::Type& type = bench.chip.type();
    const uint32_t page = type.pageSize;
    const uint32_t base = type.size - page; // the last page: address bits at their highest
    std::vector<uint8_t> expected = pattern(type.size);
    // Two bytes more than a page from the page's second byte: the last
    // three wrap round to the page's start.
    std::vector<uint8_t> data;
    for (uint32_t k = 0; k < page + 2; ++k)
        data.push_back(uint8_t(0xC0 + k));
    bench.writeAt(base + 1, data);
    for (uint32_t k = 0; k < data.size(); ++k)
        expected[base + (1 + k) % page] = data[k];
    bench.now += 10ms;
    EXPECT_EQ(bench.readAt(0, type.size), expected);
    EXPECT_EQ(bench.chip.writeCycles(), 1u);
}

TEST_P(ChipType, DuringItsWriteCycleItAcknowledgesNothing) {
    Bench bench(GetParam());
    bench.chip.setWriteCycle(5000us);
    bench.writeAt(0, {0x11});
    const uint8_t first = bench.chip.type().mode == I2cEeprom::Mode::Mode1 ? 0x00 : 0xA0;
    bench.now += 4900us;
    EXPECT_TRUE(bench.chip.busy());
    EXPECT_FALSE(bench.acknowledges(first));
    bench.now += 200us;
    EXPECT_FALSE(bench.chip.busy());
    EXPECT_TRUE(bench.acknowledges(first));
    EXPECT_EQ(bench.chip.bytes()[0], 0x11);
}

TEST_P(ChipType, AStartBeforeTheStopAbandonsThePage) {
    Bench bench(GetParam());
    bench.writeAt(4, {1, 2, 3}, false);
    bench.master.start();
    bench.master.stop();
    EXPECT_EQ(bench.chip.bytes(), pattern(bench.chip.type().size));
    EXPECT_EQ(bench.chip.writeCycles(), 0u);
    EXPECT_FALSE(bench.chip.busy());
}

TEST_P(ChipType, WithNoChipNothingIsAcknowledgedOrWritten) {
    Bench bench(GetParam());
    bench.chip.setNoAcknowledge(true);
    for (uint8_t first : {0x00, 0x01, 0xA0, 0xA1})
        EXPECT_FALSE(bench.acknowledges(first)) << int(first);
    bench.master.start();
    bench.master.send(0xA0);
    bench.master.send(0x00);
    bench.master.send(0x55);
    bench.master.stop();
    EXPECT_EQ(bench.chip.bytes(), pattern(bench.chip.type().size));
    EXPECT_EQ(bench.chip.writeCycles(), 0u);
}

TEST_P(ChipType, WritesFromTheStuckAddressOnAreAcknowledgedButNotKept) {
    Bench bench(GetParam());
    const uint32_t page = bench.chip.type().pageSize;
    bench.chip.setStuckFrom(page + 2);
    std::vector<uint8_t> data(page, 0x5A);
    bench.writeAt(page, data); // every ACK is expected inside
    std::vector<uint8_t> expected = pattern(bench.chip.type().size);
    expected[page] = expected[page + 1] = 0x5A;
    EXPECT_EQ(bench.chip.bytes(), expected);
    ASSERT_FALSE(bench.log.empty());
    EXPECT_NE(bench.log.back().find("not kept (stuck)"), std::string::npos) << bench.log.back();
}

INSTANTIATE_TEST_SUITE_P(EveryChip, ChipType,
                         ::testing::Values("x24c01", "24c01", "24c02", "24c04", "24c08", "24c16",
                                           "24c64", "24c65"));

struct AcknowledgeCase {
    const char* chip;
    uint8_t first;
    bool acknowledged;
};

class FirstByte : public ::testing::TestWithParam<AcknowledgeCase> {};

// A mode-1 chip takes any first byte as an address; a mode-2 chip takes its
// device code with the A bits it uses for the address, the rest pins tied
// low; a mode-3 chip only 1010 000.
TEST_P(FirstByte, IsAcknowledgedAsTheChipsDatasheetSays) {
    Bench bench(GetParam().chip);
    EXPECT_EQ(bench.acknowledges(GetParam().first), GetParam().acknowledged);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, FirstByte,
    ::testing::Values(AcknowledgeCase{"x24c01", 0x01, true}, AcknowledgeCase{"x24c01", 0xA3, true},
                      AcknowledgeCase{"x24c01", 0x5E, true}, AcknowledgeCase{"24c01", 0x01, false},
                      AcknowledgeCase{"24c02", 0xA1, true}, AcknowledgeCase{"24c02", 0xA3, false},
                      AcknowledgeCase{"24c04", 0xA3, true}, AcknowledgeCase{"24c04", 0xA5, false},
                      AcknowledgeCase{"24c08", 0xA7, true}, AcknowledgeCase{"24c08", 0xA9, false},
                      AcknowledgeCase{"24c16", 0xAF, true}, AcknowledgeCase{"24c16", 0xB1, false},
                      AcknowledgeCase{"24c64", 0xA1, true}, AcknowledgeCase{"24c65", 0xA3, false}));

TEST(Chip, The24C16TakesTheTopAddressBitsFromItsDeviceCode) {
    Bench bench("24c16");
    const std::vector<uint8_t> bytes = pattern(2048);
    EXPECT_EQ(bench.readAt(0x5F0, 4),
              std::vector<uint8_t>(bytes.begin() + 0x5F0, bytes.begin() + 0x5F4));
    bench.writeAt(0x7F0, {0xAB});
    EXPECT_EQ(bench.chip.bytes()[0x7F0], 0xAB);
    EXPECT_EQ(bench.chip.bytes()[0x0F0], bytes[0x0F0]);
}

TEST(Chip, LogsOneDecodedLinePerTransaction) {
    Bench bench("24c65");
    bench.readAt(0, 8192);
    std::vector<uint8_t> page(16, 0);
    bench.writeAt(0x10, page);
    bench.acknowledges(0xA0); // busy: not acknowledged
    bench.acknowledges(0xA0);
    bench.now += 10ms;
    bench.master.start();
    bench.master.send(0xA0);
    bench.master.stop();
    bench.master.start();
    bench.master.stop();
    bench.master.start();
    bench.master.stop();
    bench.chip.flushLog(); // says the last line's repeats
    EXPECT_EQ(bench.log, (std::vector<std::string>{
                             "I2C read 0x0000..0x1FFF (8192 bytes)",
                             "I2C write 0x0010..0x001F (16 bytes)",
                             "I2C 0xA0 not acknowledged: busy in its write cycle",
                             "  (the line above 1 more times)",
                             "I2C 0xA0 acknowledged, nothing written",
                             "I2C START, STOP: nothing sent",
                             "  (the line above 1 more times)",
                         }));
}

TEST(Chip, SdaChangedTogetherWithSclIsCountedAndLogged) {
    Bench bench("24c02");
    bench.chip.drive(false, false);
    EXPECT_EQ(bench.chip.simultaneousChanges(), 1u);
    EXPECT_NE(bench.log.at(0).find("SCL and SDA changed in one write"), std::string::npos);
}

// --- The wirings -----------------------------------------------------------

namespace {

using Family = EepromBoardWiring::Family;

// How a test drives a family's lines: the write cycles its board takes.
struct WiringCase {
    const char* name;
    Family family;
    // One line change as bus writes: (address, value, strobes) per line.
    uint32_t sclAddress;
    BusStrobes sclStrobes;
    int sclBit;
    uint32_t sdaAddress;
    BusStrobes sdaStrobes;
    int sdaBit;
    uint32_t readAddress; // a word address whose read shows SDA ...
    int readBit;          // ... on this line of the word
    uint16_t idle;        // that word while SDA is high, over a board that shows 0x0000
};

void PrintTo(const WiringCase& c, std::ostream* os) {
    *os << c.name;
}

struct Board {
    explicit Board(const WiringCase& c, const char* chip = "24c02")
        : wiring(c.family, std::make_unique<I2cEeprom>(*I2cEeprom::findType(chip),
                                                       pattern(I2cEeprom::findType(chip)->size))),
          master(
              [this, c](bool scl, bool sda) {
                  // Lines in one latch travel together; latches of their own
                  // each take the write that changes them.
                  const bool shared = c.sclAddress == c.sdaAddress && c.sclStrobes == c.sdaStrobes;
                  if (shared) {
                      wiring.write(c.sclAddress, uint16_t(scl << c.sclBit | sda << c.sdaBit),
                                   c.sclStrobes);
                      return;
                  }
                  if (sda != sda_)
                      wiring.write(c.sdaAddress, uint16_t(sda << c.sdaBit), c.sdaStrobes);
                  if (scl != scl_)
                      wiring.write(c.sclAddress, uint16_t(scl << c.sclBit), c.sclStrobes);
                  scl_ = scl;
                  sda_ = sda;
              },
              [this, c] {
                  uint16_t word = 0;
                  EXPECT_TRUE(wiring.read(c.readAddress, 0xFFFF, &word));
                  return bool((word >> c.readBit) & 1);
              }) {}
    EepromBoardWiring wiring;
    LineMaster master;
    bool scl_ = true, sda_ = true;
};

} // namespace

class Wiring : public ::testing::TestWithParam<WiringCase> {};

TEST_P(Wiring, ItsWriteCyclesDriveTheChipAndItsReadShowsSda) {
    const WiringCase& c = GetParam();
    Board board(c);
    if (c.family == Family::Acclaim2) { // the EEPROM readable, not the ROM
        ASSERT_TRUE(board.wiring.write(0x200000, 0x0000, BusStrobes::Both));
    }
    LineMaster& master = board.master;
    master.start();
    ASSERT_TRUE(master.send(0xA0));
    ASSERT_TRUE(master.send(0x40));
    master.start();
    ASSERT_TRUE(master.send(0xA1));
    const uint8_t first = master.receive(true);
    const uint8_t second = master.receive(false);
    master.stop();
    const std::vector<uint8_t> bytes = pattern(256);
    EXPECT_EQ(first, bytes[0x40]);
    EXPECT_EQ(second, bytes[0x41]);
    EXPECT_EQ(board.wiring.chip().simultaneousChanges(), 0u);
}

TEST_P(Wiring, TheLinesItDoesNotDriveAreTheBoards) {
    const WiringCase& c = GetParam();
    Board board(c);
    if (c.family == Family::Acclaim2)
        board.wiring.write(0x200000, 0x0000, BusStrobes::Both);
    uint16_t word = 0;
    ASSERT_TRUE(board.wiring.read(c.readAddress, 0x0000, &word));
    EXPECT_EQ(word, c.idle);
    ASSERT_TRUE(board.wiring.read(c.readAddress, 0xFFFF, &word));
    EXPECT_EQ(word, 0xFFFF); // and nothing drives a line low while idle
}

INSTANTIATE_TEST_SUITE_P(
    Families, Wiring,
    ::testing::Values(WiringCase{"sega", Family::Sega, 0x200001, BusStrobes::Lower, 1, 0x200001,
                                 BusStrobes::Lower, 0, 0x200000, 0, 0x0001},
                      // Anywhere in the range, and a word write counts.
                      WiringCase{"sega_word_high", Family::Sega, 0x3FFFF0, BusStrobes::Both, 1,
                                 0x3FFFF0, BusStrobes::Both, 0, 0x3FFFFE, 0, 0x0001},
                      WiringCase{"ea", Family::Ea, 0x200001, BusStrobes::Lower, 6, 0x200001,
                                 BusStrobes::Lower, 7, 0x200000, 7, 0x0080},
                      WiringCase{"acclaim1", Family::Acclaim1, 0x200001, BusStrobes::Lower, 1,
                                 0x200001, BusStrobes::Lower, 0, 0x200000, 1, 0x0002},
                      WiringCase{"acclaim1_word", Family::Acclaim1, 0x200000, BusStrobes::Both, 1,
                                 0x200000, BusStrobes::Both, 0, 0x200000, 1, 0x0002},
                      WiringCase{"acclaim1_d0", Family::Acclaim1D0, 0x200001, BusStrobes::Lower, 1,
                                 0x200001, BusStrobes::Lower, 0, 0x200000, 0, 0x0001},
                      // The bank switched to the EEPROM takes the ROM off the bus.
                      WiringCase{"acclaim2", Family::Acclaim2, 0x200000, BusStrobes::Upper, 8,
                                 0x200001, BusStrobes::Lower, 0, 0x200000, 0, 0xFFFF},
                      // The pad's bits (nothing pressed) on D0-D6.
                      WiringCase{"codemasters", Family::Codemasters, 0x300000, BusStrobes::Both, 1,
                                 0x300000, BusStrobes::Both, 0, 0x380000, 7, 0x00FF},
                      WiringCase{"codemasters_odd", Family::Codemasters, 0x37FFFF,
                                 BusStrobes::Lower, 1, 0x37FFFF, BusStrobes::Lower, 0, 0x3FFFFE, 7,
                                 0x00FF}),
    [](const ::testing::TestParamInfo<WiringCase>& info) { return std::string(info.param.name); });

TEST(WiringOf, SegaIgnoresAnUpperStrobeByteWriteAndWritesOutsideItsRange) {
    Board board({"sega", Family::Sega, 0, BusStrobes::Both, 0, 0, BusStrobes::Both, 0, 0, 0, 0});
    EXPECT_TRUE(board.wiring.write(0x200000, 0x0000, BusStrobes::Upper));
    EXPECT_FALSE(board.wiring.write(0x1FFFFF, 0x0000, BusStrobes::Lower));
    uint16_t word = 0;
    EXPECT_FALSE(board.wiring.read(0x1FFFFE, 0xFFFF, &word));
    // Neither changed the lines: a STOP now would not be one.
    EXPECT_TRUE(board.wiring.chip().scl());
    EXPECT_TRUE(board.wiring.chip().sda());
}

TEST(WiringOf, CodemastersSharesItsReadsWithThePadBits) {
    Board board({"codemasters", Family::Codemasters, 0, BusStrobes::Both, 0, 0, BusStrobes::Both, 0,
                 0, 0, 0});
    board.wiring.setPadBits(0x2A);
    uint16_t word = 0;
    ASSERT_TRUE(board.wiring.read(0x380000, 0xFFFF, &word));
    EXPECT_EQ(word, 0xFFAA); // SDA high on D7, the pad on D0-D6
    EXPECT_FALSE(board.wiring.read(0x37FFFE, 0xFFFF, &word));
    EXPECT_FALSE(board.wiring.write(0x380001, 0x00, BusStrobes::Lower));
}

TEST(WiringOf, Acclaim2SwitchesBanksByAWordWriteAndClocksByByteWrites) {
    Board board(
        {"acclaim2", Family::Acclaim2, 0, BusStrobes::Both, 0, 0, BusStrobes::Both, 0, 0, 0, 0});
    EepromBoardWiring& wiring = board.wiring;
    uint16_t word = 0;
    EXPECT_TRUE(wiring.romShown());
    EXPECT_FALSE(wiring.read(0x200000, 0xFFFF, &word)) << "the ROM is there after reset";
    EXPECT_TRUE(wiring.write(0x2ABCDE, 0x0000, BusStrobes::Both));
    EXPECT_FALSE(wiring.romShown());
    EXPECT_TRUE(wiring.read(0x200000, 0xFFFF, &word));
    // A word write at 0x200000 is the switch, not SCL or SDA.
    EXPECT_TRUE(wiring.chip().scl());
    EXPECT_TRUE(wiring.write(0x200000, 0x0000, BusStrobes::Upper));
    EXPECT_FALSE(wiring.chip().scl());
    EXPECT_TRUE(wiring.write(0x200001, 0x0000, BusStrobes::Lower));
    EXPECT_FALSE(wiring.chip().sda());
    EXPECT_TRUE(wiring.write(0x200000, 0x0001, BusStrobes::Both));
    EXPECT_TRUE(wiring.romShown());
    wiring.write(0x200000, 0x0000, BusStrobes::Both);
    wiring.reset();
    EXPECT_TRUE(wiring.romShown());
}
