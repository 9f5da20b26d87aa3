// SPDX-License-Identifier: Apache-2.0
#ifndef QOR_EXT_HEXDUMP_H
#define QOR_EXT_HEXDUMP_H

#include <cstddef>

// Writes the first n bytes of data as "%02x" pairs with one blank after every fourth byte, from
// the start of out, NUL-terminated. Stops at the last whole byte that fits in size - 1
// characters, so a 256-byte buffer holds at most 113 bytes. Returns the characters written.
size_t hexDump(char* out, size_t size, const void* data, int n);

#endif
