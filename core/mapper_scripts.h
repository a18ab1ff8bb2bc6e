// Where the mapper script of a board type lives, one script per MMC type:
// first the folder "mapper" beside the program (the build folder, or a
// program copied somewhere with its scripts), then the installed data folder,
// found relative to the program (<bin>/../share/roduvo/mapper), so that an
// installed tree works wherever it is unpacked.
#pragma once

#include <QString>

// 0 "normal.nut", 1 "ssf2.nut", any other value "homebrew.nut".
QString mapperScriptName(int mapperType);

// The script beside the program when it exists, else the installed one when
// that exists, else the path beside the program (the one a "Not exists
// script file" message names).
QString mapperScriptPath(int mapperType);
