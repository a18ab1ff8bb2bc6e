// The board script's sandbox.
//
// A board script comes from the internet and runs in a process of its own
// (the script process). Before the script runs, that process confines itself
// with the kernel's own mechanisms: on Linux Landlock for files, network
// ports and scopes, and a seccomp filter for the system calls Landlock does
// not cover. Whatever the running kernel lacks is left out and named, so the
// program can say how far the script is held. Plain C++, no Qt.
#pragma once

#include <string>
#include <vector>

namespace platform {

// What confineProcess put in place.
struct Confinement {
    // Files are read only beneath the readable folders (and those folders
    // listed); no file is written, created, removed, renamed, linked or
    // truncated anywhere, so /proc, the dumper's drive and the user's home
    // are out of reach too. Landlock.
    bool files = false;
    // The Landlock ABI version the rules were made for; 0 when no Landlock
    // rules were applied (the kernel has none, or it was left out).
    int landlockAbi = 0;
    // No socket can be made, bound, connected or accepted on, so no network
    // connection and no new connection to a local service; sockets held
    // before stay usable. Seccomp; Landlock adds its TCP bind and connect
    // denial (ABI 4) and its abstract socket scope (ABI 6) where it has them.
    bool network = false;
    // No new process or thread, no program run, no other process traced,
    // read, written or signalled (signals to itself still work), no mount,
    // namespace, BPF, keyring or io_uring, no file mode, owner, times or
    // extended attributes changed, no resource limit raised, no keystroke
    // pushed into a terminal. Seccomp; those calls fail with EPERM.
    bool processes = false;
    // One line in plain words of what is missing, empty when nothing is.
    std::string missing;
};

// Lets a caller (the tests) leave a mechanism out, to see it named in
// Confinement::missing.
struct ConfineOptions {
    bool useLandlock = true;
    bool useSeccomp = true;
};

// Confines the calling process for good. Call it while the process is
// single-threaded, after it has loaded every library it needs: afterwards it
// can read only beneath readableFolders (a file may be named too, and is then
// readable alone; a path that cannot be opened is left out). A process run
// as root keeps no capability but reading past file modes, still only
// there. It never fails the caller: whatever the kernel lacks is left out
// and named in `missing`. On systems other than Linux nothing is applied.
Confinement confineProcess(const std::vector<std::string>& readableFolders,
                           const ConfineOptions& options = {});

} // namespace platform
