#include "traceit.h"

#include <fcntl.h>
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
    if (fd_ >= 0)
        ::close(fd_);
}

void Traceit::open()
{
    opened_ = true;
    const char* env = std::getenv("QOR_TRACE_FILE");
    std::string path;
    if (env && std::strcmp(env, "off") == 0)
        return;
    if (env && env[0])
        path = env;
    else {
        path = defaultPath();
        if (path.empty())
            return;
        makeParents(path);
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
}

// One append write of whole records, so that concurrent writers never interleave within a line.
void Traceit::writeOut(const char* p, size_t n)
{
    if (!opened_)
        open();
    if (fd_ >= 0) {
        int saved = errno;  // callers trace errno values; keep them intact
        writeAll(fd_, p, n);
        errno = saved;
    }
}

void Traceit::copyOut(const char* p, size_t n)
{
    if (copyFd_ < 0)
        return;
    int saved = errno;
    writeAll(copyFd_, p, n);
    errno = saved;
}

void Traceit::flush()
{
    if (used_ == 0)
        return;
    writeOut(buf_.get(), used_);
    used_ = 0;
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
    if (!offChecked_) {
        // Tracing turned off: drop every record without formatting it.
        offChecked_ = true;
        const char* env = std::getenv("QOR_TRACE_FILE");
        if (env && std::strcmp(env, "off") == 0)
            opened_ = true;
    }
    if (opened_ && fd_ < 0 && copyFd_ < 0)
        return 0;  // tracing is off or the file cannot be opened: drop the record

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
    if (need > kBufSize - used_)
        flush();
    if (need > kBufSize) {
        // A record larger than the buffer goes out on its own.
        std::unique_ptr<char[]> big(new char[need]);
        size_t n = format(big.get(), entity_id, appl_name, file_name, file_version, line_number,
                          hostname, appl_ts, trace_msg);
        copyOut(big.get(), n);
        writeOut(big.get(), n);
        return 0;
    }
    size_t n = format(buf_.get() + used_, entity_id, appl_name, file_name, file_version,
                      line_number, hostname, appl_ts, trace_msg);
    copyOut(buf_.get() + used_, n);
    used_ += n;
    return 0;
}
