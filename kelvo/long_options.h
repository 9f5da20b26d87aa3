// SPDX-License-Identifier: Apache-2.0
// The long options: additions to the command line that a user opts into. Without them kelvo
// reads its command line, prints, sends and exits exactly as it always has.
#ifndef KELVO_LONG_OPTIONS_H
#define KELVO_LONG_OPTIONS_H

#include <getopt.h>

#include <cstddef>
#include <string>

#include "qord_defaults.h"

// The short options, as they have always been.
extern const char kShortOptions[];

// getopt_long's table of the long options: the formats' (from their table), then the others.
// Their codes lie above every option letter.
const struct option* longOptions();
const int kLongOptionBase = 0x100;
inline bool isLongOption(int opt)
{
    return opt >= kLongOptionBase;
}

struct LongOptions {
    size_t format = 0;          // the row of the format table chosen (0: the text)
    unsigned formatsGiven = 0;  // bit i: the option of row i was given
    bool help = false;          // --help
    bool version = false;       // --version
    int verbose = 0;            // how often --verbose was given
    bool strict = false;        // --strict: a daemon's failure code is the exit status too
    bool hostGiven = false;
    std::string host;                 // --host, else QORD_HOST when it is set and not empty
    int port = kQordPort;             // --port, else QORD_PORT when it is set and not empty
    int timeout = kTimeoutSec;        // --timeout, seconds
    int attempts = kAttempts;         // --attempts
    int retryDelay = kRetryDelaySec;  // --retry-delay, seconds
    int deadline = 0;                 // --deadline, seconds for the whole run; 0: none
    int jobs = kJobs;                 // --jobs: consoles of dump -H asked at once
    std::string output;               // --output: the file that standard output replaces
    // A long option whose value was refused, and why; empty when all were taken.
    std::string refused;

    // The command line as it reads without the long options and their values: its argument
    // count and the index in argv of its first argument, the command word. Without long options
    // these are argc and 1.
    int argc = 0;
    int commandIndex = 1;
};

// Parses a whole base-10 integer that fits 32 bits, for every option that takes a number: leading
// white space and one sign are accepted, nothing may follow the digits. Returns false for
// anything else ("", "abc", "1x", "99999999999"), so that a typo never becomes frame 0.
bool parseInt32(const char* text, int* value);

// Reads the long options (and QORD_HOST, QORD_PORT) from the whole command line, wherever they
// stand. argv itself is left as it is: the command word is read from it before the option scan.
LongOptions scanLongOptions(int argc, char** argv);

// Why getopt_long refused the option letter for which it has just returned '?' (a long option
// that is refused never reaches that scan: scanLongOptions refuses it first).
std::string optionError();

// "1.0.0"; the commit it was built from ("unknown" outside a git checkout); how it was built.
const char* kelvoVersion();
const char* kelvoCommit();
const char* kelvoBuild();

#endif
