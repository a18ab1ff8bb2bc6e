// An image file written as its bytes arrive, beside its destination, and put
// in place only when it is complete: an existing file survives every failure.
// Plain C++, no Qt. POSIX only for now.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace platform {

class ImageFile {
  public:
    ImageFile() = default;
    // An image never committed is removed.
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Creates the temporary file beside destination. False, with the
    // system's error number in *error, when the folder does not take it.
    bool create(const std::string& destination, int* error);

    // Appends bytes and starts writing them back, so that the sync at the
    // end has little left to wait for. False on a write error (kept: every
    // later call fails too, and commit reports it).
    bool append(const void* data, size_t length);

    // Syncs, closes and renames the file over the destination. False, with
    // the error number in *error, when any step failed; the temporary file
    // is gone then.
    bool commit(int* error);

    // The temporary file's path, in a buffer that stays put for the life of
    // the object, or nullptr when there is none. Safe in a signal handler,
    // which may unlink it.
    const char* temporaryPath() const { return live_.load() ? path_ : nullptr; }

  private:
    // Removes the temporary file.
    void discard();

    int fd_ = -1;
    int error_ = 0;
    size_t written_ = 0;
    size_t synced_ = 0;
    std::string destination_;
    std::atomic<bool> live_{false};
    char path_[4096] = {};
};

// The system's text for an error number ("No such file or directory").
std::string errorText(int error);

} // namespace platform
