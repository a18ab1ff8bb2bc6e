// The emulator's boards in-process: the write contract as the boards take
// it (a word write on both strobes at an even address, a byte write on the
// lower strobe at an odd one), bank registers, and chips plugged into a
// board, which see one read cycle per word.
#include "cartridge/boards.h"
#include "emulator/boards/board_models.h"
#include "emulator/boards/normal_board.h"
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Made {
    std::unique_ptr<EmulatedBoard> board;
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
};

Made makeNamed(const char* name, std::vector<uint8_t> rom, std::vector<uint8_t> save,
               SaveRamWiring wiring = {}) {
    Made made;
    BoardSetup setup;
    setup.rom = std::move(rom);
    setup.save = std::move(save);
    setup.saveWiring = wiring;
    setup.log = [log = made.log](const std::string& line) { log->push_back(line); };
    const BoardRow* row = shippedBoards().rowNamed(name);
    EXPECT_NE(row, nullptr) << name;
    if (row)
        made.board = makeBoard(shippedBoards(), *row, std::move(setup));
    if (!made.board)
        made.board = std::make_unique<NormalBoard>(std::move(setup));
    made.board->reset();
    return made;
}

std::vector<uint8_t> busAt(EmulatedBoard& board, uint32_t address, size_t length) {
    std::vector<uint8_t> out(length);
    board.read(address, out.data(), out.size());
    return out;
}

// A chip that records what reaches it: its answer is the cycle count, ORed
// into what is beneath it on D15-D8's low bit.
class RecordingChip : public BusChip {
  public:
    struct Cycle {
        uint32_t address;
        uint16_t value;
        BusWriteCycle cycle;
    };
    std::vector<Cycle>* writes;
    std::vector<uint32_t>* reads;
    RecordingChip(std::vector<Cycle>* w, std::vector<uint32_t>* r) : writes(w), reads(r) {}
    void write(uint32_t address, uint16_t value, BusWriteCycle cycle) override {
        writes->push_back({address, value, cycle});
        log(formatLine("chip write 0x%06X", address));
    }
    uint16_t read(uint32_t address, uint16_t beneath) override {
        reads->push_back(address);
        return uint16_t((beneath & 0xFF00) | (reads->size() & 0xFF));
    }
    std::vector<uint8_t> image() const override { return {0xC1, 0x1F}; }
};

} // namespace

// Every row of the board table has a model in the emulator.
TEST(Boards, EveryRowHasItsModel) {
    for (const BoardRow& row : kBoards)
        EXPECT_NE(shippedBoards().modelOf(row), nullptr) << row.name;
}

// The save RAM takes each cycle on the lanes its strobes reach: /UWR (a
// word write) the even byte, /LWR (a word write, or a byte write at the odd
// address) the odd one, and a chip keeps only the lanes it is wired to.
TEST(Boards, SaveRamTakesTheWriteContract) {
    struct Case {
        const char* name;
        SaveRamLayout lanes;
        uint32_t address;
        uint16_t value;
        uint8_t even, odd; // the save's bytes 0 and 1 after the write
    };
    const Case cases[] = {
        {"word, both lanes", SaveRamLayout::Word, 0x200000, 0x1234, 0x12, 0x34},
        {"word, odd lane", SaveRamLayout::OddBytes, 0x200000, 0x1234, 0xEE, 0x34},
        {"word, even lane", SaveRamLayout::EvenBytes, 0x200000, 0x1234, 0x12, 0xEE},
        {"odd byte, both lanes", SaveRamLayout::Word, 0x200001, 0x1234, 0xEE, 0x34},
        {"odd byte, odd lane", SaveRamLayout::OddBytes, 0x200001, 0x1234, 0xEE, 0x34},
        // No upper strobe: a chip on the even lane sees nothing.
        {"odd byte, even lane", SaveRamLayout::EvenBytes, 0x200001, 0x1234, 0xEE, 0xEE},
    };
    for (const Case& c : cases) {
        SaveRamWiring wiring;
        wiring.lanesGiven = true;
        wiring.lanes = c.lanes;
        Made made = makeNamed("normal", {}, std::vector<uint8_t>(0x100, 0xEE), wiring);
        made.board->write(0xA130F1, 1);
        made.board->write(c.address, c.value);
        const std::vector<uint8_t> save = made.board->saveImage();
        EXPECT_EQ(save[0], c.even) << c.name;
        EXPECT_EQ(save[1], c.odd) << c.name;
        EXPECT_EQ(busAt(*made.board, 0x200000, 2), (std::vector<uint8_t>{c.even, c.odd})) << c.name;
    }
}

// A register on the odd address latches D7-D0 from its own byte write and
// from a word write at the even address below it, which drives /LWR too.
TEST(Boards, RegistersLatchTheLowerByte) {
    RomSpec spec;
    spec.size = 0x500000;
    const std::vector<uint8_t> rom = makeRom(spec);
    const std::vector<uint8_t> page9(rom.begin() + 9 * 0x80000, rom.begin() + 9 * 0x80000 + 64);
    const std::vector<uint8_t> page0(rom.begin(), rom.begin() + 64);
    struct Case {
        uint32_t address;
        uint16_t value;
        const std::vector<uint8_t>* window1;
    };
    for (const Case& c : {Case{0xA130F3, 0x0009, &page9}, Case{0xA130F2, 0x0009, &page9},
                          Case{0xA130F3, 0x0109, &page9}, Case{0xA130F2, 0x0900, &page0}}) {
        Made made = makeNamed("ssf2", rom, {});
        made.board->write(c.address, c.value);
        EXPECT_EQ(busAt(*made.board, 0x80000, 64), *c.window1)
            << std::hex << c.address << " " << c.value;
    }
    // The save RAM switch the same way: a word write at 0xA130F0 maps it.
    Made made = makeNamed("normal", std::vector<uint8_t>(0x400000, 0x11), {0x5A, 0xA5});
    made.board->write(0xA130F0, 0x0001);
    EXPECT_EQ(busAt(*made.board, 0x200000, 2), (std::vector<uint8_t>{0x5A, 0xA5}));
    made.board->write(0xA130F0, 0x0100);
    EXPECT_EQ(busAt(*made.board, 0x200000, 2), (std::vector<uint8_t>{0x11, 0x11}));
}

// A chip on a board answers its read range one 16-bit cycle a word, in
// address order, on top of what the board shows there; it takes the write
// cycles of its range with their kind; its log lines reach the board's log;
// and a chip holding the save gives --save-out its image.
TEST(Boards, AChipAnswersItsCyclesAndLogs) {
    std::vector<std::string> log;
    BoardSetup setup;
    setup.name = "normal";
    setup.rom = std::vector<uint8_t>(0x400000, 0x42);
    setup.log = [&](const std::string& line) { log.push_back(line); };
    NormalBoard board(std::move(setup));
    board.reset();
    std::vector<RecordingChip::Cycle> writes;
    std::vector<uint32_t> reads;
    board.attach(std::make_unique<RecordingChip>(&writes, &reads), {0x200000, 0x200004},
                 {0x200000, 0x400000}, ChipImage::Save);

    // Bytes 0x1FFFFF..0x200004: the ROM, then two words of the chip, then
    // the ROM again; the odd start of a word still costs the word's cycle.
    EXPECT_EQ(busAt(board, 0x1FFFFF, 6),
              (std::vector<uint8_t>{0x42, 0x42, 0x01, 0x42, 0x02, 0x42}));
    EXPECT_EQ(reads, (std::vector<uint32_t>{0x200000, 0x200002}));
    EXPECT_EQ(busAt(board, 0x200003, 1), (std::vector<uint8_t>{0x03}));

    board.write(0x200000, 0x0102);
    board.write(0x300001, 0x0003);
    board.write(0x100001, 0x0004); // not the chip's
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].cycle, BusWriteCycle::Word);
    EXPECT_EQ(writes[1].address, 0x300001u);
    EXPECT_EQ(writes[1].cycle, BusWriteCycle::LowerByte);
    EXPECT_EQ(log[0], "chip write 0x200000");
    EXPECT_EQ(log.back(), "BUS_WRITE 0x100001 = 0x0004: no register there on a normal board");
    EXPECT_EQ(board.saveImage(), (std::vector<uint8_t>{0xC1, 0x1F}));
    EXPECT_EQ(board.romImage().size(), 0x400000u);
}
