// A dumper's drive as a handle on its root folder, and the files that come
// from elsewhere opened as plain files only.
//
// A path names whatever is mounted there now. A dumper unplugged mid-job
// (on Linux a lazy unmount: the drive's folder becomes the empty folder of
// the host disk it was mounted on) would have its command files created on
// the host, and a job would go on as if the dumper had taken them. So a job
// keeps a handle on the root it found: every file of the dumper is opened
// relative to it, and every access first checks that the folder still
// leads to that same root (present()). A dumper that went away is then a
// failed access the job can name, and nothing lands on the host.
//
// The drive's files are opened without following links and without
// blocking, and only regular files count: a FIFO planted as Y-DRIVER.DMP on
// some removable medium would otherwise hang the drive search, and every
// program with it.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// What a folder is, whatever the path it is reached by: its filesystem and
// its place in it (on Linux st_dev and st_ino; on Windows the volume's
// serial number). A bind mount of a dumper, or a link to its folder, has
// its identity; the empty folder a lazy unmount leaves has another.
struct FolderIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FolderIdentity& o) const {
        return device == o.device && inode == o.inode;
    }
    bool operator!=(const FolderIdentity& o) const { return !(*this == o); }
};

// The identity of the folder path leads to now. False, with the system's
// error number in *error, when it cannot be looked at.
bool folderIdentity(const std::string& path, FolderIdentity* out, int* error);

class DriveRoot {
  public:
    DriveRoot() = default;
    ~DriveRoot();
    DriveRoot(const DriveRoot&) = delete;
    DriveRoot& operator=(const DriveRoot&) = delete;
    DriveRoot(DriveRoot&& other) noexcept;
    DriveRoot& operator=(DriveRoot&& other) noexcept;

    // Takes a handle on the folder (a native folder, "E:\" on Windows; with
    // or without its separator). False when it is no folder that can be
    // opened.
    bool open(const std::string& folder);
    void close();
    bool isOpen() const;
    // The folder as open() was given it.
    const std::string& folder() const { return folder_; }
    // Its identity when it was opened.
    const FolderIdentity& identity() const { return identity_; }

    // The vanished-dumper check: the folder still leads to the root that
    // was opened. False once the dumper went away (unplugged, unmounted,
    // its filesystem ended), and for a root never opened. One look at the
    // folder (a stat), nothing sent to the device.
    bool present() const;

    // The root holds a regular file of that name (looked at without
    // following a link, so a planted link does not count).
    bool holds(const char* name) const;

    // As platform::readUncached, on the file of that name in the root: one
    // open, one read, one close. Not opened (opened false) when the root is
    // not present(), the name is a link, or it is not a regular file.
    IoResult read(const char* name, void* buffer, uint32_t length, uint32_t offset) const;

    // As platform::createAndWrite, on the file of that name in the root.
    // Nothing is created (opened false) when the root is not present(), or
    // when the name is a link or anything but a regular file.
    IoResult createAndWrite(const char* name, const void* data, uint32_t length) const;

  private:
    friend class DriveFile;
    std::string folder_;
    FolderIdentity identity_;
#ifdef _WIN32
    bool open_ = false;
#else
    int fd_ = -1;
#endif
};

// One file of a drive read again and again, uncached, and kept open between
// reads: the job runner reads a cartridge in pieces, and every read still
// goes to the device, but the open and close that each one would cost on the
// drive are saved. Each read checks first that its root is present(). The
// file is closed by close(), when another file or root is read, after a
// failed read (a drive that went is opened afresh), and with the object.
// One thread at a time.
class DriveFile {
  public:
    DriveFile() = default;
    ~DriveFile();
    DriveFile(const DriveFile&) = delete;
    DriveFile& operator=(const DriveFile&) = delete;

    IoResult read(const DriveRoot& root, const char* name, void* buffer, uint32_t length,
                  uint32_t offset);
    void close();

  private:
    std::string name_;
    const DriveRoot* root_ = nullptr;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
    bool direct_ = true;
#endif
};

// The folders where an emulated dumper or a filesystem on removable media
// is mounted now, from the system's mount table (whatever drives were named
// for the search): what a board script's folder must not hold. Empty on
// Windows, where scripts are not confined to a folder.
std::vector<std::string> mountedDriveFolders();

// A file named by the user or a program (a DAT, a save file to write, a ROM
// to flash), opened for reading without blocking on it, and only when it is
// a regular file: a FIFO would block the open or the read for ever, and a
// device would never end. Links are followed. Returns a descriptor (close-
// on-exec, blocking again for its reads) that the caller closes, or -1 with
// *problem saying why, in words that may follow the file's name: "it is not
// a file (a FIFO)", or the system's text ("No such file or directory").
int openRegularFile(const std::string& path, std::string* problem);

} // namespace platform
