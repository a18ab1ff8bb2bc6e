// Whether an image can go where the user asked, told before a byte is read
// from the cartridge: a dump that cannot be saved is not read for nothing.
#pragma once

#include <QString>

// The problem with file as an image's destination, in one line, or empty
// when it can take one. A symbolic link is followed to the file it leads
// to; a destination that exists and is not a regular file (a folder, a
// device, a FIFO, a socket), the program's own standard output or error,
// and a file that cannot be replaced (immutable) are refused, and so is a
// name that, with the
// temporary name written beside it first, is beyond what its folder takes,
// and a folder that does not exist or takes no new file.
QString destinationProblem(const QString& file);

// The problem with folder as the place of a file to be named later, or
// empty: it must exist, be a folder and take new files.
QString folderProblem(const QString& folder);

// The bytes the temporary file's name adds to the final one: "." before,
// ".XXXXXX" after.
constexpr int kTemporaryNameExtra = 8;
