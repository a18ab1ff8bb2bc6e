// Where the programs keep their files, under the product's own name
// (platform/user_folders.h): $XDG_DATA_HOME/roduvo/ (the saves kept before
// a write, DAT files, board scripts), $XDG_CONFIG_HOME/roduvo/roduvo.conf
// (the window's settings) and $XDG_CACHE_HOME/roduvo/ (DAT indexes). The
// toolkit's organisation and application names are set by both programs,
// and nothing here reads them.
#pragma once

#include <QString>

// The folders, whether they exist or not; empty when there is no base
// folder (neither the XDG variable nor HOME gives one).
QString userDataFolder();
QString userConfigFolder();
QString userCacheFolder();

// The window's settings file, in the INI format.
QString userSettingsFile();

// Moves the files that releases before kept in the toolkit's folders
// (~/.local/share/Dummy Project/Dummy name/, ~/.config/Dummy Project/Dummy
// name.conf, ~/.cache/Dummy Project/Dummy name/) to the folders above: a
// file whose name is taken there replaces it only when newer, and one that
// cannot be moved stays where it was. Call it at start, before anything
// reads the new folders. The one line that says what it did, or empty when
// there was nothing to move.
QString moveOldUserFiles();
