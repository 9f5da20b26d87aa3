// SPDX-License-Identifier: Apache-2.0
#include <sys/time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "ext_trace.h"

namespace {

// The trace of a thread that asks consoles beside the main one; null on the main thread.
thread_local Traceit* threadTrace = nullptr;

}  // namespace

Traceit& currentTrace()
{
    return threadTrace ? *threadTrace : ExtTR_clnt;
}

void setThreadTrace(Traceit* trace)
{
    threadTrace = trace;
}

void traceTexts(const TraceUnit& unit, const char* entity, unsigned line,
                std::initializer_list<const char*> texts)
{
    Traceit& trace = currentTrace();
    if (!trace.active())
        return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    for (const char* text : texts)
        trace.Trace(TRACE_NOTIFY, FORMATTED_MESG, entity, loc_id_t(), 0, "QOR_Ext", unit.file,
                    unit.version, line, host_name_clnt, 0, tv, 0, 0, nullptr, text);
}

void traceText(const TraceUnit& unit, const char* entity, unsigned line, const char* text)
{
    traceTexts(unit, entity, line, {text});
}

void traceRecord(const TraceUnit& unit, const char* entity, unsigned line, const char* fmt, ...)
{
    if (!currentTrace().active())
        return;  // nothing to format for a record that would be dropped
    int saved = errno;
    char text[EMAX];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    traceText(unit, entity, line, text);
    errno = saved;
}

void beforeNetworkWait(void (*flushOutput)())
{
    if (threadTrace) {
        threadTrace->flush();  // standard output is the main thread's
        return;
    }
    if (flushOutput)
        flushOutput();
    ExtTR_clnt.flush();
}
