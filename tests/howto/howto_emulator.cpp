// roduvo-emu with the board of docs/howto-add-a-board.md: its row and its
// model's line, as the page writes them, added to the shipped catalog.
#include "emulator/boards/bigpage_board.h"
#include "emulator/boards/board_models.h"
#include "emulator/fuse/emulator_main.h"

int main(int argc, char* argv[]) {
    const BoardRow rows[] = {
#include "row.inc"
    };
    const BoardModel models[] = {
#include "model.inc"
    };
    BoardCatalog boards = shippedBoards();
    boards.rows.insert(boards.rows.end(), std::begin(rows), std::end(rows));
    boards.models.insert(boards.models.end(), std::begin(models), std::end(models));
    return emulatorMain(argc, argv, boards);
}
