// SPDX-License-Identifier: Apache-2.0
#include "numparse.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

bool parseInt32(const char* text, int* value)
{
    if (text == nullptr)
        return false;
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    // Without this check, "" would parse as 0, since strtol then stops at the terminator; the sign
    // is skipped only here, so "+" alone also fails.
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return false;
    char* end = nullptr;
    // strtol sets ERANGE only on overflow and never clears errno.
    errno = 0;
    long v = std::strtol(p, &end, 10);
    // Where long is 64 bits, "99999999999" gives no ERANGE, so the INT_MAX bound refuses it.
    if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    *value = static_cast<int>(v);
    return true;
}
