// SPDX-License-Identifier: Apache-2.0
#include "client_options.h"

#include <cerrno>
#include <cstdio>

// Builds the daemon description "qord at host:port" for messages, and formats printf-style text
// into a buffer of 1023 characters at most before handing it to a line sink.
std::string daemonAt(const std::string& host, int port)
{
    return "qord at " + (host.empty() ? std::string("(empty host name)") : host) + ":" +
           std::to_string(port);
}

void tellFormatted(void (*lineTo)(const char* line), const char* fmt, va_list ap)
{
    // Kept so that the caller still sees its own errno after formatting and lineTo have run.
    int saved = errno;
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, ap);
    lineTo(text);
    errno = saved;
}
