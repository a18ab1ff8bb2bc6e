// The per-dumper lock across processes: one holder at a time, named to the
// others, gone with its holder however it ends, one lock per folder.
#include "platform/dumper_lock.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;
using platform::DumperLock;

namespace {

// Every test keeps its lock files in a folder of its own.
class Lock : public ::testing::Test {
  protected:
    // Built before SetUp and removed after TearDown, so the lock folder exists for as long as the
    // variable names it.
    TempDir lockDir, dumperA, dumperB;
    void SetUp() override { setenv("RODUVO_LOCK_DIR", lockDir.path().c_str(), 1); }
    void TearDown() override { unsetenv("RODUVO_LOCK_DIR"); }
    // The pid is that of whoever calls this, so a lock held by a child needs its text built from
    // the child's pid.
    std::string me() const { return "platform_tests, process " + std::to_string(getpid()); }
    // With -A hidden entries count as well, so a leftover dot file would show.
    int lockFiles() const {
        const ProcessResult r = run({"/bin/sh", "-c", "ls -A '" + lockDir.path() + "' | wc -l"});
        return std::atoi(r.out.c_str());
    }
};

} // namespace

TEST_F(Lock, OneHolderAtATimeAndTheOthersLearnWho) {
    // Both objects live in one process, so Busy has to come from the lock itself and not from a
    // difference in pid.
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
    EXPECT_EQ(lockFiles(), 0) << "the file goes with the lock";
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
    // The trailing slash and the symlink are two other spellings of dumperA; both must meet the
    // lock taken under the plain path.
    const std::string link = lockDir.file("link-to-a");
    ASSERT_EQ(symlink(dumperA.path().c_str(), link.c_str()), 0);
    DumperLock first, second, third;
    std::string holder;
    ASSERT_EQ(first.take(dumperA.path(), &holder), DumperLock::Take::Taken);
    EXPECT_EQ(second.take(dumperA.path() + "/", &holder), DumperLock::Take::Busy);
    EXPECT_EQ(third.take(link, &holder), DumperLock::Take::Busy);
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

TEST_F(Lock, AFolderThatTakesNoFileFailsWithItsReason) {
    // The folder is never created. On Failed the second argument carries the reason, where Busy
    // puts the holder.
    setenv("RODUVO_LOCK_DIR", (lockDir.path() + "/missing").c_str(), 1);
    DumperLock lock;
    std::string why;
    EXPECT_EQ(lock.take(dumperA.path(), &why), DumperLock::Take::Failed);
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
}
