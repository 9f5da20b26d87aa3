#include "traceit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Records are gathered up to this much and then written with one append.
const size_t kBufSize = 64 * 1024;

static_assert(std::atomic<size_t>::is_always_lock_free, "the signal handler reads the counts");

// The signals that end the process while it may be waiting on a daemon, and the instance whose
// records their handler writes.
const int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
Traceit* fatalSignalTrace = nullptr;

// The fatal signals held off while flush() writes, so that the handler never writes again what
// a write that has just returned wrote.
class FatalSignalsHeld {
public:
    explicit FatalSignalsHeld(bool hold) : hold_(hold)
    {
        if (!hold_)
            return;
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kFatalSignals)
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~FatalSignalsHeld()
    {
        if (hold_)
            sigprocmask(SIG_SETMASK, &old_, nullptr);
    }
    FatalSignalsHeld(const FatalSignalsHeld&) = delete;
    FatalSignalsHeld& operator=(const FatalSignalsHeld&) = delete;

private:
    bool hold_;
    sigset_t old_;
};

void copyField(char* dst, size_t size, const char* src)
{
    std::strncpy(dst, src ? src : "", size - 1);
    dst[size - 1] = '\0';
}

bool writeAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool usableDir(const char* dir)
{
    struct stat st;
    return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir, W_OK) == 0;
}

// Creates each missing directory of the path below its last component.
void makeParents(const std::string& path)
{
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
        ::mkdir(path.substr(0, pos).c_str(), 0750);
}

std::string defaultPath()
{
    if (usableDir("/var/log/qor"))
        return "/var/log/qor/kelvo.trace";
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/qor/kelvo.trace";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/qor/kelvo.trace";
    return "";
}

// Bytes of a trace message that are written as they are.
inline bool plain(unsigned char c) { return c >= 0x20 && c != 0x7f && c != '\\'; }

// Writes the escaped message at out and returns the end; out has room for 4 bytes per byte.
char* escapeTo(char* out, const char* msg)
{
    static const char hex[] = "0123456789abcdef";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(msg); *p; ++p) {
        unsigned char c = *p;
        if (plain(c)) {
            *out++ = static_cast<char>(c);
            continue;
        }
        *out++ = '\\';
        switch (c) {
        case '\\': *out++ = '\\'; break;
        case '\n': *out++ = 'n'; break;
        case '\t': *out++ = 't'; break;
        case '\r': *out++ = 'r'; break;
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

} // namespace

void traceEscape(const char* msg, std::string& out)
{
    size_t at = out.size();
    out.resize(at + 4 * std::strlen(msg));
    out.resize(static_cast<size_t>(escapeTo(&out[at], msg) - out.data()));
}

Traceit::Traceit() : pid_(static_cast<long>(::getpid()))
{
    pidLen_ = static_cast<size_t>(std::snprintf(pidText_, sizeof pidText_, "[%ld] ", pid_));
}

Traceit::~Traceit()
{
    flush();
    if (fatalSignalTrace == this)
        fatalSignalTrace = nullptr;
    if (fd_ >= 0)
        ::close(fd_);
}

// Finds the file: QOR_TRACE_FILE or the default path. It is opened at the first write, so that
// a process that never writes a record creates no file.
bool Traceit::decide()
{
    state_ = State::off;
    const char* env = std::getenv("QOR_TRACE_FILE");
    if (env && std::strcmp(env, "off") == 0)
        return false;
    makeDirs_ = !(env && env[0]);  // the default path's directories may not exist yet
    path_ = makeDirs_ ? defaultPath() : env;
    if (path_.empty())
        return false;
    state_ = State::on;
    return true;
}

// O_NONBLOCK: a FIFO without a reader must not hold the process. Then only a regular file of the
// effective user is written, never a FIFO, a device or a file that someone else planted.
bool Traceit::openFile()
{
    int saved = errno;  // callers trace errno values; keep them intact
    if (makeDirs_)
        makeParents(path_);
    int fd = ::open(path_.c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0640);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
        ::close(fd);
        fd = -1;
    }
    errno = saved;
    if (fd < 0) {
        state_ = State::off;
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

void Traceit::flush()
{
    size_t end = used_.load();
    if (end == 0)
        return;
    if (fd_ < 0 && !openFile()) {
        used_.store(0);  // dropped: tracing never fails its caller
        return;
    }
    FatalSignalsHeld held(fatalSignals_);
    int saved = errno;
    while (written_.load() < end) {
        size_t from = written_.load();
        ssize_t w = ::write(fd_, buf_.get() + from, end - from);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;  // dropped: tracing never fails its caller
        written_.store(from + static_cast<size_t>(w));
    }
    errno = saved;
    // used_ first: a handler that runs in between finds nothing left to write.
    used_.store(0);
    written_.store(0);
}

// Async-signal-safe: only write(2), sigaction(2), raise(3) and lock-free atomics.
void Traceit::onFatalSignal(int sig)
{
    int saved = errno;
    Traceit* t = fatalSignalTrace;
    if (t && t->fd_ >= 0) {
        size_t from = t->written_.load(), end = t->used_.load();
        while (from < end) {
            ssize_t w = ::write(t->fd_, t->buf_.get() + from, end - from);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            from += static_cast<size_t>(w);
        }
    }
    // Die of the signal as if no handler had been there: it is blocked while we run and is
    // delivered again, with the default action, when we return.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
    errno = saved;
}

void Traceit::flushOnFatalSignals()
{
    fatalSignalTrace = this;
    fatalSignals_ = true;
    for (int sig : kFatalSignals) {
        struct sigaction old = {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;  // ignored by whoever started us (nohup, a background job): leave it so
        struct sigaction sa = {};
        sa.sa_handler = onFatalSignal;
        sigemptyset(&sa.sa_mask);
        for (int other : kFatalSignals)
            sigaddset(&sa.sa_mask, other);  // one handler at a time writes the records
        ::sigaction(sig, &sa, nullptr);
    }
}

// Writes one record at out, which has room for it (see Trace), and returns its length.
size_t Traceit::format(char* out, const char* entity_id, const char* appl_name,
                       const char* file_name, const char* file_version, uint32_t line_number,
                       const char* hostname, const struct timeval& appl_ts, const char* trace_msg)
{
    char* p = out;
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
    p = put(p, "Z ", 2);
    p = put(p, hostname, std::strlen(hostname));
    *p++ = ' ';
    p = put(p, appl_name, std::strlen(appl_name));
    p = put(p, pidText_, pidLen_);
    p = put(p, entity_id, std::strlen(entity_id));
    p = put(p, " (", 2);
    p = put(p, file_name, std::strlen(file_name));
    *p++ = ':';
    p = putUnsigned(p, line_number);
    *p++ = ' ';
    p = put(p, file_version, std::strlen(file_version));
    p = put(p, "): ", 3);
    p = escapeTo(p, trace_msg);
    *p++ = '\n';
    return static_cast<size_t>(p - out);
}

int Traceit::Trace(uint32_t detail_level, uint8_t trace_type, const char* entity_id,
                   loc_id_t location_id, uint8_t port_number, const char* appl_name,
                   const char* file_name, const char* file_version, uint32_t line_number,
                   const char* hostname, uint64_t TOD, struct timeval appl_ts, uint64_t BPA_ts,
                   uint32_t data_len, void* data, const char* trace_msg, ...)
{
    (void)data;
    (void)data_len;
    if (!active())
        return 0;  // tracing is off or the file cannot be used: drop the record

    entity_id = entity_id ? entity_id : "";
    appl_name = appl_name ? appl_name : "";
    file_name = file_name ? file_name : "";
    file_version = file_version ? file_version : "";
    hostname = hostname ? hostname : "";
    trace_msg = trace_msg ? trace_msg : "";

    trace.detail_level = static_cast<int32_t>(detail_level);
    trace.trace_type = trace_type;
    trace.location_id = location_id;
    trace.port_number = port_number;
    trace.line_number = static_cast<int32_t>(line_number);
    trace.TOD = TOD;
    trace.appl_ts = appl_ts;
    trace.BPA_ts = BPA_ts;
    trace.data_len = 0;
    copyField(trace.entity_id, sizeof trace.entity_id, entity_id);
    copyField(trace.appl_name, sizeof trace.appl_name, appl_name);
    copyField(trace.file_version, sizeof trace.file_version, file_version);
    copyField(trace.trace_msg, sizeof trace.trace_msg, trace_msg);

    // An upper bound of the record: fixed text, the fields, four bytes per message byte.
    size_t need = sizeof stamp_ + 24 + pidLen_ + 32 + std::strlen(entity_id) +
                  std::strlen(appl_name) + std::strlen(file_name) + std::strlen(file_version) +
                  std::strlen(hostname) + 4 * std::strlen(trace_msg);
    if (!buf_)
        buf_.reset(new char[kBufSize]);
    size_t used = used_.load();
    if (need > kBufSize - used) {
        flush();
        used = 0;
    }
    if (need > kBufSize) {
        // A record larger than the buffer goes out on its own.
        if (fd_ < 0 && !openFile())
            return 0;
        std::unique_ptr<char[]> big(new char[need]);
        writeOut(big.get(), format(big.get(), entity_id, appl_name, file_name, file_version,
                                   line_number, hostname, appl_ts, trace_msg));
        return 0;
    }
    // The record is whole before used_ takes it in, so a signal handler never writes half of it.
    used += format(buf_.get() + used, entity_id, appl_name, file_name, file_version, line_number,
                   hostname, appl_ts, trace_msg);
    used_.store(used);
    return 0;
}
