// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <poll.h>

#include <cerrno>

#include "process.h"

// With standard output closed the first socket became descriptor 1 and the output went to the
// daemon.
bool openStandardDescriptors()
{
    // One poll tells all three: a closed descriptor comes back as POLLNVAL.
    struct pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    bool polled = poll(fds, 3, 0) >= 0;
    for (int fd = 0; fd <= 2; ++fd) {
        bool closed =
            polled ? (fds[fd].revents & POLLNVAL) != 0 : fcntl(fd, F_GETFD) == -1 && errno == EBADF;
        if (!closed)
            continue;
        // the lowest free descriptor: the lower ones are open by now
        if (open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY) != fd)
            return false;
    }
    return true;
}
