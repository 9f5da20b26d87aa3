// SPDX-License-Identifier: Apache-2.0
// The usage text and the usage path, --help and --version.
#ifndef KELVO_USAGE_H
#define KELVO_USAGE_H

#include <string>

class Report;

// A command line that is refused, as a value that returns to main. Empty (false) when nothing
// was refused.
struct Refusal {
    std::string why;
    // The usage path's "0" ends its line; the LED and microcode handlers print it without one.
    bool lineEnd = true;
    // Whether kelvo says why on standard error: not after getopt's own complaint there.
    bool told = true;
    explicit operator bool() const { return !why.empty(); }
};

// The usage text.
std::string usageText();

// The usage path of a refusal: why on standard error, then the usage text and its "0" in the
// format. Returns the status, 1.
int presentRefusal(Report& out, const Refusal& r);
// --help: the usage text, the long options and a pointer to the manual page; --version. Each
// returns the status, 0.
int presentHelp(Report& out);
int presentVersion(Report& out);

#endif
