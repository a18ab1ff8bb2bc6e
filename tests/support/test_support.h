// Helpers for tests that run the real programs against the emulated dumper.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

// The folder that holds roduvo, roduvo-cli, roduvo-emu and roduvo-mkrom.
std::string buildDir();
std::string program(const std::string& name);

// A temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

struct ProcessResult {
    int status = -1; // exit status, or -1 when killed or not started
    std::string out;
    std::string err;
    bool timedOut = false;
};

// Runs argv[0] with the arguments, the environment plus extraEnv (an empty
// value removes the variable), and no stdin; kills it after timeoutSeconds.
ProcessResult run(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& extraEnv = {}, int timeoutSeconds = 60,
                  const std::string& workingFolder = "");

// A program running in the background, for tests that act while it runs
// (send it signals, look at its files). Killed when the object goes.
class Process {
  public:
    // extraEnv and workingFolder as for run().
    Process(const std::vector<std::string>& argv,
            const std::map<std::string, std::string>& extraEnv = {},
            const std::string& workingFolder = "");
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Reads its output until stdout holds text; false after timeoutSeconds
    // or when it ended without printing it.
    bool waitForOutput(const std::string& text, int timeoutSeconds = 30);
    void signal(int signal);
    // Waits for it to end (killed after timeoutSeconds) and returns what it
    // printed and how it ended.
    ProcessResult finish(int timeoutSeconds = 60);

  private:
    bool pump(int timeoutMs);
    int pid_ = -1;
    int out_ = -1, err_ = -1;
    ProcessResult result_;
};

// Runs roduvo-cli (or the copy at cliPath) with the arguments, finding the
// job runner as installed programs do (beside it, or in ../libexec/roduvo).
ProcessResult cli(const std::vector<std::string>& args, const std::string& cliPath = "",
                  const std::string& workingFolder = "");

// Mounts roduvo-emu on a folder of its own for the life of the object. The
// emulator runs in the foreground as a child; the mount is waited for (up to
// 10 s) and always taken down again: SIGTERM, then SIGKILL and a lazy
// unmount if it does not go. If the test process dies, the kernel sends the
// emulator SIGTERM.
class EmulatorMount {
  public:
    // emulator: the program to mount with, when not roduvo-emu (a test's
    // own build of it).
    explicit EmulatorMount(const std::vector<std::string>& options = {},
                           const std::string& emulator = "");
    ~EmulatorMount();
    EmulatorMount(const EmulatorMount&) = delete;
    EmulatorMount& operator=(const EmulatorMount&) = delete;

    const std::string& dir() const { return dir_; }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }
    bool mounted() const;
    // Stops the emulator now (the drive is unplugged).
    void unmount();

  private:
    TempDir parent_;
    std::string dir_;
    int pid_ = -1;
};

// Gives this process a mount namespace of its own in which no other
// emulated dumper is mounted, so that a test that looks for dumpers without
// naming them sees only those it mounts itself (other tests and other builds
// mount theirs at the same time). Call it before any thread starts: only the
// calling thread moves. False where that is not allowed (CAP_SYS_ADMIN).
bool isolateMounts();

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool fileExists(const std::string& path);

} // namespace testsupport

// Byte buffers in a failure message as hex, 16 to a line, the first 256 of
// them: a difference between two images reads as bytes, not as a row of
// decimal numbers. (GoogleTest finds a printer by the type's namespace.)
namespace std {
inline void PrintTo(const vector<uint8_t>& bytes, ostream* os) {
    *os << bytes.size() << " bytes:";
    const size_t shown = bytes.size() < 256 ? bytes.size() : 256;
    for (size_t i = 0; i < shown; ++i) {
        char hex[4];
        snprintf(hex, sizeof hex, "%02X", bytes[i]);
        *os << (i % 16 ? " " : "\n  ") << hex;
    }
    if (shown < bytes.size())
        *os << " ...";
}
} // namespace std

// A table's row in a failure message by its name, when it has one, instead
// of as the bytes of the struct.
template <typename Row>
auto operator<<(std::ostream& os, const Row& row) -> decltype(std::string(row.name), os) {
    return os << row.name;
}
