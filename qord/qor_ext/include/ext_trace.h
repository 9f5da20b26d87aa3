// SPDX-License-Identifier: Apache-2.0
// Trace plumbing shared by the client class and the front end.
#ifndef QOR_EXT_EXT_TRACE_H
#define QOR_EXT_EXT_TRACE_H

#include <sys/time.h>

#include "traceit.h"

// Size of every buffer in which a routine formats its trace text.
const int EMAX = 256;

// Name of the local machine; every trace record carries it.
extern char host_name_clnt[256];

extern Traceit ExtTR_clnt;

// Writes one record with the text already formatted in `text`. The time is taken after the text
// was formatted.
inline void qorTrace(const char* entity, const char* file, const char* version, unsigned line,
                     const char* text)
{
    if (!ExtTR_clnt.active())
        return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    ExtTR_clnt.Trace(TRACE_NOTIFY, FORMATTED_MESG, entity, loc_id_t(), 0, "QOR_Ext", file, version,
                     line, host_name_clnt, 0, tv, 0, 0, nullptr, text);
}

// Formats one trace text into a local EMAX buffer and writes it as a record of the unit `file`
// in its `version`; errno is kept for the caller. Nothing is formatted while tracing is off.
void traceUnit(const char* file, const char* version, const char* entity, unsigned line,
               const char* fmt, ...) __attribute__((format(printf, 5, 6)));

// The unit whose records TRACEF writes: the client class's, unless a unit defines its own file
// name before it includes this header.
#ifndef EXT_TRACE_FILE
#define EXT_TRACE_FILE "qord/qor_ext/ext_clnt"
#endif
// The version that the client class's records name.
#define EXT_TRACE_VERSION "1.29"

// A record of the unit at a line given by the caller, and one at the line where it stands.
#define TRACE_AT(entity, line, ...)                                                                \
    traceUnit(EXT_TRACE_FILE, EXT_TRACE_VERSION, entity, line, __VA_ARGS__)
#define TRACEF(entity, ...) TRACE_AT(entity, __LINE__, __VA_ARGS__)

// Writes out everything printed and traced so far; called before every wait on the network, so
// that nothing is held back while the process may hang or be killed there.
void beforeNetworkWait();

#endif
