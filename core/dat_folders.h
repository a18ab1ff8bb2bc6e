// Where the desktop program and the CLI look for DAT files by default.
#pragma once

#include <QStringList>

// Every *.dat in the folder "dat" beside the program and in the user's data
// folder (the program's organisation and application names choose it), in
// name order.
QStringList defaultDatFiles();
