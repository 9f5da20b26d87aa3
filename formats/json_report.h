// SPDX-License-Identifier: Apache-2.0
// The --json document: one JSON object on one line, whatever happens. Its members, in order:
// format_version, command, what was asked, what the last attempt found, status, and error. Each
// member keeps the place where it was first set. Tables are written as they are handed over,
// record by record, never built whole in memory; everything else waits for the end of the run,
// since a retried command shows its last attempt only. Standard output holds the document only
// (the front end writes the usage text of a refused command line to standard error).
#ifndef KELVO_JSON_REPORT_H
#define KELVO_JSON_REPORT_H

#include <string>
#include <vector>

#include "DeviceRecord.h"
#include "UcodeUpdate.h"
#include "cli_out.h"
#include "formats.h"
#include "msg.h"
#include "reply_layouts.h"
#include "table_lines.h"

// JSON text: strings, objects and arrays built as text.
// Appends s as a quoted JSON string. Every byte becomes one character, the code point equal to
// the byte's value: '"' and '\' are escaped with a backslash, the other bytes from 0x20 to 0x7e
// are written as they are, and every other byte (control bytes, 0x7f and every byte from 0x80
// up) as \u00XX. So a daemon text of any bytes gives valid JSON in plain ASCII, and a reader gets
// the exact bytes back as the characters' code points.
void appendJsonString(std::string& out, const char* s, size_t n);

// One JSON object; members in the order they are added.
class JsonObject {
public:
    JsonObject& num(const char* key, long long v);
    JsonObject& text(const char* key, const char* s, size_t n);
    JsonObject& text(const char* key, const std::string& s)
    {
        return text(key, s.data(), s.size());
    }
    // A null pointer gives null.
    JsonObject& textOrNull(const char* key, const char* s);
    JsonObject& null(const char* key);
    JsonObject& boolean(const char* key, bool v);
    // A value that is JSON text already.
    JsonObject& raw(const char* key, const std::string& json);

    std::string str() const { return body_ + "}"; }

private:
    JsonObject& key(const char* k);
    std::string body_ = "{";
};

// Joins JSON values into an array.
class JsonArray {
public:
    JsonArray& add(const std::string& json);
    std::string str() const { return body_ + "]"; }

private:
    std::string body_ = "[";
};

// The daemon's records as JSON values: one object per record, its fields named as in the record
// layouts, holding what the text lines show. The table records are written straight to standard
// output as the document streams; the rest are built as text.
void jsonLink(CliOut& out, const LinkRecord& l);
void jsonDevice(CliOut& out, const DeviceRecord& d);
// One network with its entries in arrival order, as the text groups them.
void jsonNetwork(CliOut& out, const NetworkGroup& group);
void jsonLevel(CliOut& out, const ucodeInfo& u);

// Adds "return_code" and "return_name" to o.
JsonObject& withCode(JsonObject& o, int rc);
// A text list as an array of its items, split at each sep: "U1,U2" is ["U1","U2"], an empty
// text an empty array.
std::string jsonTextList(const char* s, size_t n, char sep);
// The power environment buffer, its fields under their own names.
std::string jsonEnvironment(const PowerEnvBuffer& env);
// One registered console: host is null for an address without a name; version is null when no
// version text was read, and versionError then says why if one was asked for.
std::string jsonConsole(const HsRegisterItem& c, const char* host, const std::string* version,
                        const std::string& versionError);

// The version of the document's layout, its first member: 2 made every list an array and added
// the errors of the kinds "signal" and "daemon".
const int kJsonFormatVersion = 2;

class JsonReport : public Format {
public:
    explicit JsonReport(const FormatSetup& setup);
    ~JsonReport() override;

    // A signal that ends the run still leaves a document on standard output: what was asked,
    // the status 128 + the signal and an error of the kind "signal", written as a last step of
    // the fatal signals' handler (fatal_signals.h), unless the document had begun to go out, its
    // first byte written, and the output cannot start again (then the reader gets what went out,
    // cut).
    void writeOnFatalSignals();

    void begin(const Request& r) override;
    void restart() override;
    void table(const TableResult& t) override;
    void listing(const ConsoleListing& l) override;
    void console(const ConsoleResult& c) override;
    void power(const PowerResult& p) override;
    void indicator(const IndicatorResult& i) override;
    void diagOther(const DiagOther& o) override;
    void diag(const DiagResult& d) override;
    void ucodeChange(const UcodeChangeResult& u) override;
    void control(const ControlResult& c) override;
    void failure(const Failure& f) override;
    void about(const About& a) override;
    void end(int status) override;

    // The document as it stands, for the exit status `status` (nothing of it streamed yet).
    std::string document(int status) const;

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
    // What was asked, after the command word: the members that every attempt keeps.
    void asked(const Request& r);
    // The members that a command of the request creates first in every attempt, and in a
    // refusal once it had begun to show the request.
    void requestMembers();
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

    CliOut& out_;
    Request request_;
    std::vector<Member> members_;
    size_t kept_ = 0;       // members_ up to here describe the request
    size_t streamed_ = 0;   // members_ up to here are on standard output already
    bool started_ = false;  // the document's start is on standard output
    std::string error_;
};

#endif
