// SPDX-License-Identifier: Apache-2.0
// nochown PROGRAM [ARG]...: runs PROGRAM where every chown call fails with EPERM, as it does in a
// service whose system call filter denies them with that error number. A classic BPF seccomp
// filter, installed without privileges (no_new_privs) and kept across exec. System calls of
// another architecture than the one this was built for (and x32's) are not allowed at all, so
// the filter cannot be gone around.
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define NATIVE_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_ARCH AUDIT_ARCH_AARCH64
#elif defined(__i386__)
#define NATIVE_ARCH AUDIT_ARCH_I386
#else
#error "nochown: no audit architecture known for this target"
#endif

#define LOAD(field) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, field))
// The call numbered nr fails with EPERM; the next instruction looks at other calls.
#define DENY(nr)                                                                                   \
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (nr), 0, 1),                                               \
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA))

static struct sock_filter program[] = {
    LOAD(arch),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    LOAD(nr),
#if defined(__x86_64__)
    // x32 calls carry the native architecture with this bit set in their number.
    BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
#endif
    DENY(__NR_fchown),
    DENY(__NR_fchownat),
#ifdef __NR_chown
    DENY(__NR_chown),
#endif
#ifdef __NR_lchown
    DENY(__NR_lchown),
#endif
#ifdef __NR_fchown32
    DENY(__NR_fchown32),
#endif
#ifdef __NR_chown32
    DENY(__NR_chown32),
#endif
#ifdef __NR_lchown32
    DENY(__NR_lchown32),
#endif
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: nochown PROGRAM [ARG]...\n");
        return 2;
    }
    struct sock_fprog prog = {sizeof program / sizeof program[0], program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) != 0) {
        fprintf(stderr, "nochown: cannot install the filter: %s\n", strerror(errno));
        return 126;
    }
    execv(argv[1], argv + 1);
    fprintf(stderr, "nochown: %s: %s\n", argv[1], strerror(errno));
    return 127;
}
