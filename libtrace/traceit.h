// Trace records of the fabric manager's tools.
#ifndef QOR_LIBTRACE_TRACEIT_H
#define QOR_LIBTRACE_TRACEIT_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "locid.h"

const uint32_t TRACE_NOTIFY = 1;
const uint8_t FORMATTED_MESG = 1;

struct trace_rec_t {
    uint8_t trace_type;
    char file_version[24];
    int32_t detail_level;
    char entity_id[32];
    loc_id_t location_id;
    char file_name[128];
    char appl_name[32];
    int32_t line_number;
    char hostname[64];
    uint64_t TOD;
    struct timeval appl_ts;
    uint64_t BPA_ts;
    uint32_t data_len;
    unsigned char data[2048];
    char trace_msg[128];
    uint8_t port_number;
};

// Writes one line per record to the trace file:
//
//   <UTC time>Z <hostname> <appl_name>[<pid>] <entity_id> (<file_name>:<line> <version>): <message>
//
// The file is QOR_TRACE_FILE, or a default location; QOR_TRACE_FILE=off turns tracing off.
// Whole lines are buffered and written with one append per many records, so concurrent writers
// never interleave within a line. Tracing never fails its caller: records that cannot be written
// are dropped.
class Traceit {
public:
    static const int TRACE_SERVER_PORT = 9318;

    Traceit();
    ~Traceit();
    Traceit(const Traceit&) = delete;
    Traceit& operator=(const Traceit&) = delete;

    int Trace(uint32_t detail_level, uint8_t trace_type, const char* entity_id, loc_id_t location_id,
              uint8_t port_number, const char* appl_name, const char* file_name,
              const char* file_version, uint32_t line_number, const char* hostname, uint64_t TOD,
              struct timeval appl_ts, uint64_t BPA_ts, uint32_t data_len, void* data,
              const char* trace_msg, ...);

    // Writes the buffered records out; called before pauses and at exit.
    void flush();

private:
    void open();

    trace_rec_t trace{};
    int sockfd = -1;
    int fd_ = -1;
    bool opened_ = false;
    long pid_ = 0;
    std::string buf_;
};

// Escapes a trace message so that one record stays one line: backslash, line feed, tab and
// carriage return as \\ \n \t \r, any other control byte as \xHH.
void traceEscape(const char* msg, std::string& out);

#endif
