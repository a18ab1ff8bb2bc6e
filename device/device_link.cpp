#include "device/device_link.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace {
DeviceLink g_link = {};
}

DeviceLink& deviceLink() {
    return g_link;
}

void resetDeviceLink() {
    memset(&g_link, 0, sizeof g_link);
}

bool findDevice(const char* start) {
    char name[260] = {};
    strcpy(g_link.drivePath, "A:");
    if (start && start[0] >= 'a' && start[0] <= 'z')
        g_link.drivePath[0] = char(start[0] - 'a' + 'A');
    const int first = g_link.drivePath[0] - 'A';

    const uint32_t present = platform::logicalDrives();
    for (int letter = first; letter < 26; ++letter) {
        if (!(present & (1u << letter)))
            continue;
        g_link.drivePath[0] = char('A' + letter);
        if (platform::driveType(g_link.drivePath) != platform::DriveRemovable)
            continue;
        // 19 characters of room keep the last byte of driveLabel zero.
        platform::volumeLabel(g_link.drivePath, g_link.driveLabel, 19);
        snprintf(name, sizeof name, "%s\\Y-DRIVER.DMP", g_link.drivePath);
        if (readFileAt(name, g_link.readScratch, sizeof g_link.readScratch, kIdentityOffset) > 0) {
            memcpy(g_link.deviceIdentity, g_link.readScratch, kIdentitySize);
            return true;
        }
    }
    return false;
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
