#include "runner/trace_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the script process says is where: shown as text, never obeyed by a
// terminal, and short.
std::string shown(const std::string& text, size_t limit) {
    std::string out;
    for (char c : text.substr(0, limit))
        out += c >= 0x20 && c < 0x7F ? c : '?';
    return out;
}

} // namespace

TraceFile::~TraceFile() {
    if (file_)
        fclose(file_);
}

bool TraceFile::open(const std::string& path, bool fresh, std::string* error) {
    if (file_ && path == path_ && !fresh)
        return true;
    if (file_)
        fclose(file_);
    file_ = nullptr;
    // A FIFO with no reader yet must not hold the job up: it is refused.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | (fresh ? O_TRUNC : O_APPEND) | O_CLOEXEC | O_NOCTTY |
                              O_NONBLOCK,
                          0666);
    struct stat st = {};
    if (fd < 0 || fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        *error = "cannot write the trace file " + path + ": " +
                 (fd < 0 ? strerror(errno) : strerror(EISDIR));
        if (fd >= 0)
            close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file_ = fdopen(fd, "w");
    if (!file_) {
        *error = "cannot write the trace file " + path + ": " + strerror(errno);
        close(fd);
        return false;
    }
    // A line at a time: a job that is ended leaves its trace up to its end.
    setvbuf(file_, nullptr, _IOLBF, 0);
    path_ = path;
    return true;
}

void TraceFile::line(const std::string& where, const char* access, const std::string& failure) {
    if (!file_)
        return;
    fprintf(file_, "%s: %s%s%s\n", where.empty() ? "?" : shown(where, 256).c_str(), access,
            failure.empty() ? "" : ": ", shown(failure, 512).c_str());
}

void TraceFile::read(const std::string& where, uint32_t address, uint32_t length,
                     const std::string& failure) {
    char access[64];
    snprintf(access, sizeof access, "cpu_read 0x%06X %u", unsigned(address), unsigned(length));
    line(where, access, failure);
}

void TraceFile::peek(const std::string& where, uint32_t address, uint16_t value,
                     const std::string& failure) {
    char access[64];
    if (!failure.empty())
        snprintf(access, sizeof access, "cpu_peek 0x%06X", unsigned(address));
    else if (address & 1)
        snprintf(access, sizeof access, "cpu_peek 0x%06X = 0x%02X", unsigned(address),
                 unsigned(value));
    else
        snprintf(access, sizeof access, "cpu_peek 0x%06X = 0x%04X", unsigned(address),
                 unsigned(value));
    line(where, access, failure);
}

void TraceFile::write(const std::string& where, uint32_t address, uint16_t value,
                      const std::string& failure) {
    char access[64];
    snprintf(access, sizeof access, "cpu_write 0x%06X 0x%04X", unsigned(address), unsigned(value));
    line(where, access, failure);
}
