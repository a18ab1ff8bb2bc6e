// The Win32 side of the platform layer: the plain file and volume calls that
// the device layer was designed against, and the device-change messages that
// tell when a drive comes or goes. Built only for Windows.
#include "platform/dumper_lock.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <string>
#include <windows.h>

#include <dbt.h>

namespace platform {

namespace {

// FILE_FLAG_NO_BUFFERING sends every read to the device; it takes only
// sector-aligned offsets, lengths and buffers.
HANDLE openUncached(const char* path) {
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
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

// The letters are the system's: a program's list names nothing here.
DriveList DriveList::fromEnvironment() {
    return {};
}

DriveTable::DriveTable(const DriveList&) {}

uint32_t DriveTable::present() const {
    return static_cast<uint32_t>(GetLogicalDrives());
}

unsigned DriveTable::type(const char* root) const {
    return GetDriveTypeA(root);
}

bool DriveTable::label(const char* root, char* name, unsigned size) const {
    if (name && size > 0)
        name[0] = 0;
    return GetVolumeInformationA(root, name, size, nullptr, nullptr, nullptr, nullptr, 0) != 0;
}

std::string DriveTable::nativePath(const char* path) const {
    return path ? path : "";
}

std::string DriveTable::root(const char* root) const {
    if (!root || !root[0] || root[1] != ':')
        return {};
    return std::string{root[0], ':', '\\'};
}

const DriveTable::Drive* DriveTable::driveOf(const char*) const {
    return nullptr;
}

uint32_t logicalDrives() {
    return DriveTable().present();
}

unsigned driveType(const char* root) {
    return DriveTable().type(root);
}

bool volumeLabel(const char* root, char* name, unsigned size) {
    return DriveTable().label(root, name, size);
}

std::string nativePath(const char* path) {
    return DriveTable().nativePath(path);
}

std::string driveRoot(const char* root) {
    return DriveTable().root(root);
}

IoResult readUncached(const char* path, void* buffer, uint32_t length, uint32_t offset) {
    HANDLE h = openUncached(path);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    const IoResult r = readOpened(h, buffer, length, offset);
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

void* openLibrary(const char* path, std::string* error) {
    HMODULE library = LoadLibraryA(path);
    if (!library && error)
        *error = "LoadLibraryA failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(library);
}

void* librarySymbol(void* library, const char* name) {
    return library ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name))
                   : nullptr;
}

void* allocAligned(size_t size, bool zero) {
    const size_t rounded =
        (size + kUncachedAlignment - 1) / kUncachedAlignment * kUncachedAlignment;
    void* p = _aligned_malloc(rounded ? rounded : kUncachedAlignment, kUncachedAlignment);
    if (p && zero)
        memset(p, 0, rounded ? rounded : kUncachedAlignment);
    return p;
}

void freeAligned(void* p) {
    _aligned_free(p);
}

namespace {

constexpr const char* kWatchClass = "RoduvoDriveWatch";

LRESULT CALLBACK watchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE &&
        (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
        // A volume message comes once its drive letter is there, or gone;
        // arrivals of other kinds of device come before any letter.
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        auto* changed = reinterpret_cast<bool*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (header && header->dbch_devicetype == DBT_DEVTYP_VOLUME && changed)
            *changed = true;
        return TRUE;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

struct DriveWatch::State {
    HANDLE wake = nullptr; // auto-reset event that interrupt() sets
    HWND window = nullptr;
    DWORD windowThread = 0;
    bool tried = false; // the window is made once, by the first waiting thread
    bool changed = false;
};

DriveWatch::DriveWatch() : state_(new State) {
    state_->wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

DriveWatch::~DriveWatch() {
    if (state_->window) {
        // Only the thread that made a window may destroy it; any other thread
        // detaches it and lets that thread close it (or end, which does too).
        SetWindowLongPtrA(state_->window, GWLP_USERDATA, 0);
        if (GetCurrentThreadId() == state_->windowThread)
            DestroyWindow(state_->window);
        else
            PostMessageA(state_->window, WM_CLOSE, 0, 0);
    }
    if (state_->wake)
        CloseHandle(state_->wake);
}

bool DriveWatch::waitForChange(int timeoutMs) {
    State& s = *state_;
    if (!s.tried) {
        s.tried = true;
        WNDCLASSA type = {};
        type.lpfnWndProc = watchProc;
        type.hInstance = GetModuleHandleA(nullptr);
        type.lpszClassName = kWatchClass;
        if (RegisterClassA(&type) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
            // Top-level but never shown: see the header for why not HWND_MESSAGE.
            s.window = CreateWindowExA(WS_EX_TOOLWINDOW, kWatchClass, "", WS_POPUP, 0, 0, 0, 0,
                                       nullptr, nullptr, type.hInstance, nullptr);
        }
        if (s.window) {
            s.windowThread = GetCurrentThreadId();
            SetWindowLongPtrA(s.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&s.changed));
        }
    }
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        // The broadcast is a sent message: peeking delivers it to watchProc.
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        if (s.changed) {
            s.changed = false;
            return true;
        }
        DWORD wait = INFINITE;
        if (timeoutMs >= 0) {
            const ULONGLONG spent = GetTickCount64() - start;
            if (spent >= ULONGLONG(timeoutMs))
                return false;
            wait = DWORD(ULONGLONG(timeoutMs) - spent);
        }
        const DWORD r =
            MsgWaitForMultipleObjects(s.wake ? 1 : 0, &s.wake, FALSE, wait, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0 && s.wake)
            return false;
        if (r == WAIT_FAILED)
            return false;
    }
}

void DriveWatch::interrupt() {
    if (state_->wake)
        SetEvent(state_->wake);
}

// The dumper lock: a file per drive letter in the temporary folder, held
// open for writing without write sharing; a second taker's open fails with
// a sharing violation until the holder closes it or ends.
namespace {

std::string lockPath(const std::string& drive) {
    char folder[MAX_PATH + 1] = {};
    if (!GetTempPathA(sizeof folder, folder))
        strcpy(folder, ".\\");
    const char letter = drive.empty() ? '_' : drive[0];
    return std::string(folder) + "roduvo-dumper-" + letter + ".lock";
}

std::string readHolder(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "another program";
    char text[128] = {};
    DWORD got = 0;
    ReadFile(h, text, sizeof text - 1, &got, nullptr);
    CloseHandle(h);
    char* end = nullptr;
    const long pid = strtol(text, &end, 10);
    if (pid <= 0 || !end || *end != ' ')
        return "another program";
    std::string name;
    for (const char* p = end + 1; *p && *p != '\r' && *p != '\n' && name.size() < 32; ++p)
        if (*p > ' ' && *p < 0x7F)
            name += *p;
    return (name.empty() ? std::string("a program") : name) + ", process " + std::to_string(pid);
}

} // namespace

DumperLock::~DumperLock() {
    release();
}

std::vector<std::string> DumperLock::lockFiles(const std::string& drive) {
    return {lockPath(drive)};
}

bool DumperLock::held() const {
    return handle_ != nullptr;
}

DumperLock::Take DumperLock::take(const std::string& drive, std::string* holder) {
    release();
    const std::string path = lockPath(drive);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) {
            *holder = readHolder(path);
            return Take::Busy;
        }
        *holder = "cannot make the lock file " + path + " (error " + std::to_string(error) + ")";
        return Take::Failed;
    }
    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, sizeof program);
    const char* name = strrchr(program, '\\');
    name = name ? name + 1 : program;
    const std::string text = std::to_string(GetCurrentProcessId()) + " " + name + "\r\n";
    DWORD put = 0;
    SetEndOfFile(h);
    WriteFile(h, text.data(), DWORD(text.size()), &put, nullptr);
    handle_ = h;
    return Take::Taken;
}

void DumperLock::release() {
    if (handle_)
        CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

std::string DumperLock::holderOf(const std::string& drive) {
    const std::string path = lockPath(drive);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return {};
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? readHolder(path) : std::string();
}

} // namespace platform
