// One job per dumper at a time, across programs.
//
// Two programs that drive one dumper at once mix their commands: a save dump
// whose save RAM switch is undone by another program's init reads the ROM
// instead, and both report success. Every job that talks to a dumper holds
// this lock for its whole length; a second job is refused before it sends
// anything, with the holder named.
//
// Linux: an open-file-description lock (fcntl F_OFD_SETLK) on a small file
// in /run/lock (else /tmp; RODUVO_LOCK_DIR names another folder), one file
// per dumper, named after the drive's folder. The kernel drops the lock when
// its holder ends, however it ends, so no stale lock survives a kill -9. The
// file holds the holder's process id and program name for the message.
// The lock is keyed by the folder, not by the device: it holds while the
// dumper restarts during a firmware update and its files vanish for a while.
//
// Windows: a file in the temporary folder per drive letter, opened without
// write sharing while the lock is held; the system closes it with its
// holder.
#pragma once

#include <string>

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

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
    std::string path_;
#endif
};

} // namespace platform
