#include "device/device_link.h"

#include "platform/platform.h"

#include <cstring>
#include <string>

namespace {
DeviceLink g_link = {};
}

DeviceLink& deviceLink() {
    return g_link;
}

void resetDeviceLink() {
    memset(&g_link, 0, sizeof g_link);
}

namespace {

// The identity is read as whole sectors, as uncached reads must be.
constexpr uint32_t kIdentityReadSize = 1024;

// The search that findDevice and probeDumper share. drivePath and label (20
// bytes each) are left as the search leaves them, found or not; scratch
// (kIdentityReadSize bytes, sector-aligned) takes the read at the identity.
bool searchDrives(const char* start, char* drivePath, char* label, uint8_t* scratch) {
    strcpy(drivePath, "A:");
    if (start && start[0] >= 'a' && start[0] <= 'z')
        drivePath[0] = char(start[0] - 'a' + 'A');
    const int first = drivePath[0] - 'A';

    const uint32_t present = platform::logicalDrives();
    for (int letter = first; letter < 26; ++letter) {
        if (!(present & (1u << letter)))
            continue;
        drivePath[0] = char('A' + letter);
        if (platform::driveType(drivePath) != platform::DriveRemovable)
            continue;
        // 19 characters of room keep the last byte of the label zero.
        platform::volumeLabel(drivePath, label, 19);
        const std::string name = deviceFilePath(drivePath, DeviceFile::Identity);
        if (readFileAt(name.c_str(), scratch, kIdentityReadSize, kIdentityOffset) > 0)
            return true;
    }
    return false;
}

} // namespace

bool findDevice(const char* start) {
    static_assert(sizeof g_link.readScratch == kIdentityReadSize, "the identity read fills it");
    if (!searchDrives(start, g_link.drivePath, g_link.driveLabel, g_link.readScratch))
        return false;
    memcpy(g_link.deviceIdentity, g_link.readScratch, kIdentitySize);
    return true;
}

bool probeDumper(DumperProbe* out, const char* start) {
    char drivePath[20] = {};
    char label[20] = {};
    alignas(4096) uint8_t scratch[kIdentityReadSize];
    memset(scratch, 0, sizeof scratch);
    const bool found = searchDrives(start, drivePath, label, scratch);
    if (!out)
        return found;
    *out = DumperProbe{};
    if (!found)
        return false;
    memcpy(out->driveRoot, drivePath, sizeof drivePath);
    memcpy(out->label, label, sizeof label);
    memcpy(out->identity, scratch, kIdentitySize);
    out->folder = driveFolder(drivePath);
    return true;
}

std::string driveFolder(const char* drivePath) {
    std::string folder = platform::nativePath(drivePath);
    // "/media/dumper/" names the drive's root; show it as the folder.
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

int32_t readFileAt(const char* path, void* buffer, uint32_t length, uint32_t offset) {
    const platform::IoResult r = platform::readUncached(path, buffer, length, offset);
    return r.opened ? int32_t(r.count) : 0;
}

void getDriveLabel(char* destination) {
    if (destination)
        memcpy(destination, g_link.driveLabel, sizeof g_link.driveLabel);
}

void getDeviceIdentity(char* destination) {
    if (destination)
        memcpy(destination, g_link.deviceIdentity, sizeof g_link.deviceIdentity);
}
