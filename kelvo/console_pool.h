// SPDX-License-Identifier: Apache-2.0
// The consoles of a listing (dump -H): each one's host name looked up, and its daemon asked for
// its version, on up to --jobs threads at once; the answers are taken in list order.
#ifndef KELVO_CONSOLE_POOL_H
#define KELVO_CONSOLE_POOL_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dial.h"
#include "ext_clnt.h"
#include "reply_layouts.h"
#include "traceit.h"

// What one console answered.
struct ConsoleAnswer {
    NameLookup name = NameLookup::none;
    std::string host;  // its host name, when found; why not, when the look-up failed
    int rc = QORD_SW_COMM_ERR;
    char version[VERSION_TEXT_SIZE] = {};
    std::string failure;         // why the version was not read (rc != 0)
    bool cutByDeadline = false;  // the run's deadline ended the look-up or the exchange
};

// Looks up the console's name through ahead (the look-ups of the listing, made with clnt's
// resolver) and, when it has one, asks its daemon through clnt, which connects to the address
// found with the name.
void askConsole(ExtClnt& clnt, uint32_t ip, LookAhead* ahead, ConsoleAnswer* a);

// Asks the consoles at ips on `jobs` threads, each with a client of its own that carries on
// from `main` (its options, and its frame as the next request would find it), with a trace of its
// own that writes into the process's trace file and a resolver of its own. Standard output is the
// main thread's: a worker writes out only its trace before it waits. take(i) waits for console i;
// when no thread could be started, it asks console i itself, through main. Each thread holds at
// most one descriptor at a time (the look-up's, or the connection's, closed once the answer is in).
class ConsolePool {
public:
    ConsolePool(ExtClnt& main, std::vector<uint32_t> ips, int jobs);
    // Stops handing out consoles and waits for the threads: each ends once its console's
    // look-up and exchange end, each within the time-out.
    ~ConsolePool();
    ConsolePool(const ConsolePool&) = delete;
    ConsolePool& operator=(const ConsolePool&) = delete;

    const ConsoleAnswer& take(size_t i);
    // How many threads ask, and why no more could be started (0: all that were asked for).
    size_t threads() const { return threads_.size(); }
    int startFailure() const { return startFailure_; }

private:
    struct Start {
        ConsolePool* pool;
        size_t worker;
    };
    static void* run(void* arg);
    void work(size_t worker);

    ExtClnt& main_;
    std::vector<uint32_t> ips_;
    std::vector<ConsoleAnswer> answers_;
    std::unique_ptr<bool[]> done_;
    std::vector<std::unique_ptr<Traceit>> traces_;
    // Each worker's, which writes into its trace; the worker ends it, and its resolver's thread.
    std::vector<std::unique_ptr<ExtClnt>> clients_;
    std::vector<pthread_t> threads_;
    int startFailure_ = 0;
    std::atomic<size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::condition_variable cv_;
};

// How many threads --jobs N may use for n consoles: at most n, and few enough that N + 8
// descriptors fit the process's limit.
int jobsFor(int requested, size_t n);

#endif
