// SPDX-License-Identifier: Apache-2.0
#include "cli_out.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client_options.h"
#include "write_all.h"

CliOut cliOut;

namespace {

std::string* errSink = nullptr;

inline bool shownAsIs(unsigned char c)
{
    return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n';
}

}  // namespace

// Makes room for n more bytes: whole lines go out first, a single line longer than the buffer
// goes out in pieces.
void CliOut::makeRoom(size_t n)
{
    const void* nl = used_ ? memrchr(buf_, '\n', used_) : nullptr;
    size_t whole = nl ? static_cast<size_t>(static_cast<const char*>(nl) - buf_) + 1 : used_;
    writeOut(buf_, whole);
    std::memmove(buf_, buf_ + whole, used_ - whole);
    used_ -= whole;
    if (kSize - used_ < n) {
        writeOut(buf_, used_);
        used_ = 0;
    }
}

CliOut& CliOut::textAcross(const char* s, size_t n)
{
    while (n > 0) {
        room(n < kSize ? n : kSize);
        size_t part = n < kSize - used_ ? n : kSize - used_;
        std::memcpy(buf_ + used_, s, part);
        used_ += part;
        s += part;
        n -= part;
    }
    return *this;
}

CliOut& CliOut::text(const char* s)
{
    return text(s, std::strlen(s));
}

CliOut& CliOut::bigUnum(unsigned long long v)
{
    room(24);
    used_ += writeDigits(buf_ + used_, v, 10);
    return *this;
}

CliOut& CliOut::hex(unsigned long long v)
{
    return text("0x", 2).hexDigits(v);
}

CliOut& CliOut::hexDigits(unsigned long long v)
{
    room(24);
    used_ += writeDigits(buf_ + used_, v, 16);
    return *this;
}

CliOut& CliOut::daemonText(const char* s, size_t n)
{
    if (!terminal())
        return text(s, n);
    static const char d[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (shownAsIs(c)) {
            ch(static_cast<char>(c));
            continue;
        }
        char esc[4] = {'\\', 'x', d[c >> 4], d[c & 0xf]};
        text(esc, sizeof esc);
    }
    return *this;
}

void CliOut::flush()
{
    writeOut(buf_, used_);
    used_ = 0;
}

void CliOut::writeOut(const char* p, size_t n)
{
    if (sink_) {
        sink_->append(p, n);
        return;
    }
    if (error_ != 0 || n == 0)
        return;
    int saved = errno;  // callers trace errno values after printing; keep them intact
    if (!begun_.load(std::memory_order_relaxed)) {
        // The first bytes go out on their own, at most PIPE_BUF of them, which a pipe takes whole
        // or not at all: a signal whose last step interrupts this write (waiting for room) finds
        // nothing of it written and writes its own report whole. A larger write could be cut
        // with a part of it written, and that report would follow the part.
        size_t first = n < PIPE_BUF ? n : PIPE_BUF;
        error_ = writeAll(STDOUT_FILENO, p, first);
        begun_.store(true);
        p += first;
        n -= first;
    }
    if (error_ == 0 && n > 0)
        error_ = writeAll(STDOUT_FILENO, p, n);
    errno = saved;
}

bool CliOut::terminal()
{
    if (terminal_ < 0)
        terminal_ = !sink_ && ::isatty(STDOUT_FILENO) ? 1 : 0;
    return terminal_ == 1;
}

void CliOut::captureInto(std::string* sink)
{
    flush();
    sink_ = sink;
    used_ = 0;
    error_ = 0;
    terminal_ = -1;
}

void errText(const char* s, size_t n)
{
    if (errSink) {
        errSink->append(s, n);
        return;
    }
    // Nothing to do about a standard error that cannot be written: the status tells the rest.
    int saved = errno;
    writeAll(STDERR_FILENO, s, n);
    errno = saved;
}

void errLine(const std::string& s)
{
    errText(s + "\n");
}

void captureErrInto(std::string* sink)
{
    errSink = sink;
}

namespace {

int verbosity = 0;

}  // namespace

void flushOut()
{
    cliOut.flush();
}

void setVerbosity(int level)
{
    verbosity = level;
}

bool verbose()
{
    return verbosity > 0;
}

void tellLine(const char* line)
{
    errLine(std::string("kelvo: ") + line);
}

void verboseLine(const char* fmt, ...)
{
    if (!verbose())
        return;
    va_list ap;
    va_start(ap, fmt);
    tellFormatted(tellLine, fmt, ap);
    va_end(ap);
}
