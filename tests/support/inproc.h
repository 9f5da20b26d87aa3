// SPDX-License-Identifier: Apache-2.0
// Runs kelvo's main inside this process against scripted daemon replies.
//
// Link-time stand-ins, for test and fuzz builds only:
//   dialSocket, dialConnect   the untraced dial step beneath the connection routine: hands the
//                             client one end of a socket pair that already holds the next
//                             scripted reply, with the other side shut for writing
//   endProcess                does what it does, less the end: main returns the status
//   sleep                     returns at once and starts the script of the next attempt
//   LookAhead                 names the consoles of the scripted console lists
// kelvo/kelvo.cpp is compiled with -Dmain=kelvo_main.
#ifndef KELVO_TESTS_INPROC_H
#define KELVO_TESTS_INPROC_H

#include <string>
#include <vector>

int kelvo_main(int argc, char** argv);

namespace inproc {

// Console addresses of the scripted lists, as the record's ip word. The first two have names
// (con-a.example, con-b.example); the third has none.
const unsigned kConA = 0x7f00000b;    // 127.0.0.11
const unsigned kConB = 0x7f00000c;    // 127.0.0.12
const unsigned kNoName = 0x7f00000d;  // 127.0.0.13

// What the daemon does on one connection.
struct Conn {
    std::string bytes;      // the reply; the stream ends after it
    bool bytewise = false;  // deliver it one byte per read
    bool refused = false;   // the connection is refused instead
};

struct Result {
    int status = -1;  // the status passed to endProcess
    std::string out;  // standard output
    std::string err;  // what went to std::cerr
    int sleeps = 0;   // pauses between attempts
    int connections = 0;
};

// Runs `kelvo args...` once. Every attempt (the pauses mark them) meets the same script: its
// n-th successful connection gets script[n]; connections beyond the script are refused. Host
// names other than localhost and the two console names do not resolve.
Result run(const std::vector<std::string>& args, const std::vector<Conn>& script);

// Sends the trace records to `path` (before the first run). By default they go to a scratch
// file that is emptied after every run.
void traceTo(const std::string& path);
// The trace text written since the last call; the trace file is emptied.
std::string takeTrace();

}  // namespace inproc

#endif
