// Where a save is kept before a write replaces it on its cartridge:
// "saves-before-write" in the program's data folder
// (~/.local/share/<organisation>/<application>/saves-before-write/), one
// file per write, named after the cartridge and the moment.
#pragma once

#include <QString>

// The folder, made when missing; empty when there is no data folder or it
// cannot be made.
QString saveBackupFolder();

// A new file in it for the cartridge named name (a proposed base name, see
// file_names.h): "NAME YYYY-MM-DD HHMMSS.srm", or "NAME ... (2).srm" when
// that one exists. Empty when the folder cannot be made.
QString saveBackupPath(const QString& name);
