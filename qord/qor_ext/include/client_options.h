// SPDX-License-Identifier: Apache-2.0
// What the command line's long options change in the client: the daemon's port, the time-out of
// every connection, and how much kelvo tells on standard error. Without them, the built-in
// values hold and the client behaves as it always did.
#ifndef QOR_EXT_CLIENT_OPTIONS_H
#define QOR_EXT_CLIENT_OPTIONS_H

#include <time.h>

#include <cstdarg>
#include <string>

#include "qord_defaults.h"

// Handed to the client as one value (ExtClnt::setOptions), with the front end's two hooks: the
// client itself never writes standard output or standard error.
struct ClientOptions {
    int port = kQordPort;          // TCP port of every connection (--port)
    int timeoutSec = kTimeoutSec;  // connect and receive time-out of every connection (--timeout)
    int verbose = 0;               // --verbose given once (1), or more often (2)
    // --deadline: the whole run ends by runEndMs (CLOCK_MONOTONIC, milliseconds), deadlineSec
    // after it started; 0: no deadline.
    int deadlineSec = 0;
    long long runEndMs = 0;
    // --verbose: where a line that tells a step goes (without the "kelvo: " lead); null: nowhere.
    void (*tell)(const char* line) = nullptr;
    // Writes out what the front end has printed so far; called before every wait on the network.
    void (*flushOutput)() = nullptr;
};

// Milliseconds of CLOCK_MONOTONIC, the clock of every time-out and of the deadline.
inline long long monotonicMs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Formats the text and hands it to lineTo as one line; errno is kept for the caller, who traces it
// after telling what it does. The client's --verbose lines and the front end's go through here.
void tellFormatted(void (*lineTo)(const char* line), const char* fmt, va_list ap);

// "qord at HOST:PORT", naming an empty host so that the line still reads.
std::string daemonAt(const std::string& host, int port);

#endif
