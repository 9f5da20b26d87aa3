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
// options, wherever they stand, into r; r.complete once all were read. Refused: no command word,
// an unknown one, an unknown option, a missing value or a number that is not one. Long options
// are skipped: lo has read them.
Refusal readCommandLine(int argc, char** argv, const LongOptions& lo, const CommandRow* commands,
                        size_t count, Request& r);

// A number that names a target must fit the field that carries it on the wire: a wider one
// would be cut to the field's bits and name another target (frame 4097 is frame 1).
struct Field {
    const char* name;
    char letter;
    int max;
};
extern const Field kFrame, kCage, kDiagChip, kDiagPort, kChip, kNetwork, kPlane, kType, kPort,
    kComponent, kReadWrite, kRing;

// Refuses a value outside 0..max. Where -1 means "not given" and travels as all ones, allOnes
// lets it pass; elsewhere -1 is an option that was not given.
Refusal checkField(const char* command, const Field& f, int value, bool allOnes = false);
// Every field of the internal request must fit, before any request of the command is sent;
// -1 (an option not given) travels as all ones.
Refusal checkInternalRequest(const Request& r);

#endif
