// The link's handle on its drive: every file of the dumper goes through it,
// a drive that went away is noticed before anything is read or created, and
// the drive's files count only when they are regular files.
#include "device/bus.h"
#include "device/command_block.h"
#include "device/device_link.h"
#include "drive_fixture.h"
#include "platform/drive_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

class DriveRootTest : public ::testing::Test {
  protected:
    DriveFixture drives{1};
    DeviceLink link;

    void SetUp() override {
        drives.writeIdentity(0, "GEN_PCB02_FW310");
        drives.writeFile(0, "DUMP.ROM", std::vector<uint8_t>(0x2000, 0x77));
        ASSERT_TRUE(findDevice(link, "c:"));
    }
};

} // namespace

TEST_F(DriveRootTest, TheFoundDriveIsPresentAndHoldsItsFiles) {
    EXPECT_TRUE(link.present());
    EXPECT_TRUE(link.drive.holds("Y-DRIVER.DMP"));
    EXPECT_FALSE(link.drive.holds("CMD.CMD"));
    EXPECT_EQ(initDevice(link), 512);
    EXPECT_TRUE(drives.exists(0, "CMD.CMD"));
}

TEST_F(DriveRootTest, ALinkWithoutADriveSendsAndReadsNothing) {
    DeviceLink none;
    EXPECT_FALSE(none.present());
    uint8_t block[512] = {};
    EXPECT_EQ(sendCommand(none, block, 512), 0);
}

#ifndef _WIN32
// The drive goes away and its folder now shows the host disk's empty
// folder, as a lazy unmount leaves it: the link notices, reads nothing,
// and creates nothing there; the same folder with the drive back in place
// is the link's again.
TEST_F(DriveRootTest, ADriveThatWentAwayIsNoticedAndGetsNoFile) {
    const std::string folder = drives.folder(0);
    const std::string away = folder + ".away";
    ASSERT_EQ(rename(folder.c_str(), away.c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_FALSE(link.present());
    EXPECT_EQ(initDevice(link), 0);
    alignas(4096) static uint8_t buffer[4096];
    EXPECT_EQ(busRead(link, 0, buffer, sizeof buffer), 0);
    link.keepDumpRomOpen = true;
    EXPECT_EQ(busRead(link, 0, buffer, sizeof buffer), 0);
    const int32_t addresses[1] = {0xA130F1}, values[1] = {1};
    EXPECT_EQ(busWrite(link, addresses, values, 1), 0);
    EXPECT_FALSE(drives.exists(0, "CMD.CMD")) << "nothing lands on the host";
    // The firmware update's sender, which goes by the folder: no dumper's
    // file there, no command file.
    uint8_t block[512] = {};
    EXPECT_EQ(sendCommandTo(link.root, block, 512), 0);
    EXPECT_FALSE(drives.exists(0, "CMD.CMD"));

    ASSERT_EQ(rmdir(folder.c_str()), 0);
    ASSERT_EQ(rename(away.c_str(), folder.c_str()), 0);
    EXPECT_TRUE(link.present());
    EXPECT_EQ(busRead(link, 0, buffer, sizeof buffer), int32_t(sizeof buffer));
}

// A planted FIFO, or a link, as one of the drive's files: the search passes
// the drive over without waiting, and the link neither reads nor writes it.
struct PlantedCase {
    const char* name;
    const char* file;
    bool fifo; // else a link to a regular file elsewhere
};

class Planted : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(Planted, IsNoDrivesFile) {
    const PlantedCase& c = GetParam();
    DriveFixture drives(1);
    drives.writeIdentity(0, "GEN_PCB02_FW310");
    const std::string path = drives.file(0, c.file);
    const std::string elsewhere = drives.folder(0) + ".target";
    remove(path.c_str());
    if (c.fifo) {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else {
        FILE* f = fopen(elsewhere.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::vector<uint8_t> bytes(0x8000 + 2048, 'G');
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
    }
    DeviceLink link;
    const bool identity = std::string(c.file) == "Y-DRIVER.DMP";
    EXPECT_EQ(findDevice(link, "c:"), !identity);
    if (!identity) {
        alignas(4096) static uint8_t buffer[1024];
        if (std::string(c.file) == "DUMP.ROM") {
            EXPECT_EQ(busRead(link, 0, buffer, sizeof buffer), 0);
        } else {
            EXPECT_EQ(initDevice(link), 0);
            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_EQ(S_ISFIFO(st.st_mode), c.fifo);
            EXPECT_EQ(S_ISLNK(st.st_mode), !c.fifo);
        }
    }
    remove(elsewhere.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, Planted,
                         ::testing::Values(PlantedCase{"FifoIdentity", "Y-DRIVER.DMP", true},
                                           PlantedCase{"LinkedIdentity", "Y-DRIVER.DMP", false},
                                           PlantedCase{"FifoBus", "DUMP.ROM", true},
                                           PlantedCase{"FifoCommand", "CMD.CMD", true},
                                           PlantedCase{"LinkedCommand", "CMD.CMD", false}),
                         [](const ::testing::TestParamInfo<PlantedCase>& i) {
                             return std::string(i.param.name);
                         });

// Files the user names: only a regular file opens, without waiting for a
// FIFO's writer, and the reason names what it is.
TEST(RegularFile, OnlyARegularFileOpens) {
    DriveFixture folders(1);
    folders.writeFile(0, "plain.dat", {'x'});
    const std::string fifo = folders.file(0, "pipe.dat");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(folders.file(0, "plain.dat").c_str(), folders.file(0, "link.dat").c_str()),
              0);
    std::string problem;
    int fd = platform::openRegularFile(folders.file(0, "plain.dat"), &problem);
    ASSERT_GE(fd, 0) << problem;
    char byte = 0;
    EXPECT_EQ(read(fd, &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    close(fd);
    fd = platform::openRegularFile(folders.file(0, "link.dat"), &problem);
    EXPECT_GE(fd, 0) << "a link to a file is the file";
    close(fd);
    EXPECT_EQ(platform::openRegularFile(fifo, &problem), -1);
    EXPECT_EQ(problem, "it is not a file (a FIFO)");
    EXPECT_EQ(platform::openRegularFile(folders.folder(0), &problem), -1);
    EXPECT_EQ(problem, "it is not a file (a folder)");
    EXPECT_EQ(platform::openRegularFile("/dev/null", &problem), -1);
    EXPECT_EQ(problem, "it is not a file (a device)");
    EXPECT_EQ(platform::openRegularFile(folders.file(0, "missing"), &problem), -1);
    EXPECT_EQ(problem, "No such file or directory");
}
#endif
