// SPDX-License-Identifier: Apache-2.0
/* Test-only: a disk that fails to flush. When FSYNC_SHIM_FAIL_FD names a descriptor, fsync of that
 * descriptor fails with EIO; every other call is the real one. Preloaded into the client. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

int fsync(int fd)
{
    const char* failing = getenv("FSYNC_SHIM_FAIL_FD");
    if (failing && *failing && atoi(failing) == fd) {
        errno = EIO;
        return -1;
    }
    int (*next)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return next(fd);
}
