// The per-dumper lock across processes: one holder at a time, named to the
// others, gone with its holder however it ends, one lock per dumper however
// it is reached, in the one folder everyone uses, and never fooled or held
// up by what someone planted there.
#include "platform/dumper_lock.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;
using platform::DumperLock;

namespace {

// Every test has dumper folders of its own, and so lock files of its own
// in the shared folder.
class Lock : public ::testing::Test {
  protected:
    TempDir dumperA, dumperB, elsewhere;
    std::string me() const { return "platform_tests, process " + std::to_string(getpid()); }
    bool anyLockFile(const std::string& drive) const {
        for (const std::string& file : DumperLock::lockFiles(drive))
            if (access(file.c_str(), F_OK) == 0)
                return true;
        return false;
    }
};

} // namespace

TEST_F(Lock, OneHolderAtATimeAndTheOthersLearnWho) {
    DumperLock first, second;
    std::string holder;
    ASSERT_EQ(first.take(dumperA.path(), &holder), DumperLock::Take::Taken);
    EXPECT_TRUE(first.held());
    EXPECT_EQ(second.take(dumperA.path(), &holder), DumperLock::Take::Busy);
    EXPECT_EQ(holder, me());
    EXPECT_FALSE(second.held());
    EXPECT_EQ(DumperLock::holderOf(dumperA.path()), me());

    first.release();
    EXPECT_EQ(DumperLock::holderOf(dumperA.path()), "");
    EXPECT_FALSE(anyLockFile(dumperA.path())) << "the files go with the lock";
    EXPECT_EQ(second.take(dumperA.path(), &holder), DumperLock::Take::Taken);
}

TEST_F(Lock, TwoDumpersTwoLocks) {
    DumperLock a, b;
    std::string holder;
    EXPECT_EQ(a.take(dumperA.path(), &holder), DumperLock::Take::Taken);
    EXPECT_EQ(b.take(dumperB.path(), &holder), DumperLock::Take::Taken);
    EXPECT_EQ(DumperLock::holderOf(dumperB.path()), me());
}

TEST_F(Lock, OneFolderHowEverItIsSpelt) {
    const std::string link = elsewhere.file("link-to-a");
    ASSERT_EQ(symlink(dumperA.path().c_str(), link.c_str()), 0);
    DumperLock first, second, third;
    std::string holder;
    ASSERT_EQ(first.take(dumperA.path(), &holder), DumperLock::Take::Taken);
    EXPECT_EQ(second.take(dumperA.path() + "/", &holder), DumperLock::Take::Busy);
    EXPECT_EQ(third.take(link, &holder), DumperLock::Take::Busy);
}

// The same dumper mounted a second time elsewhere is the same dumper.
TEST_F(Lock, ABindMountIsTheSameDumper) {
    const std::string again = elsewhere.file("again");
    ASSERT_EQ(mkdir(again.c_str(), 0700), 0);
    if (mount(dumperA.path().c_str(), again.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mounts here (" << strerror(errno) << ")";
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{again};
    DumperLock first, second;
    std::string holder;
    EXPECT_EQ(first.take(dumperA.path(), &holder), DumperLock::Take::Taken);
    EXPECT_EQ(second.take(again, &holder), DumperLock::Take::Busy);
    EXPECT_EQ(holder, me());
    EXPECT_EQ(DumperLock::holderOf(again), me());
    first.release();
    EXPECT_EQ(second.take(again, &holder), DumperLock::Take::Taken);
    EXPECT_EQ(DumperLock::holderOf(dumperA.path()), me());
}

// No variable moves the lock elsewhere: a program started with another
// lock folder meets the same lock.
TEST_F(Lock, OneLockFolderForEveryone) {
    DumperLock first, second;
    std::string holder;
    ASSERT_EQ(first.take(dumperA.path(), &holder), DumperLock::Take::Taken);
    setenv("RODUVO_LOCK_DIR", elsewhere.path().c_str(), 1);
    EXPECT_EQ(second.take(dumperA.path(), &holder), DumperLock::Take::Busy);
    for (const std::string& file : DumperLock::lockFiles(dumperA.path()))
        EXPECT_EQ(file.rfind(elsewhere.path(), 0), std::string::npos) << file;
    unsetenv("RODUVO_LOCK_DIR");
}

TEST_F(Lock, AHolderKilledLeavesNoLock) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Taken after the fork, so the child alone is the holder.
        DumperLock lock;
        std::string holder;
        const bool taken = lock.take(dumperA.path(), &holder) == DumperLock::Take::Taken;
        (void)!write(ready[1], taken ? "y" : "n", 1);
        // Keeps the lock held until SIGKILL, which lets no destructor run: release() cannot be
        // what frees it.
        pause();
        _exit(0);
    }
    char answer = 0;
    // Blocks until the child has tried the lock, so holderOf is not asked too early.
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    EXPECT_EQ(DumperLock::holderOf(dumperA.path()),
              "platform_tests, process " + std::to_string(child));
    kill(child, SIGKILL);
    // Once this returns the child is gone and its descriptors are closed, so the checks below do
    // not race with its death.
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);

    DumperLock lock;
    std::string holder;
    EXPECT_EQ(DumperLock::holderOf(dumperA.path()), "");
    EXPECT_EQ(lock.take(dumperA.path(), &holder), DumperLock::Take::Taken);
}

// Anyone may put something at a lock file's name in the shared folder:
// anything but a plain file is refused at once, with one line that says
// what is there, and a look at the holder finds none.
struct PlantedCase {
    const char* name;
    const char* what; // the end of the line
};

class PlantedLock : public Lock, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedLock, IsRefusedAtOnce) {
    const PlantedCase& c = GetParam();
    const std::string path = DumperLock::lockFiles(dumperA.path()).front();
    const std::string kind = c.name;
    const std::string precious = path + ".precious";
    int planted = -1;
    if (kind == "Fifo") {
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    } else if (kind == "Folder") {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    } else if (kind == "Link") {
        ASSERT_EQ(symlink(elsewhere.file("target").c_str(), path.c_str()), 0);
    } else if (kind == "HardLink") {
        // Another name of some file in the same folder, which a job must
        // not truncate.
        writeFile(precious, {'k', 'e', 'e', 'p'});
        ASSERT_EQ(link(precious.c_str(), path.c_str()), 0);
    } else if (kind == "Socket") {
        planted = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        memcpy(address.sun_path, path.c_str(), path.size());
        ASSERT_EQ(bind(planted, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    DumperLock lock;
    std::string why;
    EXPECT_EQ(lock.take(dumperA.path(), &why), DumperLock::Take::Failed);
    EXPECT_EQ(why, "the lock file " + path + c.what) << why;
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(DumperLock::holderOf(dumperA.path()), "");
    if (kind == "Link") {
        EXPECT_FALSE(fileExists(elsewhere.file("target"))) << "nothing made where it points";
    }
    if (kind == "HardLink") {
        EXPECT_EQ(readFile(precious), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
        unlink(precious.c_str());
    }
    if (planted >= 0)
        close(planted);
    if (kind == "Folder")
        rmdir(path.c_str());
    else
        unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedLock,
    ::testing::Values(PlantedCase{"Fifo", " is not a file (a FIFO): remove it"},
                      PlantedCase{"Folder", " is not a file (a folder): remove it"},
                      PlantedCase{"Link", " is a symbolic link: remove it"},
                      PlantedCase{"Socket", " is not a file (a socket): remove it"},
                      PlantedCase{"HardLink", " has other names (hard links): remove it"}),
    [](const ::testing::TestParamInfo<PlantedCase>& i) { return std::string(i.param.name); });
