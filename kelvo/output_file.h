// SPDX-License-Identifier: Apache-2.0
// --output FILE: standard output goes to a temporary file beside FILE, which at the end of the
// run either replaces FILE whole or is removed. A reader of FILE sees the old content or the new,
// never a part, and no temporary file outlives the run but one that SIGKILL left, which the next
// run with the same FILE removes.
#ifndef KELVO_OUTPUT_FILE_H
#define KELVO_OUTPUT_FILE_H

#include <string>

// Puts a new temporary file, "FILE.XXXXXX", on descriptor 1, locked (flock) while the run holds
// it, and removes the stale ones of earlier runs: this user's regular files of that pattern,
// older than the new one and not locked. failureEnding is null when a failed run leaves FILE as
// it was (the text output). Otherwise the output describes a failure too and replaces FILE
// whatever the status; failureEnding is then how a whole output ends ("}\n" for the JSON
// document), so that what a fatal signal leaves replaces FILE only when it is whole.
// A FILE that cannot be replaced (its directory missing or not writable, FILE not a regular
// file): one line on standard error and false; the run then ends at once with status 74,
// nothing sent. A unit of its own, linked into the product only: the in-process builds keep
// their captured output.
bool startOutputFile(const std::string& file, const char* failureEnding);

// The end of the run, with standard output flushed (written: without a failed write): FILE
// replaced, its new content on disk first, or the temporary file removed. Returns the status,
// 74 in place of 0 when FILE could not be replaced.
int finishOutputFile(int status, bool written);

// For a fatal signal's last step: a report that had begun to go out starts again from nothing,
// so that the signal's report replaces it whole. False when there is no temporary file to start
// again (no --output, or it was handed over). Async-signal-safe.
bool rewindOutputFile();

#endif
