// SPDX-License-Identifier: Apache-2.0
#include "json_report.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "cli_out.h"
#include "fatal_signals.h"
#include "json_records.h"
#include "write_all.h"

namespace {

// What the fatal signals' handler writes, made ready beforehand, since a handler may not build
// strings: the start of the document (null while no document is made).
std::atomic<const std::string*> signalPrefix{nullptr};

// The last step of a run that a fatal signal ends (the signal owner's handler takes it, once
// the trace records are out): the document, with the status 128 + the signal, unless the
// document has gone out already, that is once its first byte was written (a document only in
// the buffer has not: it would never be written). A document that has begun to go out is cut,
// unless the output can start again. Async-signal-safe: write(2) and lock-free atomics only.
void writeSignalDocument(int sig)
{
    const std::string* prefix = signalPrefix.load();
    if (!prefix || (cliOut.begun() && !rewindOutput()))
        return;
    int saved = errno;
    const char* name = fatal_signals::name(sig);
    char tail[160];
    char* p = tail;
    auto put = [&p](const char* s) {
        size_t n = std::strlen(s);
        std::memcpy(p, s, n);
        p += n;
    };
    int status = 128 + sig;
    char digits[4] = {static_cast<char>('0' + status / 100),
                      static_cast<char>('0' + status / 10 % 10),
                      static_cast<char>('0' + status % 10), '\0'};
    put(",\"status\":");
    put(digits);
    put(",\"error\":{\"kind\":\"signal\",\"signal\":\"");
    put(name);
    put("\",\"cause\":\"ended by ");
    put(name);
    put("\"}}\n");
    writeAll(STDOUT_FILENO, prefix->data(), prefix->size());
    writeAll(STDOUT_FILENO, tail, static_cast<size_t>(p - tail));
    errno = saved;
}

}  // namespace

JsonReport::~JsonReport()
{
    fatal_signals::setStep(fatal_signals::kReport, nullptr);
    delete signalPrefix.exchange(nullptr);
}

void JsonReport::writeOnFatalSignals()
{
    fatal_signals::setStep(fatal_signals::kReport, writeSignalDocument);
}

void JsonReport::armSignalDocument()
{
    // The handler runs on this thread: it sees the old text or the new, whole either way.
    delete signalPrefix.exchange(new std::string(head(std::min(kept_, members_.size()))));
}

JsonReport::Member& JsonReport::member(const char* key, bool array)
{
    for (Member& m : members_)
        if (m.key == key) {
            if (m.array != array) {
                m.array = array;
                m.json.clear();
            }
            return m;
        }
    members_.push_back({key, "", array});
    return members_.back();
}

void JsonReport::num(const char* key, long long v)
{
    member(key, false).json = std::to_string(v);
}

void JsonReport::text(const char* key, const std::string& s)
{
    Member& m = member(key, false);
    m.json.clear();
    appendJsonString(m.json, s.data(), s.size());
}

void JsonReport::raw(const char* key, const std::string& json)
{
    member(key, false).json = json;
}

void JsonReport::array(const char* key)
{
    member(key, true).json.clear();
}

void JsonReport::push(const char* key, const std::string& item)
{
    Member& m = member(key, true);
    if (!m.json.empty())
        m.json += ',';
    m.json += item;
}

void JsonReport::code(int rc)
{
    num("return_code", rc);
    const char* name = returnCodeName(rc);
    std::string json = "null";
    if (name) {
        json.clear();
        appendJsonString(json, name, std::char_traits<char>::length(name));
    }
    raw("return_name", json);
}

void JsonReport::command(const char* word)
{
    command_ = word;
    armSignalDocument();
}

void JsonReport::asked(const Asked& a)
{
    if (a.table)
        text("table", a.table);
    if (a.action)
        text("action", a.action);
    if (a.testType)
        num("test_type", a.test);
    if (a.cecList)
        text("cec_list", a.cecList);
    if (a.timestamp)
        text("timestamp", a.timestamp);
    if (a.target) {
        num("frame", a.frame);
        num("cage", a.cage);
    }
    if (a.link) {
        num("chip", a.chip);
        num("port", a.port);
    }
    kept_ = members_.size();
    armSignalDocument();
}

void JsonReport::attempt()
{
    members_.resize(kept_);
}

std::string JsonReport::members(size_t from, size_t to) const
{
    std::string out;
    for (size_t i = from; i < to; ++i) {
        const Member& m = members_[i];
        out += ',';
        appendJsonString(out, m.key.data(), m.key.size());
        out += ':';
        if (m.array)
            out.append("[").append(m.json).append("]");
        else
            out += m.json;
    }
    return out;
}

std::string JsonReport::head(size_t to) const
{
    std::string out = "{\"format_version\":" + std::to_string(kJsonFormatVersion) + ",\"command\":";
    if (command_)
        appendJsonString(out, command_, std::char_traits<char>::length(command_));
    else
        out += "null";
    return out + members(0, to);
}

std::string JsonReport::tail(int status) const
{
    std::string out = ",\"status\":" + std::to_string(status);
    if (!error_.empty())
        out += ",\"error\":" + error_;
    else if (status == 1)
        out +=
            ",\"error\":" +
            JsonObject().text("kind", "usage").text("cause", "the command line was refused").str();
    return out + "}\n";
}

void JsonReport::startStream(const char* key)
{
    cliOut.text(started_ ? members(streamed_, members_.size()) : head(members_.size()));
    started_ = true;
    streamed_ = members_.size();
    cliOut.text(",\"").text(key).text("\":[");
}

template <class Items, class Write>
void JsonReport::streamArray(const char* key, const Items& items, Write write)
{
    startStream(key);
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            cliOut.ch(',');
        first = false;
        write(cliOut, item);
    }
    cliOut.ch(']');
}

void JsonReport::links(const std::vector<LinkRecord>& links)
{
    streamArray("links", links, jsonLink);
}

void JsonReport::devices(const std::vector<DeviceRecord>& devices)
{
    streamArray("devices", devices, jsonDevice);
}

void JsonReport::networks(const std::vector<NetworkRecord>& records)
{
    streamArray("networks", NetworkGroups(records), jsonNetwork);
}

void JsonReport::levels(const std::vector<ucodeInfo>& levels)
{
    streamArray("levels", levels, jsonLevel);
}

void JsonReport::consoles()
{
    array("consoles");
}

void JsonReport::console(const HsRegisterItem& c)
{
    console_ = c;
}

void JsonReport::consoleVersion(const std::string& host, const char* text, size_t n)
{
    std::string version(text, n);
    push("consoles", jsonConsole(console_, host.c_str(), &version, ""));
}

void JsonReport::consoleUnread(const char* host, const std::string& why)
{
    push("consoles", jsonConsole(console_, host, nullptr, why));
}

void JsonReport::environment(const PowerEnvBuffer& env)
{
    raw("environment", jsonEnvironment(env));
}

void JsonReport::ledCommand(const char* name)
{
    text("led_command", name);
}

void JsonReport::ledReply(int msgType, uint32_t status, const char* list, size_t n, uint8_t state)
{
    code(0);
    num("led_status", status);
    switch (msgType) {
    case DCA_ATTNSUPPORT:
    case DCA_LEDSUPPORT:
    case DCA_ATTNLIST:
        break;
    case DCA_LEDLIST:
        raw("location_codes", jsonTextList(list, n, ','));
        break;
    default:
        num("led_state", state);
        break;
    }
}

void JsonReport::master(const std::string& host)
{
    text("master", host);
}

void JsonReport::others()
{
    array("others");
}

void JsonReport::other(const std::string& host, int rc)
{
    JsonObject o;
    push("others", withCode(o.text("host", host), rc).str());
}

void JsonReport::diagResult(int rc)
{
    code(rc);
}

void JsonReport::requests()
{
    array("requests");
}

void JsonReport::scriptDone()
{
    push("requests", "{\"request\":\"script\"}");
}

void JsonReport::internalDone()
{
    push("requests", "{\"request\":\"internal\"}");
}

void JsonReport::image(const std::string& path)
{
    text("image", path);
}

void JsonReport::imageRefused(const char* why)
{
    text("image_error", why);
}

void JsonReport::changeStatus(int rc)
{
    code(rc);
}

void JsonReport::emptyOrNotReady(int rc)
{
    code(rc);
}

void JsonReport::usage(const std::string& text)
{
    errText(text);  // standard output holds the document only
}

void JsonReport::usageError(const std::string& cause)
{
    error_ = JsonObject().text("kind", "usage").text("cause", cause).str();
}

void JsonReport::commError(const std::string& host, int port, const std::string& cause,
                           int attempts, bool)
{
    error_ = JsonObject()
                 .text("kind", "communication")
                 .text("host", host)
                 .num("port", port)
                 .text("cause", cause)
                 .num("attempts", attempts)
                 .str();
}

void JsonReport::help(const std::string& help)
{
    text("help", help);
}

void JsonReport::version(const char* version, const char* commit, const char* build)
{
    text("version", version);
    text("commit", commit);
    text("build", build);
}

void JsonReport::daemonCode(int32_t rc, bool)
{
    code(rc);
}

void JsonReport::exitAnswered(int32_t rc)
{
    JsonObject o;
    push("requests", withCode(o.text("request", "exit"), rc).str());
}

void JsonReport::daemonFailure(const std::string& host, int port, const std::string& cause)
{
    error_ = JsonObject()
                 .text("kind", "daemon")
                 .text("host", host)
                 .num("port", port)
                 .text("cause", cause)
                 .str();
}

std::string JsonReport::document(int status) const
{
    return head(members_.size()) + tail(status);
}

void JsonReport::finish(int status)
{
    // What a table's stream has written already stays: the rest follows it.
    cliOut.text(started_ ? members(streamed_, members_.size()) + tail(status) : document(status));
}
