// The normal board: the ROM on the bus from address 0 (up to 4 MB), and the
// save RAM every board has (board.h). Nothing to switch but the save RAM.
#pragma once

#include "emulator/boards/board.h"

class NormalBoard : public EmulatedBoard {
  public:
    using EmulatedBoard::EmulatedBoard;
};
