// SPDX-License-Identifier: Apache-2.0
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <system_error>

namespace sim {

namespace {

int g_signal_pipe[2] = {-1, -1};
volatile sig_atomic_t g_stop_signal = 0;
volatile sig_atomic_t g_reload = 0;
// Set with g_stop_signal, for a load in progress to give up (the handler may store it: it is
// lock-free).
CancelFlag g_stop_requested{false};
static_assert(CancelFlag::is_always_lock_free, "a signal handler sets it");

void wakeLoop()
{
    char b = 1;
    ssize_t n = write(g_signal_pipe[1], &b, 1);
    (void)n;
}

void onSignal(int sig)
{
    int saved = errno;
    if (sig == SIGHUP) {
        g_reload = 1;
    } else {
        g_stop_signal = sig;
        g_stop_requested.store(true, std::memory_order_relaxed);
    }
    wakeLoop();
    errno = saved;
}

void drainSignalPipe()
{
    char buf[64];
    while (read(g_signal_pipe[0], buf, sizeof buf) > 0) {
    }
}

bool setNonBlocking(int fd)
{
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 &&
           fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

std::string addrText(const sockaddr_in& a)
{
    char buf[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}

std::string utcNow()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm t{};
    gmtime_r(&tv.tv_sec, &t);
    char buf[64];
    size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &t);
    snprintf(buf + n, sizeof buf - n, ".%06ldZ", static_cast<long>(tv.tv_usec));
    return buf;
}

std::string localAddr(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    char buf[INET_ADDRSTRLEN] = "?";
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET)
        inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    return buf;
}

const char* const kAnyAddr = "0.0.0.0";

}  // namespace

const CancelFlag& stopRequested()
{
    return g_stop_requested;
}

const char* stopSignalName()
{
    switch (g_stop_signal) {
    case 0:
        return nullptr;
    case SIGINT:
        return "SIGINT";
    default:
        return "SIGTERM";
    }
}

// glibc raises its trim threshold to as much as 64 MiB once a big block is freed, and an arena
// of the reload thread then keeps that much of a parse's top for good: the default, held fixed.
void keepMemoryLean()
{
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

// A big file's parse leaves its pages with the allocator, most of them in the arena of the
// thread that parsed it, which glibc gives back to the system only from the arena's top: every
// whole free page goes back now, so that the process shrinks to what the fabric it serves holds.
void giveMemoryBack()
{
    malloc_trim(0);
}

bool answersArrival(const std::string& listenAddr, const std::string& local)
{
    if (listenAddr != kAnyAddr)
        return true;
    in_addr a{};
    return inet_pton(AF_INET, local.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool installSignalHandlers(std::string& err)
{
    if (pipe(g_signal_pipe) != 0 || !setNonBlocking(g_signal_pipe[0]) ||
        !setNonBlocking(g_signal_pipe[1])) {
        err = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

Server::~Server()
{
    abandonReload();
    for (auto& [fd, c] : conns_)
        close(fd);
    for (auto& l : listeners_)
        if (l.fd >= 0)
            close(l.fd);
    if (record_fd_ >= 0)
        close(record_fd_);
    if (!o_.ready_file.empty())
        unlink(o_.ready_file.c_str());
}

// Every idle client connection costs an open file: the soft limit is raised towards the hard one
// when the connections allowed need it, and a limit that cannot hold them lowers the number
// kept, so that the idlest connection makes room before accept() runs out of descriptors.
void Server::fitFileLimit()
{
    const rlim_t reserve = 32;  // standard streams, listeners, the record, the signal pipe
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return;
    rlim_t need = o_.max_connections + o_.listen.size() + reserve;
    if (rl.rlim_cur < need && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
            getrlimit(RLIMIT_NOFILE, &rl);
    }
    if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= need)
        return;
    size_t fit = rl.rlim_cur > o_.listen.size() + reserve
                     ? static_cast<size_t>(rl.rlim_cur - o_.listen.size() - reserve)
                     : 1;
    if (o_.max_connections_given)
        log("the open-file limit (" + std::to_string(rl.rlim_cur) + ") holds " +
            std::to_string(fit) + " connections, not " + std::to_string(o_.max_connections) +
            ": keeping at most " + std::to_string(fit));
    o_.max_connections = fit;
}

bool Server::openListener(Listener& l, std::string& err)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(o_.port));
    inet_pton(AF_INET, l.addr.c_str(), &sa.sin_addr);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, SOMAXCONN) != 0 ||
        !setNonBlocking(fd)) {
        err = "cannot listen on " + l.addr + ":" + std::to_string(o_.port) + ": " +
              std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    l.fd = fd;
    return true;
}

// A console whose fault is "refuse" is not served on its own listen address at all, so its
// clients meet a refused connect as they would with no daemon there; a reload can turn that
// either way. Under 0.0.0.0 the kernel accepts first and acceptAll() resets instead.
void Server::syncListeners()
{
    for (auto& l : listeners_) {
        if (l.addr == kAnyAddr)
            continue;
        bool refused = d_.refuses(l.addr);
        if (refused && l.fd >= 0) {
            close(l.fd);
            l.fd = -1;
            log(l.addr + ":" + std::to_string(o_.port) + ": no longer served: its console refuses");
        } else if (!refused && l.fd < 0) {
            std::string err;
            if (openListener(l, err))
                log(l.addr + ":" + std::to_string(o_.port) + ": served again");
            else
                log(err);
        }
    }
}

bool Server::start(std::string& err)
{
    if (o_.listen.empty())
        o_.listen.push_back("127.0.0.1");
    fitFileLimit();
    for (const auto& addr : o_.listen) {
        in_addr a{};
        if (inet_pton(AF_INET, addr.c_str(), &a) != 1) {
            err = "--listen " + addr + ": expected a dotted IPv4 address";
            return false;
        }
    }
    bool any = std::find(o_.listen.begin(), o_.listen.end(), kAnyAddr) != o_.listen.end();
    if (any && o_.listen.size() > 1) {
        const std::string& other = o_.listen[0] == kAnyAddr ? o_.listen[1] : o_.listen[0];
        err = "--listen 0.0.0.0 already serves every local address, so --listen " + other +
              " cannot bind port " + std::to_string(o_.port) + " as well: give one or the other";
        return false;
    }
    for (const auto& addr : o_.listen) {
        listeners_.push_back({-1, addr});
        if (addr != kAnyAddr && d_.refuses(addr)) {
            log(addr + ":" + std::to_string(o_.port) + ": not served: its console refuses");
            continue;
        }
        if (!openListener(listeners_.back(), err))
            return false;
    }
    if (!o_.record_path.empty()) {
        record_fd_ =
            open(o_.record_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (record_fd_ < 0) {
            err = "--record " + o_.record_path + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

std::string Server::readyLine() const
{
    std::string s = "qord-sim: ready on";
    for (const auto& l : listeners_)
        if (l.fd >= 0)
            s += " " + l.addr + ":" + std::to_string(o_.port);
    return s;
}

void Server::log(const std::string& line)
{
    fprintf(stderr, "qord-sim: %s\n", line.c_str());
}

void Server::record(const Conn& c, const std::string& json)
{
    if (record_fd_ < 0)
        return;
    std::string line = "{\"time\":\"" + utcNow() + "\",\"peer\":\"" + c.peer + "\",\"local\":\"" +
                       c.local + ":" + std::to_string(o_.port) + "\"," + json + "}\n";
    // One write per line keeps lines whole even if several simulators share a file.
    ssize_t n = write(record_fd_, line.data(), line.size());
    (void)n;
}

void Server::acceptAll(const Listener& l)
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = accept(l.fd, reinterpret_cast<sockaddr*>(&peer), &len);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if ((errno == EMFILE || errno == ENFILE) && !conns_.empty()) {
                evictIdle();
                continue;
            }
            return;  // EAGAIN, or nothing we can do about it now
        }
        if (!setNonBlocking(fd)) {
            close(fd);
            continue;
        }
        Conn c;
        c.fd = fd;
        c.peer = addrText(peer);
        // The address the client dialled, which under 0.0.0.0 is not the listen address.
        c.local = l.addr == kAnyAddr ? localAddr(fd) : l.addr;
        c.last = Clock::now();
        if (!answersArrival(l.addr, c.local)) {
            close(fd);
            log(c.peer + " -> " + c.local +
                ": connection closed: not a loopback address (name it on --listen to serve it)");
            continue;
        }
        if (d_.refuses(c.local)) {
            refuse(fd, c);
            continue;
        }
        if (conns_.size() >= o_.max_connections)
            evictIdle();
        conns_.emplace(fd, std::move(c));
    }
}

// A reset before any byte is read: the client's connect has succeeded, and its next read (or a
// write after the reset arrived) fails with ECONNRESET.
void Server::refuse(int fd, const Conn& c)
{
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(fd);
    if (!o_.quiet)
        log(c.peer + " -> " + c.local + ": connection reset [fault: refuse]");
    record(c, "\"fault\":\"refuse\"");
}

// When the table is full the connection that has been quiet longest (with nothing owed to it)
// makes room: a client that is still using its connection is seldom the idlest.
void Server::evictIdle()
{
    int victim = -1;
    Clock::time_point oldest = Clock::time_point::max();
    for (const auto& [fd, c] : conns_) {
        if (c.out.empty() && c.last < oldest) {
            oldest = c.last;
            victim = fd;
        }
    }
    if (victim < 0 && !conns_.empty())
        victim = conns_.begin()->first;
    if (victim < 0)
        return;
    log(conns_[victim].peer + ": closing the idlest connection to make room (" +
        std::to_string(conns_.size()) + " open)");
    closeConn(victim);
}

void Server::closeConn(int fd)
{
    close(fd);
    conns_.erase(fd);
}

bool Server::readFrom(Conn& c)
{
    const size_t cap = MSG_HEADER_SIZE + MAX_HW_PACKET_SIZE;
    uint8_t buf[MSG_HEADER_SIZE + MAX_HW_PACKET_SIZE];
    if (c.in.size() >= cap)
        return parse(c);  // never a zero-length read: it would look like a close
    ssize_t n = recv(c.fd, buf, cap - c.in.size(), 0);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    c.last = Clock::now();
    if (n == 0) {
        if (!c.in.empty()) {
            log(c.peer + ": connection closed inside a request (" + std::to_string(c.in.size()) +
                " bytes)");
            record(c, "\"error\":\"truncated request\",\"bytes\":\"" + toHex(c.in) + "\"");
        }
        return false;
    }
    c.in.insert(c.in.end(), buf, buf + n);
    return parse(c);
}

bool Server::parse(Conn& c)
{
    while (c.out.empty() && c.in.size() >= static_cast<size_t>(MSG_HEADER_SIZE)) {
        Header h(c.in.data());
        if (h.length() > MAX_HW_PACKET_SIZE) {
            log(c.peer + ": request announces " + std::to_string(h.length()) +
                " payload bytes (at most " + std::to_string(MAX_HW_PACKET_SIZE) + "); closing");
            record(c, "\"error\":\"oversized request\",\"header\":\"" +
                          toHex(h.data(), MSG_HEADER_SIZE) + "\"");
            return false;
        }
        size_t whole = MSG_HEADER_SIZE + h.length();
        if (c.in.size() < whole)
            return true;
        Request req;
        req.hdr = h;
        req.payload.assign(c.in.begin() + MSG_HEADER_SIZE, c.in.begin() + static_cast<long>(whole));
        req.local = c.local;
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(whole));

        Answer a = d_.handle(req);
        bool marks = h.msgstart() == MSG_START_TOKEN && h.hwStart() == HS_BOP;
        if (!o_.quiet)
            log(c.peer + " -> " + c.local + ": " + a.summary +
                (marks ? "" : " (bad start markers)"));
        nlohmann::ordered_json rec = {{"type", msgTypeName(h.msgtype())},
                                      {"header", toHex(h.data(), MSG_HEADER_SIZE)},
                                      {"payload", toHex(req.payload)},
                                      {"fields", a.fields},
                                      {"reply_bytes", a.silent ? 0 : a.reply.size()}};
        if (!marks)
            rec["bad_markers"] = true;
        if (!a.fault.empty())
            rec["fault"] = a.fault;
        std::string body =
            rec.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        record(c, body.substr(1, body.size() - 2));

        if (a.silent) {
            if (a.stop) {
                stopping_ = true;
                stop_reason_ = "exit request";
            }
            continue;
        }
        Pending p;
        p.data = std::move(a.reply);
        if (a.close_after >= 0 && static_cast<size_t>(a.close_after) < p.data.size())
            p.data.resize(a.close_after);
        p.close_after = a.close_after >= 0;
        p.stop_after = a.stop;
        p.due = Clock::now() + std::chrono::milliseconds(a.delay_ms);
        c.out.push_back(std::move(p));
    }
    return true;
}

bool Server::writeTo(Conn& c)
{
    while (!c.out.empty()) {
        Pending& p = c.out.front();
        if (p.due > Clock::now())
            return true;
        while (p.off < p.data.size()) {
            ssize_t n = send(c.fd, p.data.data() + p.off, p.data.size() - p.off, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return true;
                if (p.stop_after)
                    stopping_ = true, stop_reason_ = "exit request";
                return false;
            }
            p.off += static_cast<size_t>(n);
        }
        bool close_now = p.close_after, stop_now = p.stop_after;
        c.out.pop_front();
        c.last = Clock::now();
        if (stop_now) {
            stopping_ = true;
            stop_reason_ = "exit request";
        }
        if (close_now)
            return false;
    }
    return parse(c);  // a request that waited behind the reply
}

int Server::timeoutMs() const
{
    auto now = Clock::now();
    long best = -1;
    for (const auto& [fd, c] : conns_) {
        if (c.out.empty() || c.out.front().due <= now)
            continue;
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(c.out.front().due - now).count() +
            1;
        if (best < 0 || ms < best)
            best = static_cast<long>(ms);
    }
    return static_cast<int>(best);
}

// The file is read whole into a new fabric on a thread of its own while the loop goes on
// serving the running one, so a file that does not load leaves that as it was. Connections and
// listeners are not touched: replies already computed go out as they are, the next request after
// the swap is answered from the new file.
void Server::startReload()
{
    auto job = std::make_unique<ReloadJob>();
    ReloadJob* j = job.get();
    std::string path = o_.fabric_path;
    try {
        reload_thread_ = std::thread([j, path] {
            try {
                j->ok = loadFabric(path, j->fabric, j->err, &j->cancel);
            } catch (const std::exception& e) {
                j->ok = false;
                j->err = std::string("cannot load: ") + e.what();
            }
            j->done.store(true, std::memory_order_release);
            wakeLoop();
        });
    } catch (const std::system_error& e) {
        log(path + ": not reloaded, still serving the previous fabric: cannot start a thread: " +
            e.what());
        return;
    }
    job_ = std::move(job);
    log("reloading " + path);
}

void Server::finishReload()
{
    reload_thread_.join();
    std::unique_ptr<ReloadJob> job = std::move(job_);
    const std::string& path = o_.fabric_path;
    const bool ok = job->ok;
    std::string said = path + ": not reloaded, still serving the previous fabric: " + job->err;
    if (ok) {
        for (const auto& w : job->fabric.warnings)
            log(path + ": warning: " + w);
        said = "reloaded " + path + " (" + fabricSummary(job->fabric) + ")";
        d_.replace(std::move(job->fabric));  // the previous fabric is freed here
    }
    // Before the line that ends the reload, so that whoever waits for it sees the new size.
    job.reset();
    giveMemoryBack();
    log(said);
    if (ok)
        syncListeners();
    // A SIGHUP during the load may mean a file changed after it was read: read it again.
    if (reload_again_) {
        reload_again_ = false;
        startReload();
    }
}

// On the way out a parse in progress is told to give up, and its result dropped.
void Server::abandonReload()
{
    if (!job_)
        return;
    job_->cancel.store(true, std::memory_order_relaxed);
    reload_thread_.join();
    job_.reset();
}

int Server::run()
{
    std::vector<pollfd> fds;
    std::vector<const Listener*> served;  // listener of each poll entry after the signal pipe
    std::vector<int> order;               // fd of each poll entry after the fixed ones
    while (!stopping_) {
        fds.clear();
        order.clear();
        served.clear();
        fds.push_back({g_signal_pipe[0], POLLIN, 0});
        for (const auto& l : listeners_) {
            if (l.fd < 0)
                continue;
            fds.push_back({l.fd, POLLIN, 0});
            served.push_back(&l);
        }
        size_t fixed = fds.size();
        auto now = Clock::now();
        for (const auto& [fd, c] : conns_) {
            short ev = 0;
            if (c.out.empty())
                ev |= POLLIN;
            else if (c.out.front().due <= now)
                ev |= POLLOUT;
            fds.push_back({fd, ev, 0});
            order.push_back(fd);
        }
        int n = poll(fds.data(), fds.size(), timeoutMs());
        if (n < 0 && errno != EINTR) {
            log(std::string("poll: ") + std::strerror(errno));
            return 1;
        }
        if (fds[0].revents & POLLIN)
            drainSignalPipe();
        if (g_stop_signal) {
            stop_reason_ = stopSignalName();
            break;
        }
        if (g_reload) {
            g_reload = 0;
            if (!o_.fabric_path.empty() && job_)
                reload_again_ = true;
            else if (!o_.fabric_path.empty())
                startReload();
        }
        if (job_ && job_->done.load(std::memory_order_acquire))
            finishReload();
        if (n <= 0)
            continue;
        for (size_t i = 1; i < fixed; ++i)
            if (fds[i].revents & POLLIN)
                acceptAll(*served[i - 1]);
        for (size_t i = fixed; i < fds.size() && !stopping_; ++i) {
            auto it = conns_.find(order[i - fixed]);
            if (it == conns_.end() || !fds[i].revents)
                continue;
            Conn& c = it->second;
            bool keep = true;
            if (fds[i].revents & POLLOUT)
                keep = writeTo(c);
            else if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                keep = readFrom(c);
            if (!keep)
                closeConn(c.fd);
        }
        // Replies whose delay ran out while nothing else happened.
        now = Clock::now();
        for (auto it = conns_.begin(); it != conns_.end() && !stopping_;) {
            Conn& c = it->second;
            ++it;
            if (!c.out.empty() && c.out.front().due <= now && c.out.front().off == 0 && !writeTo(c))
                closeConn(c.fd);
        }
    }
    abandonReload();
    log("stopped (" + stop_reason_ + ")");
    return 0;
}

}  // namespace sim
