// The user's folders for the program's files, as the XDG base directory
// rules name them: $XDG_DATA_HOME (kept saves, DATs, board
// scripts), $XDG_CONFIG_HOME (the window's settings) and $XDG_CACHE_HOME
// (DAT indexes), each with a folder named after the product in it. And the
// move of files from older folders into them. Plain C++, no Qt.
#pragma once

#include <string>

namespace platform {

enum class UserFolder { Data, Config, Cache };

// The base folder of that kind: the variable when it holds an absolute path
// (XDG takes a relative one for no path), else ~/.local/share,
// ~/.config, ~/.cache. Empty when neither it nor HOME gives one.
std::string userBaseFolder(UserFolder kind);

// The product's own folder of that kind ("roduvo" in the base folder);
// empty when there is no base folder.
std::string userFolder(UserFolder kind);

// What a move of files from an old place to a new one did.
struct MoveReport {
    int moved = 0;  // files now in the new place (an older one there replaced)
    int kept = 0;   // left in the old place: the new place has one of that name as new or newer
    int failed = 0; // could not be moved: left in the old place, as they were
    std::string failure; // the first of those, and why: "PATH: REASON"
    bool any() const { return moved + kept + failed > 0; }
};

// Moves from (a file, or a folder with everything in it) to to, making the
// folders it needs. A file whose name is taken in the new place goes there
// only when it is newer than the one there (one that holds the same bytes
// is removed: it is there already); every other file is renamed
// (copied, synced and then removed when the two are on different
// filesystems), so a move that fails leaves the file where it was, whole.
// Folders emptied by the move are removed. Nothing at from: nothing to do.
void moveUserFiles(const std::string& from, const std::string& to, MoveReport* report);

} // namespace platform
