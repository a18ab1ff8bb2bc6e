#include "device/device_link.h"

#include "platform/dumper_lock.h"

#include <cstring>
#include <string>

namespace {

// The identity is read as whole sectors, as uncached reads must be.
constexpr uint32_t kIdentityReadSize = sizeof DeviceLink::readScratch;

// The search that findDevice, findDeviceUnlessHeld and probeDumper share.
// drivePath and label (20 bytes each) are left as the search leaves them,
// found or not; scratch (kIdentityReadSize bytes, sector-aligned) takes the
// read at the identity; *root gets the found drive's folder and *handle the
// handle on it that the identity was read through. With heldBy,
// a drive whose dumper lock another job holds ends the search before its
// files are read: *heldBy names the holder (and scratch is not written).
bool searchDrives(const platform::DriveList& drives, const char* start, char* drivePath,
                  char* label, uint8_t* scratch, std::string* root, platform::DriveRoot* handle,
                  std::string* heldBy = nullptr) {
    strcpy(drivePath, "A:");
    if (start && start[0] >= 'a' && start[0] <= 'z')
        drivePath[0] = char(start[0] - 'a' + 'A');
    const int first = drivePath[0] - 'A';

    // One look at the drives for the whole search.
    const platform::DriveTable table(drives);
    const uint32_t present = table.present();
    for (int letter = first; letter < 26; ++letter) {
        if (!(present & (1u << letter)))
            continue;
        drivePath[0] = char('A' + letter);
        if (table.type(drivePath) != platform::DriveRemovable)
            continue;
        // 19 characters of room keep the last byte of the label zero.
        table.label(drivePath, label, 19);
        // The folder is taken now, together with what it holds: a later
        // look at the drives must not move this link to another drive.
        const std::string folder = table.root(drivePath);
        if (folder.empty())
            continue;
        // Only a dumper is ever locked. Its reads are another job's now:
        // one of ours would wait behind them, and tell nothing new.
        if (heldBy) {
            *heldBy = platform::DumperLock::holderOf(folder);
            if (!heldBy->empty()) {
                *root = folder;
                return true;
            }
        }
        // Read through a handle on the root, which the link keeps: what the
        // job talks to is the drive that answered here.
        platform::DriveRoot opened;
        if (!opened.open(folder))
            continue;
        const platform::IoResult r = opened.read(deviceFileName(DeviceFile::Identity), scratch,
                                                 kIdentityReadSize, kIdentityOffset);
        if (r.opened && r.count > 0) {
            *root = folder;
            *handle = std::move(opened);
            return true;
        }
    }
    return false;
}

std::string folderForPeople(const std::string& root) {
    std::string folder = root;
    // "/media/dumper/" names the drive's root; show it as the folder, and
    // "E:\" as "E:".
    if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder;
}

} // namespace

std::string DeviceLink::folder() const {
    return folderForPeople(root);
}

namespace {

// findDevice, and with heldBy findDeviceUnlessHeld: a held dumper's
// identity is not read, and the link keeps what it held.
bool findInto(DeviceLink& link, const char* start, std::string* heldBy,
              const platform::DriveList& drives) {
    std::string root;
    platform::DriveRoot handle;
    if (!searchDrives(drives, start, link.drivePath, link.driveLabel, link.readScratch, &root,
                      &handle, heldBy))
        return false;
    link.dumpRom.close();
    if (!heldBy || heldBy->empty())
        memcpy(link.deviceIdentity, link.readScratch, kIdentitySize);
    link.root = root;
    // A held dumper was not read: the link gets its folder, and no handle.
    link.drive = std::move(handle);
    return true;
}

} // namespace

bool findDevice(DeviceLink& link, const char* start, const platform::DriveList& drives) {
    return findInto(link, start, nullptr, drives);
}

bool findDeviceUnlessHeld(DeviceLink& link, const char* start, std::string* heldBy,
                          const platform::DriveList& drives) {
    heldBy->clear();
    return findInto(link, start, heldBy, drives);
}

bool probeDumper(DumperProbe* out, const char* start, const platform::DriveList& drives) {
    char drivePath[20] = {};
    char label[20] = {};
    alignas(4096) uint8_t scratch[kIdentityReadSize];
    memset(scratch, 0, sizeof scratch);
    std::string root, holder;
    platform::DriveRoot handle;
    const bool found =
        searchDrives(drives, start, drivePath, label, scratch, &root, &handle, &holder);
    if (!out)
        return found;
    *out = DumperProbe{};
    if (!found)
        return false;
    memcpy(out->driveRoot, drivePath, sizeof drivePath);
    memcpy(out->label, label, sizeof label);
    memcpy(out->identity, scratch, kIdentitySize);
    out->folder = folderForPeople(root);
    out->holder = holder;
    return true;
}

int32_t readFileAt(const char* path, void* buffer, uint32_t length, uint32_t offset) {
    const platform::IoResult r = platform::readUncached(path, buffer, length, offset);
    return r.opened ? int32_t(r.count) : 0;
}

bool inBootloader(const DeviceLink& link) {
    return memcmp(link.deviceIdentity, kBootloaderIdentityPrefix,
                  sizeof kBootloaderIdentityPrefix - 1) == 0;
}

void getDriveLabel(const DeviceLink& link, char* destination) {
    if (destination)
        memcpy(destination, link.driveLabel, sizeof link.driveLabel);
}

void getDeviceIdentity(const DeviceLink& link, char* destination) {
    if (destination)
        memcpy(destination, link.deviceIdentity, sizeof link.deviceIdentity);
}
