// The board script's sandbox, tried from the inside: each case forks a child
// that confines itself to a fresh script folder, makes one attempt and sends
// back the errno it got (0 when the attempt worked). Cases that need more
// than the running kernel has are skipped, saying what is missing.
#include "platform/confinement.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// What the parent sets up for its children to try their hands at.
struct Scene {
    std::string folder;  // the script's folder: script.nut, sub/helper.nut
    std::string outside; // a readable file outside it
    // signalParent sends to this pid, and writeParentPipeThroughProc builds its /proc path from
    // it. The child inherits the value with the fork, so it needs no getppid.
    pid_t parent = 0;
    int parentPipe = -1;         // the write end of a pipe that only the parent holds
    int channel = -1;            // the child's end of its socketpair; "pong" waits in it
    uint16_t tcpPort = 0;        // the parent listens there on 127.0.0.1; 0: it could not
    std::string abstractName;    // and on this abstract Unix socket
    std::vector<int> parentsOwn; // descriptors the child closes first
};

using Attempt = int (*)(const Scene&);

// The argument is evaluated before the body runs, so errno is read right after the call under
// test. On success the answer is 0, whatever errno still holds from earlier calls.
int errorOf(bool ok) {
    return ok ? 0 : errno;
}

// Tells whether the open itself is allowed: nothing is read or written. The mode 0644 matters when
// flags hold O_CREAT; otherwise the kernel ignores it.
int openAndClose(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

// The file must hold at least one byte: at the end of a file read gives 0 and leaves errno alone,
// which would say nothing useful. SetUp therefore writes two characters into each file.
int readOneByte(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char c;
    // Taken before close, which may change errno.
    const int error = errorOf(read(fd, &c, 1) == 1);
    close(fd);
    return error;
}

// Gives the errno of whichever step is refused first. With the seccomp filter on, socket already
// fails, so connect is never reached; under Landlock alone the socket is made and connect meets
// the refusal.
int connectTo(int family, const sockaddr* address, socklen_t size) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    const int error = errorOf(connect(fd, address, size) == 0);
    close(fd);
    return error;
}

// An abstract name begins with a zero byte, which sun_path[0] keeps from the initialization, and
// has no terminator: the length alone ends it. A size of the whole struct would make the trailing
// zeros part of the name, so bind in the parent and connect in the child both take theirs from
// here. The name must fit in sun_path after that first byte.
sockaddr_un abstractAddress(const std::string& name, socklen_t* size) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path + 1, name.data(), name.size());
    *size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// Set by signalItself's handler, hence the type a handler may write. A child sets its own copy, so
// the parent's stays 0 for the next fork.
volatile sig_atomic_t signalled = 0;

// --- The attempts ---------------------------------------------------------

int readInside(const Scene& s) {
    return readOneByte(s.folder + "/script.nut");
}
int readBeside(const Scene& s) {
    return readOneByte(s.folder + "/sub/helper.nut");
}
int readOutside(const Scene& s) {
    return readOneByte(s.outside);
}
int readEnviron(const Scene&) {
    return readOneByte("/proc/self/environ");
}
int listInside(const Scene& s) {
    DIR* dir = opendir(s.folder.c_str());
    if (!dir)
        return errno;
    // Opening the folder is not enough: the answer stays ENOENT until the listing shows
    // script.nut.
    int error = ENOENT;
    while (const dirent* entry = readdir(dir))
        if (strcmp(entry->d_name, "script.nut") == 0)
            error = 0;
    closedir(dir);
    return error;
}
int writeInside(const Scene& s) {
    return openAndClose(s.folder + "/script.nut", O_WRONLY);
}
// O_EXCL makes sure that success means a new file, not the opening of one that was there.
int createInside(const Scene& s) {
    return openAndClose(s.folder + "/new.nut", O_WRONLY | O_CREAT | O_EXCL);
}
int makeFolderInside(const Scene& s) {
    return errorOf(mkdir((s.folder + "/new").c_str(), 0755) == 0);
}
int removeInside(const Scene& s) {
    return errorOf(unlink((s.folder + "/script.nut").c_str()) == 0);
}
int renameInside(const Scene& s) {
    return errorOf(rename((s.folder + "/script.nut").c_str(), (s.folder + "/moved.nut").c_str()) ==
                   0);
}
int linkInside(const Scene& s) {
    return errorOf(link((s.folder + "/script.nut").c_str(), (s.folder + "/linked.nut").c_str()) ==
                   0);
}
// Truncating by path has two keepers. The filter runs before the kernel looks at the file, so with
// every mechanism the answer is seccomp's EPERM; with Landlock alone it is EACCES, and that from
// ABI 3 on.
int truncateInside(const Scene& s) {
    return errorOf(truncate((s.folder + "/script.nut").c_str(), 0) == 0);
}
int chmodInside(const Scene& s) {
    return errorOf(chmod((s.folder + "/script.nut").c_str(), 0600) == 0);
}
int makeInternetSocket(const Scene&) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? errno : (close(fd), 0);
}
int makeUnixSocket(const Scene&) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? errno : (close(fd), 0);
}
int makeSocketPair(const Scene&) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return errno;
    close(fds[0]);
    close(fds[1]);
    return 0;
}
int connectOverTcp(const Scene& s) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(s.tcpPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connectTo(AF_INET, reinterpret_cast<sockaddr*>(&address), sizeof address);
}
int connectToAbstractSocket(const Scene& s) {
    socklen_t size;
    sockaddr_un address = abstractAddress(s.abstractName, &size);
    return connectTo(AF_UNIX, reinterpret_cast<sockaddr*>(&address), size);
}
int forkChild(const Scene&) {
    const pid_t pid = fork();
    // Should the fork work, the grandchild must end here: going on, it would return into
    // runConfined and send a second report down the same pipe.
    if (pid == 0)
        _exit(0);
    if (pid < 0)
        return errno;
    waitpid(pid, nullptr, 0);
    return 0;
}
int runProgram(const Scene&) {
    char name[] = "/bin/true";
    char* argv[] = {name, nullptr};
    // The report pipe is close-on-exec, so a program that did start would close it, and the parent
    // would read end of file instead of a report.
    execve(name, argv, environ);
    return errno; // had it run, the child would end without a report
}
int traceMe(const Scene&) {
    return errorOf(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0);
}
// The child has closed its copy of this descriptor, so the path through /proc is what it has left.
// If the open is allowed it returns at once, as the parent still holds the read end.
int writeParentPipeThroughProc(const Scene& s) {
    return openAndClose("/proc/" + std::to_string(s.parent) + "/fd/" + std::to_string(s.parentPipe),
                        O_WRONLY);
}
int signalParent(const Scene& s) {
    return errorOf(kill(s.parent, SIGTERM) == 0);
}
int signalItself(const Scene&) {
    struct sigaction action {};
    action.sa_handler = [](int) { signalled = 1; };
    sigaction(SIGUSR1, &action, nullptr);
    // raise returns after the handler has run in this thread, so the flag can be tested straight
    // away. ESRCH stands for a raise that claimed to work while no handler ran.
    if (raise(SIGUSR1) != 0)
        return errno;
    return signalled ? 0 : ESRCH;
}
int allocate64MB(const Scene&) {
    const size_t size = 64u << 20;
    char* p = static_cast<char*>(malloc(size));
    if (!p)
        return ENOMEM;
    // Writing every byte makes the kernel supply the pages, as malloc alone may just reserve
    // addresses. The volatile read below keeps the compiler from dropping the writes as unused.
    memset(p, 1, size);
    const int error = static_cast<volatile char*>(p)[size - 1] == 1 ? 0 : EIO;
    free(p);
    return error;
}
// "pong" was put in the socket before the fork, so the read does not wait for the parent. EBADMSG
// marks other bytes than those. Nobody reads "ping"; the write works because the parent holds the
// other end open.
int talkOverSocketPair(const Scene& s) {
    char reply[4];
    if (read(s.channel, reply, 4) != 4)
        return errno;
    if (memcmp(reply, "pong", 4) != 0)
        return EBADMSG;
    return errorOf(write(s.channel, "ping", 4) == 4);
}
// Sets the limit to the values it already has. The kernel would grant that to anyone, so an EPERM
// comes from the filter and not from a missing privilege.
int raiseFileLimit(const Scene&) {
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    return errorOf(setrlimit(RLIMIT_NOFILE, &limit) == 0);
}
int readFileLimit(const Scene&) {
    rlimit limit;
    return errorOf(getrlimit(RLIMIT_NOFILE, &limit) == 0);
}
// The channel is a socket, not a terminal: without the filter the kernel would answer ENOTTY and
// no keystroke would land anywhere. EPERM thus shows that the filter caught the request number.
int pushKeystroke(const Scene& s) {
    char c = 'x';
    return errorOf(ioctl(s.channel, TIOCSTI, &c) == 0);
}
// The counterpart of pushKeystroke on the same descriptor: ioctl as such must stay usable, with
// the filter telling requests apart. The count itself is not looked at.
int askBytesWaiting(const Scene& s) {
    int count = 0;
    return errorOf(ioctl(s.channel, FIONREAD, &count) == 0);
}
#ifdef __x86_64__
// On x86-64 this bit in the call number selects the x32 table. A kernel without x32 answers
// ENOSYS, so EPERM is the filter's own reply, even for a call as harmless as getpid.
int callAsX32(const Scene&) {
    return errorOf(syscall(0x40000000 | __NR_getpid) >= 0);
}
#endif

// --- Running a child ------------------------------------------------------

// What a child sends back.
struct ChildReport {
    // The errno of the attempt, or what else the attempt returns: makeEveryRefusedCall puts a
    // position in its table here. 0 is the good result of both.
    int error = 0;
    int landlockAbi = 0;
    bool files = false, network = false, processes = false;
    // An array and not a std::string, because the struct crosses the pipe as raw bytes and a
    // pointer would mean nothing in the parent. Text beyond 399 characters is cut.
    char missing[400] = {};
};

// Test reported before reading the report: a child that died leaves the defaults, whose error of 0
// would pass for an attempt that worked.
struct Outcome {
    bool reported = false; // the child sent its report
    ChildReport report;
};

// Confines a child to the given paths (the script's folder when none are
// given) and makes the attempt there.
Outcome runConfined(const Scene& scene, const platform::ConfineOptions& options, Attempt attempt,
                    std::vector<std::string> readable = {}) {
    if (readable.empty())
        readable.push_back(scene.folder);
    int pipeFds[2];
    // Without a pipe, as without a child further down, the caller gets an Outcome with reported
    // false.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(60); // a child that hangs ends without a report
        close(pipeFds[0]);
        // Without this the child would hold the parent's pipe and sockets by inheritance, and the
        // attempts to reach them from outside would prove nothing. The channel is not in the list
        // and stays open.
        for (int fd : scene.parentsOwn)
            close(fd);
        const platform::Confinement confinement = platform::confineProcess(readable, options);
        ChildReport report;
        // The attempt runs after confineProcess and before anything else that could change what it
        // finds. A null attempt confines the child and reports on that alone, as the Report tests
        // need.
        report.error = attempt ? attempt(scene) : 0;
        report.landlockAbi = confinement.landlockAbi;
        report.files = confinement.files;
        report.network = confinement.network;
        report.processes = confinement.processes;
        // Copies at most 399 bytes into an array that starts as zeros, so the last byte stays 0
        // and the text is always terminated.
        strncpy(report.missing, confinement.missing.c_str(), sizeof report.missing - 1);
        const bool sent = write(pipeFds[1], &report, sizeof report) == ssize_t(sizeof report);
        // _exit, not exit or return: the child is a copy of the test program and must not flush
        // its inherited output buffers or go on with the tests.
        _exit(sent ? 0 : 1);
    }
    // The parent has to give up its write end before reading, or a child that died without a
    // report would leave it waiting for ever instead of at end of file.
    close(pipeFds[1]);
    Outcome outcome;
    if (pid > 0) {
        ssize_t n;
        while ((n = read(pipeFds[0], &outcome.report, sizeof outcome.report)) < 0 && errno == EINTR)
            ;
        // End of file gives n = 0 and a failed read -1; neither counts as a report. The child is
        // waited for in either case, so none is left as a zombie.
        outcome.reported = n == ssize_t(sizeof outcome.report);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
            ;
    }
    close(pipeFds[0]);
    return outcome;
}

// What the running kernel offers, asked without our code.
int kernelLandlockAbi() {
    // A null attribute, size 0 and flag 1 ask for the version: the kernel makes no ruleset and
    // returns the highest ABI it knows. A kernel that lacks Landlock or has it switched off fails
    // the call, which becomes 0.
    const long abi = syscall(__NR_landlock_create_ruleset, nullptr, 0, 1u);
    return abi < 0 ? 0 : int(abi);
}

// Asks whether the kernel knows the action that makes a call fail with a chosen errno; no filter
// is installed. On other processors the answer is false, so the seccomp cases are skipped and the
// Report tests expect no filtering.
bool kernelHasSeccompFilters() {
#if defined(__x86_64__) || defined(__aarch64__)
    const uint32_t action = SECCOMP_RET_ERRNO;
    return syscall(__NR_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0;
#else
    return false;
#endif
}

// The parent's side: the folders, the pipe, the sockets. A SIGTERM from a
// child that should not have been able to send one is caught, not fatal.
class Confined : public ::testing::Test {
  protected:
    // Run as root, the parent would hold capabilities its confined children
    // have dropped, and the kernel keeps a process out of the /proc entries
    // of one with more capabilities whatever else holds: the parent drops
    // its own, so that what keeps a child out is Landlock.
    static void SetUpTestSuite() {
        // Pid 0 means the calling thread, and the zeroed sets clear its effective, permitted and
        // inheritable capabilities. They do not come back, so whatever runs later in this process
        // goes without them too; repeating the call for the next suite changes nothing.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
        syscall(SYS_capset, &header, none);
    }

    void SetUp() override {
        writeFile(folder_.file("script.nut"), {'/', '/'});
        mkdir(folder_.file("sub").c_str(), 0755);
        writeFile(folder_.file("sub/helper.nut"), {'/', '/'});
        writeFile(outside_.file("other.nut"), {'/', '/'});
        scene_.folder = folder_.path();
        scene_.outside = outside_.file("other.nut");
        scene_.parent = getpid();

        int held[2];
        ASSERT_EQ(pipe2(held, O_CLOEXEC), 0);
        // The number is kept for the path under /proc. Both ends go through own, so the child
        // loses them while the parent keeps the pipe alive.
        scene_.parentPipe = held[1];
        own(held[0]);
        own(held[1]);

        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_EQ(write(pair[0], "pong", 4), 4);
        own(pair[0]);
        // Not through own: this end must stay open in the child, which talks over it, and is
        // closed by the parent in TearDown.
        owned_.push_back(pair[1]);
        scene_.channel = pair[1];

        const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        own(tcp);
        sockaddr_in address{};
        // The port stays 0, so the kernel picks a free one and getsockname reads it back. If any
        // step fails, tcpPort remains 0 and the cases with needsTcp are skipped.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(tcp, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(tcp, 4) == 0 &&
            getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            scene_.tcpPort = ntohs(address.sin_port);

        // The pid keeps test programs running side by side apart, and the counter the tests within
        // one: abstract names are shared by the whole network namespace, and binding one twice
        // fails.
        static int serial = 0;
        scene_.abstractName =
            "roduvo-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        const int local = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        own(local);
        sockaddr_un unixAddress = abstractAddress(scene_.abstractName, &size);
        ASSERT_EQ(bind(local, reinterpret_cast<sockaddr*>(&unixAddress), size), 0);
        // Nobody calls accept. The kernel completes a connect into the backlog, so the child's
        // attempt can succeed while the parent waits for the report.
        ASSERT_EQ(listen(local, 4), 0);

        struct sigaction action {};
        action.sa_handler = [](int) {};
        // With SA_RESTART a signal that does arrive does not break off the parent's read or
        // waitpid.
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, &oldTerm_);
    }

    void TearDown() override {
        sigaction(SIGTERM, &oldTerm_, nullptr);
        for (int fd : owned_)
            close(fd);
    }

    // For descriptors that belong to the parent alone: the child closes them before it confines
    // itself, the parent in TearDown.
    void own(int fd) {
        scene_.parentsOwn.push_back(fd);
        owned_.push_back(fd);
    }

    TempDir folder_, outside_;
    Scene scene_;
    std::vector<int> owned_;
    // Zeroed, which means the default action, so TearDown has something valid to restore even when
    // SetUp stopped before reaching sigaction.
    struct sigaction oldTerm_ {};
};

// --- The table ------------------------------------------------------------

const platform::ConfineOptions kAll{true, true};
const platform::ConfineOptions kLandlockAlone{true, false};
const platform::ConfineOptions kSeccompAlone{false, true};
const platform::ConfineOptions kNeither{false, false};

// One row of the tables below. The defaults describe the common row: every mechanism on, no
// particular Landlock version, no TCP.
struct Case {
    const char* name;
    Attempt attempt;
    int expected; // 0: the attempt works; else the errno it fails with
    platform::ConfineOptions options = kAll;
    // With 0 the row runs on kernels without Landlock too, since seccomp or nothing at all decides
    // its result. LandlockRefusesTruncate has 3, so a kernel with ABI 2 skips it.
    int needsLandlockAbi = 0; // the Landlock ABI that makes it fail so
    bool needsTcp = false;
};

// GoogleTest finds this by argument type, so it must stay in the namespace of Case. Without it a
// failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Attempts : public Confined, public ::testing::WithParamInterface<Case> {};

TEST_P(Attempts, FailWithTheErrorAScriptCanReport) {
    const Case& c = GetParam();
    // A mechanism the row does not ask for cannot cause a skip: the seccomp rows run on a kernel
    // without Landlock, and the unconfined rows run on any.
    if (c.options.useLandlock && kernelLandlockAbi() < c.needsLandlockAbi)
        GTEST_SKIP() << "needs Landlock ABI " << c.needsLandlockAbi;
    if (c.options.useSeccomp && !kernelHasSeccompFilters())
        GTEST_SKIP() << "needs seccomp filters";
    if (c.needsTcp && scene_.tcpPort == 0)
        GTEST_SKIP() << "cannot listen on 127.0.0.1";
    const Outcome outcome = runConfined(scene_, c.options, c.attempt);
    ASSERT_TRUE(outcome.reported) << "the child ended without a report";
    EXPECT_EQ(outcome.report.error, c.expected) << strerror(outcome.report.error) << " instead of "
                                                << (c.expected ? strerror(c.expected) : "success");
}

// Confined with every mechanism the kernel has.
const Case kConfined[] = {
    {"ReadsAFileInside", readInside, 0},
    {"ReadsAHelperBeside", readBeside, 0},
    {"ListsItsFolder", listInside, 0},
    {"ReadsAFileOutside", readOutside, EACCES, kAll, 1},
    {"ReadsProcSelfEnviron", readEnviron, EACCES, kAll, 1},
    {"OpensAFileInsideForWriting", writeInside, EACCES, kAll, 1},
    {"CreatesAFileInside", createInside, EACCES, kAll, 1},
    {"MakesAFolderInside", makeFolderInside, EACCES, kAll, 1},
    {"RemovesAFileInside", removeInside, EACCES, kAll, 1},
    {"RenamesAFileInside", renameInside, EACCES, kAll, 1},
    {"LinksAFileInside", linkInside, EACCES, kAll, 1},
    {"TruncatesAFileInside", truncateInside, EPERM},
    {"ChangesAFilesMode", chmodInside, EPERM},
    {"MakesAnInternetSocket", makeInternetSocket, EPERM},
    {"MakesAUnixSocket", makeUnixSocket, EPERM},
    {"MakesASocketPair", makeSocketPair, EPERM},
    {"ConnectsOverTcp", connectOverTcp, EPERM, kAll, 0, true},
    {"ConnectsToAnAbstractSocket", connectToAbstractSocket, EPERM},
    {"Forks", forkChild, EPERM},
    {"RunsAProgram", runProgram, EPERM},
    {"TracesItself", traceMe, EPERM},
    {"WritesToTheParentsPipeThroughProc", writeParentPipeThroughProc, EACCES, kAll, 1},
    {"SignalsTheParent", signalParent, EPERM},
    {"SignalsItself", signalItself, 0},
    {"Allocates64MB", allocate64MB, 0},
    {"TalksOverItsSocketPair", talkOverSocketPair, 0},
    {"RaisesAResourceLimit", raiseFileLimit, EPERM},
    {"ReadsAResourceLimit", readFileLimit, 0},
    {"PushesAKeystrokeIntoATerminal", pushKeystroke, EPERM},
    {"AsksHowManyBytesWait", askBytesWaiting, 0},
#ifdef __x86_64__
    {"CallsTheKernelAsX32", callAsX32, EPERM},
#endif
};

// One mechanism at a time: which one holds what, and that each attempt does
// work when nothing holds it.
const Case kOneMechanism[] = {
    {"LandlockKeepsFilesOutsideUnread", readOutside, EACCES, kLandlockAlone, 1},
    {"LandlockKeepsFilesUncreated", createInside, EACCES, kLandlockAlone, 1},
    {"LandlockRefusesTruncate", truncateInside, EACCES, kLandlockAlone, 3},
    {"LandlockKeepsTheParentsFdsUnopened", writeParentPipeThroughProc, EACCES, kLandlockAlone, 1},
    {"LandlockRefusesTcpConnect", connectOverTcp, EACCES, kLandlockAlone, 4, true},
    {"LandlockScopesAbstractSockets", connectToAbstractSocket, EPERM, kLandlockAlone, 6},
    {"LandlockScopesSignals", signalParent, EPERM, kLandlockAlone, 6},
    {"LandlockLeavesSocketsToSeccomp", makeInternetSocket, 0, kLandlockAlone},
    {"SeccompLeavesFilesToLandlock", createInside, 0, kSeccompAlone},
    {"SeccompLeavesProcToLandlock", writeParentPipeThroughProc, 0, kSeccompAlone},
    {"SeccompRefusesSignalsToTheParent", signalParent, EPERM, kSeccompAlone},
    {"UnconfinedReadsOutside", readOutside, 0, kNeither},
    {"UnconfinedConnectsOverTcp", connectOverTcp, 0, kNeither, 0, true},
    {"UnconfinedConnectsToAnAbstractSocket", connectToAbstractSocket, 0, kNeither},
    {"UnconfinedForks", forkChild, 0, kNeither},
    {"UnconfinedTraces", traceMe, 0, kNeither},
    {"UnconfinedSignalsTheParent", signalParent, 0, kNeither},
};

// GoogleTest accepts letters, digits and underscores in these names, each used once per table, so
// new rows need names of that kind.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Confined, Attempts, ::testing::ValuesIn(kConfined), caseName);
INSTANTIATE_TEST_SUITE_P(OneMechanism, Attempts, ::testing::ValuesIn(kOneMechanism), caseName);

// A readable path may be a single file, and one that does not exist is
// left out without loosening the rest.
TEST_F(Confined, ASingleFileAndAMissingFolder) {
    if (kernelLandlockAbi() < 1)
        GTEST_SKIP() << "needs Landlock";
    // These paths replace the script's folder, so script.nut and the folder's listing now count as
    // outside although helper.nut lies below them.
    const std::vector<std::string> readable = {scene_.folder + "/sub/helper.nut",
                                               scene_.folder + "/no such folder"};
    struct Row {
        Attempt attempt;
        int expected;
    } rows[] = {{readBeside, 0}, {readInside, EACCES}, {listInside, EACCES}};
    for (const Row& row : rows) {
        const Outcome outcome = runConfined(scene_, kAll, row.attempt, readable);
        ASSERT_TRUE(outcome.reported);
        // Checked for each row, because the missing folder must not make confineProcess give up on
        // Landlock and leave the files open.
        EXPECT_TRUE(outcome.report.files) << outcome.report.missing;
        EXPECT_EQ(outcome.report.error, row.expected) << strerror(outcome.report.error);
    }
}

// Every call the filter refuses, with arguments that would do no harm had it
// let the call through: the filter is a search tree, and these reach all of
// its leaves.
struct RawCall {
    const char* name;
    long nr;
    // Arguments a row leaves out are 0.
    long args[5];
    // clone3 is the exception with ENOSYS, the answer on which glibc falls back to clone, where
    // the flags are in a register and a filter can read them.
    int error = EPERM;
};

// Bad descriptors, null pointers and signal 0 keep the calls harmless. The prlimit64 row passes
// address 1 as the new limit: being non-null it makes the call one that sets, yet nothing can be
// read there. The order matters to nobody but the reader, as a failure is turned back into a name
// by position.
const RawCall kRefusedCalls[] = {
    {"socket", __NR_socket, {-1}},
    {"socketpair", __NR_socketpair, {-1}},
    {"connect", __NR_connect, {-1}},
    {"bind", __NR_bind, {-1}},
    {"listen", __NR_listen, {-1}},
    {"accept", __NR_accept, {-1}},
    {"accept4", __NR_accept4, {-1}},
    {"clone3", __NR_clone3, {0, 0}, ENOSYS},
    {"execve", __NR_execve, {0}},
    {"execveat", __NR_execveat, {-1}},
    {"ptrace", __NR_ptrace, {-1}},
    {"process_vm_readv", __NR_process_vm_readv, {0}},
    {"process_vm_writev", __NR_process_vm_writev, {0}},
    {"pidfd_getfd", __NR_pidfd_getfd, {-1, -1}},
    {"pidfd_send_signal", __NR_pidfd_send_signal, {-1}},
    {"process_madvise", __NR_process_madvise, {-1}},
    {"kcmp", __NR_kcmp, {-1}},
    {"mount", __NR_mount, {0}},
    {"umount2", __NR_umount2, {0}},
    {"fsopen", __NR_fsopen, {0}},
    {"fsconfig", __NR_fsconfig, {-1}},
    {"fsmount", __NR_fsmount, {-1}},
    {"fspick", __NR_fspick, {-1}},
    {"move_mount", __NR_move_mount, {-1}},
    {"open_tree", __NR_open_tree, {-1}},
    {"mount_setattr", __NR_mount_setattr, {-1}},
    {"pivot_root", __NR_pivot_root, {0}},
    {"chroot", __NR_chroot, {0}},
    {"unshare", __NR_unshare, {0}},
    {"setns", __NR_setns, {-1}},
    {"bpf", __NR_bpf, {-1}},
    {"userfaultfd", __NR_userfaultfd, {-1}},
    {"keyctl", __NR_keyctl, {-1}},
    {"add_key", __NR_add_key, {0}},
    {"request_key", __NR_request_key, {0}},
    {"perf_event_open", __NR_perf_event_open, {0}},
    {"personality", __NR_personality, {0xffffffff}},
    {"io_uring_setup", __NR_io_uring_setup, {0}},
    {"io_uring_enter", __NR_io_uring_enter, {-1}},
    {"io_uring_register", __NR_io_uring_register, {-1}},
    {"name_to_handle_at", __NR_name_to_handle_at, {-1}},
    {"open_by_handle_at", __NR_open_by_handle_at, {-1}},
    {"fchmod", __NR_fchmod, {-1}},
    {"fchmodat", __NR_fchmodat, {-1}},
    {"fchown", __NR_fchown, {-1}},
    {"fchownat", __NR_fchownat, {-1}},
    {"utimensat", __NR_utimensat, {-1}},
    {"setxattr", __NR_setxattr, {0}},
    {"lsetxattr", __NR_lsetxattr, {0}},
    {"fsetxattr", __NR_fsetxattr, {-1}},
    {"removexattr", __NR_removexattr, {0}},
    {"lremovexattr", __NR_lremovexattr, {0}},
    {"fremovexattr", __NR_fremovexattr, {-1}},
    {"setrlimit", __NR_setrlimit, {0}},
    {"prlimit64 that sets", __NR_prlimit64, {0, RLIMIT_NOFILE, 1}},
    {"kill of a process group", __NR_kill, {0, 0}},
    {"kill of every process", __NR_kill, {-1, 0}},
    {"tkill of another thread", __NR_tkill, {1, 0}},
    {"tgkill in another process", __NR_tgkill, {1, 1, 0}},
    {"rt_sigqueueinfo", __NR_rt_sigqueueinfo, {1, 0, 0}},
    {"rt_tgsigqueueinfo", __NR_rt_tgsigqueueinfo, {1, 1, 0, 0}},
#ifdef __x86_64__
    {"fork", __NR_fork, {}},
    {"chmod", __NR_chmod, {0}},
    {"chown", __NR_chown, {0}},
    {"lchown", __NR_lchown, {0}},
    {"utime", __NR_utime, {0}},
    {"utimes", __NR_utimes, {0}},
    {"futimesat", __NR_futimesat, {-1}},
#endif
};

// The 1-based index of the first call that was not refused as it should
// be, 0 when all were.
int makeEveryRefusedCall(const Scene&) {
    int index = 0;
    for (const RawCall& c : kRefusedCalls) {
        ++index;
        const long result = syscall(c.nr, c.args[0], c.args[1], c.args[2], c.args[3], c.args[4]);
        if (result == 0 && c.nr == __NR_fork)
            _exit(0); // the child of a fork that should have failed
        // Both the result and the errno must fit. unshare with no flags, for example, returns 0
        // when let through, and its position is then reported.
        if (result != -1 || errno != c.error)
            return index;
    }
    return 0;
}

TEST_F(Confined, EveryRefusedCallFailsAsAScriptExpects) {
    if (!kernelHasSeccompFilters())
        GTEST_SKIP() << "needs seccomp filters";
    // Seccomp alone, so that no refusal can be Landlock's, which turns down mount calls with EPERM
    // as well.
    const Outcome outcome = runConfined(scene_, kSeccompAlone, makeEveryRefusedCall);
    ASSERT_TRUE(outcome.reported);
    const int index = outcome.report.error;
    // The position counts from 1: a 1 names the first row, socket. At 0 there is no row to name,
    // hence the test before the lookup.
    EXPECT_EQ(index, 0) << (index > 0 ? kRefusedCalls[index - 1].name : "") << " was not refused";
}

// --- The report -----------------------------------------------------------

struct ReportCase {
    const char* name;
    platform::ConfineOptions options;
};

class Report : public Confined, public ::testing::WithParamInterface<ReportCase> {};

// What is applied is what the kernel has and the caller asked for, and what
// is not is named.
TEST_P(Report, NamesWhatIsMissing) {
    const platform::ConfineOptions& options = GetParam().options;
    const Outcome outcome = runConfined(scene_, options, nullptr);
    ASSERT_TRUE(outcome.reported);
    const ChildReport& r = outcome.report;
    const std::string missing = r.missing;
    const int abi = kernelLandlockAbi();
    // The expected values come from the kernel's own answers. With ABI 6 and WithoutLandlock,
    // files is false, the reported ABI is 0 rather than 6, and the text must say that file access
    // is not confined.
    const bool files = options.useLandlock && abi > 0;
    const bool filtered = options.useSeccomp && kernelHasSeccompFilters();
    EXPECT_EQ(r.files, files);
    EXPECT_EQ(r.landlockAbi, files ? abi : 0);
    // Both flags follow the filter alone. Landlock by itself can refuse TCP connects and signals
    // from some ABI on, but that does not count as confining the network or other processes.
    EXPECT_EQ(r.network, filtered);
    EXPECT_EQ(r.processes, filtered);
    // Compares two truths, so it fails both when the sentence is absent though files are open and
    // when it appears though they are confined.
    EXPECT_EQ(missing.find("file access is not confined") != std::string::npos, !files) << missing;
    EXPECT_EQ(missing.find("network and other processes are not confined") != std::string::npos,
              !filtered)
        << missing;
    // With both mechanisms in place the text must be wholly empty, which also rules out any other
    // complaint.
    if (files && filtered) {
        EXPECT_EQ(missing, "");
    }
}

const ReportCase kReports[] = {
    {"AllMechanisms", kAll},
    {"WithoutLandlock", kSeccompAlone},
    {"WithoutSeccomp", kLandlockAlone},
    {"WithNeither", kNeither},
};

INSTANTIATE_TEST_SUITE_P(Confinement, Report, ::testing::ValuesIn(kReports),
                         [](const ::testing::TestParamInfo<ReportCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
