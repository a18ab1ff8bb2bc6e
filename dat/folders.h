// Where the desktop program and the CLI look for DAT files by default.
#pragma once

#include <QString>
#include <QStringList>

// Every *.dat, *.xml and *.zip in the folder "dat" beside the program and in
// the user's data folder ($XDG_DATA_HOME/roduvo/dat), in name order.
QStringList defaultDatFiles();

// The user's own DAT folder (the second of those above), where the window
// puts the DATs the user adds; whether it exists or not.
QString userDatFolder();

// "DAT file error: " and the problem, as every front end says it.
QString datFileErrorText(const QString& problem);
