// Inside the platform layer on Linux: how a file of a drive is opened for
// uncached reads, by path and relative to a drive's root alike.
#pragma once

namespace platform {
namespace linux_files {

// Opens name (relative to dirfd, or AT_FDCWD for a path) for reading,
// uncached where the filesystem allows it: without following a link,
// without blocking, and only when it is a regular file. Some filesystems
// (tmpfs before Linux 6.6) refuse O_DIRECT: *direct is false then, and
// each read must drop the cached pages of its range first. -1 with errno
// set (EINVAL for a file that is not regular, ELOOP for a link).
int openUncachedAt(int dirfd, const char* name, bool* direct);

// One read at offset, as readUncached makes it.
struct ReadOutcome {
    bool ok = false;
    unsigned count = 0;
};
ReadOutcome readAt(int fd, bool direct, void* buffer, unsigned length, unsigned offset);

// One write of a whole command file into fd, then synced: vfat keeps written
// sectors in the page cache, and the dumper must see them before its answer
// is read. Not ok (count 0) when the sync fails.
ReadOutcome writeSynced(int fd, const void* data, unsigned length);

} // namespace linux_files
} // namespace platform
