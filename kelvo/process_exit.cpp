// SPDX-License-Identifier: Apache-2.0
#include "process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_out.h"
#include "dial.h"
#include "ext_trace.h"
#include "format.h"
#include "output_file.h"

// Output that could not be written is a failure even when the command itself succeeded: a
// script writing to a full disk must not get an empty file and status 0.
int endProcess(Format& out, int status)
{
    out.end(status);
    cliOut.flush();
    if (int err = cliOut.error()) {
        errLine(std::string("kelvo: standard output: ") + std::strerror(err));
        if (status == 0)
            status = kStatusOutputFailed;
    }
    status = finishOutputFile(status, cliOut.error() == 0);
    // A look-up that was given up may still be running inside the resolver library, whose
    // destructors (nss modules have them) would then run under it: everything of ours is out,
    // so the process ends without them.
    if (lookUpsStillRunning()) {
        ExtTR_clnt.flush();
        std::fflush(nullptr);
        _exit(status);
    }
    std::exit(status);
}

int endBeforeStart(int status)
{
    std::exit(status);
}
