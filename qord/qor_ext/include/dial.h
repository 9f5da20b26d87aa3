// SPDX-License-Identifier: Apache-2.0
// The untraced system steps beneath ExtClnt::connectToServer and the console listings: a socket,
// the name look-ups and the connect. Nothing here traces or reports: the callers do, so that every
// build writes the same records. The in-process test and fuzz builds link their own dial unit
// that hands the client a prepared reply stream instead of a network connection.
#ifndef QOR_EXT_DIAL_H
#define QOR_EXT_DIAL_H

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "client_options.h"

// The step of dialConnect that failed.
enum class DialStep { done, lookup, setsockopt, connect };

struct DialResult {
    DialStep step = DialStep::done;
    int err = 0;            // errno after the failed step (ETIMEDOUT for one that ran out)
    bool timedOut = false;  // a look-up that did not answer in time
    std::string why;        // a failed look-up's reason, in words
    struct in_addr addr;    // the address connected to
};

// How long each step may wait: timeoutMs from the step's start, and never past untilMs
// (monotonicMs() time; 0: no such end).
struct DialLimits {
    long long timeoutMs = 0;
    long long untilMs = 0;
    // Milliseconds that a step starting now may take (0 when the end has passed).
    long long leftMs() const
    {
        long long left = timeoutMs;
        if (untilMs != 0 && untilMs - monotonicMs() < left)
            left = untilMs - monotonicMs();
        return left > 0 ? left : 0;
    }
};

// A new stream socket for the next connection, or -1 with errno.
int dialSocket();

// Looks up host (IPv4: localhost and names ending in .localhost are 127.0.0.1 without a look-up)
// and connects fd to its first address on port; the look-up and the
// connect each within limits.
DialResult dialConnect(int fd, const std::string& host, int port, const DialLimits& limits);

// What the reverse look-up of a console's address found; failed: no look-up could be made.
enum class NameLookup { found, none, timedOut, failed };
// The host name of ip (first octet in the most significant byte) into *name, within limits;
// when failed, *name says why.
NameLookup consoleHostName(uint32_t ip, const DialLimits& limits, std::string* name);
// The consoles that the calling thread asks about next, in that order (consoleHostName, then the
// connection to the name found): their look-ups start, behind those started before, unless they
// are started already, and run while the thread does other work. Each is still bounded from
// when it is asked for.
void lookUpConsolesAhead(const uint32_t* ips, size_t n);

// At the process's end, on the main thread: whether a look-up is still running on a resolver
// thread (one that was given up). The process must then end without running the libraries'
// destructors, which may not expect a call still in progress. Look-ups queued ahead are dropped.
bool lookUpsStillRunning();

#endif
