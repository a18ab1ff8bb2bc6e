// The script process's sandbox on Linux: Landlock for what a path, a port or
// a scope can say, a seccomp filter for the system calls Landlock has no word
// for, and no capabilities for a script run as root.
//
// Debian 12's headers know Landlock up to ABI 2 while the kernels it runs on
// may know more, so the Landlock interface is declared here, as the kernel
// defines it, and every right is masked by the ABI the running kernel reports.
#include "platform/confinement.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define RODUVO_SECCOMP_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__) && defined(__AARCH64EL__)
#define RODUVO_SECCOMP_ARCH AUDIT_ARCH_AARCH64
#endif

// System calls younger than the headers; every architecture since 5.1 but
// alpha numbers them alike.
#ifndef __NR_fchmodat2
#define __NR_fchmodat2 452
#endif
#ifndef __NR_setxattrat
#define __NR_setxattrat 463
#endif
#ifndef __NR_removexattrat
#define __NR_removexattrat 466
#endif
#ifndef __NR_open_tree_attr
#define __NR_open_tree_attr 467
#endif
#ifndef __NR_file_setattr
#define __NR_file_setattr 469
#endif

namespace platform {
namespace {

// ---------------------------------------------------------------------------
// Landlock, as include/uapi/linux/landlock.h of Linux 6.15 (ABI 7) has it.

constexpr unsigned kLandlockCreateRulesetVersion = 1u << 0;
constexpr int kLandlockRulePathBeneath = 1;

constexpr uint64_t kFsReadFile = 1ull << 2;
constexpr uint64_t kFsReadDir = 1ull << 3;
constexpr uint64_t kFsMakeSym = 1ull << 12;  // the last right of ABI 1
constexpr uint64_t kFsRefer = 1ull << 13;    // ABI 2
constexpr uint64_t kFsTruncate = 1ull << 14; // ABI 3
constexpr uint64_t kFsIoctlDev = 1ull << 15; // ABI 5

constexpr uint64_t kNetBindTcp = 1ull << 0; // ABI 4
constexpr uint64_t kNetConnectTcp = 1ull << 1;

constexpr uint64_t kScopeAbstractUnixSocket = 1ull << 0; // ABI 6
constexpr uint64_t kScopeSignal = 1ull << 1;

struct LandlockRulesetAttr {
    uint64_t handledAccessFs = 0;
    uint64_t handledAccessNet = 0; // ABI 4
    uint64_t scoped = 0;           // ABI 6
};

struct __attribute__((packed)) LandlockPathBeneathAttr {
    uint64_t allowedAccess;
    int32_t parentFd;
};

// Every filesystem right the kernel of that ABI knows: a right left out of a
// ruleset is a right granted.
uint64_t handledFsRights(int abi) {
    uint64_t rights = (kFsMakeSym << 1) - 1;
    if (abi >= 2)
        rights |= kFsRefer;
    if (abi >= 3)
        rights |= kFsTruncate;
    if (abi >= 5)
        rights |= kFsIoctlDev;
    return rights;
}

// The size the kernel of that ABI expects; older kernels refuse a larger one
// only when its extra fields are not zero, but there is no need to ask.
size_t rulesetAttrSize(int abi) {
    if (abi >= 6)
        return sizeof(LandlockRulesetAttr);
    if (abi >= 4)
        return offsetof(LandlockRulesetAttr, scoped);
    return offsetof(LandlockRulesetAttr, handledAccessNet);
}

int kernelLandlockAbi(int* error) {
#ifdef __NR_landlock_create_ruleset
    const long abi =
        syscall(__NR_landlock_create_ruleset, nullptr, 0, kLandlockCreateRulesetVersion);
    *error = abi < 0 ? errno : 0;
    return abi < 0 ? 0 : int(abi);
#else
    *error = ENOSYS;
    return 0;
#endif
}

// Adds a read-only rule for one folder (or file). A path that cannot be
// opened or that the kernel will not take is left out: nothing beneath it is
// readable then, and the rest of the confinement still holds.
void allowReading(int ruleset, const std::string& path, uint64_t handled) {
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    uint64_t rights = kFsReadFile | kFsReadDir;
    // Directory rights on a file make the kernel refuse the rule.
    if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode))
        rights = kFsReadFile;
    LandlockPathBeneathAttr rule{rights & handled, fd};
    syscall(__NR_landlock_add_rule, ruleset, kLandlockRulePathBeneath, &rule, 0);
    close(fd);
}

// Applies the Landlock rules; returns the ABI they were made for, or 0 with
// the reason in *why.
int applyLandlock(const std::vector<std::string>& readableFolders, std::string* why) {
    int error = 0;
    const int abi = kernelLandlockAbi(&error);
    if (abi <= 0) {
        if (error == EOPNOTSUPP)
            *why = "Landlock is switched off in this kernel (add landlock to the lsm= boot "
                   "parameter)";
        else if (error == ENOSYS)
            *why = "the kernel has no Landlock (Linux 5.13 or later with Landlock enabled)";
        else
            *why = std::string("Landlock cannot be used: ") + strerror(error);
        return 0;
    }
    LandlockRulesetAttr attr;
    attr.handledAccessFs = handledFsRights(abi);
    // No rule for any port: every TCP bind and connect is refused.
    if (abi >= 4)
        attr.handledAccessNet = kNetBindTcp | kNetConnectTcp;
    // Signals and abstract sockets reach only processes of this sandbox.
    if (abi >= 6)
        attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
    const int ruleset = int(syscall(__NR_landlock_create_ruleset, &attr, rulesetAttrSize(abi), 0u));
    if (ruleset < 0) {
        *why = std::string("Landlock refused the ruleset: ") + strerror(errno);
        return 0;
    }
    for (const std::string& folder : readableFolders)
        allowReading(ruleset, folder, attr.handledAccessFs);
    const bool ok = syscall(__NR_landlock_restrict_self, ruleset, 0u) == 0;
    if (!ok)
        *why = std::string("Landlock refused to restrict the process: ") + strerror(errno);
    close(ruleset);
    return ok ? abi : 0;
}

// ---------------------------------------------------------------------------
// Capabilities: a script run as root keeps only the right to read past file
// modes (Landlock still bounds where), so that its folder stays readable in a
// home the user keeps closed. Everything else a root process could do that
// Landlock and the filter do not name (load a kernel module lying beside the
// script, port I/O, setting the clock) goes.

bool dropCapabilities(std::string* why) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        *why = std::string("capabilities are kept: ") + strerror(errno);
        return false;
    }
    const uint32_t keep = 1u << CAP_DAC_READ_SEARCH;
    data[0].effective &= keep;
    data[0].permitted &= keep;
    data[0].inheritable = 0;
    for (int i = 1; i < _LINUX_CAPABILITY_U32S_3; ++i)
        data[i] = {};
    if (syscall(SYS_capset, &header, data) != 0) {
        *why = std::string("capabilities are kept: ") + strerror(errno);
        return false;
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    return true;
}

// ---------------------------------------------------------------------------
// Seccomp: calls refused with an ordinary error, so a script sees a failure
// it can report instead of dying.

#ifdef RODUVO_SECCOMP_ARCH

struct Refused {
    int nr;
    int error;
};

const Refused kRefused[] = {
    // No network, and no new connection to a local service.
    {__NR_socket, EPERM},
    {__NR_socketpair, EPERM},
    {__NR_connect, EPERM},
    {__NR_bind, EPERM},
    {__NR_listen, EPERM},
    {__NR_accept, EPERM},
    {__NR_accept4, EPERM},
    // No new process or thread. clone3 claims not to exist so that the C
    // library falls back to clone, which is refused with EPERM.
    {__NR_clone, EPERM},
    {__NR_clone3, ENOSYS},
#ifdef __NR_fork
    {__NR_fork, EPERM},
    {__NR_vfork, EPERM},
#endif
    {__NR_execve, EPERM},
    {__NR_execveat, EPERM},
    // No reach into another process.
    {__NR_ptrace, EPERM},
    {__NR_process_vm_readv, EPERM},
    {__NR_process_vm_writev, EPERM},
    {__NR_pidfd_getfd, EPERM},
    {__NR_pidfd_send_signal, EPERM},
    {__NR_process_madvise, EPERM},
    {__NR_kcmp, EPERM},
    // No other view of the system.
    {__NR_mount, EPERM},
    {__NR_umount2, EPERM},
    {__NR_fsopen, EPERM},
    {__NR_fsconfig, EPERM},
    {__NR_fsmount, EPERM},
    {__NR_fspick, EPERM},
    {__NR_move_mount, EPERM},
    {__NR_open_tree, EPERM},
    {__NR_open_tree_attr, EPERM},
    {__NR_mount_setattr, EPERM},
    {__NR_pivot_root, EPERM},
    {__NR_chroot, EPERM},
    {__NR_unshare, EPERM},
    {__NR_setns, EPERM},
    // Kernel interfaces a script has no use for, where kernel bugs are found
    // most.
    {__NR_bpf, EPERM},
    {__NR_userfaultfd, EPERM},
    {__NR_keyctl, EPERM},
    {__NR_add_key, EPERM},
    {__NR_request_key, EPERM},
    {__NR_perf_event_open, EPERM},
    {__NR_personality, EPERM},
    {__NR_io_uring_setup, EPERM},
    {__NR_io_uring_enter, EPERM},
    {__NR_io_uring_register, EPERM},
    // A file handle opens a file without its path, past Landlock.
    {__NR_name_to_handle_at, EPERM},
    {__NR_open_by_handle_at, EPERM},
// File metadata, which Landlock does not cover; truncate(2) it covers
// only from ABI 3.
#ifdef __NR_chmod
    {__NR_chmod, EPERM},
    {__NR_chown, EPERM},
    {__NR_lchown, EPERM},
    {__NR_utime, EPERM},
    {__NR_utimes, EPERM},
    {__NR_futimesat, EPERM},
#endif
    {__NR_fchmod, EPERM},
    {__NR_fchmodat, EPERM},
    {__NR_fchmodat2, EPERM},
    {__NR_fchown, EPERM},
    {__NR_fchownat, EPERM},
    {__NR_utimensat, EPERM},
    {__NR_setxattr, EPERM},
    {__NR_lsetxattr, EPERM},
    {__NR_fsetxattr, EPERM},
    {__NR_setxattrat, EPERM},
    {__NR_removexattr, EPERM},
    {__NR_lremovexattr, EPERM},
    {__NR_fremovexattr, EPERM},
    {__NR_removexattrat, EPERM},
    {__NR_file_setattr, EPERM},
    {__NR_truncate, EPERM},
    // The memory bound the job runner set stays (prlimit64 below too).
    {__NR_setrlimit, EPERM},
};

// ioctl commands refused on any descriptor: keystrokes pushed into the
// terminal the runner's output goes to, and inode flags set through a file
// opened for reading.
const uint32_t kRefusedIoctls[] = {TIOCSTI, TIOCLINUX, uint32_t(FS_IOC_SETFLAGS),
                                   uint32_t(FS_IOC32_SETFLAGS), uint32_t(FS_IOC_FSSETXATTR)};

// The signal calls whose first argument names the target (kill, tkill) or its
// thread group (tgkill, rt_sigqueueinfo, rt_tgsigqueueinfo): allowed only at
// the process itself, which is its only thread. Pid 0 and negative pids name
// process groups, the runner's included.
const int kSignalCalls[] = {__NR_kill, __NR_tkill, __NR_tgkill, __NR_rt_sigqueueinfo,
                            __NR_rt_tgsigqueueinfo};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "argument offsets assume little-endian");

using Code = std::vector<sock_filter>;

sock_filter load(uint32_t offset) {
    return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset);
}
// The low 32 bits of argument n: the kernel reads int and unsigned int
// arguments (pids, ioctl commands) from those alone.
sock_filter loadArgLow(int n) {
    return load(offsetof(seccomp_data, args) + 8 * n);
}
sock_filter loadArgHigh(int n) {
    return load(offsetof(seccomp_data, args) + 8 * n + 4);
}
sock_filter jumpIf(uint16_t op, uint32_t k, size_t ifTrue, size_t ifFalse) {
    return BPF_JUMP(BPF_JMP | op | BPF_K, k, uint8_t(ifTrue), uint8_t(ifFalse));
}
sock_filter ret(uint32_t action) {
    return BPF_STMT(BPF_RET | BPF_K, action);
}
sock_filter refuse(int error) {
    return ret(SECCOMP_RET_ERRNO | (uint32_t(error) & SECCOMP_RET_DATA));
}
sock_filter allow() {
    return ret(SECCOMP_RET_ALLOW);
}

void append(Code* code, const Code& more) {
    code->insert(code->end(), more.begin(), more.end());
}

// What one call number leads to; every path through it ends in a return.
struct Rule {
    uint32_t nr;
    Code action;
};

Code onlyAt(pid_t self) {
    return {loadArgLow(0), jumpIf(BPF_JEQ, uint32_t(self), 0, 1), allow(), refuse(EPERM)};
}

Code unlessArgIsNull(int n) {
    return {loadArgLow(n),  jumpIf(BPF_JEQ, 0, 0, 3),
            loadArgHigh(n), jumpIf(BPF_JEQ, 0, 0, 1),
            allow(),        refuse(EPERM)};
}

Code refusedIoctls() {
    const size_t count = sizeof kRefusedIoctls / sizeof kRefusedIoctls[0];
    Code code{loadArgLow(1)};
    for (size_t i = 0; i < count; ++i)
        code.push_back(jumpIf(BPF_JEQ, kRefusedIoctls[i], count - i, 0));
    code.push_back(allow());
    code.push_back(refuse(EPERM));
    return code;
}

// The rules, sorted by call number, as a search tree. When a filter is
// attached the kernel runs it once for every call number, to learn which
// calls it always allows: the path to each verdict is paid some 400 times,
// and the tree attaches in two thirds of the time a list takes.
Code searchTree(const Rule* first, const Rule* last) {
    Code code;
    if (last - first <= 4) {
        for (const Rule* r = first; r != last; ++r) {
            code.push_back(jumpIf(BPF_JEQ, r->nr, 0, r->action.size()));
            append(&code, r->action);
        }
        code.push_back(allow());
        return code;
    }
    const Rule* middle = first + (last - first) / 2;
    const Code below = searchTree(first, middle);
    if (below.size() <= 255) {
        code.push_back(jumpIf(BPF_JGE, middle->nr, below.size(), 0));
    } else { // a conditional jump reaches 255 instructions at most
        code.push_back(jumpIf(BPF_JGE, middle->nr, 0, 1));
        code.push_back(BPF_STMT(BPF_JMP | BPF_JA, uint32_t(below.size())));
    }
    append(&code, below);
    append(&code, searchTree(middle, last));
    return code;
}

Code buildFilter(pid_t self) {
    std::vector<Rule> rules;
    for (const Refused& r : kRefused)
        rules.push_back({uint32_t(r.nr), {refuse(r.error)}});
    for (int nr : kSignalCalls)
        rules.push_back({uint32_t(nr), onlyAt(self)});
    // prlimit64 reads any limit but sets none.
    rules.push_back({__NR_prlimit64, unlessArgIsNull(2)});
    rules.push_back({__NR_ioctl, refusedIoctls()});
    std::sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) { return a.nr < b.nr; });

    // Calls of another ABI (i386 or x32 on x86_64, arm32 on arm64) have
    // numbers of their own: none passes.
    Code code{load(offsetof(seccomp_data, arch)), jumpIf(BPF_JEQ, RODUVO_SECCOMP_ARCH, 1, 0),
              refuse(EPERM), load(offsetof(seccomp_data, nr))};
#ifdef __x86_64__
    code.push_back(jumpIf(BPF_JGE, 0x40000000u /* __X32_SYSCALL_BIT */, 0, 1));
    code.push_back(refuse(EPERM));
#endif
    append(&code, searchTree(rules.data(), rules.data() + rules.size()));
    return code;
}

bool applySeccomp(std::string* why) {
    std::vector<sock_filter> code = buildFilter(getpid());
    sock_fprog program{uint16_t(code.size()), code.data()};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0)
        return true;
    if (errno == EINVAL)
        *why = "the kernel has no seccomp filters (CONFIG_SECCOMP_FILTER)";
    else
        *why = std::string("seccomp refused the filter: ") + strerror(errno);
    return false;
}

#else

bool applySeccomp(std::string* why) {
    *why = "there is no seccomp filter for this processor";
    return false;
}

#endif

void addMissing(std::string* missing, const std::string& what) {
    if (!missing->empty())
        *missing += "; ";
    *missing += what;
}

} // namespace

Confinement confineProcess(const std::vector<std::string>& readableFolders,
                           const ConfineOptions& options) {
    Confinement result;
    // Both Landlock and seccomp demand it of a process without privileges,
    // and it keeps set-user-ID programs from undoing them.
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);

    std::string why = "Landlock was left out";
    if (options.useLandlock)
        result.landlockAbi = applyLandlock(readableFolders, &why);
    result.files = result.landlockAbi > 0;
    if (!result.files)
        addMissing(&result.missing, "file access is not confined: " + why);

    if (!dropCapabilities(&why))
        addMissing(&result.missing, why);

    why = "seccomp was left out";
    const bool filtered = options.useSeccomp && applySeccomp(&why);
    result.network = result.processes = filtered;
    if (!filtered)
        addMissing(&result.missing, "network and other processes are not confined: " + why);
    return result;
}

} // namespace platform
