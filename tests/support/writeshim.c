// SPDX-License-Identifier: Apache-2.0
/* Test-only: something happens at one write to standard output, before it is made. WRITE_SHIM_AT
 * names that write, counted from 1 (the first by default). WRITE_SHIM_SIGNAL=N sends signal N to
 * the process, as another process would (kill); WRITE_SHIM_TRAP=1 executes an invalid
 * instruction, a fault of the process itself (SIGILL from the kernel). Every write is then the
 * real one. Preloaded into the client. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <unistd.h>

typedef ssize_t (*Write)(int, const void*, size_t);

static Write next;
static long at = 1;
static int sig;
static int trap;
static atomic_long writes;

/* Everything is read before main: the write that the test is about may come from a signal
 * handler. */
__attribute__((constructor)) static void start(void)
{
    next = (Write)dlsym(RTLD_NEXT, "write");
    const char* s = getenv("WRITE_SHIM_AT");
    if (s && *s)
        at = atol(s);
    s = getenv("WRITE_SHIM_SIGNAL");
    if (s && *s)
        sig = atoi(s);
    s = getenv("WRITE_SHIM_TRAP");
    trap = s && *s == '1';
}

ssize_t write(int fd, const void* buf, size_t n)
{
    if (next == NULL) /* a write made before the constructor ran */
        next = (Write)dlsym(RTLD_NEXT, "write");
    if (fd == STDOUT_FILENO && atomic_fetch_add(&writes, 1) + 1 == at) {
        if (sig > 0)
            kill(getpid(), sig);
        if (trap)
            __builtin_trap();
    }
    return next(fd, buf, n);
}
