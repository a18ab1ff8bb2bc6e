// roduvo-bus-replay: the floor of a benchmark. It sends a job's command
// files and reads to the dumper again, in their order, each the way the
// device takes it and with nothing around it: a command file is created,
// written in one piece, synced and closed; a read opens its file uncached,
// reads at its offset into an aligned buffer, and closes it.
//
//   roduvo-bus-replay DRIVE TRACE BLOCKS
//
// TRACE has one operation a line: "W N", a command file of the next N
// blocks of BLOCKS (the emulator's --record of the job: every block it
// received, 512 bytes each, in order); "R FILE OFFSET LENGTH", a read of
// FILE in the drive's root (DUMP.ROM, Y-DRIVER.DMP). bench/eeprom.sh makes
// it from a traced run of the job.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kBlockSize = 512;

int fail(const std::string& what) {
    fprintf(stderr, "roduvo-bus-replay: %s: %s\n", what.c_str(), strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        fprintf(stderr, "usage: roduvo-bus-replay DRIVE TRACE BLOCKS\n");
        return 2;
    }
    const std::string drive = argv[1];
    FILE* trace = fopen(argv[2], "r");
    if (!trace)
        return fail(argv[2]);
    // The blocks, all in memory: the replay reads no file but the dumper's.
    std::vector<char> blocks;
    {
        FILE* in = fopen(argv[3], "rb");
        if (!in)
            return fail(argv[3]);
        char chunk[1 << 16];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, in)) > 0)
            blocks.insert(blocks.end(), chunk, chunk + n);
        fclose(in);
    }
    const std::string command = drive + "/CMD.CMD";
    size_t next = 0; // the next block to send
    void* buffer = nullptr;
    size_t bufferSize = 0;
    char line[512];
    while (fgets(line, sizeof line, trace)) {
        unsigned long count = 0, offset = 0, length = 0;
        char file[256];
        if (sscanf(line, "W %lu", &count) == 1) {
            const size_t bytes = count * kBlockSize;
            if (next + bytes > blocks.size()) {
                fprintf(stderr, "roduvo-bus-replay: the trace sends more blocks than %s holds\n",
                        argv[3]);
                return 1;
            }
            const int fd = open(command.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                return fail(command);
            if (write(fd, blocks.data() + next, bytes) != ssize_t(bytes) || fsync(fd) != 0)
                return fail(command);
            close(fd);
            next += bytes;
        } else if (sscanf(line, "R %255s %lu %lu", file, &offset, &length) == 3) {
            if (length > bufferSize) {
                free(buffer);
                bufferSize = (length + 4095) / 4096 * 4096;
                if (posix_memalign(&buffer, 4096, bufferSize) != 0)
                    return fail("memory");
            }
            const std::string path = drive + "/" + file;
            const int fd = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
            if (fd < 0)
                return fail(path);
            if (pread(fd, buffer, length, off_t(offset)) < 0)
                return fail(path);
            close(fd);
        } else {
            fprintf(stderr, "roduvo-bus-replay: not an operation: %s", line);
            return 1;
        }
    }
    fclose(trace);
    free(buffer);
    return 0;
}
