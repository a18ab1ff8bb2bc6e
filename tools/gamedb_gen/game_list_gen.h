// The built-in game list's generator (game_list_gen.cpp).
#pragma once

#include <QStringList>

// Arguments after the program's name, from --list on; the exit status.
int generateGameList(const QStringList& args);
