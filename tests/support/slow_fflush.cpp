// Preloaded into roduvo-cli, makes every fflush on its main thread take half
// a second: a job on a worker thread then ends before the main thread has
// got to its event loop, the order that once left roduvo-cli hanging. The
// programs it starts (the job runner) inherit the preload and are left at
// their pace.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int fflush(FILE* stream) {
    using Fflush = int (*)(FILE*);
    static Fflush real = reinterpret_cast<Fflush>(dlsym(RTLD_NEXT, "fflush"));
    if (syscall(SYS_gettid) == getpid() && strcmp(program_invocation_short_name, "roduvo-cli") == 0)
        usleep(500000);
    return real(stream);
}
