// SPDX-License-Identifier: Apache-2.0
#include "fatal_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace fatal_signals {
namespace {

// The signals that end a run, and their names.
const struct {
    int sig;
    const char* name;
} kSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGPIPE, "SIGPIPE"}};

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads them");
std::atomic<void (*)(int)> steps[kStepCount];
std::atomic<int> holds{0};
std::atomic<int> heldSignal{0};  // a signal that came during a held section
std::atomic<int> ending{0};      // the signal that is ending the process

[[noreturn]] void dieOf(int sig);

void addEndingSignals(sigset_t* set)
{
    for (const auto& s : kSignals)
        sigaddset(set, s.sig);
}

void setDefault(int sig)
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
}

// Delivers sig with its default action: the process ends of it here.
[[noreturn]] void dieNow(int sig)
{
    setDefault(sig);
    ::raise(sig);  // pending while the signal is blocked (within its handler, or by dieOf)
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + sig);  // not reached: a fatal signal with its default action ends the process
}

// A last step that has not ended within a second (a write to a reader that stopped reading) is
// cut short: the process ends of the signal that was ending it.
void onWatchdog(int)
{
    dieNow(ending.load());
}

void onSignal(int sig)
{
    if (holds.load() > 0) {
        int none = 0;
        heldSignal.compare_exchange_strong(none, sig);  // release() acts on the first one
        return;
    }
    dieOf(sig);
}

// Async-signal-safe: sigprocmask, sigaction, alarm, raise, _exit and lock-free atomics, and the
// steps, which are async-signal-safe themselves.
// Kills the process by sig, after the last steps (also for a signal held while a section ran).
void dieOf(int sig)
{
    int saved = errno;
    sigset_t mask;
    sigemptyset(&mask);
    addEndingSignals(&mask);
    ::sigprocmask(SIG_BLOCK, &mask, nullptr);  // no second ending while the steps run
    int none = 0;
    if (ending.compare_exchange_strong(none, sig)) {
        struct sigaction wd = {};
        wd.sa_handler = onWatchdog;
        sigemptyset(&wd.sa_mask);
        ::sigaction(SIGALRM, &wd, nullptr);
        ::alarm(1);
        for (auto& slot : steps)
            if (void (*step)(int) = slot.load())
                step(sig);
    }
    errno = saved;
    dieNow(ending.load());
}

}  // namespace

void own()
{
    ::signal(SIGXFSZ, SIG_IGN);
    for (const auto& s : kSignals) {
        const int sig = s.sig;
        struct sigaction old = {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;  // ignored by whoever started us (nohup, a background job): leave it so
        struct sigaction sa = {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        addEndingSignals(&sa.sa_mask);  // one of them at a time
        sa.sa_flags = SA_RESTART;       // a held signal returns into the interrupted call
        ::sigaction(sig, &sa, nullptr);
    }
}

void setStep(Step which, void (*step)(int sig))
{
    steps[which].store(step);
}

void hold()
{
    holds.fetch_add(1);
}

void release()
{
    if (holds.fetch_sub(1) != 1)
        return;
    if (int sig = heldSignal.exchange(0))
        dieOf(sig);
}

const char* name(int sig)
{
    for (const auto& s : kSignals)
        if (s.sig == sig)
            return s.name;
    return "a signal";
}

}  // namespace fatal_signals
