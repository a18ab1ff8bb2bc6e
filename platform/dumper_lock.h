// One job per dumper at a time, across programs.
//
// Two programs that drive one dumper at once mix their commands: a save dump
// whose save RAM switch is undone by another program's init reads the ROM
// instead, and both report success. Every job that talks to a dumper holds
// this lock for its whole length; a second job is refused before it sends
// anything, with the holder named.
//
// Linux: open-file-description locks (fcntl F_OFD_SETLK) on small files in
// one folder every program and every user agrees on, /run/lock (/tmp on a
// system without it). A job holds two per dumper: one named after the
// dumper itself, its filesystem's identity and its root there, so that a
// second path to the same dumper (a bind mount, a link) meets the same
// lock; and one named after its folder, which holds while the dumper
// restarts during a firmware update, when its files vanish and a real
// dumper comes back as a new filesystem in that folder. The kernel drops
// the locks when their holder ends, however it ends, so no stale lock
// survives a kill -9. A file holds the holder's process id and program name
// for the message. The folder is open to everyone: a lock file is opened
// without following a link and without blocking, and anything at its name
// that is not a plain file is refused with one line.
//
// Windows: a file in the temporary folder per drive letter, opened without
// write sharing while the lock is held; the system closes it with its
// holder.
#pragma once

#include <string>
#include <vector>

namespace platform {

class DumperLock {
  public:
    DumperLock() = default;
    // Releases the lock when held.
    ~DumperLock();
    DumperLock(const DumperLock&) = delete;
    DumperLock& operator=(const DumperLock&) = delete;

    enum class Take {
        Taken,  // held now, until release() or the end of the object
        Busy,   // another job holds it: *holder names it
        Failed, // the lock file cannot be made: *holder says why
    };
    // Tries once to take the lock of the dumper whose drive is drive (its
    // folder on Linux, "E:" on Windows). Never waits.
    Take take(const std::string& drive, std::string* holder);

    bool held() const;
    // Gives the lock back; nothing when it is not held.
    void release();

    // Who holds the lock of drive now, as "roduvo-cli, process 4711";
    // "another program" when the holder left no name; empty when the lock is
    // free. Takes nothing: a look at a dumper never stands in a job's way.
    static std::string holderOf(const std::string& drive);

    // The lock files of drive, as take() makes them (where a test plants
    // something, and where a message points).
    static std::vector<std::string> lockFiles(const std::string& drive);

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    struct Held {
        int fd;
        std::string path;
    };
    std::vector<Held> held_;
    Take takeFile(const std::string& path, std::string* holder);
#endif
};

} // namespace platform
