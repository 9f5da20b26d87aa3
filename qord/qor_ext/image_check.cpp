// SPDX-License-Identifier: Apache-2.0
#include "image_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

const char* imageFault(const std::string& path, bool* empty)
{
    static const char* const notRegular = "not a regular file";
    struct stat st;
    // stat follows symlinks, so a link to a regular file passes, and anything else is refused
    // before it is ever opened.
    if (::stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return notRegular;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    int r = ::fstat(fd, &st);
    // Saved before close, which may change errno.
    int err = errno;
    ::close(fd);
    if (r != 0)
        return std::strerror(err);
    // Checked again on the opened file, since the path may have been replaced after the first
    // stat.
    if (!S_ISREG(st.st_mode))
        return notRegular;
    if (st.st_size <= 0) {
        *empty = true;
        return "empty file";
    }
    return nullptr;
}
