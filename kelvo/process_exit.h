// SPDX-License-Identifier: Apache-2.0
#ifndef KELVO_PROCESS_EXIT_H
#define KELVO_PROCESS_EXIT_H

// The status of a command that did its work but could not write its output (EX_IOERR).
const int kStatusOutputFailed = 74;

// Writes out what is left of standard output and ends the process with the command's status.
// A unit of its own so that the fuzz build can link a stand-in that returns control to the
// fuzzer instead.
[[noreturn]] void endProcess(int status);

#endif
