// The boards a cartridge may have, one row each: a board is one unit. Its
// row gives the MMC TYPE value the panel stores, the label it shows, the
// name roduvo-cli (--mapper) and roduvo-emu (--board) take, the script that
// reads it, how its save RAM is wired when the header does not say, the
// emulator's model of it, the parts its image is made of, and whether it is
// the board an unknown MMC TYPE value is taken for. The panel's list, the
// CLI, the script lookup, the install, the emulator, the manual pages and
// the shell completion all come from this table: a new board is one row
// here, its script in mapper/ and its class in emulator/boards/
// (docs/howto-add-a-board.md).
#pragma once

#include "cartridge/cartridge_header.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How a board's save RAM chip is wired to the bus's byte lanes, when that
// is known: D0-D7 (odd bytes), D8-D15 (even bytes), or both.
enum class SaveWiring : uint8_t { Unknown = 0, OddBytes = 1, EvenBytes = 2, Word = 3 };

// A part of a ROM image: the bytes the board shows at a bus address, as a
// script reads them into the image one part after the other (a main ROM, a
// second ROM switched in over it).
struct ImagePartRow {
    const char* name;
    uint32_t address; // where the board shows it on the bus
    uint32_t size;
};

// A part as a script declares it (image_part) and the job carries it.
struct ImagePart {
    std::string name;
    uint32_t address = 0;
    uint32_t size = 0;
    bool operator==(const ImagePart& o) const {
        return name == o.name && address == o.address && size == o.size;
    }
};
// What a script may declare: at most this many parts, names of 1 to 32
// letters, digits, '_', '-' or '.', each named once, every part at least a
// byte, 64 MB in all.
constexpr size_t kMaxImageParts = 16;
constexpr size_t kMaxPartName = 32;
constexpr uint32_t kMaxPartsImage = 64u << 20;
// Why parts cannot be an image's, in a few words ("two parts named main");
// empty when they can.
std::string imagePartsProblem(const std::vector<ImagePart>& parts);
// The sum of their sizes.
uint32_t imagePartsSize(const std::vector<ImagePart>& parts);
struct BoardRow {
    int32_t type;       // the MMC TYPE value
    const char* label;  // as the panel shows it
    const char* name;   // as roduvo-cli and roduvo-emu take it
    const char* script; // in the mapper folder
    // The save RAM's lanes when the cartridge header declares none.
    SaveWiring saveWiring;
    // The emulated dumper's model of the board (emulator/boards/board_models.cpp).
    const char* model;
    // The parts of a full dump, in the image's order; none: the image is the
    // ROM from address 0, in one part.
    const ImagePartRow* parts;
    size_t partCount;
    // The board any MMC TYPE value of no row is taken for (exactly one row).
    bool fallback;
    // One line for the manual pages and --help.
    const char* description;
};

// A 2 MB ROM and the 256 KB second ROM that bit 0 of 0xA130F1 maps at
// 0x300000.
inline constexpr ImagePartRow kLockonParts[] = {
    {"main", 0x000000, 0x200000},
    {"lockon", 0x300000, 0x40000},
};

inline constexpr BoardRow kBoards[] = {
    {0, "NORMAL", "normal", "normal.nut", SaveWiring::Unknown, "normal", nullptr, 0, false,
     "The ROM from address 0, up to 4 MB."},
    {1, "SSF2", "ssf2", "ssf2.nut", SaveWiring::Unknown, "ssf2", nullptr, 0, false,
     "Super Street Fighter II's board: eight 512 KB windows, window 0 always page 0 of the ROM, "
     "the registers 0xA130F3, 0xA130F5 ... 0xA130FF the pages shown in windows 1 to 7, for a ROM "
     "larger than the bus (up to 40 Mbit)."},
    // A rewritable cartridge: on the bus it is a normal board. Any other
    // MMC TYPE value has always been read as this one.
    {2, "HOMEBREW", "homebrew", "homebrew.nut", SaveWiring::Unknown, "normal", nullptr, 0, true,
     "A rewritable cartridge: the ROM from address 0, as on a normal board; its save RAM is "
     "written by its own tools."},
    {3, "LOCK-ON", "lockon", "lockon.nut", SaveWiring::Unknown, "lockon", kLockonParts,
     sizeof kLockonParts / sizeof kLockonParts[0], false,
     "A 2 MB ROM and a second ROM of 256 KB, which bit 0 of 0xA130F1 maps at 0x300000 (with the "
     "save RAM at 0x200000); a full image is both, one after the other."},
};
inline constexpr size_t kBoardCount = sizeof kBoards / sizeof kBoards[0];

// The board of an MMC TYPE value: its row, or the fallback row for a value
// that names none.
const BoardRow& boardOfType(int type);

// The board roduvo-cli calls name, in any case ("SSF2" as the panel spells
// it); nullptr when none is.
const BoardRow* boardNamed(const std::string& name);

// The bytes of a board's full image: the sum of its parts; 0 for a board
// whose image is the ROM alone (its size is the cartridge's).
uint32_t boardImageSize(const BoardRow& board);
// A board's parts, as the table gives them.
std::vector<ImagePart> boardImageParts(const BoardRow& board);

// "odd", "even" or "both" (the options' words); false for anything else.
bool parseSaveWiring(const std::string& text, SaveWiring* wiring);
const char* saveWiringName(SaveWiring wiring); // "odd", "even", "both", "unknown"

// The lanes a save job takes, and who said so: the user's choice
// (--save-lanes, the window's), else the save RAM field of the header, else
// what the board's script states, else the board's row. When none of them
// says, the odd bytes are assumed: a read may go on (and says so), a write
// must be refused before it touches the cartridge.
struct SaveLanesChoice {
    enum class From { User, Header, Script, Board, Assumed } from = From::Assumed;
    SaveRamLayout lanes = SaveRamLayout::OddBytes;
    bool known() const { return from != From::Assumed; }
};
SaveLanesChoice chooseSaveLanes(SaveWiring user, const SaveRamField& header, SaveWiring script,
                                SaveWiring board);
