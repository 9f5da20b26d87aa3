// SPDX-License-Identifier: Apache-2.0
#include "traceit.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fatal_signals.h"
#include "write_all.h"

namespace {

// Records are gathered up to this much and then written with one append.
const size_t kBufSize = 64 * 1024;

// The handler runs on the thread that it interrupts: release stores, which cost nothing more
// than plain ones here, keep a record's bytes ahead of the count that takes it in.
static_assert(std::atomic<size_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler reads them");

// Every instance, so that a fatal signal's last step can write the records that each thread has
// gathered. Slots are taken and given back without a lock, since the handler reads them.
const size_t kMaxInstances = 2048;
std::atomic<Traceit*> instances[kMaxInstances];

bool usableDir(const char* dir)
{
    struct stat st;
    return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir, W_OK) == 0;
}

const char kSystemDir[] = "/var/log/qor";
const char kFileName[] = "kelvo.trace";

std::string joinPath(const std::string& dir, const std::string& name)
{
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// What is wrong with name in dir that a descriptor could not be had for it (err), or that the one
// had (fd, not -1) is not wanted for: the thing it is, else the system's text of err.
std::string refusal(int dir, const char* name, int fd, int err, bool wantDir)
{
    struct stat st;
    bool known =
        fd >= 0 ? ::fstat(fd, &st) == 0 : ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (known && S_ISLNK(st.st_mode))
        return "a symbolic link";
    if (known && wantDir && !S_ISDIR(st.st_mode))
        return "not a directory";
    if (known && !wantDir && !S_ISREG(st.st_mode))
        return "not a regular file";
    if (known && st.st_uid != ::geteuid())
        return "owned by another user";
    return std::strerror(err);
}

// Whether fd (from opening name in dir) is a real directory of the effective user; closes it if
// not, and says why.
bool ownDir(int dir, const char* name, int fd, const std::string& at, std::string& why)
{
    int err = errno;
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
        return true;
    why = at + ": " + refusal(dir, name, fd, err, true);
    if (fd >= 0)
        ::close(fd);
    return false;
}

// Bytes of a trace message that are written as they are.
inline bool plain(unsigned char c)
{
    return c >= 0x20 && c != 0x7f && c != '\\';
}

// Sixteen bytes of a message, as one vector (SSE2, NEON or plain code, whatever the target has).
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

// Whether any of the sixteen bytes at p is not plain.
inline bool anyToEscape(const unsigned char* p)
{
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    auto flagged = (v < 0x20) | (v == 0x7f) | (v == '\\');
    uint64_t halves[2];
    std::memcpy(halves, &flagged, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// Writes the escaped message of n bytes at out and returns the end; out has room for 4 bytes per
// byte. Most messages have nothing to escape: they are copied sixteen bytes at a time.
char* escapeTo(char* out, const char* msg, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(msg);
    const unsigned char* end = p + n;
    while (p < end) {
        if (end - p >= 16 && !anyToEscape(p)) {
            std::memcpy(out, p, 16);
            out += 16;
            p += 16;
            continue;
        }
        if (end - p < 16 && n >= 16 && !anyToEscape(end - 16)) {
            // The last sixteen bytes, overlapping those already done, are all plain.
            std::memcpy(out, p, static_cast<size_t>(end - p));
            return out + (end - p);
        }
        unsigned char c = *p++;
        if (plain(c)) {
            *out++ = static_cast<char>(c);
            continue;
        }
        *out++ = '\\';
        switch (c) {
        case '\\':
            *out++ = '\\';
            break;
        case '\n':
            *out++ = 'n';
            break;
        case '\t':
            *out++ = 't';
            break;
        case '\r':
            *out++ = 'r';
            break;
        default:
            *out++ = 'x';
            *out++ = hex[c >> 4];
            *out++ = hex[c & 0xf];
        }
    }
    return out;
}

char* put(char* out, const char* s, size_t n)
{
    std::memcpy(out, s, n);
    return out + n;
}

char* putUnsigned(char* out, unsigned long v)
{
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

// Writes "YYYY-MM-DDTHH:MM:SS." for the UTC time secs. Done by hand rather than with gmtime_r,
// which loads the local time zone file on its first call although UTC needs none.
int utcStamp(char* out, size_t size, time_t secs)
{
    long long days = secs / 86400, rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Civil date of a day count from 1970-01-01, in eras of 400 years that start on March 1.
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long day = doy - (153 * mp + 2) / 5 + 1;
    long long month = mp < 10 ? mp + 3 : mp - 9;
    long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return std::snprintf(out, size, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.", year, month, day,
                         rem / 3600, rem / 60 % 60, rem % 60);
}

}  // namespace

void traceEscape(const char* msg, std::string& out)
{
    size_t at = out.size();
    size_t n = std::strlen(msg);
    out.resize(at + 4 * n);
    out.resize(static_cast<size_t>(escapeTo(&out[at], msg, n) - out.data()));
}

Traceit::Traceit() : pid_(static_cast<long>(::getpid()))
{
    pidLen_ = static_cast<size_t>(std::snprintf(pidText_, sizeof pidText_, "[%ld] ", pid_));
    for (auto& slot : instances) {
        Traceit* none = nullptr;
        if (slot.compare_exchange_strong(none, this))
            break;
    }
}

Traceit::~Traceit()
{
    flush();
    for (auto& slot : instances) {
        Traceit* self = this;
        if (slot.compare_exchange_strong(self, nullptr))
            break;
    }
    if (fd_ >= 0 && ownFd_)
        ::close(fd_);
}

void Traceit::ready()
{
    if (fd_ < 0 && fileOn())
        openFile();
}

void Traceit::shareFileOf(const Traceit& other)
{
    fd_ = other.fd_;
    ownFd_ = false;
    copyFd_ = other.copyFd_;
    state_ = fd_ >= 0 ? State::on : State::off;
}

// Finds the file: QOR_TRACE_FILE or the default path. It is opened at the first write, so that
// a process that never writes a record creates no file.
bool Traceit::decide()
{
    state_ = State::off;
    const char* env = std::getenv("QOR_TRACE_FILE");
    if (env && std::strcmp(env, "off") == 0)
        return false;
    if (env && env[0]) {
        path_ = env;
    } else if (usableDir(kSystemDir)) {
        path_ = joinPath(kSystemDir, kFileName);
    } else {
        // Relative values do not count, as for any XDG base directory.
        const char* state = std::getenv("XDG_STATE_HOME");
        const char* home = std::getenv("HOME");
        if (state && state[0] == '/') {
            base_ = state;
            below_ = "qor";
            baseMayBeMade_ = true;
        } else if (home && home[0] == '/') {
            base_ = home;
            below_ = ".local/state/qor";
        } else {
            turnOff(std::string(kSystemDir) + " cannot be written and HOME is " +
                    (home ? "not an absolute path" : "not set"));
            return false;
        }
        while (base_.size() > 1 && base_.back() == '/')
            base_.pop_back();
        path_ = joinPath(joinPath(base_, below_), kFileName);
    }
    state_ = State::on;
    return true;
}

void Traceit::turnOff(const std::string& why)
{
    state_ = State::off;
    offReason_ = why;
    if (notice_ && !why.empty()) {
        auto notice = notice_;
        notice_ = nullptr;  // once
        notice(offReason_.c_str());
    }
}

void Traceit::onOff(void (*notice)(const char* why))
{
    notice_ = notice;
    if (state_ == State::off)
        turnOff(offReason_);
}

// The directory of the default file under the user's home, walked down from base_ without
// following a link: each directory must be the effective user's own, and a missing one is made
// (0700 like the XDG directories above it, qor 0750 like the system one). Returns a descriptor
// of the last, or -1 and why not.
int Traceit::openFallback(std::string& why)
{
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    std::string at = base_;
    std::string rest = below_;
    int dir = ::open(at.c_str(), flags);
    // A state directory that is named but not there yet is made, as the XDG rules ask: the walk
    // starts at the nearest directory above it that exists, which must be the user's own too.
    while (dir < 0 && errno == ENOENT && baseMayBeMade_ && at.size() > 1) {
        size_t slash = at.rfind('/');
        rest = at.substr(slash + 1) + "/" + rest;
        at = slash == 0 ? "/" : at.substr(0, slash);
        dir = ::open(at.c_str(), flags);
    }
    if (!ownDir(AT_FDCWD, at.c_str(), dir, at, why))
        return -1;
    for (size_t from = 0; from < rest.size();) {
        size_t end = std::min(rest.find('/', from), rest.size());
        std::string name = rest.substr(from, end - from);
        from = end + 1;
        if (name.empty())
            continue;  // "a//b"
        at = joinPath(at, name);
        int next = ::openat(dir, name.c_str(), flags);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(dir, name.c_str(), from > rest.size() ? 0750 : 0700) != 0 &&
                errno != EEXIST) {
                why = at + ": " + std::strerror(errno);
                ::close(dir);
                return -1;
            }
            next = ::openat(dir, name.c_str(), flags);
        }
        bool own = ownDir(dir, name.c_str(), next, at, why);
        ::close(dir);
        if (!own)
            return -1;
        dir = next;
    }
    return dir;
}

// O_NONBLOCK: a FIFO without a reader must not hold the process. Then only a regular file of the
// effective user is written, never a FIFO, a device or a file that someone else planted.
bool Traceit::openFile()
{
    int saved = errno;  // callers trace errno values; keep them intact
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    std::string why;
    int dir = AT_FDCWD;
    const char* name = path_.c_str();
    if (below_) {
        dir = openFallback(why);
        name = kFileName;
    }
    int fd = dir == -1 ? -1 : ::openat(dir, name, flags, 0640);
    struct stat st;
    if (dir != -1 &&
        (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
        why = path_ + ": " + refusal(dir, name, fd, errno, false);
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (dir >= 0) {
        ::close(dir);
        // The file takes the number it would have had without the directory's descriptor, so
        // that the sockets after it are numbered as with any other trace file.
        int low = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (low >= 0 && low < fd) {
            ::close(fd);
            fd = low;
        } else if (low >= 0) {
            ::close(low);
        }
    }
    errno = saved;
    if (fd < 0) {
        turnOff(why);
        return false;
    }
    fd_ = fd;
    return true;
}

// One append write of whole records, so that concurrent writers never interleave within a line.
void Traceit::writeOut(const char* p, size_t n)
{
    int saved = errno;  // callers trace errno values; keep them intact
    writeAll(fd_, p, n);
    errno = saved;
}

void Traceit::copyOut(const char* p, size_t n)
{
    if (copyFd_ < 0)
        return;
    int saved = errno;
    writeAll(copyFd_, p, n);
    errno = saved;
}

bool Traceit::flush()
{
    size_t end = used_.load(std::memory_order_acquire);
    if (end == 0)
        return true;
    if (fd_ < 0 && (!fileOn() || !openFile())) {
        used_.store(0, std::memory_order_release);  // dropped: tracing never fails its caller
        return true;
    }
    if (!startWriting())
        return false;
    writeOut(buf_.get(), end);
    used_.store(0, std::memory_order_release);
    endWriting();
    return true;
}

// The records are this thread's to write, unless a fatal signal's last step has taken them (the
// process is ending; they are written there). On the main thread the handler waits for the
// write instead: had it interrupted it and written the records too, they would be in the file
// twice.
bool Traceit::startWriting()
{
    if (heldWrites_)
        fatal_signals::hold();
    int idle = 0;
    if (writing_.compare_exchange_strong(idle, 1, std::memory_order_acq_rel))
        return true;
    if (heldWrites_)
        fatal_signals::release();
    return false;
}

void Traceit::endWriting()
{
    writing_.store(0, std::memory_order_release);
    if (heldWrites_)
        fatal_signals::release();
}

// Async-signal-safe: write(2), poll(2) and lock-free atomics.
void Traceit::writeOnFatalSignal(int)
{
    int saved = errno;
    for (auto& slot : instances) {
        Traceit* t = slot.load(std::memory_order_acquire);
        if (t == nullptr || t->fd_ < 0)
            continue;
        // Another thread that is writing its records is let finish, for a moment.
        int idle = 0;
        for (int tries = 0; !t->writing_.compare_exchange_strong(idle, 2); ++tries) {
            if (idle == 2 || tries == 100)
                break;
            idle = 0;
            ::poll(nullptr, 0, 1);  // a millisecond
        }
        if (idle != 0)
            continue;
        size_t used = t->used_.load(std::memory_order_acquire);
        if (used > 0)
            writeAll(t->fd_, t->buf_.get(), used);
    }
    errno = saved;
}

void Traceit::holdSignalsWhileWriting()
{
    heldWrites_ = true;
}

// Writes one record at out, which has room for it (see Trace), and returns its length.
size_t Traceit::format(char* out, const Texts& t, uint32_t line_number,
                       const struct timeval& appl_ts)
{
    char* p = out;
    if (piecesStale_ || prefixLen_ == 0 || line_number != prefixLine_ ||
        appl_ts.tv_sec != prefixTs_.tv_sec || appl_ts.tv_usec != prefixTs_.tv_usec) {
        p = formatPrefix(p, t, line_number, appl_ts);
        size_t n = static_cast<size_t>(p - out);
        prefixLen_ = n <= sizeof prefix_ ? n : 0;  // a longer one is made again each time
        if (prefixLen_) {
            std::memcpy(prefix_, out, n);
            prefixTs_ = appl_ts;
            prefixLine_ = line_number;
        }
    } else {
        // The records of one moment at one line (the two of a transfer) share all but the text.
        p = put(p, prefix_, prefixLen_);
    }
    p = escapeTo(p, t.msg.s, t.msg.n);
    *p++ = '\n';
    return static_cast<size_t>(p - out);
}

// Everything before the message: time, host, program, routine, source and line.
char* Traceit::formatPrefix(char* p, const Texts& t, uint32_t line_number,
                            const struct timeval& appl_ts)
{
    if (stampLen_ == 0 || appl_ts.tv_sec != stampSec_) {
        int n = utcStamp(stamp_, sizeof stamp_, appl_ts.tv_sec);
        stampLen_ = static_cast<size_t>(std::min(n, static_cast<int>(sizeof stamp_) - 1));
        stampSec_ = appl_ts.tv_sec;
    }
    p = put(p, stamp_, stampLen_);
    long usec = static_cast<long>(appl_ts.tv_usec);
    if (usec >= 0 && usec < 1000000) {
        for (int i = 5; i >= 0; --i, usec /= 10)
            p[i] = static_cast<char>('0' + usec % 10);
        p += 6;
    } else {
        p += std::snprintf(p, 24, "%06ld", usec);
    }
    if (piecesStale_) {
        // What stands between the time and the line number, and between the line number and the
        // message, is the same for all records of a routine: put together once.
        middle_.assign("Z ", 2).append(t.host.s, t.host.n).append(1, ' ');
        middle_.append(t.appl.s, t.appl.n).append(pidText_, pidLen_);
        middle_.append(t.entity.s, t.entity.n).append(" (", 2).append(t.file.s, t.file.n);
        middle_.append(1, ':');
        tail_.assign(1, ' ').append(t.version.s, t.version.n).append("): ", 3);
        piecesStale_ = false;
    }
    p = put(p, middle_.data(), middle_.size());
    p = putUnsigned(p, line_number);
    return put(p, tail_.data(), tail_.size());
}

int Traceit::Trace(uint32_t detail_level, uint8_t trace_type, const char* entity_id,
                   loc_id_t location_id, uint8_t port_number, const char* appl_name,
                   const char* file_name, const char* file_version, uint32_t line_number,
                   const char* hostname, uint64_t TOD, struct timeval appl_ts, uint64_t BPA_ts,
                   uint32_t data_len, void* data, const char* trace_msg, ...)
{
    // Only the texts and the time make the line; the other fields have no place in it.
    (void)detail_level;
    (void)trace_type;
    (void)location_id;
    (void)port_number;
    (void)TOD;
    (void)BPA_ts;
    (void)data;
    (void)data_len;
    if (!active())
        return 0;  // tracing is off or the file cannot be used: drop the record

    auto text = [](const char* s) { return s ? Text{s, std::strlen(s)} : Text{"", 0}; };
    // The caller's fixed texts (names, unit, version, host) come back with every record: measured
    // when they change, not each time.
    auto fixed = [&](Known& k, const char* s) {
        if (s != k.s) {
            k.s = s;
            k.text = text(s);
            piecesStale_ = true;
        }
        return k.text;
    };
    const Texts t = {fixed(known_[0], entity_id), fixed(known_[1], appl_name),
                     fixed(known_[2], file_name), fixed(known_[3], file_version),
                     fixed(known_[4], hostname),  text(trace_msg)};

    // An upper bound of the record: fixed text, the fields, four bytes per message byte.
    size_t need = sizeof stamp_ + 24 + pidLen_ + 32 + t.entity.n + t.appl.n + t.file.n +
                  t.version.n + t.host.n + 4 * t.msg.n;
    if (!buf_)
        buf_.reset(new char[kBufSize]);
    size_t used = used_.load(std::memory_order_acquire);
    if (need > kBufSize - used) {
        if (!flush())
            return 0;  // the process is ending: a signal's last step writes the buffer
        used = 0;
    }
    if (need > kBufSize) {
        // A record larger than the buffer goes out on its own.
        std::unique_ptr<char[]> big(new char[need]);
        size_t n = format(big.get(), t, line_number, appl_ts);
        copyOut(big.get(), n);
        if (fd_ < 0 && (!fileOn() || !openFile()))
            return 0;
        if (startWriting()) {
            writeOut(big.get(), n);
            endWriting();
        }
        return 0;
    }
    // The record is whole before used_ takes it in, so a signal handler never writes half of it.
    size_t n = format(buf_.get() + used, t, line_number, appl_ts);
    copyOut(buf_.get() + used, n);
    used_.store(used + n, std::memory_order_release);
    return 0;
}
