#include "emulator/boards/board_models.h"

#include "emulator/boards/lockon_board.h"
#include "emulator/boards/normal_board.h"
#include "emulator/boards/ssf2_board.h"

#include <cstring>

namespace {

template <typename Board> std::unique_ptr<EmulatedBoard> make(BoardSetup setup) {
    return std::make_unique<Board>(std::move(setup));
}

// One line a class.
const BoardModel kBoardModels[] = {
    {"normal", make<NormalBoard>},
    {"ssf2", make<Ssf2Board>},
    {"lockon", make<LockonBoard>, LockonBoard::kSecondRomWindow},
};

} // namespace

const BoardRow* BoardCatalog::rowNamed(const std::string& name) const {
    for (size_t i = 0; i < rowCount; ++i)
        if (name == rows[i].name)
            return &rows[i];
    return nullptr;
}

const BoardModel* BoardCatalog::modelOf(const BoardRow& row) const {
    for (size_t i = 0; i < modelCount; ++i)
        if (strcmp(models[i].name, row.model) == 0)
            return &models[i];
    return nullptr;
}

std::string BoardCatalog::names(const char* separator, const char* last) const {
    std::string text;
    size_t shown = 0, count = 0;
    for (size_t i = 0; i < rowCount; ++i)
        count += modelOf(rows[i]) ? 1 : 0;
    for (size_t i = 0; i < rowCount; ++i) {
        if (!modelOf(rows[i]))
            continue;
        if (shown > 0)
            text += shown + 1 == count ? last : separator;
        text += rows[i].name;
        ++shown;
    }
    return text;
}

const BoardCatalog& shippedBoards() {
    static const BoardCatalog catalog = {kBoards, kBoardCount, kBoardModels,
                                         sizeof kBoardModels / sizeof kBoardModels[0]};
    return catalog;
}

std::unique_ptr<EmulatedBoard> makeBoard(const BoardCatalog& catalog, const BoardRow& row,
                                         BoardSetup setup) {
    const BoardModel* model = catalog.modelOf(row);
    if (!model)
        return nullptr;
    setup.name = row.name;
    return model->make(std::move(setup));
}
