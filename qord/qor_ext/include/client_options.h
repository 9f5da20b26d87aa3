// SPDX-License-Identifier: Apache-2.0
// What the command line's long options change in the client: the daemon's port, the time-out of
// every connection, and how much kelvo tells on standard error. Without them, the built-in
// values hold and the client behaves as it always did.
#ifndef QOR_EXT_CLIENT_OPTIONS_H
#define QOR_EXT_CLIENT_OPTIONS_H

#include "ext_clnt.h"

struct ClientOptions {
    int port = ExtClnt::port_number;  // TCP port of every connection (--port)
    int timeoutSec = 60;              // receive time-out of every connection (--timeout)
    int verbose = 0;                  // --verbose given once (1), or more often (2)
};

extern ClientOptions clientOptions;

inline bool verbose()
{
    return clientOptions.verbose > 0;
}

// With --verbose: one line on standard error, "kelvo: " and the formatted text. errno is kept.
void verboseLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
