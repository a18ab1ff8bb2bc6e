// The boards a cartridge may have, one row each: the MMC TYPE value the
// panel stores, the label it shows, the name roduvo-cli takes (--mapper) and
// the script that reads such a board. The panel's list, the CLI, the script
// lookup, the install and the shell completion all come from this table: a
// new board is one row here and its script in mapper/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct BoardRow {
    int32_t type;       // the MMC TYPE value
    const char* label;  // as the panel shows it
    const char* name;   // as roduvo-cli takes it
    const char* script; // in the mapper folder
};

inline constexpr BoardRow kBoards[] = {
    {0, "NORMAL", "normal", "normal.nut"},
    {1, "SSF2", "ssf2", "ssf2.nut"},
    {2, "HOMEBREW", "homebrew", "homebrew.nut"},
};
inline constexpr size_t kBoardCount = sizeof kBoards / sizeof kBoards[0];

// The board of an MMC TYPE value. Any value that names no board is the last
// one, as the tab has always read it (2 and up: homebrew).
const BoardRow& boardOfType(int type);

// The board roduvo-cli calls name, in any case ("SSF2" as the panel spells
// it); nullptr when none is.
const BoardRow* boardNamed(const std::string& name);
