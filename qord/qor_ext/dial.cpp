// SPDX-License-Identifier: Apache-2.0
#include "dial.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netdb.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "client_options.h"

int dialSocket()
{
    return ::socket(AF_INET, SOCK_STREAM, 0);
}

namespace {

// Look-ups running on any resolver thread now (see lookUpsStillRunning).
std::atomic<int> lookUpsRunning{0};
// The process is ending: no resolver thread starts another look-up.
std::atomic<bool> processEnding{false};

// Waits until ready() holds, or until `until`, without going to sleep: at first by checking
// alone, then giving the processor up in between. A wake-up from sleep costs more than a look-up
// answered from a local file, which takes a few microseconds.
template <class Ready> bool spinUntil(Ready ready, std::chrono::steady_clock::time_point until)
{
    auto busy = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    for (;;) {
        if (ready())
            return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return false;
        if (now >= busy)
            sched_yield();
    }
}

// The thread that runs the look-ups of one Resolver, one at a time. The first look-up starts it
// and the next ones reuse it: starting a thread costs more than most look-ups. It takes no
// signal (the process's handlers run where they expect to) and a small stack.
class LookUpThread {
public:
    // A new resolver thread, or null when none can be had (*err: why).
    static std::shared_ptr<LookUpThread> start(int* err)
    {
        auto r = std::make_shared<LookUpThread>();
        r->self_ = r;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 256 * 1024);
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        *err = pthread_create(&r->thread_, &attr, run, r.get());
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        pthread_attr_destroy(&attr);
        if (*err != 0) {
            r->self_.reset();
            return nullptr;
        }
        return r;
    }

    // Queues job behind those posted before it; owner (may be null) can drop it while queued.
    void post(std::function<void()> job, const void* owner = nullptr)
    {
        std::lock_guard<std::mutex> hold(m_);
        jobs_.push_back({owner, std::move(job)});
        if (sleeping_)
            cv_.notify_one();
    }

    // A job has not ended in time: the thread is left to finish it alone and then ends; the
    // jobs queued behind it are never run.
    void abandon()
    {
        std::lock_guard<std::mutex> hold(m_);
        abandoned_ = true;
        quit_.store(true, std::memory_order_release);  // should it be idle by now
        cv_.notify_one();
        pthread_detach(thread_);
    }

    // The jobs that owner queued and that have not started never will.
    void drop(const void* owner)
    {
        std::lock_guard<std::mutex> hold(m_);
        jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(),
                                   [owner](const Job& j) { return j.owner == owner; }),
                    jobs_.end());
    }

    // The thread ends: when idle, it is gone before this returns; a look-up still running (one
    // made ahead that nobody waited for) is left to finish alone, as one that ran out of time.
    void stop()
    {
        {
            std::lock_guard<std::mutex> hold(m_);
            if (busy_) {
                abandoned_ = true;
                pthread_detach(thread_);
                return;
            }
            quit_.store(true, std::memory_order_release);
            cv_.notify_one();
        }
        pthread_join(thread_, nullptr);
    }

private:
    static void* run(void* arg)
    {
        auto* r = static_cast<LookUpThread*>(arg);
        std::shared_ptr<LookUpThread> keep = std::move(r->self_);
        for (;;) {
            std::unique_lock<std::mutex> hold(r->m_);
            r->sleeping_ = true;
            r->cv_.wait(hold, [r] { return !r->jobs_.empty() || r->quit_.load(); });
            r->sleeping_ = false;
            if (r->jobs_.empty())
                break;
            std::function<void()> job = std::move(r->jobs_.front().run);
            r->jobs_.pop_front();
            // Counted before the process's end is looked at, which lookUpsStillRunning does the
            // other way round: it sees this look-up counted, or this thread sees the end.
            lookUpsRunning.fetch_add(1);
            if (processEnding.load()) {
                lookUpsRunning.fetch_sub(1);
                r->jobs_.clear();
                break;
            }
            r->busy_ = true;
            hold.unlock();
            job();
            lookUpsRunning.fetch_sub(1);
            hold.lock();
            r->busy_ = false;
            if (r->abandoned_)
                break;
        }
        return nullptr;
    }

    std::mutex m_;
    std::condition_variable cv_;
    struct Job {
        const void* owner;
        std::function<void()> run;
    };
    std::deque<Job> jobs_;
    std::atomic<bool> quit_{false};
    bool sleeping_ = false;
    bool busy_ = false;  // a job is running
    bool abandoned_ = false;
    pthread_t thread_{};
    std::shared_ptr<LookUpThread> self_;  // the thread's own reference, taken when it starts
};

}  // namespace

struct Resolver::State {
    // None before the first look-up, nor after one was given up.
    std::shared_ptr<LookUpThread> thread;
    int startError = 0;  // why the last thread could not be started (pthread_create's error)

    // The thread, started if need be; null when none can be had (startError says why).
    LookUpThread* started()
    {
        // One malloc arena for the process: a thread's own arena costs more to set up than the
        // look-ups, and kelvo's threads allocate little.
        static const bool oneArena = mallopt(M_ARENA_MAX, 1) == 1;
        (void)oneArena;
        if (!thread)
            thread = LookUpThread::start(&startError);
        return thread.get();
    }

    // A look-up has not answered in time: the thread is left to finish it alone, and the next
    // look-up starts another.
    void giveUp()
    {
        if (thread) {
            thread->abandon();
            thread.reset();
        }
    }

    // Why a look-up could not be made at all.
    std::string noThreadCause() const
    {
        return std::string("cannot start a look-up thread: ") + std::strerror(startError);
    }
};

Resolver::Resolver() : state_(new State) {}

Resolver::~Resolver()
{
    if (state_->thread)
        state_->thread->stop();
}

namespace {

// A look-up's answer, filled by the resolver thread.
template <class Result> struct Answer {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> done{false};
    Result result;

    void give(Result r)
    {
        std::lock_guard<std::mutex> hold(m);
        result = std::move(r);
        done.store(true, std::memory_order_release);
        cv.notify_one();
    }
    // Waits for it at most waitMs: false when it did not come, and the thread of resolver,
    // which is still at it, is given up (the caller drops what it had queued behind).
    bool await(Resolver::State& resolver, long long waitMs, Result* out)
    {
        auto given = [&] { return done.load(std::memory_order_acquire); };
        if (!spinUntil(given, std::chrono::steady_clock::now() + std::chrono::microseconds(500))) {
            std::unique_lock<std::mutex> hold(m);
            if (!cv.wait_for(hold, std::chrono::milliseconds(waitMs), given)) {
                hold.unlock();
                resolver.giveUp();
                return false;
            }
        }
        // The result was written before done, and never after: it is taken without the lock,
        // which the resolver thread may still hold (a wake-up of each thread on a busy lock).
        *out = std::move(result);
        return true;
    }
};

enum class Wait { answered, timedOut, noThread };

// Runs look() on resolver and gives its result in *out, unless it has not answered within
// waitMs. A resolver's call cannot be cut short, so it runs on the resolver thread, which a
// look-up that does not answer in time keeps to itself (its result then goes nowhere). Without a
// thread no look-up is made: made here, it could wait past every bound.
template <class Result>
Wait withinTime(std::function<Result()> look, long long waitMs, Resolver::State& resolver,
                Result* out)
{
    if (waitMs <= 0)
        return Wait::timedOut;
    LookUpThread* t = resolver.started();
    if (!t)
        return Wait::noThread;
    auto answer = std::make_shared<Answer<Result>>();
    t->post([answer, look]() { answer->give(look()); });
    return answer->await(resolver, waitMs, out) ? Wait::answered : Wait::timedOut;
}

// localhost and the names below it are the loopback address, never asked of a resolver
// (RFC 6761, section 6.3).
bool loopbackName(const std::string& host)
{
    std::string h(host);
    if (!h.empty() && h.back() == '.')
        h.pop_back();
    for (char& c : h)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char kName[] = "localhost";
    const size_t n = sizeof kName - 1;
    return h == kName ||
           (h.size() > n + 1 && h.compare(h.size() - n - 1, n + 1, ".localhost") == 0);
}

// A dotted IPv4 address, also with the one trailing dot of a fully qualified name, is that
// address: no resolver is asked (it would be asked "127.0.0.1" for "127.0.0.1.").
bool dottedAddress(const std::string& host, struct in_addr* addr)
{
    if (inet_pton(AF_INET, host.c_str(), addr) == 1)
        return true;
    return host.size() > 1 && host.back() == '.' &&
           inet_pton(AF_INET, host.substr(0, host.size() - 1).c_str(), addr) == 1;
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

// The look-ups of one console on the resolver thread: the reverse look-up of its address, then
// at once the forward look-up of the name found, which the connection to it takes.
struct ConsoleLookUp {
    uint32_t ip = 0;
    std::shared_ptr<Answer<Reverse>> name;
    std::shared_ptr<Answer<Forward>> address;
};

ConsoleLookUp postConsoleLookUp(LookUpThread* thread, uint32_t ip, const void* owner)
{
    ConsoleLookUp c{ip, std::make_shared<Answer<Reverse>>(), std::make_shared<Answer<Forward>>()};
    thread->post(
        [ip, name = c.name, address = c.address]() {
            Reverse found = lookUpReverse(ip);
            std::string host = found.found ? found.name : std::string();
            name->give(std::move(found));
            if (!host.empty())
                address->give(lookUpForward(host));
        },
        owner);
    return c;
}

// How many consoles' look-ups may be started ahead.
constexpr size_t kMostAhead = 16;

// Why a forward look-up found nothing. A resolver that fails without an h_errno of its own (a
// name that no source knows) still means the name is unknown.
std::string lookupReason(int herr)
{
    return herr != 0 ? hstrerror(herr) : "Unknown host";
}

}  // namespace

// What a LookAhead has started: the consoles' look-ups, oldest first, and the forward look-up
// of the name that its last reverse look-up found, which the connection that follows takes.
struct LookAhead::Looks {
    explicit Looks(Resolver::State& r) : resolver(r) {}

    Resolver::State& resolver;  // of the client that asks the consoles
    std::deque<ConsoleLookUp> consoles;
    std::string foundName;
    std::shared_ptr<Answer<Forward>> foundAddress;
    // The thread of resolver that its look-ups were last queued on. Those queued on one before
    // it can never run: a thread is replaced only once given up.
    std::shared_ptr<LookUpThread> postedOn;

    // The look-ups of ip, or consoles.end().
    std::deque<ConsoleLookUp>::iterator find(uint32_t ip)
    {
        return std::find_if(consoles.begin(), consoles.end(),
                            [ip](const ConsoleLookUp& c) { return c.ip == ip; });
    }

    // Queues the look-ups of ip on the resolver's thread, which is started.
    ConsoleLookUp post(uint32_t ip)
    {
        postedOn = resolver.thread;
        return postConsoleLookUp(postedOn.get(), ip, this);
    }

    // The thread its look-ups were queued on has been given up by another wait on the resolver:
    // those not answered never will be.
    void catchUp()
    {
        if (postedOn && postedOn != resolver.thread) {
            dropUnanswered();
            postedOn = resolver.thread;
        }
    }

    // The resolver thread was given up: the look-ups queued behind the one that did not answer
    // will never run, and are made again when asked for.
    void dropUnanswered()
    {
        consoles.erase(std::remove_if(consoles.begin(), consoles.end(),
                                      [](const ConsoleLookUp& c) { return !c.name->done.load(); }),
                       consoles.end());
        if (foundAddress && !foundAddress->done.load()) {
            foundName.clear();
            foundAddress.reset();
        }
    }
};

LookAhead::LookAhead(Resolver& resolver) : looks_(new Looks(resolver.state())) {}

LookAhead::~LookAhead()
{
    if (looks_->postedOn)
        looks_->postedOn->drop(looks_.get());
}

DialResult dialConnect(int fd, const std::string& host, int port, const DialLimits& limits,
                       Resolver& resolver, LookAhead* ahead)
{
    DialResult r;
    std::memset(&r.addr, 0, sizeof r.addr);
    Forward f;
    // The address found with the last console's name serves this one connection at most.
    std::string foundName;
    std::shared_ptr<Answer<Forward>> foundAddress;
    if (ahead) {
        ahead->looks_->catchUp();
        foundName = std::move(ahead->looks_->foundName);
        foundAddress = std::move(ahead->looks_->foundAddress);
        ahead->looks_->foundName.clear();
        ahead->looks_->foundAddress.reset();
    }
    // The resolver reads a backslash as an escape ("local\host" is asked as "localhost"), so
    // such a name would reach another host than the one written: it is no host name.
    if (host.find('\\') != std::string::npos) {
        r.step = DialStep::lookup;
        r.why = "a host name may not hold a backslash";
        return r;
    }
    Wait wait = Wait::answered;
    long long waitMs = limits.leftMs();
    if (dottedAddress(host, &f.addr)) {  // an address: nothing to wait for
        f.found = true;
    } else if (loopbackName(host)) {
        f.found = inet_pton(AF_INET, "127.0.0.1", &f.addr) == 1;
    } else if (foundAddress && foundName == host) {
        bool answered = waitMs > 0 && foundAddress->await(ahead->looks_->resolver, waitMs, &f);
        wait = answered ? Wait::answered : Wait::timedOut;
    } else {
        wait = withinTime<Forward>([host] { return lookUpForward(host); }, waitMs, resolver.state(),
                                   &f);
    }
    // A look-up that was waited for in vain gave the resolver thread up.
    if (wait == Wait::timedOut && waitMs > 0 && ahead)
        ahead->looks_->dropUnanswered();
    if (wait == Wait::noThread) {
        r.step = DialStep::lookup;
        r.err = resolver.state().startError;
        r.why = resolver.state().noThreadCause();
        return r;
    }
    if (wait == Wait::timedOut) {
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

void LookAhead::startAhead(const uint32_t* ips, size_t n)
{
    // Several at a time: the resolver thread works through them in one go, and is woken once
    // for several consoles, not for each.
    looks_->catchUp();
    std::deque<ConsoleLookUp>& ahead = looks_->consoles;
    if (n == 0 || (ahead.size() >= kMostAhead / 2 && looks_->find(ips[0]) != ahead.end()))
        return;
    if (!looks_->resolver.started())
        return;
    for (size_t i = 0; i < n && (i == 0 || ahead.size() < kMostAhead); ++i)
        if (looks_->find(ips[i]) == ahead.end())
            ahead.push_back(looks_->post(ips[i]));
}

NameLookup LookAhead::hostName(uint32_t ip, const DialLimits& limits, std::string* name)
{
    long long waitMs = limits.leftMs();
    if (waitMs <= 0)
        return NameLookup::timedOut;
    Reverse r;
    if (!looks_->resolver.started()) {
        *name = looks_->resolver.noThreadCause();
        return NameLookup::failed;
    } else {
        looks_->catchUp();
        std::deque<ConsoleLookUp>& ahead = looks_->consoles;
        auto started = looks_->find(ip);
        ConsoleLookUp c;
        if (started != ahead.end()) {
            c = std::move(*started);
            ahead.erase(ahead.begin(), started + 1);
        } else {
            c = looks_->post(ip);
        }
        if (!c.name->await(looks_->resolver, waitMs, &r)) {
            looks_->dropUnanswered();
            return NameLookup::timedOut;
        }
        looks_->foundName = r.found ? r.name : std::string();
        looks_->foundAddress = r.found ? c.address : nullptr;
    }
    if (!r.found)
        return NameLookup::none;
    *name = r.name;
    return NameLookup::found;
}

bool lookUpsStillRunning()
{
    // Look-ups queued now never start; one started keeps its count until it ends.
    processEnding.store(true);
    return lookUpsRunning.load() > 0;
}
