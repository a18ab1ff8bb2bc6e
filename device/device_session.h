// One job's hold on one dumper: found once, locked for the job's whole
// length, initialised once.
//
// A job (Info, a dump, a backup, a write) opens a session before it sends
// anything: the search finds the dumper, and the lock (platform/
// dumper_lock.h) keeps every other job, in this program or another, away
// from it until the session ends. What the job learns on the way (the drive,
// the header it read, that the dumper is initialised) stays with the
// session, so that the job's next step does not find or initialise the
// dumper again.
#pragma once

#include "device/device_link.h"
#include "platform/dumper_lock.h"

#include <string>

class DeviceSession {
  public:
    enum class Open {
        Ready,      // found and locked: link() is the dumper's
        NoDevice,   // no dumper answers
        Busy,       // another job holds it: holder() names it
        LockFailed, // the lock could not be taken: holder() says why
    };

    // The session looks for the dumper among drives (the program's list).
    explicit DeviceSession(
        const platform::DriveList& drives = platform::DriveList::fromEnvironment())
        : drives_(drives) {}

    // Finds the dumper from start (as findDevice) and takes its lock. Never
    // waits for a busy dumper.
    Open open(const char* start = "c:");

    bool ready() const { return lock_.held(); }
    DeviceLink& link() { return link_; }
    const DeviceLink& link() const { return link_; }
    // Who holds the dumper after Busy, or why the lock failed.
    const std::string& holder() const { return holder_; }

    // initDevice once per session. Returns its result: 512 when the init
    // command went out (now or earlier in the session), 0 when it did not.
    int32_t init();
    bool initialised() const { return initialised_; }
    // The dumper was initialised by someone acting for this session (a job
    // runner that shares it).
    void markInitialised() { initialised_ = true; }

    // Ends the session: the lock is released.
    void close();

  private:
    platform::DriveList drives_;
    DeviceLink link_;
    platform::DumperLock lock_;
    std::string holder_;
    bool initialised_ = false;
};
