#include "cartridge/boards.h"

#include "cartridge/cartridge_bus.h"

#include <cctype>

static_assert(kBoards[kSsf2MapperType].type == kSsf2MapperType,
              "the board a 40 Mbit cartridge is taken for");

const BoardRow& boardOfType(int type) {
    for (const BoardRow& board : kBoards)
        if (board.type == type)
            return board;
    return kBoards[kBoardCount - 1];
}

const BoardRow* boardNamed(const std::string& name) {
    for (const BoardRow& board : kBoards) {
        const std::string known = board.name;
        if (known.size() != name.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = tolower(static_cast<unsigned char>(name[i])) == known[i];
        if (same)
            return &board;
    }
    return nullptr;
}
