// SPDX-License-Identifier: Apache-2.0
// The check of a stored microcode image before a change is sent.
#ifndef QOR_EXT_IMAGE_CHECK_H
#define QOR_EXT_IMAGE_CHECK_H

#include <string>

// Why the microcode image cannot be used, or null when it is a regular file (a symlink to one
// is fine) of at least one byte; *empty tells the empty file apart. Nothing here may block or
// act on a device: what is not a regular file is never opened, and the open does not wait (a
// FIFO put in its place after the first look).
const char* imageFault(const std::string& path, bool* empty);

#endif
