// The boards a cartridge may have, one row each: the MMC TYPE value the
// panel stores, the label it shows, the name roduvo-cli takes (--mapper)
// and roduvo-emu takes (--board), the script that reads such a board and
// the emulator's model of it. The panel's list, the CLI, the script lookup,
// the install, the emulator and the shell completion all come from this
// table: a new board is one row here, its script in mapper/ and its class
// in emulator/boards/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct BoardRow {
    int32_t type;       // the MMC TYPE value
    const char* label;  // as the panel shows it
    const char* name;   // as roduvo-cli takes it
    const char* script; // in the mapper folder
    // The emulated dumper's model of the board (emulator/boards/board_models.cpp).
    const char* model;
};

inline constexpr BoardRow kBoards[] = {
    {0, "NORMAL", "normal", "normal.nut", "normal"},
    {1, "SSF2", "ssf2", "ssf2.nut", "ssf2"},
    // A rewritable cartridge: on the bus it is a normal board.
    {2, "HOMEBREW", "homebrew", "homebrew.nut", "normal"},
};
inline constexpr size_t kBoardCount = sizeof kBoards / sizeof kBoards[0];

// The board of an MMC TYPE value. Any value that names no board is the last
// one, as the tab has always read it (2 and up: homebrew).
const BoardRow& boardOfType(int type);

// The board roduvo-cli calls name, in any case ("SSF2" as the panel spells
// it); nullptr when none is.
const BoardRow* boardNamed(const std::string& name);
