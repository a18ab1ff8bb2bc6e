// Where the mapper script of a board lives. A board's script is looked for
// first in the user's board folder (boardFolder(): a script there overrides
// the shipped one of the same name, and a new NAME.nut there is a new board
// for roduvo-cli), then in the folder "mapper" beside the program (the build
// folder, or a program copied somewhere with its scripts), then in the
// installed data folder, found relative to the program
// (<bin>/../share/roduvo/mapper), so that an installed tree works wherever
// it is unpacked.
#pragma once

#include <QString>

// The user's board folder: "mapper" in the program's data folder
// ($XDG_DATA_HOME/roduvo/mapper, ~/.local/share/roduvo/mapper by default).
QString userBoardFolder();

// The script file of an MMC TYPE value, from the board table: "normal.nut"
// for 0, "ssf2.nut" for 1, "homebrew.nut" for any other value.
QString mapperScriptName(int mapperType);

// The script of the MMC TYPE value: the user's when there is one, else the
// one beside the program when it exists, else the installed one when that
// exists, else the path beside the program (the one a "Not exists script
// file" message names).
QString mapperScriptPath(int mapperType);

// The script of a board named as roduvo-cli takes it (--mapper NAME): the
// user's NAME.nut, else a shipped board's script. Empty when neither names
// a board.
QString mapperScriptNamed(const QString& name);

// The library the shipped scripts share ("lib" in the shipped scripts'
// folder: beside the program, installed, or beside the job runner), where a
// script's dofile looks after its own folder. Empty when there is none.
QString mapperLibraryFolder();

// Whether path is a script the program ships (beside it or installed), not
// one of the user's.
bool isShippedScript(const QString& path);

// The line that says a job runs a script the program does not ship.
QString notShippedScriptText(const QString& path);
