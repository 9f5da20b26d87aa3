// SPDX-License-Identifier: Apache-2.0
/* Test-only: threads that cannot be had, as under a process or memory limit. THREAD_SHIM_FAIL lists
 * the calls of pthread_create made on the main thread, counted from 1, that fail with EAGAIN,
 * separated by commas: "3" fails the third, "2-" the second and every one after it. The others,
 * and every call made on another thread, create their thread: which of the threads started
 * first gets to start its own is a race, which the tests must not depend on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static atomic_long calls;

static int fails(long n)
{
    const char* list = getenv("THREAD_SHIM_FAIL");
    while (list && *list) {
        char* end;
        long first = strtol(list, &end, 10);
        if (*end == '-' ? n >= first : n == first)
            return 1;
        list = strchr(list, ',');
        list = list ? list + 1 : NULL;
    }
    return 0;
}

typedef int (*Create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    if (syscall(SYS_gettid) == getpid() && fails(atomic_fetch_add(&calls, 1) + 1))
        return EAGAIN;
    Create next = (Create)dlsym(RTLD_NEXT, "pthread_create");
    return next(thread, attr, start, arg);
}
