#include "hexdump.h"

size_t hexDump(char* out, size_t size, const void* data, int n)
{
    static const char hex[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t len = 0;
    for (int i = 0; i < n; ++i) {
        size_t need = (i % 4 == 3) ? 3 : 2;
        if (len + need > size - 1)
            break;
        out[len++] = hex[p[i] >> 4];
        out[len++] = hex[p[i] & 0xf];
        if (i % 4 == 3)
            out[len++] = ' ';
    }
    out[len] = '\0';
    return len;
}
