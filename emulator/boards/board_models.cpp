#include "emulator/boards/board_models.h"

#include "emulator/boards/lockon_board.h"
#include "emulator/boards/normal_board.h"
#include "emulator/boards/ssf2_board.h"

#include <cstring>
#include <iterator>

namespace {

// One line a class.
const BoardModel kBoardModels[] = {
    {"normal", makeBoardOf<NormalBoard>},
    {"ssf2", makeBoardOf<Ssf2Board>},
    {"lockon", makeBoardOf<LockonBoard>, LockonBoard::kSecondRomWindow},
};

} // namespace

const BoardRow* BoardCatalog::rowNamed(const std::string& name) const {
    for (const BoardRow& row : rows)
        if (name == row.name)
            return &row;
    return nullptr;
}

const BoardModel* BoardCatalog::modelOf(const BoardRow& row) const {
    for (const BoardModel& model : models)
        if (strcmp(model.name, row.model) == 0)
            return &model;
    return nullptr;
}

std::string BoardCatalog::names(const char* separator, const char* last) const {
    std::vector<const char*> modelled;
    for (const BoardRow& row : rows)
        if (modelOf(row))
            modelled.push_back(row.name);
    std::string text;
    for (size_t i = 0; i < modelled.size(); ++i)
        text += std::string(i == 0                     ? ""
                            : i + 1 == modelled.size() ? last
                                                       : separator) +
                modelled[i];
    return text;
}

const BoardCatalog& shippedBoards() {
    static const BoardCatalog catalog = {
        std::vector<BoardRow>(kBoards, kBoards + kBoardCount),
        std::vector<BoardModel>(std::begin(kBoardModels), std::end(kBoardModels))};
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
