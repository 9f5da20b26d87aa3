#include "traceit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Buffered records are written once this much has gathered.
const size_t kFlushAt = 32 * 1024;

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

} // namespace

void traceEscape(const char* msg, std::string& out)
{
    static const char hex[] = "0123456789abcdef";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(msg); *p; ++p) {
        unsigned char c = *p;
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 0xf];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

Traceit::Traceit() : pid_(static_cast<long>(::getpid())) { buf_.reserve(kFlushAt + 1024); }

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

void Traceit::flush()
{
    if (buf_.empty())
        return;
    if (!opened_)
        open();
    if (fd_ >= 0) {
        int saved = errno;  // callers trace errno values; keep them intact
        writeAll(fd_, buf_.data(), buf_.size());
        errno = saved;
    }
    buf_.clear();
}

int Traceit::Trace(uint32_t detail_level, uint8_t trace_type, const char* entity_id,
                   loc_id_t location_id, uint8_t port_number, const char* appl_name,
                   const char* file_name, const char* file_version, uint32_t line_number,
                   const char* hostname, uint64_t TOD, struct timeval appl_ts, uint64_t BPA_ts,
                   uint32_t data_len, void* data, const char* trace_msg, ...)
{
    (void)data;
    if (opened_ && fd_ < 0)
        return 0;  // tracing is off or the file cannot be opened: drop the record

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
    (void)data_len;

    struct tm tm;
    time_t secs = appl_ts.tv_sec;
    gmtime_r(&secs, &tm);
    char head[96];
    int n = std::snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ ",
                          tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec, static_cast<long>(appl_ts.tv_usec));
    buf_.append(head, static_cast<size_t>(n));
    buf_ += hostname ? hostname : "";
    buf_ += ' ';
    buf_ += appl_name ? appl_name : "";
    n = std::snprintf(head, sizeof head, "[%ld] ", pid_);
    buf_.append(head, static_cast<size_t>(n));
    buf_ += entity_id ? entity_id : "";
    buf_ += " (";
    buf_ += file_name ? file_name : "";
    n = std::snprintf(head, sizeof head, ":%u ", line_number);
    buf_.append(head, static_cast<size_t>(n));
    buf_ += file_version ? file_version : "";
    buf_ += "): ";
    traceEscape(trace_msg ? trace_msg : "", buf_);
    buf_ += '\n';
    if (buf_.size() >= kFlushAt)
        flush();
    return 0;
}
