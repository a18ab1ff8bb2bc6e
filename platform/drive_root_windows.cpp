// The drive root on Windows: the drive's root path ("E:\") and its volume's
// serial number, which changes when another medium takes the letter.
#include "platform/drive_root.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace platform {
namespace {

bool volumeSerial(const std::string& root, uint64_t* serial) {
    DWORD number = 0;
    if (!GetVolumeInformationA(root.c_str(), nullptr, 0, &number, nullptr, nullptr, nullptr, 0))
        return false;
    *serial = number;
    return true;
}

std::string withSeparator(const std::string& folder) {
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
        return folder + '\\';
    return folder;
}

// Only a file on a disk: a named pipe or a console would block or never end.
HANDLE openDiskFile(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                    DWORD flags) {
    HANDLE h = CreateFileA(path.c_str(), access, share, nullptr, disposition,
                           flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

HANDLE openUncached(const std::string& path) {
    return openDiskFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                        FILE_FLAG_NO_BUFFERING);
}

IoResult readOpened(HANDLE h, void* buffer, uint32_t length, uint32_t offset) {
    IoResult r;
    r.opened = true;
    SetFilePointer(h, static_cast<LONG>(offset), nullptr, FILE_BEGIN);
    DWORD got = 0;
    r.ok = ReadFile(h, buffer, length, &got, nullptr) != 0;
    r.count = got;
    return r;
}

} // namespace

bool folderIdentity(const std::string& path, FolderIdentity* out, int* error) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = ENOENT;
        return false;
    }
    FolderIdentity identity;
    volumeSerial(withSeparator(path), &identity.device);
    *out = identity;
    return true;
}

DriveRoot::~DriveRoot() {
    close();
}

DriveRoot::DriveRoot(DriveRoot&& other) noexcept {
    *this = std::move(other);
}

DriveRoot& DriveRoot::operator=(DriveRoot&& other) noexcept {
    if (this != &other) {
        folder_ = std::move(other.folder_);
        identity_ = other.identity_;
        open_ = other.open_;
        other.close();
    }
    return *this;
}

bool DriveRoot::open(const std::string& folder) {
    close();
    int error = 0;
    FolderIdentity identity;
    if (!folderIdentity(folder, &identity, &error))
        return false;
    folder_ = folder;
    identity_ = identity;
    open_ = true;
    return true;
}

void DriveRoot::close() {
    open_ = false;
    folder_.clear();
    identity_ = {};
}

bool DriveRoot::isOpen() const {
    return open_;
}

bool DriveRoot::present() const {
    FolderIdentity now;
    int error = 0;
    return open_ && folderIdentity(folder_, &now, &error) && now == identity_;
}

bool DriveRoot::holds(const char* name) const {
    const DWORD attributes = GetFileAttributesA((withSeparator(folder_) + name).c_str());
    return open_ && attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

IoResult DriveRoot::read(const char* name, void* buffer, uint32_t length, uint32_t offset) const {
    if (!present())
        return {};
    HANDLE h = openUncached(withSeparator(folder_) + name);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    const IoResult r = readOpened(h, buffer, length, offset);
    CloseHandle(h);
    return r;
}

IoResult DriveRoot::createAndWrite(const char* name, const void* data, uint32_t length) const {
    IoResult r;
    if (!present())
        return r;
    HANDLE h = openDiskFile(withSeparator(folder_) + name, GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    if (h == INVALID_HANDLE_VALUE)
        return r;
    r.opened = true;
    DWORD put = 0;
    r.ok = WriteFile(h, data, length, &put, nullptr) != 0;
    r.count = put;
    CloseHandle(h);
    return r;
}

DriveFile::~DriveFile() {
    close();
}

void DriveFile::close() {
    if (handle_)
        CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    name_.clear();
    root_ = nullptr;
}

IoResult DriveFile::read(const DriveRoot& root, const char* name, void* buffer, uint32_t length,
                         uint32_t offset) {
    if (!root.present()) {
        close();
        return {};
    }
    if (!handle_ || root_ != &root || name_ != name) {
        close();
        HANDLE h = openUncached(withSeparator(root.folder()) + name);
        if (h == INVALID_HANDLE_VALUE)
            return {};
        handle_ = h;
        name_ = name;
        root_ = &root;
    }
    const IoResult r = readOpened(static_cast<HANDLE>(handle_), buffer, length, offset);
    if (!r.ok)
        close(); // a drive that went: the next read opens afresh
    return r;
}

std::vector<std::string> mountedDriveFolders() {
    return {};
}

int openRegularFile(const std::string& path, std::string* problem) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *problem = "it cannot be opened (error " + std::to_string(GetLastError()) + ")";
        return -1;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        *problem = "it is not a file";
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        *problem = "it cannot be opened";
    }
    return fd;
}

} // namespace platform
