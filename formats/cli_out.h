// SPDX-License-Identifier: Apache-2.0
// Standard output of the commands.
#ifndef KELVO_CLI_OUT_H
#define KELVO_CLI_OUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Digits of v in base 10 or 16, most significant first, at out; returns their count. For
// CliOut, and for pieces written straight into its buffer (CliOut::claim).
inline size_t writeDigits(char* out, unsigned long long v, unsigned base)
{
    static const char d[] = "0123456789abcdef";
    if (v < base) {
        *out = d[v];
        return 1;
    }
    char rev[24];
    size_t n = 0;
    do {
        rev[n++] = d[v % base];
        v /= base;
    } while (v != 0);
    for (size_t i = 0; i < n; ++i)
        out[i] = rev[n - 1 - i];
    return n;
}

// Everything a command prints goes through here. Text is gathered in a buffer and written to
// descriptor 1 in whole lines, up to 64 KiB at a time; flush() writes the rest and is called
// before every wait on the network and before exit, so a reader sees the same bytes in the
// same order as if each line had been written on its own.
//
// A failed write is remembered (error()) and everything after it is dropped: the caller decides
// at exit what the failure means for the status.
class CliOut {
public:
    CliOut& text(const char* s);
    // Most texts are short and fit: they are copied here, the rest goes the long way.
    CliOut& text(const char* s, size_t n)
    {
        if (n > kSize - used_)
            return textAcross(s, n);
        std::memcpy(buf_ + used_, s, n);
        used_ += n;
        return *this;
    }
    CliOut& text(const std::string& s) { return text(s.data(), s.size()); }
    CliOut& ch(char c)
    {
        room(1);
        buf_[used_++] = c;
        return *this;
    }
    CliOut& num(long long v)
    {
        room(24);
        if (v < 0)
            buf_[used_++] = '-';
        unsigned long long mag =
            v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        used_ += writeDigits(buf_ + used_, mag, 10);
        return *this;
    }
    CliOut& unum(unsigned long long v)
    {
        // Most fields of a table line are one or two digits.
        if (v < 10)
            return ch(static_cast<char>('0' + v));
        if (v < 100) {
            room(2);
            buf_[used_++] = static_cast<char>('0' + v / 10);
            buf_[used_++] = static_cast<char>('0' + v % 10);
            return *this;
        }
        return bigUnum(v);
    }
    // Table fields: each number in decimal followed by a blank.
    template <class... T> CliOut& fields(T... v)
    {
        ((unum(v), ch(' ')), ...);
        return *this;
    }
    // "0x" and lowercase hexadecimal without leading zeros.
    CliOut& hex(unsigned long long v);
    // Lowercase hexadecimal without a prefix.
    CliOut& hexDigits(unsigned long long v);
    // Text that another machine sent (version texts, location lists, timestamps): on a terminal
    // every byte outside printable ASCII but tab and line feed is shown as \xHH, so it cannot
    // drive the terminal; elsewhere the bytes pass unchanged.
    CliOut& daemonText(const char* s, size_t n);
    CliOut& daemonText(const std::string& s) { return daemonText(s.data(), s.size()); }
    // Room for a piece of at most n bytes (n at most 64 KiB), written straight at the returned
    // place; done() takes the end of what was written.
    char* claim(size_t n)
    {
        room(n);
        return buf_ + used_;
    }
    void done(char* end) { used_ = static_cast<size_t>(end - buf_); }
    // A line end; full lines leave the buffer once it is nearly full.
    CliOut& endl() { return ch('\n'); }

    void flush();
    // errno of the first failed write, 0 while every write succeeded.
    int error() const { return error_; }
    // Whether a write to descriptor 1 has been made: what is only in the buffer has not gone out.
    // Async-signal-safe, for a fatal signal's last step, which writes a report of its own only
    // while nothing has gone out.
    bool begun() const { return begun_.load(); }

    // Test seam: gather what would be written in *sink instead of writing descriptor 1 (null:
    // back to the descriptor); also resets the error and the terminal check.
    void captureInto(std::string* sink);

private:
    static const size_t kSize = 64 * 1024;
    void room(size_t n)
    {
        if (kSize - used_ < n)
            makeRoom(n);
    }
    void makeRoom(size_t n);
    CliOut& textAcross(const char* s, size_t n);
    CliOut& bigUnum(unsigned long long v);
    void writeOut(const char* p, size_t n);
    bool terminal();

    char buf_[kSize];
    size_t used_ = 0;
    int error_ = 0;
    int terminal_ = -1;  // unknown until the first daemon text
    std::string* sink_ = nullptr;
    std::atomic<bool> begun_{false};
};

extern CliOut cliOut;

// Standard error: each message goes out at once, in one write, as the user must see it before
// anything that follows (a wait on the network, the end of the process). Written without the
// C++ streams, whose start-up is a measurable part of a run that makes one exchange.
void errText(const char* s, size_t n);
inline void errText(const std::string& s)
{
    errText(s.data(), s.size());
}
// s and a line end.
void errLine(const std::string& s);
// Test seam: gather standard error in *sink instead of writing descriptor 2 (null: back to the
// descriptor).
void captureErrInto(std::string* sink);

// Standard output written out, for the client's wait on the network.
void flushOut();

// --verbose: how much kelvo tells on standard error (the number of times it was given).
void setVerbosity(int level);
bool verbose();
// One line on standard error: "kelvo: " and line (the client's hook for its steps).
void tellLine(const char* line);
// With --verbose: tellLine of the formatted text. errno is kept.
void verboseLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
