// SPDX-License-Identifier: Apache-2.0
#include "hexdump.h"

#include <cstring>

namespace {

// The two digits of every byte value: every record of a table is dumped, so this runs as often as
// the records arrive.
struct HexPairs {
    char d[256][2];
    constexpr HexPairs() : d()
    {
        const char hex[] = "0123456789abcdef";
        for (int b = 0; b < 256; ++b) {
            d[b][0] = hex[b >> 4];
            d[b][1] = hex[b & 0xf];
        }
    }
};
constexpr HexPairs pairs;

}  // namespace

size_t hexDump(char* out, size_t size, const void* data, int n)
{
    if (size == 0)
        return 0;
    // A group of four bytes takes nine characters with its blank; of a last, partial group,
    // one to three bytes fit in two characters each (the fourth would need its blank too).
    size_t room = size - 1;
    size_t fit = room / 9 * 4 + (room % 9 / 2 < 3 ? room % 9 / 2 : 3);
    size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    if (count > fit)
        count = fit;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    char* o = out;
    size_t i = 0;
    for (; i + 4 <= count; i += 4, o += 9) {
        std::memcpy(o, pairs.d[p[i]], 2);
        std::memcpy(o + 2, pairs.d[p[i + 1]], 2);
        std::memcpy(o + 4, pairs.d[p[i + 2]], 2);
        std::memcpy(o + 6, pairs.d[p[i + 3]], 2);
        o[8] = ' ';
    }
    for (; i < count; ++i, o += 2)
        std::memcpy(o, pairs.d[p[i]], 2);
    *o = '\0';
    return static_cast<size_t>(o - out);
}
