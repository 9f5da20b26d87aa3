// SPDX-License-Identifier: Apache-2.0
// The --json document: one JSON object on one line, whatever happens. Its members, in order:
// format_version, command, what was asked, what the last attempt found, status, and error.
// Tables are written as they are handed over, record by record, never built whole in memory;
// everything else waits for the end of the run, since a retried command reports its last
// attempt only.
#ifndef QOR_EXT_JSON_REPORT_H
#define QOR_EXT_JSON_REPORT_H

#include <string>
#include <vector>

#include "report.h"

// The version of the document's layout, its first member: 2 made every list an array and added
// the errors of the kinds "signal" and "daemon".
const int kJsonFormatVersion = 2;

class JsonReport : public Report {
public:
    explicit JsonReport(int port) : Report(port) { armSignalDocument(); }
    ~JsonReport() override;

    // A signal that ends the run still leaves a document on standard output: what was asked,
    // the status 128 + the signal and an error of the kind "signal", written as a last step of
    // the fatal signals' handler (fatal_signals.h), unless the document had begun to go out, its
    // first byte written (then the reader gets what went out, cut).
    void writeOnFatalSignals();

    void command(const char* word) override;
    void asked(const Asked& a) override;
    void links(const std::vector<LinkRecord>& links) override;
    void devices(const std::vector<DeviceRecord>& devices) override;
    void networks(const std::vector<NetworkRecord>& records) override;
    void levels(const std::vector<ucodeInfo>& levels) override;
    void consoles() override;
    void console(const HsRegisterItem& c) override;
    void consoleVersion(const std::string& host, const char* text, size_t n) override;
    void consoleUnread(const char* host, const std::string& why) override;
    void environment(const PowerEnvBuffer& env) override;
    void ledCommand(const char* name) override;
    void ledReply(int msgType, uint32_t status, const char* list, size_t n, uint8_t state) override;
    void master(const std::string& host) override;
    void others() override;
    void other(const std::string& host, int rc) override;
    void diagResult(int rc) override;
    void requests() override;
    void scriptDone() override;
    void internalDone() override;
    void image(const std::string& path) override;
    void imageRefused(const char* why) override;
    void changeStatus(int rc) override;
    void emptyOrNotReady(int rc) override;
    void usage(const std::string& text) override;
    void usageCode(int, bool) override {}
    void usageError(const std::string& cause) override;
    void commError(const std::string& host, int port, const std::string& cause, int attempts,
                   bool code50) override;
    void help(const std::string& text) override;
    void version(const char* version, const char* commit, const char* build) override;

    // The document as it stands, for the exit status `status` (nothing of it streamed yet).
    std::string document(int status) const;

    void attempt() override;
    void daemonCode(int32_t rc, bool lineEnd) override;
    void exitAnswered(int32_t rc) override;
    void daemonFailure(const std::string& host, int port, const std::string& cause) override;
    void finish(int status) override;

private:
    struct Member {
        std::string key;
        std::string json;  // the value; for an array, its items joined by commas
        bool array;
    };
    Member& member(const char* key, bool array);
    void num(const char* key, long long v);
    void text(const char* key, const std::string& s);
    void raw(const char* key, const std::string& json);
    void array(const char* key);
    void push(const char* key, const std::string& item);
    void code(int rc);
    // The members [from, to), each with the comma before it.
    std::string members(size_t from, size_t to) const;
    // The document's start: the format version, the command and the first `to` members.
    std::string head(size_t to) const;
    // The document's end: the status, the error, the closing brace and the line end.
    std::string tail(int status) const;
    // Renders what a fatal signal's handler writes: the start of the document up to the members
    // that describe the request.
    void armSignalDocument();
    // A table goes out now: the document's start, then key and the array's opening bracket.
    void startStream(const char* key);
    template <class Items, class Write>
    void streamArray(const char* key, const Items& items, Write write);

    const char* command_ = nullptr;
    std::vector<Member> members_;
    size_t kept_ = 0;       // members_ up to here describe the request
    size_t streamed_ = 0;   // members_ up to here are on standard output already
    bool started_ = false;  // the document's start is on standard output
    std::string error_;
    HsRegisterItem console_ = {};  // the console whose version comes next
};

#endif
