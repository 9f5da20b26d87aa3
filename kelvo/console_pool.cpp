// SPDX-License-Identifier: Apache-2.0
#include "console_pool.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>

#include "ext_trace.h"

void askConsole(ExtClnt& clnt, uint32_t ip, LookAhead* ahead, ConsoleAnswer* a)
{
    clnt.beforeWait();  // the look-up may wait on a name server
    a->name = ahead->hostName(ip, clnt.limits(), &a->host);
    if (a->name != NameLookup::found) {
        a->cutByDeadline = a->name == NameLookup::timedOut && clnt.deadlinePassed();
        return;
    }
    clnt.clearFailure();
    a->rc = clnt.printRPMversion(a->host, a->version, ahead);
    if (a->rc != 0) {
        a->failure = clnt.lastFailure();
        a->cutByDeadline = clnt.deadlinePassed();
    }
}

int jobsFor(int requested, size_t n)
{
    long jobs = requested;
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        jobs = std::min<long>(jobs, static_cast<long>(rl.rlim_cur) - 8);
    jobs = std::min<long>(jobs, static_cast<long>(n));
    return static_cast<int>(std::max<long>(jobs, 1));
}

ConsolePool::ConsolePool(ExtClnt& main, std::vector<uint32_t> ips, int jobs)
    : main_(main), ips_(std::move(ips)), answers_(ips_.size()), done_(new bool[ips_.size()]())
{
    // The trace file is found before the threads share it.
    ExtTR_clnt.ready();
    ClientOptions options = main.options();
    options.flushOutput = nullptr;  // standard output is the main thread's
    for (int w = 0; w < jobs; ++w) {
        traces_.push_back(std::make_unique<Traceit>());
        traces_.back()->shareFileOf(ExtTR_clnt);
        clients_.push_back(std::make_unique<ExtClnt>(*traces_.back()));
        clients_.back()->follow(main);
        clients_.back()->setOptions(options);
    }
    // A thread that cannot be had (a process or memory limit) leaves the work to those that
    // could, down to none: take() then asks each console itself. The threads take no signal:
    // the handler runs on the main thread. A small stack: a worker's calls are shallow.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    for (int w = 0; w < jobs; ++w) {
        auto start = std::make_unique<Start>(Start{this, static_cast<size_t>(w)});
        pthread_t t;
        int err = pthread_create(&t, &attr, run, start.get());
        if (err != 0) {
            startFailure_ = err;
            break;
        }
        start.release();
        threads_.push_back(t);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
}

ConsolePool::~ConsolePool()
{
    stop_ = true;
    for (pthread_t t : threads_)
        pthread_join(t, nullptr);
}

void* ConsolePool::run(void* arg)
{
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    start->pool->work(start->worker);
    return nullptr;
}

void ConsolePool::work(size_t worker)
{
    ExtClnt& clnt = *clients_[worker];
    {
        LookAhead ahead(clnt.resolver());  // the worker's own: one console at a time, none ahead
        for (;;) {
            size_t i = next_.fetch_add(1);
            if (i >= ips_.size() || stop_)
                break;
            askConsole(clnt, ips_[i], &ahead, &answers_[i]);
            clnt.closeConnection();
            traces_[worker]->flush();
            std::lock_guard<std::mutex> hold(m_);
            done_[i] = true;
            cv_.notify_all();
        }
    }
    traces_[worker]->flush();
    clients_[worker].reset();  // its resolver's thread ends with the worker
}

const ConsoleAnswer& ConsolePool::take(size_t i)
{
    if (threads_.empty()) {
        // No thread could be started: the consoles are asked here, one at a time, in list order.
        LookAhead ahead(main_.resolver());
        askConsole(main_, ips_[i], &ahead, &answers_[i]);
        main_.closeConnection();
        return answers_[i];
    }
    std::unique_lock<std::mutex> hold(m_);
    if (!done_[i]) {
        hold.unlock();
        // what was listed so far is out while the rest is asked
        main_.beforeWait();
        hold.lock();
        cv_.wait(hold, [&] { return done_[i]; });
    }
    return answers_[i];
}
