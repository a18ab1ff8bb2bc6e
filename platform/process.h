// A helper program run as a child process, spoken to through two pipes.
//
// The mapper scripts run in a child (the job runner): whatever a script does,
// the program can stop it, bound its memory and outlive its crash. This is
// the operating system's side of that: start the child, write to its stdin,
// read what it writes on its fd 3, watch its memory, kill it and learn how it
// ended. Plain C++, no Qt. Linux only for now (the desktop program and the
// CLI are not built for Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class ChildProcess {
  public:
    ChildProcess() = default;
    // A child still running is killed and reaped: none is ever left behind.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program with args (argv[1..]) in a process group of its own, so
    // that a Ctrl-C on the terminal reaches only us and we decide what the
    // child gets. Its stdin is our pipe, its fd 3 the pipe we read, its
    // stdout our stderr. False, with the reason in *error, when it cannot be
    // started.
    bool start(const std::string& program, const std::vector<std::string>& args,
               std::string* error);
    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }

    // Writes all of data to the child's stdin. False when the child is gone.
    bool send(const void* data, size_t length);
    // Closes the child's stdin: it reads the end of it.
    void closeInput();

    enum class Wait { Readable, Timeout, Closed };
    // Waits up to timeoutMs for bytes on the child's fd 3.
    Wait waitReadable(int timeoutMs);
    // Reads exactly length bytes from the child's fd 3. False at the end of
    // the stream (the child has closed it or ended) or on an error.
    bool readExactly(void* buffer, size_t length);

    // Resident memory of the child, 0 when it cannot be told.
    uint64_t residentBytes() const;

    // Ends the child at once (SIGKILL); it is reaped by wait().
    void kill();

    struct Exit {
        bool exited = false; // ended by exit(); status holds its exit status
        int status = -1;
        int signal = 0; // the signal that ended it, 0 when none
    };
    // Waits for the child to end and reaps it.
    Exit wait();

  private:
    int pid_ = -1;
    int input_ = -1;   // the child's stdin, our end
    int reports_ = -1; // the child's fd 3, our end
    bool reaped_ = false;
};

// The other end, in the child: reads exactly length bytes from fd (its
// stdin), retrying interrupted and partial reads. False at the end of the
// stream or on an error.
bool readFully(int fd, void* buffer, size_t length);

} // namespace platform
