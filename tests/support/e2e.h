// SPDX-License-Identifier: Apache-2.0
// End-to-end fixture: the real kelvo binary against a scripted fake daemon over real sockets,
// isolated with socket_wrapper and nss_wrapper so that every test has its own port 9293 on as
// many 127.0.0.x consoles as it likes.
#ifndef KELVO_TESTS_E2E_H
#define KELVO_TESTS_E2E_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"

using Strings = std::vector<std::string>;

// The consoles that console lists name: A (con-a.example) and C (con-c.example) once
// addConsoleNames() has run; B never has a name.
const char* const kHostA = "127.0.0.11";
const char* const kHostB = "127.0.0.12";
const char* const kHostC = "127.0.0.13";
const uint32_t kIpA = 0x7f00000b, kIpB = 0x7f00000c, kIpC = 0x7f00000d;

struct Request {
    std::string host;   // local address of the console that was asked
    std::string bytes;  // what the client sent; empty for a connection closed before reading
    unsigned msgtype() const
    {
        return bytes.size() > 66 ? static_cast<unsigned char>(bytes[66]) : 0;
    }
    unsigned length() const;
    uint32_t loc() const;
};

struct TraceRecord {
    std::string entity, file, version, message;
    unsigned line = 0;
};

// A trace record with its time stamp: seconds since the epoch, to the microsecond.
struct TimedRecord {
    double time = 0;
    TraceRecord record;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;
    std::string out, err;
    double seconds = 0;  // wall-clock time from start to exit
};

// The most a test waits for an event (a ready file, a logged request, a filled pipe): far above
// what the slowest build takes on a quiet machine (well under a second), so that a machine busy
// with other work does not fail a test.
constexpr std::chrono::seconds kWaitCeiling{60};

// Waits until ready() holds, looking again every 10 ms, for at most `ceiling` of time (not a
// number of looks, which a busy machine stretches). Returns whether it held.
bool waitUntil(const std::function<bool()>& ready,
               std::chrono::milliseconds ceiling = kWaitCeiling);

class E2E : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds "ip name" to the hosts file; 127.0.0.1 localhost is always there.
    void addHost(const std::string& ip, const std::string& name);
    // Names consoles A and C.
    void addConsoleNames();
    // Starts the fake daemon on port 9293 of each address with one script line per exchange:
    // "reply HEX", "bytewise HEX", "replyread HEX", "drip SECONDS HEX", "silent" or "hangup".
    void startDaemon(const std::vector<std::string>& steps,
                     const std::vector<std::string>& addrs = {"127.0.0.1"});
    // Starts the fake daemon on 127.0.0.1 with the same step for each of kelvo's three attempts.
    void startDaemonEveryAttempt(const std::string& step) { startDaemon({step, step, step}); }
    RunResult run(const std::vector<std::string>& args);
    // run() in two halves, for a test that acts on kelvo while it runs.
    pid_t start(const std::vector<std::string>& args);
    RunResult finish(pid_t pid);
    // Waits until the fake daemon has logged n requests; false after kWaitCeiling.
    bool awaitRequests(size_t n) const;
    std::vector<Request> requests() const;
    std::vector<TraceRecord> trace() const;
    std::vector<std::string> traceMessages(const std::string& entity = "") const;
    // The records with their time stamps, for the intervals that time bounds are about.
    std::vector<TimedRecord> timedTrace() const;
    // The time stamps of the records whose message starts with prefix, in order.
    std::vector<double> traceTimes(const std::string& prefix) const;
    int sleeps() const;                       // calls of sleep(2) made by the client
    std::vector<unsigned> sleepArgs() const;  // the argument of every sleep call, in order

    std::string dir_;
    bool realSleep_ = false;  // keep the real 2-second pause
    std::string traceFile_;   // QOR_TRACE_FILE; the test's own file when empty
    int daemonPort_ = 9293;   // the fake daemon's port
    // NAME=VALUE for kelvo, such as QORD_HOST, in place of any NAME the test runs with; a bare
    // NAME leaves it out of kelvo's environment.
    std::vector<std::string> extraEnv_;
    std::string cwd_;  // kelvo's working directory when not empty
    // Standard output of the client: the test's file (read into RunResult::out) when -1, else
    // this descriptor (a pty, a pipe, /dev/full), whose output the test reads itself.
    int outFd_ = -1;
    // Descriptors among 0, 1 and 2 that the client starts with closed.
    std::vector<int> closedFds_;
    int fdLimit_ = 0;      // kelvo's descriptor limit (RLIMIT_NOFILE) when not 0
    int fullBacklog_ = 0;  // the daemon's listen queues stay full this many seconds
    int watchdog_ = 0;     // seconds after which a kelvo still running is killed (SIGKILL)
    // Host names and dotted addresses (comma-separated) whose look-ups never answer.
    std::string hangLookups_;
    // NAME@MILLISECONDS, comma-separated: look-ups that answer that late.
    std::string lateLookups_;
    // The calls of pthread_create on kelvo's main thread that fail, as the thread stand-in reads
    // them ("3", "2-"); empty: every thread can be had.
    std::string threadsFail_;
    long fileSizeLimit_ = 0;  // kelvo's file-size limit (RLIMIT_FSIZE) in bytes when not 0
    // A test's own library, preloaded into kelvo ahead of the others when not empty.
    std::string preload_;
    // A test's own launcher and its arguments, which start kelvo (through KELVO_TEST_WRAPPER's
    // tool, if any) when not empty: the launcher's path first.
    Strings launcher_;
    // The signals that kelvo starts with blocked, as a parent that waits for them in sigwait
    // leaves them; none by default.
    std::vector<int> blocked_;

private:
    std::string path(const char* name) const { return dir_ + "/" + name; }
    std::vector<std::string> environment() const;
    int daemon_ = -1;
    std::string hosts_;
    std::chrono::steady_clock::time_point started_;
};

// A table of independent rows run as a value-parameterised test: each row is a test case of
// its own, with its own fixture. The row type has a `name`, which names the case.
template <class Fixture, class Row>
class Rows : public Fixture, public ::testing::WithParamInterface<Row> {
};

// A row prints as its name, so that its case's listing shows that and not the row's bytes. The
// rows live in the tests' unnamed namespaces: `using ::operator<<;` there lets it be found.
template <class Row, class = decltype(std::declval<const Row&>().name)>
std::ostream& operator<<(std::ostream& os, const Row& row)
{
    return os << row.name;
}

// Names a row's case after its `name` (see caseName).
struct RowName {
    template <class Row> std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return caseName(info.param.name);
    }
};

// The whole content of a file; empty when it cannot be read.
std::string slurp(const std::string& file);
// Runs a shell command, its standard output and error appended to *out; its exit status, or -1
// when it could not run or was killed.
int runShell(const std::string& cmd, std::string* out);
// The words with a blank after each, for messages.
std::string joined(const Strings& words);

// Step helpers for startDaemon.
inline std::string reply(const Bytes& b)
{
    return "reply " + hex(b.b);
}
inline std::string bytewise(const Bytes& b)
{
    return "bytewise " + hex(b.b);
}

#endif
