// SPDX-License-Identifier: Apache-2.0
// The command line: the command word, the options after it with their defaults, and the checks
// that a number naming a target fits its field on the wire. Tables, not chains of tests.
#ifndef KELVO_COMMAND_LINE_H
#define KELVO_COMMAND_LINE_H

#include "long_options.h"
#include "request.h"
#include "usage.h"

#include <cstddef>

struct Session;

// A command: its word, what it names, the entity of its trace records, its own checks of the
// options (made once, before its attempts) and its handler (one attempt: it hands its results to
// the session's format as they come and returns the daemon's status of the attempt).
struct CommandRow {
    const char* word;
    Command command;
    const char* entity;
    Refusal (*check)(const Request& r);
    int (*run)(Session& s, const Request& r);
};

// Reads the command word (a word that begins with one of the table's, "dumpall" is dump) and the
// options, wherever they stand, into r; r.complete once all were read, and then the command's own
// checks are made. Refused: no command word, an unknown one, an unknown option, a missing value,
// a number that is not one, or what the command's checks refuse. Long options are skipped: lo has
// read them.
Refusal readCommandLine(int argc, char** argv, const LongOptions& lo, const CommandRow* commands,
                        size_t count, Request& r);

// Each command's own checks of its options, made once before its attempts: a target missing or
// wider than its field on the wire, a request that is not one.
Refusal checkDump(const Request& r);
Refusal checkDiag(const Request& r);
Refusal checkPwr(const Request& r);
Refusal checkQor(const Request& r);
Refusal checkLed(const Request& r);
Refusal checkUcode(const Request& r);

#endif
