// SPDX-License-Identifier: Apache-2.0
#include "client_options.h"

#include <time.h>

long long monotonicMs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::string daemonAt(const std::string& host, int port)
{
    return "qord at " + (host.empty() ? std::string("(empty host name)") : host) + ":" +
           std::to_string(port);
}
