// SPDX-License-Identifier: Apache-2.0
// The output formats, one row each: the long option that chooses it, its line in --help, how it
// ends a file under --output, and the class that writes it. The long options, --help and the
// exclusion of two formats are read from this table; the completion script and the manual page
// are checked against it.
#ifndef KELVO_FORMATS_H
#define KELVO_FORMATS_H

#include <cstddef>
#include <memory>

#include "cli_out.h"
#include "format.h"

// What a format is made with: standard output, and for a fatal signal's last step the way to
// start it again from nothing (a temporary file that --output has not handed over yet; null
// when it cannot be: async-signal-safe, true when done).
struct FormatSetup {
    CliOut& out;
    bool (*rewind)();
};

struct FormatRow {
    // The long option that chooses the format ("json" for --json); null for the text, which
    // holds without one.
    const char* option;
    // Its line in --help, after the option.
    const char* help;
    // Under --output: how a whole output ends, for a format that describes a failure too (it
    // then replaces FILE whatever the status); null when a failed run leaves FILE as it was.
    const char* wholeEnding;
    // Whether --help and --version may write their text with this format chosen.
    bool carriesHelp;
    // Whether standard output holds the format's document alone: the usage text of a refusal
    // then goes to standard error.
    bool documentOnly;
    std::unique_ptr<Format> (*make)(const FormatSetup& setup);
    // Why the format cannot show what was asked (the command line is then refused); null when
    // it shows every command.
    const char* (*refuses)(const Request& r) = nullptr;
};

extern const FormatRow kFormats[];
extern const size_t kFormatCount;

#endif
