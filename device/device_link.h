// Finding the dumper and reading from it.
//
// The dumper is a removable drive whose Y-DRIVER.DMP delivers data at offset
// 0x8000: the first 16 bytes there are its identity, for example
// "GEN_PCB02_FW310" while the application firmware runs. A search fills a
// DeviceLink: the drive it found, the label and identity read there, and
// the drive's folder, fixed at that moment. Everything a job then does with
// the dumper (bus reads and writes, commands; bus.h, command_block.h) acts
// on that link, so two links never share anything, and a later search (the
// status line's look, another job) changes nothing under a running one.
#pragma once

#include "device/device_facts.h"
#include "platform/drive_root.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>

struct DeviceLink;

// The bus operations a link installs (initDevice, bus.h): the script
// natives and Info reach the cartridge through them, and tests put their
// own in.
struct DeviceHooks {
    // Writes values[i] (low 16 bits) to addresses[i], i < count, in order.
    // Returns the bytes of command file written (512 * count), 0 on failure.
    int32_t (*busWrite)(DeviceLink& link, const int32_t* addresses, const int32_t* values,
                        int32_t count);
    // Reads length bytes from bus address into destination. Returns the
    // bytes delivered, 0 on failure.
    int32_t (*busRead)(DeviceLink& link, uint32_t address, uint8_t* destination, uint32_t length);
};

struct DeviceLink {
    char drivePath[20] = {};         // "E:" of the found drive
    uint8_t deviceIdentity[20] = {}; // 16 identity bytes, then 4 zero bytes
    char driveLabel[20] = {};        // label of the last removable drive probed
    // The found drive's native folder with its separator ("/media/dumper/",
    // "E:\"), for people and the lock.
    std::string root;
    // The handle on that root, taken when the search read the identity
    // there: every file of the dumper is opened relative to it, and every
    // access checks first that the folder still leads to it (present()).
    platform::DriveRoot drive;
    // Empty until initDevice; then always busRead and busWrite (bus.h).
    DeviceHooks hooks = {nullptr, nullptr};
    // Keep DUMP.ROM open between bus reads: the job runner reads a cartridge
    // in many pieces. Off for a look that reads once.
    bool keepDumpRomOpen = false;
    platform::DriveFile dumpRom;
    // Receives the identity probe and the short bus reads. Uncached reads
    // need a sector-aligned buffer.
    alignas(4096) uint8_t readScratch[1024] = {};

    DeviceLink() = default;
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    std::string filePath(DeviceFile file) const { return deviceFileIn(root, file); }
    // Where the drive is, for people: its folder on Linux, "E:" on Windows.
    std::string folder() const;
    // The vanished-dumper check: the drive the search found is still there
    // (its folder still leads to the root the search read). False once it
    // went away, as when it is unplugged mid-job, and before any search
    // found one. A job whose device access failed asks this to tell "the
    // dumper went away" from "the dumper did not answer".
    bool present() const { return drive.present(); }
};

// Searches drive letters from the one that start names ("c:" begins at C;
// no start, or a start that is not a lower-case letter, begins at A) up to
// Z for a removable drive whose Y-DRIVER.DMP delivers data at 0x8000. The
// first such drive wins. Returns true and fills the link when one is found;
// otherwise drivePath holds the last letter tried, driveLabel what the last
// probe left there, and the identity and root what they held before. The
// drives are the program's (platform::DriveList), in one look.
bool findDevice(DeviceLink& link, const char* start = nullptr,
                const platform::DriveList& drives = platform::DriveList::fromEnvironment());

// The same search for a job that is about to take the dumper's lock: a
// drive whose lock another job holds ends it unread, with *heldBy naming the
// holder (the link then has that drive and its folder, and no identity).
// *heldBy is empty when the dumper found is free. Returns true when a dumper
// is found or held.
bool findDeviceUnlessHeld(
    DeviceLink& link, const char* start, std::string* heldBy,
    const platform::DriveList& drives = platform::DriveList::fromEnvironment());

// The found dumper reports a bootloader's identity: an update did not
// finish, and it serves no cartridge until one does.
bool inBootloader(const DeviceLink& link);

// What a search for the dumper found, for a look that keeps no link.
struct DumperProbe {
    char driveRoot[20];                  // "E:"
    char label[20];                      // volume label: at most 18 characters, then zeros
    uint8_t identity[kIdentitySize + 1]; // the 16 bytes at 0x8000 as read, then a zero
    std::string folder;                  // where the drive is: its folder on Linux, "E:" on Windows
    // Who holds the dumper ("roduvo-cli, process 4711"): another job uses
    // it, and its identity was not read (all zeros). Empty when it is free.
    std::string holder;
};

// The same search as findDevice, into out, except that a dumper another job
// holds is not read (out->holder names the holder): a look never waits
// behind a job. Like every search it takes a fresh look at the drive
// letters (a DriveTable of drives). Returns true when a dumper answers or is
// held; out is cleared otherwise (a null out only searches).
bool probeDumper(DumperProbe* out, const char* start = "c:",
                 const platform::DriveList& drives = platform::DriveList::fromEnvironment());

// One uncached read of length bytes at offset of path. Returns the bytes
// read, 0 when the file cannot be opened or the read is refused (an offset,
// length or buffer that is not sector-aligned).
int32_t readFileAt(const char* path, void* buffer, uint32_t length, uint32_t offset);

// Copy the 20 bytes of the label or identity (always zero-terminated);
// a null destination does nothing.
void getDriveLabel(const DeviceLink& link, char* destination);
void getDeviceIdentity(const DeviceLink& link, char* destination);
