// The desktop program's own options, read before the window opens:
// --help and --version print and end the program, as roduvo-cli's do.
// Everything else goes to Qt, which takes its own options and leaves the
// rest unused.
#pragma once

#include <optional>

// The exit status when an option of ours ended the program (after its
// text went to stdout), none when the window is to open.
std::optional<int> handleOwnOptions(int argc, char* argv[]);
