// SPDX-License-Identifier: Apache-2.0
// The signals that end a run have one handler, owned here: SIGINT, SIGTERM, SIGHUP, SIGPIPE and
// every other signal whose default action ends the process and that kelvo does not use itself
// (SIGQUIT, SIGUSR1, SIGALRM, the real-time signals, ...). It runs the process's last steps in a
// fixed order (the trace records of every thread, the report on standard output, --output's
// temporary file) and then lets the signal end the process as it would have without a handler.
// It never waits long: a step that cannot finish within a second (standard output that nobody
// reads) is cut short by the watchdog, SIGALRM, which is the handler's own once an ending has
// begun. A fault of the process itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP or SIGSYS from
// the kernel, not sent by another process) runs no step: the process's memory cannot be trusted.
//
// Nothing here blocks the signals for the rest of a run: a command whose reader stopped reading
// still ends when it is told to, and a signal that the parent had blocked is unblocked at start.
#ifndef QOR_FATAL_SIGNALS_H
#define QOR_FATAL_SIGNALS_H

#include <atomic>

namespace fatal_signals {

// The last steps, in the order they run.
enum Step { kTraceRecords, kReport, kOutputFile, kStepCount };

// Installs the handler on the main thread, before any other thread starts (other threads block
// every signal), and unblocks the signals it takes and the watchdog's. A signal whose disposition
// is not the default one at start stays as it was: ignored by whoever started the process
// (nohup, a background job), or handled by a sanitizer or a fuzzer. SIGXFSZ is ignored from here
// on, so that a file-size limit is a failed write, which the caller reports.
void own();

// Makes step(sig) the last step `which` (null: none). A step must be async-signal-safe.
void setStep(Step which, void (*step)(int sig));

// A short section of the main thread that the handler must not interrupt, because a step would
// do again what the section is doing (write out the same trace records, put away the same
// temporary file). A signal that comes during it ends the process when it ends. Nests.
// Inline: the trace holds the signals around every write it makes.
namespace detail {
extern std::atomic<int> holds;
extern std::atomic<int> heldSignal;  // a signal that came during a held section
[[noreturn]] void endHeld(int sig);  // ends the process by it, after the last steps
}  // namespace detail
inline void hold()
{
    detail::holds.fetch_add(1);
}
inline void release()
{
    if (detail::holds.fetch_sub(1) != 1)
        return;
    if (int sig = detail::heldSignal.exchange(0))
        detail::endHeld(sig);
}

// The name of one of these signals ("SIGTERM", "SIGRTMIN+2"); async-signal-safe.
const char* name(int sig);

}  // namespace fatal_signals

#endif
