// SPDX-License-Identifier: Apache-2.0
#include "dial.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "client_options.h"

int dialSocket()
{
    return ::socket(AF_INET, SOCK_STREAM, 0);
}

namespace {

// Runs look() and gives its result in *out, or false when it has not answered within waitMs. A
// resolver's call cannot be cut short, so it runs on a thread of its own, which a look-up that
// does not answer in time is left to finish alone (its result then goes nowhere). The thread
// takes no signal: the process's handlers run where they expect to. If no thread can be had, the
// look-up runs here, unbounded, as it always did.
template <class Result, class Look> bool withinTime(Look look, long long waitMs, Result* out)
{
    if (waitMs <= 0)
        return false;
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        std::atomic<bool> done{false};
        Result result;
    };
    auto shared = std::make_shared<Shared>();
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread thread;
    try {
        thread = std::thread([shared, look]() {
            Result r = look();
            std::lock_guard<std::mutex> hold(shared->m);
            shared->result = std::move(r);
            shared->done.store(true, std::memory_order_release);
            shared->cv.notify_one();
        });
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!thread.joinable()) {
        *out = look();
        return true;
    }
    // Most look-ups answer from a local file within a fraction of a millisecond: waiting for
    // them without going to sleep saves the wake-up, which costs as much as the look-up itself.
    auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
    while (!shared->done.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < spinUntil)
        std::this_thread::yield();
    std::unique_lock<std::mutex> hold(shared->m);
    bool answered = shared->cv.wait_for(hold, std::chrono::milliseconds(waitMs), [&] {
        return shared->done.load(std::memory_order_acquire);
    });
    hold.unlock();
    if (!answered) {
        thread.detach();
        return false;
    }
    // The thread is about to end: joined, it is gone before the process may end.
    thread.join();
    *out = std::move(shared->result);
    return true;
}

struct Forward {
    bool found = false;
    int err = 0, herr = 0;
    struct in_addr addr = {};
};

Forward lookUpForward(const std::string& host)
{
    Forward f;
    struct hostent rh;
    struct hostent* found = nullptr;
    char aux_data[4096];
    int rc = gethostbyname_r(host.c_str(), &rh, aux_data, sizeof aux_data, &found, &f.herr);
    f.err = errno;
    if (rc == 0 && found != nullptr && found->h_addr_list[0] != nullptr) {
        f.found = true;
        size_t alen = std::min(sizeof f.addr, static_cast<size_t>(found->h_length));
        std::memcpy(&f.addr, found->h_addr_list[0], alen);
    }
    return f;
}

struct Reverse {
    bool found = false;
    std::string name;
};

Reverse lookUpReverse(uint32_t ip)
{
    Reverse r;
    uint32_t addr = htonl(ip);
    struct hostent rh;
    struct hostent* found = nullptr;
    char aux_data[4096];
    int herr = 0;
    if (gethostbyaddr_r(&addr, sizeof addr, AF_INET, &rh, aux_data, sizeof aux_data, &found,
                        &herr) == 0 &&
        found != nullptr && found->h_name != nullptr) {
        r.found = true;
        r.name = found->h_name;
    }
    return r;
}

// Why a forward look-up found nothing. A resolver that fails without an h_errno of its own (a
// name that no source knows) still means the name is unknown.
std::string lookupReason(int herr)
{
    return herr != 0 ? hstrerror(herr) : "Unknown host";
}

}  // namespace

DialResult dialConnect(int fd, const std::string& host, int port, const DialLimits& limits)
{
    DialResult r;
    std::memset(&r.addr, 0, sizeof r.addr);
    Forward f;
    if (!withinTime([host] { return lookUpForward(host); }, limits.leftMs(), &f)) {
        r.step = DialStep::lookup;
        r.err = ETIMEDOUT;
        r.timedOut = true;
        r.why = "name look-up timed out";
        return r;
    }
    if (!f.found) {
        r.err = f.err;
        r.step = DialStep::lookup;
        r.why = lookupReason(f.herr);
        return r;
    }
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr = f.addr;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    r.addr = sa.sin_addr;

    // A console whose SYNs are dropped would hold a blocking connect for minutes. The send
    // time-out bounds it; a connect that runs out of it fails with EINPROGRESS over TCP, or
    // EAGAIN over a local stream socket, and both mean it timed out. (A non-blocking connect and
    // poll would do the same over TCP, but not over every socket type that can stand in for it.)
    // The receive time-out needs no socket option: readn never blocks in a read, it waits in
    // poll for at most what is left of the exchange's time.
    long long ms = limits.leftMs();
    if (ms == 0) {
        r.err = ETIMEDOUT;
        r.step = DialStep::connect;
        return r;
    }
    struct timeval tv = {static_cast<time_t>(ms / 1000),
                         static_cast<suseconds_t>(ms % 1000 * 1000)};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        r.err = errno;
        r.step = DialStep::setsockopt;
        return r;
    }
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
        r.err = errno;
        if (r.err == EINPROGRESS || r.err == EAGAIN || r.err == EWOULDBLOCK)
            r.err = ETIMEDOUT;
        r.step = DialStep::connect;
    }
    return r;
}

NameLookup consoleHostName(uint32_t ip, const DialLimits& limits, std::string* name)
{
    Reverse r;
    if (!withinTime([ip] { return lookUpReverse(ip); }, limits.leftMs(), &r))
        return NameLookup::timedOut;
    if (!r.found)
        return NameLookup::none;
    *name = r.name;
    return NameLookup::found;
}
