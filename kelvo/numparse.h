// SPDX-License-Identifier: Apache-2.0
#ifndef KELVO_NUMPARSE_H
#define KELVO_NUMPARSE_H

// Parses a whole base-10 integer that fits 32 bits: leading white space and one sign are
// accepted, nothing may follow the digits. Returns false for anything else ("", "abc", "1x",
// "99999999999"), so that a typo never becomes frame 0.
bool parseInt32(const char* text, int* value);

#endif
