#include "hexdump.h"

size_t hexDump(char* out, size_t size, const void* data, int n)
{
    static const char hex[] = "0123456789abcdef";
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
    for (size_t i = 0; i < count; ++i) {
        *o++ = hex[p[i] >> 4];
        *o++ = hex[p[i] & 0xf];
        if (i % 4 == 3)
            *o++ = ' ';
    }
    *o = '\0';
    return static_cast<size_t>(o - out);
}
