// SPDX-License-Identifier: Apache-2.0
#include <sys/time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ext_trace.h"

void traceTexts(Traceit& trace, const TraceUnit& unit, const char* entity, unsigned line,
                std::initializer_list<const char*> texts)
{
    if (!trace.active())
        return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    for (const char* text : texts)
        trace.Trace(TRACE_NOTIFY, FORMATTED_MESG, entity, loc_id_t(), 0, "QOR_Ext", unit.file,
                    unit.version, line, host_name_clnt, 0, tv, 0, 0, nullptr, text);
}

void traceText(Traceit& trace, const TraceUnit& unit, const char* entity, unsigned line,
               const char* text)
{
    traceTexts(trace, unit, entity, line, {text});
}

void traceRecord(Traceit& trace, const TraceUnit& unit, const char* entity, unsigned line,
                 const char* fmt, ...)
{
    if (!trace.active())
        return;  // nothing to format for a record that would be dropped
    int saved = errno;
    char text[EMAX];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    traceText(trace, unit, entity, line, text);
    errno = saved;
}

void beforeNetworkWait(Traceit& trace, void (*flushOutput)())
{
    if (flushOutput)
        flushOutput();
    trace.flush();
}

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

namespace {

// "%s: the data read from server, fd = %d, length = %d" gives, put together without a format
// string since a table makes two for each of its records.
void transferText(char* out, const char* lead, size_t leadLen, int fd, int n)
{
    auto decimal = [](char* p, int v) {
        char digits[12];
        size_t k = 0;
        unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
        do {
            digits[k++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (v < 0)
            *p++ = '-';
        while (k > 0)
            *p++ = digits[--k];
        return p;
    };
    std::memcpy(out, lead, leadLen);
    char* p = decimal(out + leadLen, fd);
    std::memcpy(p, ", length = ", 11);
    *decimal(p + 11, n) = '\0';
}

}  // namespace

void traceTransfer(Traceit& trace, const char* name, const char* lead, size_t leadLen, int fd,
                   const void* data, int n, unsigned line)
{
    char length[EMAX], bytes[EMAX];
    transferText(length, lead, leadLen, fd, n);
    if (n > 0)
        hexDump(bytes, sizeof bytes, data, n);
    traceTexts(trace, kClientUnit, name, line, {length, n > 0 ? bytes : length});
}
