// Finding the dumper and reading from it.
//
// The dumper is a removable drive whose Y-DRIVER.DMP delivers data at offset
// 0x8000: the first 16 bytes there are its identity, for example
// "GEN_PCB02_FW310" while the application firmware runs. One DeviceLink holds
// what the last search found; sendCommand and the bus access read it.
#pragma once

#include "device/device_facts.h"

#include <cstdint>
#include <string>

struct DeviceLink {
    char drivePath[20];         // "E:" of the found drive
    uint8_t deviceIdentity[20]; // 16 identity bytes, then 4 zero bytes
    char driveLabel[20];        // label of the last removable drive probed
    // Receives the identity probe and the short bus reads. Uncached reads
    // need a sector-aligned buffer.
    alignas(4096) uint8_t readScratch[1024];
};

// The one device link of the program (zero at start).
DeviceLink& deviceLink();

// Clears the device link, as at program start (for tests).
void resetDeviceLink();

// Searches drive letters from the one that start names ("c:" begins at C;
// no start, or a start that is not a lower-case letter, begins at A) up to
// Z for a removable drive whose Y-DRIVER.DMP delivers data at 0x8000. The
// first such drive wins. Returns true and fills the device link when one is
// found.
bool findDevice(const char* start = nullptr);

// What a search for the dumper found, apart from the device link.
struct DumperProbe {
    char driveRoot[20];                  // "E:"
    char label[20];                      // volume label: at most 18 characters, then zeros
    uint8_t identity[kIdentitySize + 1]; // the 16 bytes at 0x8000 as read, then a zero
    std::string folder;                  // where the drive is: its folder on Linux, "E:" on Windows
};

// The same search as findDevice, from the same start, that fills out and
// leaves the device link alone: the Info command and the dumps go on using
// what their own last search found. Like every search it takes a fresh look
// at the drive letters (logicalDrives), so call it only while no job uses
// the device. Returns true when a dumper answers; out is cleared otherwise
// (a null out only searches).
bool probeDumper(DumperProbe* out, const char* start = "c:");

// Where a drive ("E:") is, as DumperProbe::folder gives it.
std::string driveFolder(const char* drivePath);

// One uncached read of length bytes at offset of path. Returns the bytes
// read, 0 when the file cannot be opened or the read is refused (an offset,
// length or buffer that is not sector-aligned).
int32_t readFileAt(const char* path, void* buffer, uint32_t length, uint32_t offset);

// Copy the 20 bytes of the label or identity (always zero-terminated);
// a null destination does nothing.
void getDriveLabel(char* destination);
void getDeviceIdentity(char* destination);
