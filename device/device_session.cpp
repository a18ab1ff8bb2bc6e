#include "device/device_session.h"

#include "device/bus.h"

DeviceSession::Open DeviceSession::open(const char* start) {
    close();
    // A dumper another job holds is refused before anything is read of it.
    if (!findDeviceUnlessHeld(link_, start, &holder_, drives_))
        return Open::NoDevice;
    if (!holder_.empty())
        return Open::Busy;
    switch (lock_.take(link_.root, &holder_)) {
    case platform::DumperLock::Take::Taken:
        return Open::Ready;
    case platform::DumperLock::Take::Busy:
        return Open::Busy;
    case platform::DumperLock::Take::Failed:
        break;
    }
    return Open::LockFailed;
}

int32_t DeviceSession::init() {
    if (initialised_) {
        // Sent once already: only the bus operations are installed.
        installBusHooks(link_);
        return int32_t(kBlockSize);
    }
    const int32_t sent = initDevice(link_);
    // A failed send leaves the flag clear, so the next init sends the command again.
    initialised_ = sent != 0;
    return sent;
}

void DeviceSession::close() {
    lock_.release();
    link_.dumpRom.close();
    // A handle held open would keep the drive from being unmounted.
    link_.drive.close();
    holder_.clear();
    initialised_ = false;
}
