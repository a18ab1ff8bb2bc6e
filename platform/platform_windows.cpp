// The Win32 side of the platform layer: the plain file and volume calls that
// the device layer was designed against. Built only for Windows.
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <windows.h>

namespace platform {

namespace {
std::vector<std::string> g_namedFolders; // kept for driveFolders(); letters are the system's
} // namespace

void setDriveFolders(const std::vector<std::string>& folders) {
    g_namedFolders = folders;
}

std::vector<std::string> driveFolders() {
    return g_namedFolders;
}

uint32_t logicalDrives() {
    return static_cast<uint32_t>(GetLogicalDrives());
}

unsigned driveType(const char* root) {
    return GetDriveTypeA(root);
}

bool volumeLabel(const char* root, char* name, unsigned size) {
    if (name && size > 0)
        name[0] = 0;
    return GetVolumeInformationA(root, name, size, nullptr, nullptr, nullptr, nullptr, 0) != 0;
}

std::string nativePath(const char* path) {
    return path ? path : "";
}

IoResult readUncached(const char* path, void* buffer, uint32_t length, uint32_t offset) {
    IoResult r;
    // FILE_FLAG_NO_BUFFERING sends every read to the device; it takes only
    // sector-aligned offsets, lengths and buffers.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return r;
    r.opened = true;
    SetFilePointer(h, static_cast<LONG>(offset), nullptr, FILE_BEGIN);
    DWORD got = 0;
    r.ok = ReadFile(h, buffer, length, &got, nullptr) != 0;
    r.count = got;
    CloseHandle(h);
    return r;
}

IoResult createAndWrite(const char* path, const void* data, uint32_t length) {
    IoResult r;
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return r;
    r.opened = true;
    DWORD put = 0;
    r.ok = WriteFile(h, data, length, &put, nullptr) != 0;
    r.count = put;
    CloseHandle(h);
    return r;
}

size_t replaceFile(const char* path, const void* data, size_t length) {
    if (!path || !*path || length > 0xFFFFFFFFu)
        return 0;
    char tmp[MAX_PATH + 32];
    HANDLE h = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        snprintf(tmp, sizeof tmp, "%s.%lu-%u.part", path, GetCurrentProcessId(), attempt);
        h = CreateFileA(tmp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    DWORD put = 0;
    bool ok = WriteFile(h, data, static_cast<DWORD>(length), &put, nullptr) && put == length;
    ok = FlushFileBuffers(h) && ok;
    CloseHandle(h);
    ok = ok && MoveFileExA(tmp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) {
        DeleteFileA(tmp);
        return 0;
    }
    return length;
}

void* allocAligned(size_t size) {
    const size_t rounded =
        (size + kUncachedAlignment - 1) / kUncachedAlignment * kUncachedAlignment;
    void* p = _aligned_malloc(rounded ? rounded : kUncachedAlignment, kUncachedAlignment);
    if (p)
        memset(p, 0, rounded ? rounded : kUncachedAlignment);
    return p;
}

void freeAligned(void* p) {
    _aligned_free(p);
}

} // namespace platform
