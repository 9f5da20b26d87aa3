// SPDX-License-Identifier: Apache-2.0
#include "client_options.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "cli_out.h"

ClientOptions clientOptions;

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
