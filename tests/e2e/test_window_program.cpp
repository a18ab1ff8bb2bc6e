// The desktop program as a desktop runs it: under an X server of its own
// (Xvfb), the window's class is the desktop entry's StartupWMClass, the
// files an older release kept move to the product's folders before the
// window reads them, and closing the window (WM_DELETE_WINDOW, as a window
// manager's close button sends it) ends the program with status 0, as its
// manual page says.
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace testsupport;

namespace {

// An X server on a display of its own, for the life of the object.
class XServer {
  public:
    XServer() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                   "800x600x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char number[16] = {};
        const ssize_t n = read(fds[0], number, sizeof number - 1);
        close(fds[0]);
        if (n > 0)
            display_ = ":" + std::string(number, strcspn(number, "\n"));
    }
    ~XServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
}

std::string property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    std::string value;
    if (r)
        value.assign(static_cast<const char*>(xcb_get_property_value(r)),
                     size_t(xcb_get_property_value_length(r)));
    free(r);
    return value;
}

// The top-level windows that have a WM_CLASS (the program's visible ones).
std::vector<xcb_window_t> classedWindows(xcb_connection_t* c) {
    std::vector<xcb_window_t> found;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree)
        return found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
        if (!property(c, children[i], XCB_ATOM_WM_CLASS).empty())
            found.push_back(children[i]);
    free(tree);
    return found;
}

std::string startupWmClass() {
    std::ifstream entry(buildDir() + "/dist/org.example.roduvo.desktop");
    std::string line;
    while (std::getline(entry, line))
        if (line.rfind("StartupWMClass=", 0) == 0)
            return line.substr(15);
    return "";
}

} // namespace

TEST(WindowProgram, ItsClassIsTheDesktopEntrysAndClosingEndsItWithZero) {
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "no Xvfb";
    XServer server;
    ASSERT_FALSE(server.display().empty());
    TempDir home, drives;
    const std::string old = home.file("data/Dummy Project/Dummy name/saves-before-write");
    for (const char* part : {"data", "data/Dummy Project", "data/Dummy Project/Dummy name",
                             "data/Dummy Project/Dummy name/saves-before-write"})
        ASSERT_EQ(mkdir(home.file(part).c_str(), 0700), 0);
    writeFile(old + "/GAME 2025-01-01 000000.srm", {1, 2, 3});
    Process window({program("roduvo")}, {{"DISPLAY", server.display()},
                                         {"QT_QPA_PLATFORM", "xcb"},
                                         {"XDG_DATA_HOME", home.file("data")},
                                         {"XDG_CONFIG_HOME", home.file("config")},
                                         {"XDG_CACHE_HOME", home.file("cache")},
                                         {"RODUVO_DRIVES", drives.path()}});
    xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    std::vector<xcb_window_t> windows;
    for (int i = 0; i < 200 && windows.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        windows = classedWindows(c);
    }
    ASSERT_EQ(windows.size(), 1u) << "the main window";
    const std::string wmClass = startupWmClass();
    ASSERT_FALSE(wmClass.empty());
    EXPECT_EQ(property(c, windows[0], XCB_ATOM_WM_CLASS), wmClass + '\0' + wmClass + '\0');
    // The files moved before the window read its settings there.
    EXPECT_EQ(readFile(home.file("data/roduvo/saves-before-write/GAME 2025-01-01 000000.srm")),
              (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(fileExists(home.file("data/Dummy Project")));

    // The window manager's close: WM_DELETE_WINDOW.
    xcb_client_message_event_t close = {};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = windows[0];
    close.type = atom(c, "WM_PROTOCOLS");
    close.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    close.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, windows[0], XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&close));
    xcb_flush(c);
    const ProcessResult r = window.finish(30);
    xcb_disconnect(c);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fileExists(home.file("config/roduvo/roduvo.conf"))) << "its place, saved";
}
