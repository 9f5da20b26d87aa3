// SPDX-License-Identifier: Apache-2.0
// The untraced system steps beneath ExtClnt::connectToServer: a socket, then the name look-up
// and the connect. Nothing here traces or reports: the connection routine does, so that every
// build writes the same records. The in-process test and fuzz builds link their own dial unit
// that hands the client a prepared reply stream instead of a network connection.
#ifndef QOR_EXT_DIAL_H
#define QOR_EXT_DIAL_H

#include <netinet/in.h>

#include <string>

// The step of dialConnect that failed.
enum class DialStep { done, lookup, setsockopt, connect };

struct DialResult {
    DialStep step = DialStep::done;
    int err = 0;          // errno after the failed step (ETIMEDOUT for a connect that ran out)
    std::string why;      // a failed look-up's reason, in words
    struct in_addr addr;  // the address connected to
};

// A new stream socket for the next connection, or -1 with errno.
int dialSocket();

// Looks up host (IPv4) and connects fd to its first address on port, within timeoutSec.
DialResult dialConnect(int fd, const std::string& host, int port, int timeoutSec);

#endif
