#include "cartridge/boards.h"

#include "cartridge/cartridge_bus.h"

#include <algorithm>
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

std::string imagePartsProblem(const std::vector<ImagePart>& parts) {
    if (parts.size() > kMaxImageParts)
        return "more than " + std::to_string(kMaxImageParts) + " parts";
    uint64_t total = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const ImagePart& part = parts[i];
        if (part.name.empty() || part.name.size() > kMaxPartName)
            return "a part's name must have 1 to " + std::to_string(kMaxPartName) + " characters";
        for (char c : part.name)
            if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
                return "a part's name may hold letters, digits, '_', '-' and '.' only";
        for (size_t j = 0; j < i; ++j)
            if (parts[j].name == part.name)
                return "two parts named " + part.name;
        if (part.size == 0)
            return "the part " + part.name + " has no bytes";
        total += part.size;
    }
    if (total > kMaxPartsImage)
        return "the parts add up to more than 64 MB";
    return {};
}

uint32_t imagePartsSize(const std::vector<ImagePart>& parts) {
    uint64_t total = 0;
    for (const ImagePart& part : parts)
        total += part.size;
    return uint32_t(std::min<uint64_t>(total, UINT32_MAX));
}

std::vector<ImagePart> boardImageParts(const BoardRow& board) {
    std::vector<ImagePart> parts;
    for (size_t i = 0; i < board.partCount; ++i)
        parts.push_back({board.parts[i].name, board.parts[i].address, board.parts[i].size});
    return parts;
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
