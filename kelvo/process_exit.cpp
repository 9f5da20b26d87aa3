// SPDX-License-Identifier: Apache-2.0
#include "process_exit.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_out.h"
#include "run_report.h"

// Output that could not be written is a failure even when the command itself succeeded: a
// script writing to a full disk must not get an empty file and status 0.
void endProcess(int status)
{
    if (runReport.on()) {
        // The document goes out whole: a signal that asks to end the run now waits until the
        // run has ended with it. (SIGPIPE stays: it comes of the very write that cannot go on.)
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGINT);
        sigaddset(&ending, SIGTERM);
        sigaddset(&ending, SIGHUP);
        sigprocmask(SIG_BLOCK, &ending, nullptr);
    }
    runReport.finish(status);
    cliOut.flush();
    if (int err = cliOut.error()) {
        errLine(std::string("kelvo: standard output: ") + std::strerror(err));
        if (status == 0)
            status = kStatusOutputFailed;
    }
    std::exit(status);
}
