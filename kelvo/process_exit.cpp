// SPDX-License-Identifier: Apache-2.0
#include "process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_out.h"
#include "output_file.h"
#include "report.h"

// Output that could not be written is a failure even when the command itself succeeded: a
// script writing to a full disk must not get an empty file and status 0.
void endProcess(int status)
{
    report().finish(status);
    cliOut.flush();
    if (int err = cliOut.error()) {
        errLine(std::string("kelvo: standard output: ") + std::strerror(err));
        if (status == 0)
            status = kStatusOutputFailed;
    }
    status = finishOutputFile(status, cliOut.error() == 0);
    std::exit(status);
}
