// SPDX-License-Identifier: Apache-2.0
#include "client_options.h"

#include <time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "cli_out.h"

namespace {

int verbosity = 0;

}  // namespace

long long monotonicMs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool verbose()
{
    return verbosity > 0;
}

void setVerbosity(int level)
{
    verbosity = level;
}

void verboseLine(const char* fmt, ...)
{
    if (!verbose())
        return;
    int saved = errno;  // callers trace errno after telling what they do
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    errLine(std::string("kelvo: ") + text);
    errno = saved;
}
