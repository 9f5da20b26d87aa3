// SPDX-License-Identifier: Apache-2.0
// What the command line's long options change in the client: the daemon's port, the time-out of
// every connection, and how much kelvo tells on standard error. Without them, the built-in
// values hold and the client behaves as it always did.
#ifndef QOR_EXT_CLIENT_OPTIONS_H
#define QOR_EXT_CLIENT_OPTIONS_H

#include "qord_defaults.h"

// Handed to the client as one value (ExtClnt::setOptions).
struct ClientOptions {
    int port = kQordPort;          // TCP port of every connection (--port)
    int timeoutSec = kTimeoutSec;  // connect and receive time-out of every connection (--timeout)
    int verbose = 0;               // --verbose given once (1), or more often (2)
    // --deadline: the whole run ends by runEndMs (CLOCK_MONOTONIC, milliseconds), deadlineSec
    // after it started; 0: no deadline.
    int deadlineSec = 0;
    long long runEndMs = 0;
};

// Milliseconds of CLOCK_MONOTONIC, the clock of every time-out and of the deadline.
long long monotonicMs();

// How much kelvo tells on standard error, for the client and the front end alike: the verbose
// level of the options last given to the client.
bool verbose();
// With --verbose: one line on standard error, "kelvo: " and the formatted text. errno is kept.
void verboseLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void setVerbosity(int level);

#endif
