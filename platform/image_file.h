// An image file written as its bytes arrive, beside its destination, and put
// in place only when it is complete: an existing file survives every failure.
// Plain C++, no Qt. POSIX only for now.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// What is at an image's destination now, after following symbolic links.
enum class DestinationKind { Missing, RegularFile, Folder, Device, Fifo, Socket, Other };

struct Destination {
    std::string target; // where the image goes: the path, or the file a link leads to
    DestinationKind kind = DestinationKind::Missing;
    size_t nameMax = 255; // the longest file name its folder takes
    size_t pathMax = 4096;
    bool ownOutput = false; // it is this program's standard output or error
    bool fixed = false;     // a file marked immutable or append-only: not replaceable
};

// Follows a destination path through its symbolic links, as cp does: the
// image replaces the file a link leads to (a dangling link's target is
// made). False, with the system's error in *error, when the path cannot be
// followed (a loop of links, a folder on the way that is missing or not a
// folder).
bool resolveDestination(const std::string& path, Destination* out, int* error);

class ImageFile {
  public:
    ImageFile() = default;
    // An image never committed is removed.
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Creates the temporary file beside destination (beside the file it
    // leads to, when it is a symbolic link). False, with the system's error
    // number in *error, when the folder does not take it. The file will
    // have the mode (and, where the user may keep it, the owner) of the file
    // it replaces, else the mode the user's umask gives a new file.
    bool create(const std::string& destination, int* error);

    // Appends bytes and starts writing them back, so that the sync at the
    // end has little left to wait for. False on a write error (kept: every
    // later call fails too, and commit reports it).
    bool append(const void* data, size_t length);

    // Syncs, closes and renames the file over the destination. False, with
    // the error number in *error, when any step failed; the temporary file
    // is gone then.
    bool commit(int* error);

    // As commit, but the file goes beside the destination, never over a
    // file: under name(1), else name(2), ... (paths in the destination's
    // folder), the first that is free; *chosen gets it. EEXIST after
    // kMaxBesideNames names taken.
    bool commitBeside(const std::function<std::string(int)>& name, std::string* chosen, int* error);
    static constexpr int kMaxBesideNames = 99;

    // The file the image replaces: the destination, links followed.
    const std::string& target() const { return destination_; }

    // The temporary file's path, in a buffer that stays put for the life of
    // the object, or nullptr when there is none (also while the file has no
    // name yet: it goes with the process). Safe in a signal handler, which
    // may unlink it.
    const char* temporaryPath() const { return live_.load() && path_[0] ? path_ : nullptr; }

  private:
    // Removes the temporary file.
    void discard();
    int finishWriting();
    int nameTemporary();
    bool settle(int e, int* error);

    int fd_ = -1;
    int error_ = 0;
    size_t written_ = 0;
    size_t synced_ = 0;
    std::string destination_;
    std::string pattern_; // the temporary name, its last six characters free
    std::atomic<bool> live_{false};
    char path_[4096] = {};
};

// The system's text for an error number ("No such file or directory").
std::string errorText(int error);

// Writes all of the bytes to an open file descriptor (a pipe takes them in
// pieces). False with the error number in *error (EPIPE: the reader has
// gone).
bool writeAll(int fd, const void* data, size_t length, int* error);

} // namespace platform
