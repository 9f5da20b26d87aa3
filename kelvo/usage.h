// SPDX-License-Identifier: Apache-2.0
// The usage text and the usage path, --help and --version.
#ifndef KELVO_USAGE_H
#define KELVO_USAGE_H

#include <string>

class Format;

// A command line that is refused, as a value that returns to main. Empty (false) when nothing
// was refused.
struct Refusal {
    std::string why;
    // Whether kelvo says why on standard error: not after getopt's own complaint there.
    bool told = true;
    // Whether the command had begun to show what was asked when its own checks refused it (the
    // indicator request it names, the daemon control requests).
    bool begun = false;
    explicit operator bool() const { return !why.empty(); }
};

// The usage text.
std::string usageText();

// The usage path of a refusal: why on standard error, then the refusal with the usage text to the
// format; usageOnStderr: the usage text on standard error too, for a format whose standard output
// holds its document alone. Returns the status, 1.
int presentRefusal(Format& out, const Refusal& r, bool usageOnStderr);
// --help: the usage text, the long options and a pointer to the manual page; --version. Each
// returns the status, 0.
int presentHelp(Format& out);
int presentVersion(Format& out);

#endif
