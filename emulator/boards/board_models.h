// The emulator's board classes by the model name the board table gives
// (cartridge/boards.h), and the catalog that ties the two together: the
// rows name the boards (roduvo-emu --board NAME), their models pick the
// class. A new board is its row, its class and its line in
// board_models.cpp.
#pragma once

#include "cartridge/boards.h"
#include "emulator/boards/board.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct BoardModel {
    const char* name;
    std::unique_ptr<EmulatedBoard> (*make)(BoardSetup setup);
    // The largest second ROM (--lockon-rom) the board maps; 0: it has none.
    uint32_t secondRomMax = 0;
};

// The maker of a board class, for its line in the models' table:
// {"ssf2", makeBoardOf<Ssf2Board>}.
template <typename Board> std::unique_ptr<EmulatedBoard> makeBoardOf(BoardSetup setup) {
    return std::make_unique<Board>(std::move(setup));
}

// What the emulator can be asked for: the board table's rows and the
// models that make them. The shipped one is the program's board table with
// the classes of emulator/boards/; a test may add a board of its own.
struct BoardCatalog {
    std::vector<BoardRow> rows;
    std::vector<BoardModel> models;

    // The row of that name, exactly as the table writes it (options are
    // lower case), or nullptr.
    const BoardRow* rowNamed(const std::string& name) const;
    // The model a row names, or nullptr when the catalog has none.
    const BoardModel* modelOf(const BoardRow& row) const;
    // "normal|ssf2|...", or with ", " and a last " or ": the names of the
    // rows whose model is there.
    std::string names(const char* separator, const char* last) const;
};

const BoardCatalog& shippedBoards();

// The board a row of the catalog names, made with setup (whose name is set
// to the row's); nullptr when the catalog has no model for it.
std::unique_ptr<EmulatedBoard> makeBoard(const BoardCatalog& catalog, const BoardRow& row,
                                         BoardSetup setup);
