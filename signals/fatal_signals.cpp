// SPDX-License-Identifier: Apache-2.0
#include "fatal_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace fatal_signals {
namespace {

// The signals whose default action ends the process, and their names. A fault is one that the
// kernel also raises for a fault of the process itself. Not here: SIGKILL and SIGSTOP, which
// cannot be caught, and SIGXFSZ, which is ignored. The real-time signals follow them.
const struct {
    int sig;
    const char* name;
    bool fault;
} kSignals[] = {
    {SIGHUP, "SIGHUP", false},       {SIGINT, "SIGINT", false},       {SIGQUIT, "SIGQUIT", false},
    {SIGILL, "SIGILL", true},        {SIGTRAP, "SIGTRAP", true},      {SIGABRT, "SIGABRT", false},
    {SIGBUS, "SIGBUS", true},        {SIGFPE, "SIGFPE", true},        {SIGUSR1, "SIGUSR1", false},
    {SIGSEGV, "SIGSEGV", true},      {SIGUSR2, "SIGUSR2", false},     {SIGPIPE, "SIGPIPE", false},
    {SIGALRM, "SIGALRM", false},     {SIGTERM, "SIGTERM", false},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT", false},
#endif
    {SIGXCPU, "SIGXCPU", false},     {SIGVTALRM, "SIGVTALRM", false}, {SIGPROF, "SIGPROF", false},
    {SIGIO, "SIGIO", false},
#ifdef SIGPWR
    {SIGPWR, "SIGPWR", false},
#endif
    {SIGSYS, "SIGSYS", true},
};

// The real-time signals and their names ("SIGRTMIN", "SIGRTMIN+1", ...), found at start: their
// numbers are the C library's to choose.
const int kMaxRealTime = 64;
int rtMin = 0, rtCount = 0;
char rtNames[kMaxRealTime][16];

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads them");
std::atomic<void (*)(int)> steps[kStepCount];
std::atomic<int> ending{0};  // the signal that is ending the process

[[noreturn]] void dieOf(int sig);

bool isFault(int sig)
{
    for (const auto& s : kSignals)
        if (s.sig == sig)
            return s.fault;
    return false;
}

void setDefault(int sig)
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
}

void setMask(int how, int sig)
{
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(how, &only, nullptr);
}

// Delivers sig with its default action: the process ends of it here.
[[noreturn]] void dieNow(int sig)
{
    setDefault(sig);
    ::raise(sig);  // pending while the signal is blocked (within its handler, or by dieOf)
    setMask(SIG_UNBLOCK, sig);
    ::_exit(128 + sig);  // not reached: a fatal signal with its default action ends the process
}

// A last step that has not ended within a second (a write to a reader that stopped reading) is
// cut short: the process ends of the signal that was ending it.
void onWatchdog(int)
{
    dieNow(ending.load());
}

void onSignal(int sig, siginfo_t* info, void*)
{
    // A fault of the process itself (not one sent with kill): its memory cannot be trusted, so
    // no step runs.
    if (info != nullptr && info->si_code > 0 && isFault(sig))
        dieNow(sig);
    if (detail::holds.load() > 0) {
        int none = 0;
        detail::heldSignal.compare_exchange_strong(none, sig);  // release() acts on the first one
        return;
    }
    dieOf(sig);
}

// Async-signal-safe: pthread_sigmask, sigaction, alarm, raise, _exit and lock-free atomics, and
// the steps, which are async-signal-safe themselves.
// Kills the process by sig, after the last steps (also for a signal held while a section ran).
void dieOf(int sig)
{
    int saved = errno;
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);  // no second ending while the steps run
    int none = 0;
    if (ending.compare_exchange_strong(none, sig)) {
        // From here on SIGALRM is the watchdog's, whoever sends it.
        struct sigaction wd = {};
        wd.sa_handler = onWatchdog;
        sigfillset(&wd.sa_mask);
        ::sigaction(SIGALRM, &wd, nullptr);
        ::alarm(1);
        setMask(SIG_UNBLOCK, SIGALRM);
        for (auto& slot : steps)
            if (void (*step)(int) = slot.load())
                step(sig);
    }
    errno = saved;
    dieNow(ending.load());
}

// Whether sig's disposition is one to take: the default, or this handler (a second start in the
// same process). Anything else was set before kelvo started and stays: SIG_IGN from nohup or a
// background job, a sanitizer's or a fuzzer's handler.
// Whether old, the disposition that sig had, is one to take over: the default one (or ours,
// from an earlier call).
bool ours(const struct sigaction& old)
{
    if (old.sa_flags & SA_SIGINFO)
        return old.sa_sigaction == onSignal;
    return old.sa_handler == SIG_DFL;
}

}  // namespace

void own()
{
    ::signal(SIGXFSZ, SIG_IGN);
    rtMin = SIGRTMIN;
    rtCount = SIGRTMAX - SIGRTMIN + 1;
    if (rtCount > kMaxRealTime)
        rtCount = kMaxRealTime;
    for (int i = 0; i < rtCount; ++i)
        std::snprintf(rtNames[i], sizeof rtNames[i], i == 0 ? "SIGRTMIN" : "SIGRTMIN+%d", i);

    struct sigaction sa = {};
    sa.sa_sigaction = onSignal;
    sigfillset(&sa.sa_mask);                // one ending at a time
    sa.sa_flags = SA_SIGINFO | SA_RESTART;  // a held signal returns into the interrupted call
    // One call a signal: set, and put back where the disposition found was not the default one
    // (ignored under nohup, a sanitizer's handler). Every signal is blocked meanwhile, so that
    // none meets a disposition it was never meant to have.
    sigset_t all, mask;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &mask);
    auto take = [&](int sig) {
        struct sigaction old = {};
        if (::sigaction(sig, &sa, &old) != 0)
            return;  // one that the C library keeps for itself
        if (!ours(old))
            ::sigaction(sig, &old, nullptr);
        else
            sigdelset(&mask, sig);
    };
    for (const auto& s : kSignals)
        take(s.sig);
    for (int i = 0; i < rtCount; ++i)
        take(rtMin + i);
    // A parent may have blocked any of them (one that waits in sigwait does): what is blocked
    // here stays blocked in kelvo, and the signal would never end the run. The rest of the mask
    // stays as it was.
    sigdelset(&mask, SIGALRM);  // the watchdog's, whatever its disposition
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

void setStep(Step which, void (*step)(int sig))
{
    steps[which].store(step);
}

namespace detail {

std::atomic<int> holds{0};
std::atomic<int> heldSignal{0};

void endHeld(int sig)
{
    dieOf(sig);
}

}  // namespace detail

const char* name(int sig)
{
    for (const auto& s : kSignals)
        if (s.sig == sig)
            return s.name;
    if (sig >= rtMin && sig < rtMin + rtCount)
        return rtNames[sig - rtMin];
    return "a signal";
}

}  // namespace fatal_signals
