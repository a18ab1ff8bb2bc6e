// The one seam between Roduvo and the operating system.
//
// The device layer is written against drive letters and the file calls of
// Windows: it lists the present letters, asks for a drive's type and label,
// reads files uncached at an offset and writes command files in one piece.
// This header offers exactly those services; platform_linux.cpp provides them
// on Linux (see the README, "Drives on Linux") and platform_windows.cpp makes
// the plain Win32 calls. Nothing here uses Qt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Drive types, numbered as GetDriveTypeA numbers them.
enum DriveType : unsigned {
    DriveUnknown = 0,
    DriveNoRootDir = 1, // the letter is not in use
    DriveRemovable = 2,
    DriveFixed = 3,
    DriveRemote = 4,
    DriveCdrom = 5,
    DriveRamdisk = 6,
};

// The drives a program works with: exactly the folders it names for the
// removable drives D: and up, in that order (roduvo-cli's --drive, tests,
// scripts), or, when it names none, the search for them. The program holds
// its list and hands it to each job (the job's session, and the job runner
// in its job); this layer keeps none. On Windows the drives are the
// system's letters and the list is not used.
struct DriveList {
    std::vector<std::string> folders; // empty: the search

    // The folders RODUVO_DRIVES names (separated by ':'), read now: the list
    // of a program that was given none of its own.
    static DriveList fromEnvironment();
};

// One look at the drives: the letters present then and the folder each
// stands for, fixed for the life of the object. A search for the dumper
// takes one look and keeps to it, whatever another thread's look finds.
class DriveTable {
  public:
    explicit DriveTable(const DriveList& drives = DriveList::fromEnvironment());

    // Bit mask of the drive letters present: bit 0 = A:, bit 25 = Z:.
    uint32_t present() const;
    // Type of the drive whose root is given as letter and colon ("E:").
    unsigned type(const char* root) const;
    // As volumeLabel below, for this look's drive.
    bool label(const char* root, char* name, unsigned size) const;
    // As driveRoot and nativePath below, for this look's drives.
    std::string root(const char* root) const;
    std::string nativePath(const char* path) const;

  private:
    struct Drive {
        std::string folder;
        unsigned type = DriveNoRootDir;
    };
    const Drive* driveOf(const char* path) const;
    std::array<Drive, 26> drives_;
};

// The same, each call with a look of its own at the drives of
// DriveList::fromEnvironment(). A search that asks several questions of one
// look takes a DriveTable instead.
// Bit mask of the drive letters present now: bit 0 = A:, bit 25 = Z:.
uint32_t logicalDrives();

// Type of the drive whose root is given as letter and colon ("E:").
unsigned driveType(const char* root);

// Copies the volume label of the drive root ("E:") into name, at most
// size - 1 characters and a terminating zero. Returns false when the drive
// has no volume; name then holds an empty text.
bool volumeLabel(const char* root, char* name, unsigned size);

// The outcome of one open, one transfer and one close.
struct IoResult {
    bool opened = false; // the file could be opened (created, for writes)
    bool ok = false;     // the read or write call itself succeeded
    uint32_t count = 0;  // bytes that the call reported as transferred
};

// Opens path for reading, shared, without the system's cache, positions it at
// offset and makes one read of length bytes into buffer. Only a regular file
// is read, opened without following a link and without blocking (a FIFO
// would wait for a writer for ever); a drive's files are better read through
// its DriveRoot (drive_root.h). Uncached reads need
// sector-aligned offsets, lengths and buffers (allocate with allocAligned);
// a read that breaks the rule fails (ok false, count 0). The count is short
// only at the end of the file or when the device delivers less.
IoResult readUncached(const char* path, void* buffer, uint32_t length, uint32_t offset);

// Creates path or truncates an existing file, writes length bytes with one
// write call and closes it. The data has reached the device when this
// returns: a dumper acts on a command only when its sectors arrive.
IoResult createAndWrite(const char* path, const void* data, uint32_t length);

// A shared library opened at run time (the job runner's script engine, whose
// loading it overlaps with its first reads). nullptr, with the reason in
// *error, when it cannot be opened.
void* openLibrary(const char* path, std::string* error);
// A function or object of an opened library; nullptr when it has none.
void* librarySymbol(void* library, const char* name);

// Alignment of buffers that take uncached reads.
constexpr size_t kUncachedAlignment = 4096;

// Allocates size bytes aligned for uncached reads, zero-filled unless zero
// is false (a buffer whose every used byte is read into first); nullptr
// when the memory is not available. Release with freeAligned.
void* allocAligned(size_t size, bool zero = true);
void freeAligned(void* p);

// The native folder of a drive ("E:"), ending in its separator: the drive's
// folder and '/' on Linux, "E:\\" on Windows; the file names of the drive go
// right after it. Empty when the letter is not present.
std::string driveRoot(const char* root);

// The native path that a program path stands for: "E:\CMD.CMD" becomes the
// file in the folder of drive E on Linux; other paths are returned unchanged.
// Empty when the path names a letter that is not present.
std::string nativePath(const char* path);

// Tells when drives may have come or gone, without touching any device.
// On Linux it watches the mount table: the kernel flags /proc/self/mountinfo
// to poll() on every mount and unmount. On Windows a hidden top-level window
// takes WM_DEVICECHANGE volume arrivals and removals; the system broadcasts
// those to top-level windows only, so a message-only window would miss them.
class DriveWatch {
  public:
    DriveWatch();
    ~DriveWatch();
    DriveWatch(const DriveWatch&) = delete;
    DriveWatch& operator=(const DriveWatch&) = delete;

    // Waits up to timeoutMs (negative: without end) for the drives to change.
    // True when a drive may have come or gone since the watch began or since
    // the last true: several changes may come as one, and a change of some
    // other mount counts too. False when the time ran out or interrupt() was
    // called; where no watch can be set up it only waits. One thread only:
    // on Windows the watch begins with the first call, in the thread that
    // waits, since that thread must take the window's messages.
    bool waitForChange(int timeoutMs);

    // Makes the waiting call, or the next one, return false at once. Safe
    // from any thread.
    void interrupt();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform
