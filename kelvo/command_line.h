// SPDX-License-Identifier: Apache-2.0
// The command line: the command word, the options after it with their defaults, and the checks
// that a number naming a target fits its field on the wire. Tables, not chains of tests.
#ifndef KELVO_COMMAND_LINE_H
#define KELVO_COMMAND_LINE_H

#include "long_options.h"
#include "report.h"
#include "usage.h"

// The command words, in the order in which they are tried.
enum class Command { none, dump, diag, pwr, qor, led, ucode };

// The parsed command line, with the defaults that hold when an option is absent.
struct CommandLine {
    bool dodump = false, dodiag = false, dopwr = false, doqor = false, doled = false,
         doucode = false;
    char* led_command = nullptr;
    char* fc_p = nullptr;
    char* timestamp = nullptr;
    char location_code[30] = {};  // 30 zero bytes unless -L is given
    int processdump = 0, processpwr = 0, processdiag = 0;
    int network = -1, plane = -1, type = -1, frame = -1, cage = -1, chip = -1, port = -1;
    int state = -1, ep_id = -1, ring = -1, component_id = -1, read_write = 0;
    bool doprint = false, qorExit = false, qorInternal = false, qorScript = false;
    Command command = Command::none;  // the command word that was matched
    const char* word = nullptr;       // and the word as the table has it
};

// Reads the command word (a word that begins with one, "dumpall" is dump) and the options,
// wherever they stand, into cl. Refused: no command word, an unknown one, an unknown option, a
// missing value or a number that is not one. Long options are skipped: lo has read them.
Refusal readCommandLine(int argc, char** argv, const LongOptions& lo, CommandLine& cl);

// What was asked, for the formats that name it (the --json document stands on its own).
Asked askedBy(const CommandLine& cl);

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
// lets it pass; elsewhere -1 is an option that was not given. lineEnd: the usage path's "0" ends
// its line.
Refusal checkField(const char* command, const Field& f, int value, bool allOnes = false,
                   bool lineEnd = true);
// Every field of the internal request must fit, before any request of the command is sent;
// -1 (an option not given) travels as all ones.
Refusal checkInternalRequest(const CommandLine& cl);

#endif
