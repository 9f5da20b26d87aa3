// SPDX-License-Identifier: Apache-2.0
// One loop for every write of a whole buffer to a descriptor: standard output and error, the
// trace file.
#ifndef QOR_COMMON_WRITE_ALL_H
#define QOR_COMMON_WRITE_ALL_H

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

// Writes the n bytes at p to fd, again after an interrupted call. A descriptor that is
// non-blocking (a pipe inherited that way from the caller) and full is waited on until it takes
// more, as a blocking one would be. Returns 0, or the errno of the write that failed (EIO for one
// that wrote nothing). Async-signal-safe: the trace's handler of fatal signals writes through it.
inline int writeAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Whatever poll reports (an error, a hang-up), the next write tells it.
            struct pollfd pfd = {fd, POLLOUT, 0};
            ::poll(&pfd, 1, -1);
            continue;
        }
        if (w <= 0)
            return w < 0 ? errno : EIO;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

#endif
