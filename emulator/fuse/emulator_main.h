// roduvo-emu as a function: the command line read against a board catalog,
// the filesystem mounted and served until it is unmounted. Returns the
// program's exit status (2 for a command line it cannot run).
#pragma once

#include "emulator/boards/board_models.h"

int emulatorMain(int argc, char* argv[], const BoardCatalog& boards);
