// SPDX-License-Identifier: Apache-2.0
#include <sys/time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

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
