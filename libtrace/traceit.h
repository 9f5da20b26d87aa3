// SPDX-License-Identifier: Apache-2.0
// Trace records of the fabric manager's tools.
#ifndef QOR_LIBTRACE_TRACEIT_H
#define QOR_LIBTRACE_TRACEIT_H

#include <sys/time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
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
// The file is QOR_TRACE_FILE, or a default location; QOR_TRACE_FILE=off turns tracing off. It is
// opened when records are first written out, without blocking, and used only if it is a regular
// file owned by the effective user: anything else (a FIFO, a device, another user's file) turns
// tracing off. The default under the user's home ($XDG_STATE_HOME/qor or ~/.local/state/qor) is
// used only when each of its directories, from $XDG_STATE_HOME or $HOME down, is a real directory
// of the effective user (missing ones are created so, $XDG_STATE_HOME itself too, below the
// nearest directory above it that exists and is the user's): root run with a user's HOME neither
// follows that user's links nor creates directories the user cannot remove.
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

    // entity_id, appl_name, file_name, file_version and hostname are texts that do not change
    // while the process runs (routine names, the unit, the host's name): a pointer seen before
    // stands for the text it held then.
    int Trace(uint32_t detail_level, uint8_t trace_type, const char* entity_id,
              loc_id_t location_id, uint8_t port_number, const char* appl_name,
              const char* file_name, const char* file_version, uint32_t line_number,
              const char* hostname, uint64_t TOD, struct timeval appl_ts, uint64_t BPA_ts,
              uint32_t data_len, void* data, const char* trace_msg, ...);

    // Writes the buffered records out; called before every wait and at exit. False when a fatal
    // signal's last step has taken them over (the process is ending).
    bool flush();
    // Finds and opens the file now, if tracing is on, so that instances on other threads can
    // share it (shareFileOf).
    void ready();
    // For a thread of its own: this instance writes into the file (and the copy) of other, once
    // other is ready(). Its records wait in a buffer of its own and are written with one append
    // at each flush, so records of different threads never interleave within a line. It takes
    // no signal: the thread it serves blocks them.
    void shareFileOf(const Traceit& other);
    // Also writes each record to descriptor fd as it is made, whether or not the file takes it
    // (--verbose given twice: fd 2); -1 stops that.
    void copyTo(int fd) { copyFd_ = fd; }

    // Whether records are kept (in the file or in the copy): a caller may skip formatting a
    // record that would be dropped.
    bool active() { return copyFd_ >= 0 || fileOn(); }

    // Why the file takes no records, as "PATH: CAUSE", once that is known; empty while it may, and
    // when QOR_TRACE_FILE=off asked for no tracing.
    const std::string& offReason() const { return offReason_; }
    // Calls notice once with offReason() when the file is found unusable (at once if it already
    // has been): at the latest when the records are written out at exit. nullptr: no notice.
    void onOff(void (*notice)(const char* why));

    // For the instance of the main thread, which the fatal signals' handler interrupts: a signal
    // that comes while it writes records out waits until they are out.
    void holdSignalsWhileWriting();
    // The last step of a run that a fatal signal ends: the buffered records of every instance,
    // each thread's, are written (once the file is open: records are written out before every
    // wait). Async-signal-safe.
    static void writeOnFatalSignal(int sig);

private:
    enum class State { unknown, on, off };
    // Whether the file takes records: until tracing is found to be off or the file unusable.
    bool fileOn() { return state_ == State::on || (state_ == State::unknown && decide()); }
    bool decide();
    bool openFile();
    int openFallback(std::string& why);
    void turnOff(const std::string& why);
    void writeOut(const char* p, size_t n);
    void copyOut(const char* p, size_t n);
    bool startWriting();
    void endWriting();
    // The texts of one record, each measured once.
    struct Text {
        const char* s;
        size_t n;
    };
    struct Texts {
        Text entity, appl, file, version, host, msg;
    };
    size_t format(char* out, const Texts& t, uint32_t line_number, const struct timeval& appl_ts);
    char* formatPrefix(char* p, const Texts& t, uint32_t line_number,
                       const struct timeval& appl_ts);
    // The last text of each fixed argument (entity, application, file, version, host), by the
    // caller's pointer: the same pointer is the same unchanging text.
    struct Known {
        const char* s = nullptr;
        Text text = {"", 0};
    };
    Known known_[5];
    // The fixed pieces of a record around its line number, made from known_ (see format).
    std::string middle_, tail_;
    bool piecesStale_ = true;

    [[maybe_unused]] int sockfd = -1;  // records go to a file here, not to a trace server
    int fd_ = -1;
    bool ownFd_ = true;  // false for an instance that writes into another's file
    int copyFd_ = -1;
    State state_ = State::unknown;
    std::string path_;  // the file, opened at the first write
    // The default under the user's home: path_ is base_, then below_, then the file's name.
    std::string base_;
    const char* below_ = nullptr;
    bool baseMayBeMade_ = false;  // base_ is $XDG_STATE_HOME, made when missing
    std::string offReason_;
    void (*notice_)(const char* why) = nullptr;
    long pid_ = 0;
    // Whole records wait here until the next one would not fit; used_ ends the last of them. A
    // fatal signal's last step writes them: writing_ says who does (0 nobody, 1 this instance's
    // thread, 2 the last step, for good).
    std::unique_ptr<char[]> buf_;
    std::atomic<size_t> used_{0};
    std::atomic<int> writing_{0};
    bool heldWrites_ = false;
    // "[<pid>] ", and the time stamp up to its fraction for the second stampSec_: most records of
    // a run fall in the same second, so the date is worked out once a second.
    char pidText_[24] = {};
    size_t pidLen_ = 0;
    time_t stampSec_ = 0;
    char stamp_[40] = {};
    size_t stampLen_ = 0;
    // The last record's prefix (all but its message), for the next record of the same moment
    // and line; prefixLen_ 0 when there is none.
    char prefix_[256] = {};
    size_t prefixLen_ = 0;
    struct timeval prefixTs_ = {};
    uint32_t prefixLine_ = 0;
};

// Escapes a trace message so that one record stays one line: backslash, line feed, tab and
// carriage return as \\ \n \t \r, any other control byte as \xHH.
void traceEscape(const char* msg, std::string& out);

#endif
