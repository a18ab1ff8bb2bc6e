// What confineProcess costs the script process: forks N children (default
// 200) that each time one call, for every mechanism and for each alone, and
// prints the fastest, the median and the slowest call in microseconds. The
// program binds its symbols at start, as the script process has long done
// by then; the first call of a lazily bound function costs more than the
// system call behind it.
//
//   build/tests/roduvo-confinement-cost [N]
#include "platform/confinement.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double microsecondsSince(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1e6 + (now.tv_nsec - start.tv_nsec) / 1e3;
}

// A forked child pays for its first heap allocation and for every page it
// first writes; the script process did so long before it confines itself.
void warmUp() {
    std::vector<std::string> strings(64, std::string(200, 'x'));
    volatile char stack[64 * 1024];
    for (size_t i = 0; i < sizeof stack; i += 4096)
        stack[i] = 0;
}

// One confined child per run; the time comes back through a pipe.
bool timeOne(const platform::ConfineOptions& options, const std::string& folder, double* us) {
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        warmUp();
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        platform::confineProcess({folder}, options);
        const double elapsed = microsecondsSince(start);
        _exit(write(fds[1], &elapsed, sizeof elapsed) == sizeof elapsed ? 0 : 1);
    }
    close(fds[1]);
    const bool ok = pid > 0 && read(fds[0], us, sizeof *us) == sizeof *us;
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    char folder[] = "/tmp/roduvo-confine-XXXXXX";
    if (!mkdtemp(folder)) {
        perror("mkdtemp");
        return 1;
    }
    const struct {
        const char* name;
        platform::ConfineOptions options;
    } kinds[] = {
        {"Landlock and seccomp", {true, true}},
        {"Landlock alone", {true, false}},
        {"seccomp alone", {false, true}},
    };
    printf("confineProcess, %d runs each (microseconds): fastest / median / slowest\n", runs);
    for (const auto& kind : kinds) {
        std::vector<double> times;
        double us;
        for (int i = 0; i < runs; ++i)
            if (timeOne(kind.options, folder, &us))
                times.push_back(us);
        if (times.empty()) {
            printf("%-22s no run reported\n", kind.name);
            continue;
        }
        std::sort(times.begin(), times.end());
        printf("%-22s %8.1f %8.1f %8.1f\n", kind.name, times.front(), times[times.size() / 2],
               times.back());
    }
    rmdir(folder);
    return 0;
}
