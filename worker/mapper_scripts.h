// Where the mapper script of a board type lives: the folder "mapper" beside
// the program, one script per MMC type.
#pragma once

#include <QString>

// 0 "normal.nut", 1 "ssf2.nut", any other value "homebrew.nut".
QString mapperScriptName(int mapperType);

// The application folder + "/mapper/" + the script's name.
QString mapperScriptPath(int mapperType);
