// SPDX-License-Identifier: Apache-2.0
// The defaults of every connection to the daemon, stated once for the client, its long options
// and the simulator: where the client connects and the simulator listens, how long the client
// waits, and how often and how far apart it tries.
#ifndef QOR_COMMON_QORD_DEFAULTS_H
#define QOR_COMMON_QORD_DEFAULTS_H

constexpr int kQordPort = 9293;    // TCP port of the daemon's external interface (--port)
constexpr int kTimeoutSec = 60;    // connect and receive time-out (--timeout)
constexpr int kAttempts = 3;       // attempts of a command that fails to reach the daemon
constexpr int kRetryDelaySec = 2;  // pause after each failed attempt (--retry-delay)
constexpr int kJobs = 1;           // consoles of a listing asked at once (--jobs)
// The daemon a run starts from without --host or QORD_HOST.
constexpr const char* kDefaultHost = "localhost";

#endif
