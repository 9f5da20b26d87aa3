// SPDX-License-Identifier: Apache-2.0
// The start and the end of the process.
#ifndef KELVO_PROCESS_H
#define KELVO_PROCESS_H

// The status of a command that did its work but could not write its output (EX_IOERR).
const int kStatusOutputFailed = 74;

class Format;

// Ends the process with the command's status, the one place where a run ends: out's last lines,
// what is left of standard output, the --output file. A unit of its own (process_exit.cpp) so
// that the in-process builds can link a stand-in that does the same and returns the status to
// main, which returns it to the test or fuzzer.
int endProcess(Format& out, int status);

// Ends the process before the command has begun (standard descriptors that cannot be had, an
// --output file that cannot be replaced): the caller has said why; no report is written.
int endBeforeStart(int status);

#endif
