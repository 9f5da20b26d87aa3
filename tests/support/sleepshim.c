// SPDX-License-Identifier: Apache-2.0
/* Test-only replacement for sleep(3), preloaded into the client so that retry tests need not
 * wait. When SLEEP_SHIM_LOG names a file, each call is recorded there as one line holding its
 * argument. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

unsigned int sleep(unsigned int seconds)
{
    const char* path = getenv("SLEEP_SHIM_LOG");
    if (path) {
        int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            char line[32];
            int n = snprintf(line, sizeof line, "%u\n", seconds);
            if (write(fd, line, (size_t)n) < 0) {
                /* nothing to do: the test will notice the missing line */
            }
            close(fd);
        }
    }
    return 0;
}
