// The drive watch: waiting ends on interrupt() from any thread, and on
// Windows volume arrivals and removals count while other device messages do
// not. Mounts on Linux are in tests/platform.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <dbt.h>
#endif

TEST(DriveWatch, InterruptEndsAWaitFromAnotherThread) {
    platform::DriveWatch watch;
    bool changed = true;
    std::thread waiter([&] { changed = watch.waitForChange(-1); });
    watch.interrupt(); // before or during the wait: either way it returns
    waiter.join();
    EXPECT_FALSE(changed);
}

TEST(DriveWatch, AnInterruptIsKeptForTheNextWait) {
    platform::DriveWatch watch;
    watch.interrupt();
    EXPECT_FALSE(watch.waitForChange(-1));
}

#ifdef _WIN32
namespace {

// The watch's window, once the waiting thread has made it.
HWND watchWindow() {
    for (int i = 0; i < 1000; ++i) {
        if (HWND w = FindWindowA("RoduvoDriveWatch", nullptr))
            return w;
        Sleep(10);
    }
    return nullptr;
}

void sendDeviceChange(HWND window, WPARAM event, DWORD deviceType) {
    DEV_BROADCAST_VOLUME volume = {};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = deviceType;
    volume.dbcv_unitmask = 1u << ('F' - 'A');
    DWORD_PTR result = 0;
    SendMessageTimeoutA(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&volume),
                        SMTO_BLOCK, 10000, &result);
}

} // namespace

TEST(DriveWatch, VolumeMessagesCountAndOtherDevicesDoNot) {
    struct Case {
        WPARAM event;
        DWORD deviceType;
        bool counts;
    };
    for (const Case c : {Case{DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, true},
                         Case{DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_VOLUME, true},
                         Case{DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, false},
                         Case{DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_VOLUME, false}}) {
        platform::DriveWatch watch;
        bool changed = !c.counts;
        std::thread waiter([&] { changed = watch.waitForChange(-1); });
        HWND window = watchWindow();
        ASSERT_NE(window, nullptr) << "no watch window";
        sendDeviceChange(window, c.event, c.deviceType);
        // A message that counts has ended the wait; one that does not leaves
        // it to the interrupt.
        watch.interrupt();
        waiter.join();
        EXPECT_EQ(changed, c.counts) << c.event << " " << c.deviceType;
        for (int i = 0; i < 1000 && FindWindowA("RoduvoDriveWatch", nullptr); ++i)
            Sleep(10); // the window goes with its thread
    }
}
#endif
