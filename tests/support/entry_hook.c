// SPDX-License-Identifier: Apache-2.0
/* Function-entry log for a kelvo built with -finstrument-functions (scripts/call-path.sh; the
 * CMake option KELVO_ENTRY_HOOK links it in). When KELVO_ENTRY_LOG names a file, the address of
 * every function entered on the main thread is written there as one 8-byte word in the machine's
 * byte order; other threads are left out. The first word is the load base of the executable, to
 * subtract from each address before addr2line; the entries follow, up to the first zero word (the
 * file grows a chunk at a time and its tail stays zero).
 *
 * The words go straight into a shared mapping of the file, so the log is whole however the run
 * ends (exit, _exit or a signal) and costs no system call per entry. Not fork-safe: a child would
 * write into the same chunk. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#define HOOK __attribute__((no_instrument_function))

enum { kChunkWords = 1 << 17 }; /* 1 MiB of addresses mapped at a time */
static const size_t kChunkBytes = kChunkWords * sizeof(uint64_t);

enum { kNotStarted, kLogging, kOff };
static int state = kNotStarted;
static pthread_t mainThread;
static int logFd = -1;
static uint64_t* chunk;
static size_t used; /* words of chunk written */
static off_t chunkAt;

static HOOK void complain(const char* what)
{
    static const char prefix[] = "entry_hook: ";
    if (write(2, prefix, sizeof prefix - 1) < 0 || write(2, what, strlen(what)) < 0 ||
        write(2, "\n", 1) < 0) {
        /* nothing more to do: the caller finds the log empty */
    }
}

/* The first object dl_iterate_phdr visits is the executable; its dlpi_addr is the load bias. */
static HOOK int executableBase(struct dl_phdr_info* info, size_t size, void* base)
{
    (void)size;
    *(uint64_t*)base = (uint64_t)info->dlpi_addr;
    return 1;
}

static HOOK int mapChunk(off_t at)
{
    if (ftruncate(logFd, at + (off_t)kChunkBytes) != 0) {
        return 0;
    }
    void* p = mmap(NULL, kChunkBytes, PROT_READ | PROT_WRITE, MAP_SHARED, logFd, at);
    if (p == MAP_FAILED) {
        return 0;
    }
    chunk = p;
    chunkAt = at;
    used = 0;
    return 1;
}

/* Runs at the first function entry, before any thread is started: that thread is the main one. */
static HOOK void start(void)
{
    state = kOff;
    const char* path = getenv("KELVO_ENTRY_LOG");
    if (path == NULL || *path == '\0') {
        return;
    }
    logFd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (logFd < 0) {
        complain("cannot open the file KELVO_ENTRY_LOG names");
        return;
    }
    if (!mapChunk(0)) {
        complain("cannot map the entry log");
        return;
    }
    uint64_t base = 0;
    dl_iterate_phdr(executableBase, &base);
    chunk[used++] = base;
    mainThread = pthread_self();
    state = kLogging;
}

HOOK void __cyg_profile_func_enter(void* fn, void* site)
{
    (void)site;
    if (state != kLogging) {
        if (state == kOff) {
            return;
        }
        start();
        if (state != kLogging) {
            return;
        }
    }
    if (!pthread_equal(pthread_self(), mainThread)) {
        return;
    }
    if (used == kChunkWords) {
        munmap(chunk, kChunkBytes);
        if (!mapChunk(chunkAt + (off_t)kChunkBytes)) {
            state = kOff;
            complain("cannot grow the entry log; it ends here");
            return;
        }
    }
    chunk[used++] = (uint64_t)(uintptr_t)fn;
}

HOOK void __cyg_profile_func_exit(void* fn, void* site)
{
    (void)fn;
    (void)site;
}
