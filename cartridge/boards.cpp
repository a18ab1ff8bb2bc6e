#include "cartridge/boards.h"

#include "cartridge/cartridge_bus.h"

#include <cctype>

namespace {

constexpr size_t fallbackRows() {
    size_t n = 0;
    for (const BoardRow& board : kBoards)
        n += board.fallback ? 1 : 0;
    return n;
}
static_assert(fallbackRows() == 1, "exactly one board is taken for an unknown MMC TYPE");

constexpr bool typesAreDistinct() {
    for (size_t i = 0; i < kBoardCount; ++i)
        for (size_t j = i + 1; j < kBoardCount; ++j)
            if (kBoards[i].type == kBoards[j].type)
                return false;
    return true;
}
static_assert(typesAreDistinct(), "one row per MMC TYPE value");

static_assert(kBoards[kSsf2MapperType].type == kSsf2MapperType,
              "the board a 40 Mbit cartridge is taken for");

SaveRamLayout layoutOf(SaveWiring wiring) {
    switch (wiring) {
    case SaveWiring::EvenBytes:
        return SaveRamLayout::EvenBytes;
    case SaveWiring::Word:
        return SaveRamLayout::Word;
    case SaveWiring::OddBytes:
    case SaveWiring::Unknown:
        break;
    }
    return SaveRamLayout::OddBytes;
}

} // namespace

const BoardRow& boardOfType(int type) {
    const BoardRow* fallback = &kBoards[0];
    for (const BoardRow& board : kBoards) {
        if (board.type == type)
            return board;
        if (board.fallback)
            fallback = &board;
    }
    return *fallback;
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

uint32_t boardImageSize(const BoardRow& board) {
    uint32_t size = 0;
    for (size_t i = 0; i < board.partCount; ++i)
        size += board.parts[i].size;
    return size;
}

bool parseSaveWiring(const std::string& text, SaveWiring* wiring) {
    const std::pair<const char*, SaveWiring> words[] = {
        {"odd", SaveWiring::OddBytes}, {"even", SaveWiring::EvenBytes}, {"both", SaveWiring::Word}};
    for (const auto& [word, value] : words)
        if (text == word) {
            *wiring = value;
            return true;
        }
    return false;
}

const char* saveWiringName(SaveWiring wiring) {
    switch (wiring) {
    case SaveWiring::OddBytes:
        return "odd";
    case SaveWiring::EvenBytes:
        return "even";
    case SaveWiring::Word:
        return "both";
    case SaveWiring::Unknown:
        break;
    }
    return "unknown";
}

SaveLanesChoice chooseSaveLanes(SaveWiring user, const SaveRamField& header, SaveWiring script,
                                SaveWiring board) {
    SaveLanesChoice choice;
    if (user != SaveWiring::Unknown) {
        choice.from = SaveLanesChoice::From::User;
        choice.lanes = layoutOf(user);
    } else if (header.status == SaveRamField::Present) {
        choice.from = SaveLanesChoice::From::Header;
        choice.lanes = header.layout;
    } else if (script != SaveWiring::Unknown) {
        choice.from = SaveLanesChoice::From::Script;
        choice.lanes = layoutOf(script);
    } else if (board != SaveWiring::Unknown) {
        choice.from = SaveLanesChoice::From::Board;
        choice.lanes = layoutOf(board);
    }
    return choice;
}
