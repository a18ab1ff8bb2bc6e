// The Linux drive layer against real mounts: the emulated dumper found
// without being named, and uncached reads on tmpfs.
#include "device/device_link.h"
#include "platform/platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

TEST(LinuxDrives, MountedEmulatorsGetALetterWithTheirLabel) {
    unsetenv("RODUVO_DRIVES");
    const std::string label = "TEST_" + std::to_string(getpid());
    EmulatorMount emu({"--label", label});
    // Other dumpers come and go on this machine while the test runs, and
    // letters follow the mounts: every question goes to one look at them.
    const platform::DriveTable look;
    const uint32_t mask = look.present();
    EXPECT_TRUE(mask & (1u << 2)) << "C: is always there";
    EXPECT_EQ(look.type("C:"), unsigned(platform::DriveFixed));
    EXPECT_EQ(platform::logicalDrives() & (1u << 2), 1u << 2);
    bool found = false;
    for (int i = 3; i < 26; ++i) {
        const char root[3] = {char('A' + i), ':', 0};
        if (!(mask & (1u << i)) || look.nativePath(root) != emu.dir() + "/")
            continue;
        found = true;
        EXPECT_EQ(look.type(root), unsigned(platform::DriveRemovable));
        char name[20];
        EXPECT_TRUE(look.label(root, name, 19));
        EXPECT_EQ(std::string(name), label);
        const std::string file = std::string(root) + "\\Y-DRIVER.DMP";
        EXPECT_EQ(look.nativePath(file.c_str()), emu.file("Y-DRIVER.DMP"));
    }
    EXPECT_TRUE(found) << "no letter for " << emu.dir();
}

TEST(LinuxDrives, AnEmulatorWithoutALabel) {
    EmulatorMount emu({"--label", ""});
    setenv("RODUVO_DRIVES", emu.dir().c_str(), 1);
    platform::logicalDrives();
    char name[20] = "junk";
    EXPECT_TRUE(platform::volumeLabel("D:", name, 19));
    EXPECT_STREQ(name, "");
    unsetenv("RODUVO_DRIVES");
}

TEST(LinuxDrives, NamedDrivesAreExactlyThoseFolders) {
    TempDir a, b;
    setenv("RODUVO_DRIVES", (a.path() + "::" + b.path()).c_str(), 1);
    EmulatorMount emu; // mounted, but not named: not looked for
    EXPECT_EQ(platform::logicalDrives(), (1u << 2) | (1u << 3) | (1u << 4));
    EXPECT_EQ(platform::nativePath("D:\\X\\Y.BIN"), a.path() + "/X/Y.BIN");
    EXPECT_EQ(platform::nativePath("e:"), b.path() + "/");
    EXPECT_EQ(platform::nativePath("F:\\X"), "");
    char name[20] = "junk";
    EXPECT_TRUE(platform::volumeLabel("D:", name, 19));
    EXPECT_STREQ(name, "") << "a plain folder has no label";
    unsetenv("RODUVO_DRIVES");
}

// The drive list is the program's: two lists give two tables side by side,
// each a look of its own, and the environment has no say over either.
TEST(LinuxDrives, EachListIsALookOfItsOwn) {
    TempDir a, b, c;
    setenv("RODUVO_DRIVES", c.path().c_str(), 1);
    const platform::DriveTable first(platform::DriveList{{a.path()}});
    const platform::DriveTable second(platform::DriveList{{b.path(), a.path()}});
    EXPECT_EQ(first.present(), (1u << 2) | (1u << 3));
    EXPECT_EQ(second.present(), (1u << 2) | (1u << 3) | (1u << 4));
    EXPECT_EQ(first.root("D:"), a.path() + "/");
    EXPECT_EQ(second.root("D:"), b.path() + "/");
    EXPECT_EQ(second.nativePath("E:\\CMD.CMD"), a.path() + "/CMD.CMD");
    EXPECT_EQ(first.type("E:"), unsigned(platform::DriveNoRootDir));
    EXPECT_EQ(platform::DriveTable().root("D:"), c.path() + "/") << "no list: the environment's";
    EXPECT_EQ(platform::DriveList::fromEnvironment().folders, std::vector<std::string>{c.path()});
    unsetenv("RODUVO_DRIVES");
    EXPECT_TRUE(platform::DriveList::fromEnvironment().folders.empty());

    // A search keeps to the list it is given.
    std::vector<uint8_t> dmp(0x8800, 0);
    memcpy(dmp.data() + 0x8000, "GEN_PCB02_FW310", 15);
    writeFile(b.file("Y-DRIVER.DMP"), dmp);
    DeviceLink link;
    EXPECT_FALSE(findDevice(link, "c:", platform::DriveList{{a.path()}}));
    EXPECT_TRUE(findDevice(link, "c:", platform::DriveList{{a.path(), b.path()}}));
    EXPECT_EQ(link.root, b.path() + "/");
}

TEST(LinuxDrives, UncachedReadsWorkOnTmpfs) {
    // Older kernels refuse O_DIRECT on tmpfs; the read then falls back to a
    // normal one after dropping the cached pages.
    char tmpl[] = "/dev/shm/roduvo-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::vector<uint8_t> dmp(0x8800, 0);
    memcpy(dmp.data() + 0x8000, "GEN_PCB02_FW310", 15);
    writeFile(dir + "/Y-DRIVER.DMP", dmp);
    setenv("RODUVO_DRIVES", dir.c_str(), 1);
    DeviceLink link;
    EXPECT_TRUE(findDevice(link, "c:"));
    char identity[20];
    getDeviceIdentity(link, identity);
    EXPECT_STREQ(identity, "GEN_PCB02_FW310");
    // And a buffer that is not aligned still reads there.
    std::vector<uint8_t> buffer(100);
    EXPECT_EQ(readFileAt("D:\\Y-DRIVER.DMP", buffer.data() + 1, 16, 0x8000), 16);
    unsetenv("RODUVO_DRIVES");
    remove((dir + "/Y-DRIVER.DMP").c_str());
    rmdir(dir.c_str());
}

// In a mount namespace of its own nothing but the test mounts, so the watch
// must stay quiet until the emulator comes and speak when it comes and goes.
TEST(LinuxDriveWatch, MountAndUnmountAreSeen) {
    if (!isolateMounts())
        GTEST_SKIP() << "needs a mount namespace of its own (root)";
    platform::DriveWatch watch;
    EXPECT_FALSE(watch.waitForChange(0)) << "no change since the watch began";
    auto emu = std::make_unique<EmulatorMount>();
    EXPECT_TRUE(watch.waitForChange(10000)) << "the mount";
    emu.reset();
    EXPECT_TRUE(watch.waitForChange(10000)) << "the unmount";
}

TEST(LinuxDriveWatch, ProbeFindsAnEmulatorByItsSubtype) {
    if (!isolateMounts())
        GTEST_SKIP() << "needs a mount namespace of its own (root)";
    unsetenv("RODUVO_DRIVES");
    DumperProbe probe;
    EXPECT_FALSE(probeDumper(&probe));
    EmulatorMount emu({"--label", "PROBE ME", "--firmware", "309"});
    ASSERT_TRUE(probeDumper(&probe));
    EXPECT_STREQ(probe.driveRoot, "D:");
    EXPECT_STREQ(probe.label, "PROBE ME");
    EXPECT_STREQ(reinterpret_cast<const char*>(probe.identity), "GEN_PCB02_FW309");
    EXPECT_EQ(probe.folder, emu.dir());
}
