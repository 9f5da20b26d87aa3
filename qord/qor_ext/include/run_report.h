// SPDX-License-Identifier: Apache-2.0
// What a run found, for those who cannot read it from the text: the --json document, and the
// standard-error line for a daemon code that the exit status does not show.
#ifndef QOR_EXT_RUN_REPORT_H
#define QOR_EXT_RUN_REPORT_H

#include <string>
#include <vector>

#include "json_writer.h"

// The version of the document's layout, its first member: 2 made every list an array and added
// the errors of the kind "signal".
const int kJsonFormatVersion = 2;

// The symbolic name of a return code or diagnostic result of the daemon, or null for a code
// without one (0, success, among them).
const char* returnCodeName(int rc);

// Adds "return_code" and "return_name" to o.
JsonObject& withCode(JsonObject& o, int rc);

// "qord at HOST:PORT", naming an empty host so that the line still reads.
std::string daemonAt(const std::string& host, int port);

// With --json, the print sites record named values here instead of printing text (standard
// output is muted), and the document is written when the process ends. The members of the
// document are those of the last attempt: each attempt starts afresh, as a retried command's
// output is that of its last attempt.
//
// Without --json only on() is asked, once per print site, so the text path stays as fast as it
// was.
class RunReport {
public:
    bool on() const { return on_; }

    // Whether --json was given; forgets all that was recorded before.
    void begin(bool json);
    // The command word that was selected; the document says null without one.
    void command(const char* word)
    {
        command_ = word;
        armSignalDocument();
    }
    // The members set so far describe the request: they stay when an attempt starts.
    void keepSoFar()
    {
        kept_ = members_.size();
        armSignalDocument();
    }

    // With --json, SIGINT, SIGTERM, SIGHUP and SIGPIPE still leave a document on standard
    // output: what was asked, the status 128 + the signal and an error of the kind "signal".
    // The handler then hands the signal to the one installed before it (or dies of it).
    void writeOnFatalSignals();
    // The document is about to be written by finish(): from now on a signal adds none.
    void documentStarts();
    // An attempt starts: nothing an earlier attempt recorded counts any more.
    void newAttempt();

    // Members of the document, in the order in which they were first set; a member that is set
    // again keeps its place and takes the new value. Without --json these do nothing; a caller
    // that would build a large value first asks on().
    void num(const char* key, long long v);
    void text(const char* key, const std::string& s);
    void raw(const char* key, const std::string& json);
    // An array member, empty until items are pushed to it.
    void array(const char* key);
    void push(const char* key, const std::string& item);
    // "return_code" and "return_name".
    void code(int rc);

    // A daemon code that the command prints and still ends with status 0 (power, indicators,
    // microcode change, daemon exit). A non-zero one gets one line on standard error when the
    // process ends with status 0 (or with that code, under --strict), with or without --json.
    void daemonCode(const std::string& host, int rc);
    // --strict: the status of a command that ended with rc. A run that would end with 0 after
    // the daemon answered a non-zero code ends with that code instead (255 when it is outside
    // 1-255), and the document's error names it.
    int strictStatus(int rc);

    // Why the command line was refused (status 1).
    void usageError(const std::string& cause);
    // The failure that ended the command with 50 after its attempts.
    void commError(const std::string& host, int port, const std::string& cause, int attempts);

    // The document, one line, for the exit status `status`.
    std::string document(int status) const;
    // At the end of the process: the daemon-code lines, and the document on standard output.
    void finish(int status);

    // A text that a request method hands to the front end that prints it (a console's version).
    std::string handover;

private:
    struct Member {
        std::string key;
        std::string json;  // the value; for an array, its items joined by commas
        bool array;
    };
    Member& member(const char* key, bool array);
    // Renders what a fatal signal's handler writes: the start of the document up to the members
    // that describe the request.
    void armSignalDocument();

    bool on_ = false;
    const char* command_ = nullptr;
    std::vector<Member> members_;
    size_t kept_ = 0;
    std::vector<std::string> notes_;
    std::string error_;
    // The last non-zero code of daemonCode(), and its host.
    int daemonRc_ = 0;
    std::string daemonHost_;
    bool notesDecideStatus_ = false;  // strictStatus() made the status of daemonRc_
};

extern RunReport runReport;

#endif
