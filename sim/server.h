// SPDX-License-Identifier: Apache-2.0
// The sockets side of the simulator: listens on one port (9293 unless told) of each address, reads
// framed requests from many connections at once, hands each to the Daemon and delivers its answer
// (with the delay, silence or early close that a fault asks for), records and logs them.
//
// One serving thread and poll(): many clients (and tools that never close their sockets) may hold
// connections open at once, so the server must hold thousands of idle connections cheaply; poll()
// has no FD_SETSIZE ceiling, and its set is rebuilt from the connection table each round.
// A listen address of 0.0.0.0 serves every loopback address: each connection is answered as the
// console whose address it arrived at (getsockname), so one process plays a thousand consoles. What
// it keeps per connection is bounded by one request frame (70 + 4096 bytes) and one reply; it reads
// no further request from a connection while a reply to it is still pending.
#ifndef QORD_SIM_SERVER_H
#define QORD_SIM_SERVER_H

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon.h"
#include "qord_defaults.h"

namespace sim {

struct ServerOptions {
    std::string fabric_path;          // read again on SIGHUP
    std::vector<std::string> listen;  // IPv4 addresses
    int port = kQordPort;             // the same on every address
    std::string record_path;
    std::string ready_file;
    size_t max_connections = 4096;
    bool max_connections_given = false;  // a limit too high for the open files is then said
    bool quiet = false;                  // no line per request on standard error
};

class Server {
public:
    Server(Daemon& d, ServerOptions opts) : d_(d), o_(std::move(opts)) {}
    ~Server();

    bool start(std::string& err);  // binds every listen address
    int run();                     // serves until a signal or the exit request; returns 0
    std::string readyLine() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Bytes data;
        size_t off = 0;
        Clock::time_point due;
        bool close_after = false;  // close once data is out
        bool stop_after = false;   // stop serving once data is out
    };
    struct Conn {
        int fd = -1;
        std::string peer, local;
        Bytes in;
        std::deque<Pending> out;
        Clock::time_point last;
    };
    struct Listener {
        int fd;  // -1 while the console at addr refuses connections
        std::string addr;
    };

    bool openListener(Listener& l, std::string& err);
    void syncListeners();
    void fitFileLimit();
    void acceptAll(const Listener& l);
    void refuse(int fd, const Conn& c);
    bool readFrom(Conn& c);  // false: close the connection
    bool parse(Conn& c);     // false: close the connection
    bool writeTo(Conn& c);   // false: close the connection
    void closeConn(int fd);
    void evictIdle();
    int timeoutMs() const;
    // What a reload's thread hands to the loop: it writes everything but cancel before setting
    // done, and the loop reads none of it until done is set.
    struct ReloadJob {
        std::atomic<bool> done{false};
        CancelFlag cancel{false};
        bool ok = false;
        Fabric fabric;
        std::string err;
    };
    void startReload();
    void finishReload();
    void abandonReload();
    void record(const Conn& c, const std::string& json);
    void log(const std::string& line);

    Daemon& d_;
    ServerOptions o_;
    std::vector<Listener> listeners_;
    std::map<int, Conn> conns_;
    int record_fd_ = -1;
    bool stopping_ = false;
    std::string stop_reason_;
    // The reload in progress, if any, and whether a SIGHUP came during it.
    std::unique_ptr<ReloadJob> job_;
    std::thread reload_thread_;
    bool reload_again_ = false;
};

// Whether a connection that arrived at local (dotted IPv4) on the listener of listenAddr is
// answered. An address named on --listen always is; under 0.0.0.0 only a loopback one
// (127.0.0.0/8), since anyone answered may send the exit request.
bool answersArrival(const std::string& listenAddr, const std::string& local);

// Installs the SIGINT/SIGTERM handlers, after which run() returns once either arrives, and the
// SIGHUP handler, after which run() reads the fabric file again. The handlers only note the
// signal and wake poll() through a pipe; the work is done in the loop. A reload parses on a
// thread of its own, and the loop takes the new fabric in once it is ready (the thread wakes
// poll() through the same pipe), so clients never wait on a reload. Installed before the first
// load, so that neither signal ends the process while a big file loads: a SIGHUP that came
// during it makes run() read the file again at once, a stop makes the load give up.
bool installSignalHandlers(std::string& err);

// Set once SIGINT or SIGTERM has arrived: the cancel flag of the first load.
const CancelFlag& stopRequested();
// "SIGINT" or "SIGTERM" once either has arrived, else null.
const char* stopSignalName();
// The memory of a big fabric file's parse goes back to the system after the load: once at
// start, before any load, the allocator is told to keep no more than a little free memory on
// top; after each load, what the parse and the previous fabric held is given back.
void keepMemoryLean();
void giveMemoryBack();

}  // namespace sim

#endif
