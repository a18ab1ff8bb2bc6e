// The users' folders under the product's name, as the XDG variables and
// HOME give them, and the move of files from an older release's folders:
// into a new folder whole, into one that has files (a newer one there
// stays, an older one is replaced, the same one is not doubled), and a move
// that fails leaves the file where it was.
#include "platform/user_folders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <utime.h>

using namespace testsupport;

namespace {

// Sets or (nullptr) unsets a variable for the life of the object.
class Variable {
  public:
    Variable(const char* name, const char* value) : name_(name) {
        if (const char* was = getenv(name))
            old_ = was, had_ = true;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~Variable() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

  private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

std::string text(const std::string& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void put(const std::string& path, const std::string& content, time_t mtime) {
    writeFile(path, std::vector<uint8_t>(content.begin(), content.end()));
    const utimbuf times{mtime, mtime};
    utime(path.c_str(), &times);
}

void folder(const std::string& path) {
    mkdir(path.c_str(), 0755);
}

} // namespace

TEST(UserFolders, NamedAfterTheProductAsTheVariablesSay) {
    const struct {
        const char* xdg;  // XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME
        const char* home; // HOME
        const char* data;
        const char* config;
        const char* cache;
    } cases[] = {
        {"/x", "/h", "/x/roduvo", "/x/roduvo", "/x/roduvo"},
        {nullptr, "/h", "/h/.local/share/roduvo", "/h/.config/roduvo", "/h/.cache/roduvo"},
        {"", "/h", "/h/.local/share/roduvo", "/h/.config/roduvo", "/h/.cache/roduvo"},
        // A relative path is no base folder: the default is taken.
        {"rel/dir", "/h", "/h/.local/share/roduvo", "/h/.config/roduvo", "/h/.cache/roduvo"},
        {nullptr, nullptr, "", "", ""},
        {"/x", nullptr, "/x/roduvo", "/x/roduvo", "/x/roduvo"},
    };
    for (const auto& c : cases) {
        Variable data("XDG_DATA_HOME", c.xdg), config("XDG_CONFIG_HOME", c.xdg),
            cache("XDG_CACHE_HOME", c.xdg), home("HOME", c.home);
        const std::string name =
            std::string(c.xdg ? c.xdg : "(unset)") + ", HOME " + (c.home ? c.home : "(unset)");
        EXPECT_EQ(platform::userFolder(platform::UserFolder::Data), c.data) << name;
        EXPECT_EQ(platform::userFolder(platform::UserFolder::Config), c.config) << name;
        EXPECT_EQ(platform::userFolder(platform::UserFolder::Cache), c.cache) << name;
    }
}

// Nothing there yet: the old folder becomes the new one, everything in it.
TEST(UserFolders, AnOldFolderMovesWhole) {
    TempDir base;
    const std::string old = base.file("Dummy Project/Dummy name");
    folder(base.file("Dummy Project"));
    folder(old);
    folder(old + "/dat");
    put(old + "/dat/a.dat", "a", 1000);
    put(old + "/b.srm", "b", 1000);
    platform::MoveReport report;
    platform::moveUserFiles(old, base.file("share/roduvo"), &report);
    EXPECT_EQ(report.moved, 2);
    EXPECT_EQ(report.kept + report.failed, 0);
    EXPECT_EQ(text(base.file("share/roduvo/dat/a.dat")), "a");
    EXPECT_EQ(text(base.file("share/roduvo/b.srm")), "b");
    EXPECT_FALSE(fileExists(old));
    // Once: nothing is left to move.
    platform::MoveReport again;
    platform::moveUserFiles(old, base.file("share/roduvo"), &again);
    EXPECT_FALSE(again.any());
}

// Into a folder that has files: a newer file there stays and the old one
// is left where it was; an older one is replaced; the same bytes are not
// kept twice; the rest moves.
TEST(UserFolders, ANewerFileInTheNewPlaceStays) {
    TempDir base;
    const std::string old = base.file("old"), now = base.file("new");
    folder(old);
    folder(now);
    put(old + "/newer-there", "old", 1000);
    put(now + "/newer-there", "new", 2000);
    put(old + "/older-there", "old", 2000);
    put(now + "/older-there", "new", 1000);
    put(old + "/same", "same", 1000);
    put(now + "/same", "same", 3000);
    put(old + "/only-old", "only", 1000);
    put(now + "/only-new", "only", 1000);
    platform::MoveReport report;
    platform::moveUserFiles(old, now, &report);
    EXPECT_EQ(report.moved, 3); // older-there, same, only-old
    EXPECT_EQ(report.kept, 1);  // newer-there
    EXPECT_EQ(report.failed, 0);
    EXPECT_EQ(text(now + "/newer-there"), "new");
    EXPECT_EQ(text(old + "/newer-there"), "old") << "nothing lost";
    EXPECT_EQ(text(now + "/older-there"), "old");
    EXPECT_FALSE(fileExists(old + "/older-there"));
    EXPECT_EQ(text(now + "/same"), "same");
    EXPECT_FALSE(fileExists(old + "/same"));
    EXPECT_EQ(text(now + "/only-old"), "only");
    EXPECT_EQ(text(now + "/only-new"), "only");
    // Again: the file that stayed is not moved, and nothing else happens.
    platform::MoveReport again;
    platform::moveUserFiles(old, now, &again);
    EXPECT_EQ(again.moved + again.failed, 0);
    EXPECT_EQ(text(now + "/newer-there"), "new");
}

// A move that cannot be made (a file where its folder must be: even root
// cannot put a file there) leaves the file as it was, and says why.
TEST(UserFolders, AFailedMoveLeavesTheFileWhereItWas) {
    TempDir base;
    const std::string old = base.file("old"), now = base.file("new");
    folder(old);
    folder(old + "/dat");
    put(old + "/dat/a.dat", "a", 1000);
    put(old + "/b.srm", "b", 1000);
    folder(now);
    put(now + "/dat", "not a folder", 1000);
    platform::MoveReport report;
    platform::moveUserFiles(old, now, &report);
    EXPECT_EQ(report.moved, 1);
    EXPECT_EQ(report.failed, 1);
    EXPECT_NE(report.failure.find(now + "/dat: "), std::string::npos) << report.failure;
    EXPECT_EQ(text(old + "/dat/a.dat"), "a");
    EXPECT_EQ(text(now + "/dat"), "not a folder");
    EXPECT_EQ(text(now + "/b.srm"), "b");
    // A single file's move too.
    platform::MoveReport file;
    platform::moveUserFiles(old + "/dat/a.dat", now + "/dat/a.dat", &file);
    EXPECT_EQ(file.failed, 1);
    EXPECT_EQ(text(old + "/dat/a.dat"), "a");
}
