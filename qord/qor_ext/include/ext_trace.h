// SPDX-License-Identifier: Apache-2.0
// Trace plumbing shared by the client class and the front end: the one way a record is written.
#ifndef QOR_EXT_EXT_TRACE_H
#define QOR_EXT_EXT_TRACE_H

#include <cstddef>
#include <initializer_list>

#include "traceit.h"

// Size of every buffer in which a routine formats its trace text.
const int EMAX = 256;

// Name of the local machine; every trace record carries it.
extern char host_name_clnt[256];

// The process's trace: the front end's records, and a client's unless it is given another (the
// threads that ask consoles beside the main one give theirs one that shareFileOf it).
extern Traceit ExtTR_clnt;

// The source whose records a routine writes: its file name and version.
struct TraceUnit {
    const char* file;
    const char* version;
};
// The client class; the front end; the front end's microcode handler, of a later version.
const TraceUnit kClientUnit = {"qord/qor_ext/ext_clnt", "1.29"};
const TraceUnit kFrontUnit = {"kelvo/kelvo", "1.12"};
const TraceUnit kUcodeFrontUnit = {"kelvo/kelvo", "1.15"};

// Writes one record of `entity` at `line` of `unit` into trace, whose text is already
// formatted. The time is taken after the text was formatted.
void traceText(Traceit& trace, const TraceUnit& unit, const char* entity, unsigned line,
               const char* text);
// Writes the records of one moment into trace, one for each text in order, with one time taken
// after the last of them was formatted (the two records of a transfer). Every record goes
// through here.
void traceTexts(Traceit& trace, const TraceUnit& unit, const char* entity, unsigned line,
                std::initializer_list<const char*> texts);
// Formats the text into an EMAX buffer, as snprintf does, and writes it with traceText; errno is
// kept for the caller. Nothing is formatted while tracing is off.
void traceRecord(Traceit& trace, const TraceUnit& unit, const char* entity, unsigned line,
                 const char* fmt, ...) __attribute__((format(printf, 5, 6)));
// A record into trace at the line where it stands.
#define TRACE_TO(trace, unit, entity, ...) traceRecord(trace, unit, entity, __LINE__, __VA_ARGS__)
// A record of the front end, which runs on the main thread: into the process's trace.
#define TRACE(unit, entity, ...) TRACE_TO(ExtTR_clnt, unit, entity, __VA_ARGS__)

// Writes out everything printed and traced so far; called before every wait on the network, so
// that nothing is held back while the process may hang or be killed there. flushOutput (may be
// null) is the front end's, for what it has printed: only the main thread writes standard
// output, the other threads pass none. Then trace, where the waiting thread's records go.
void beforeNetworkWait(Traceit& trace, void (*flushOutput)());

// The two records of a transfer of n bytes on fd: "LEAD<fd>, length = <n>" (lead is leadLen
// characters), then a dump of the bytes, with one time.
void traceTransfer(Traceit& trace, const char* name, const char* lead, size_t leadLen, int fd,
                   const void* data, int n, unsigned line);
// Writes the first n bytes of data as "%02x" pairs with one blank after every fourth byte, from
// the start of out, NUL-terminated. Stops at the last whole byte that fits in size - 1
// characters, so a 256-byte buffer holds at most 113 bytes. Returns the characters written.
size_t hexDump(char* out, size_t size, const void* data, int n);

#endif
