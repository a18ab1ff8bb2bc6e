// An emulated cartridge board: what the bus shows at each address, and
// what a bus write does. One class per board (normal_board.h, ssf2_board.h,
// lockon_board.h), all behind this interface; the board table's row names
// the class (its model, cartridge/boards.h) and board_models.h makes it.
//
// Every board has the cartridge port's save RAM switch: bit 0 of 0xA130F1
// maps the save RAM over 0x200000 (save_ram.h). A board may also hold chips
// that answer their own bus cycles (bus_chip.h: an EEPROM, a flash chip):
// the cycles of a chip's ranges go to it, a 16-bit read cycle at a time.
#pragma once

#include "device/device_facts.h"
#include "emulator/boards/bus_chip.h"
#include "emulator/boards/save_ram.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What a board is made with.
struct BoardSetup {
    std::string name; // the board table's name for it, as the log says it
    std::vector<uint8_t> rom;
    std::vector<uint8_t> secondRom; // a board's second ROM (--lockon-rom), or empty
    std::vector<uint8_t> save;      // the save RAM's bus image from 0x200000
    SaveRamWiring saveWiring;
    bool mirror = false; // a ROM smaller than its window repeats over it
    BoardLog log;        // never empty
};

// A range of bus addresses, [begin, end).
struct BusRange {
    uint32_t begin = 0;
    uint32_t end = 0;
    bool contains(uint32_t address) const { return address >= begin && address < end; }
};

// Which of the board's images a chip's contents are.
enum class ChipImage { None, Save, Rom };

class EmulatedBoard {
  public:
    explicit EmulatedBoard(BoardSetup setup);
    virtual ~EmulatedBoard() = default;
    EmulatedBoard(const EmulatedBoard&) = delete;
    EmulatedBoard& operator=(const EmulatedBoard&) = delete;

    // CMD_DEVICE_INIT (and the dumper's restart): the board as power-up
    // leaves it, the save RAM unmapped.
    void reset();

    // The bus bytes from address on, as the board maps them now. Every word
    // a chip answers is one read cycle of that chip, in address order.
    void read(uint32_t address, uint8_t* out, size_t length);

    // One CMD_BUS_WRITE: a Word cycle at an even address, a LowerByte cycle
    // at an odd one (busWriteCycleAt, device_facts.h).
    void write(uint32_t address, uint16_t value);

    // The save as it is now, for --save-out: the save RAM's bus image from
    // 0x200000, or the bytes of a chip that holds the save.
    std::vector<uint8_t> saveImage() const;
    // The ROM as it is now (a flash chip's, once written): for --rom-out.
    std::vector<uint8_t> romImage() const;

    // Puts a chip on the board: the read cycles in reads and the write
    // cycles in writes are the chip's (an empty range: none of them), and
    // holds says which image its contents are. The board gives the chip its
    // log. Chips attached later come first where ranges overlap.
    void attach(std::unique_ptr<BusChip> chip, BusRange reads, BusRange writes, ChipImage holds);

    const std::string& name() const { return setup_.name; }

  protected:
    // A board's own state back to power-up (its bank registers).
    virtual void resetRegisters() {}

    // The bytes the board itself shows from address on (ROM, save RAM), for
    // length bytes, no chip involved. The default: the save RAM over
    // 0x200000 while mapped, the ROM everywhere else (readRom).
    virtual void readMapped(uint32_t address, uint8_t* out, size_t length);
    // The ROM's bytes as the board shows them from address on: how many
    // bytes of the request it served (at least 1; a board stops at a
    // window's end). The default: ROM offset = address.
    virtual size_t readRom(uint32_t address, uint8_t* out, size_t length);
    // One write cycle that no chip takes. The default: the save RAM switch,
    // the save RAM's window, and a log line for anything else.
    virtual void writeMapped(uint32_t address, uint16_t value, BusWriteCycle cycle);

    // Whether an attached chip answers its ranges now. The default: always;
    // a board that switches a chip in and out (a bank bit) says so here.
    virtual bool chipSwitchedIn(const BusChip&, bool /*forWrite*/) const { return true; }

    // Copies ROM bytes from romOffset, 0xFF past the ROM's end (or repeated
    // over the window on a board without full address decoding); at most
    // run bytes, and fewer where a mirrored ROM wraps. Returns how many.
    size_t copyRom(const std::vector<uint8_t>& rom, uint64_t romOffset, uint8_t* out, size_t run);

    // Whether a write cycle latches the byte of the register at the odd
    // address register: a LowerByte cycle there, or a Word cycle at the even
    // address below it (which drives /LWR too). *byte is D7-D0.
    static bool latchesLowerByte(uint32_t address, uint16_t value, BusWriteCycle cycle,
                                 uint32_t registerAddress, uint8_t* byte);

    void log(const std::string& line) const { setup_.log(line); }

    BoardSetup setup_;
    SaveRam saveRam_;

  private:
    // The chip that answers a cycle at address now, or null.
    BusChip* chipAt(uint32_t address, bool forWrite) const;
    // The lowest address above address where a chip's reads begin.
    uint32_t nextChipRange(uint32_t address) const;

    struct Slot {
        std::unique_ptr<BusChip> chip;
        BusRange reads, writes;
        ChipImage holds;
    };
    std::vector<Slot> chips_;
};
