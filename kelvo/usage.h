// SPDX-License-Identifier: Apache-2.0
// The usage text and the usage path, --help and --version.
#ifndef KELVO_USAGE_H
#define KELVO_USAGE_H

#include <string>

// Hands the usage text to the report (standard output, or standard error under --json) and
// returns 0, the code that every caller prints after it.
int usage();
std::string usageText();

// The usage path: the usage text and its "0", then the end of the process with status 1. The
// LED and microcode handlers print the "0" without a line end.
[[noreturn]] void usageExit(bool lineEnd = true);
// A refused argument: one line on standard error that says why, then the usage path.
[[noreturn]] void refuse(const std::string& why, bool lineEnd = true);
// The usage path after getopt's own complaint on standard error: the cause goes only into the
// report.
[[noreturn]] void usageExitBecause(const std::string& why);

// --help: the usage text, the long options and a pointer to the manual page; --version. Both end
// the process with status 0.
[[noreturn]] void helpExit();
[[noreturn]] void versionExit();

#endif
