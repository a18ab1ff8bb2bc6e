// Where a save is kept before a write replaces it on its cartridge:
// "saves-before-write" in the program's data folder
// ($XDG_DATA_HOME/roduvo/saves-before-write/), one
// file per write, named after the cartridge and the moment it is kept.
#pragma once

#include <QDateTime>
#include <QString>

// The folder, whether it exists or not; empty when there is no data folder
// at all.
QString saveBackupFolder();

// Makes the folder when it is missing. False when it cannot be made (or
// there is no data folder).
bool makeSaveBackupFolder();

// The n-th name (from 1) for the save of the cartridge named name (a
// proposed base name, see file_names.h) kept at when: "NAME YYYY-MM-DD
// HHMMSS.srm", then "NAME ... (2).srm" and on. The kept file takes the
// first of them that no file has, at the moment it is created (never
// chosen beforehand): two writes at once keep two files.
QString keptSaveName(const QString& name, const QDateTime& when, int n);

// The same for what a flash cartridge held before a ROM was written over
// it: "roms-before-write" beside "saves-before-write", the kept image named
// "NAME YYYY-MM-DD HHMMSS.md" (the name from the old image's header), then
// "NAME ... (2).md" and on, taken when it is created.
QString romBackupFolder();
bool makeRomBackupFolder();
QString keptRomName(const QString& name, const QDateTime& when, int n);
