// SPDX-License-Identifier: Apache-2.0
#include "json_report.h"

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "cli_out.h"
#include "fatal_signals.h"
#include "hs_constants.h"
#include "return_codes.h"
#include "write_all.h"

void appendJsonString(std::string& out, const char* s, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
            out.append(esc, sizeof esc);
        }
    }
    out += '"';
}

// A comma precedes the key only once the body is longer than its first character, which means a
// member is already in it.
JsonObject& JsonObject::key(const char* k)
{
    if (body_.size() > 1)
        body_ += ',';
    appendJsonString(body_, k, std::char_traits<char>::length(k));
    body_ += ':';
    return *this;
}

JsonObject& JsonObject::num(const char* k, long long v)
{
    key(k).body_ += std::to_string(v);
    return *this;
}

JsonObject& JsonObject::text(const char* k, const char* s, size_t n)
{
    key(k);
    appendJsonString(body_, s, n);
    return *this;
}

JsonObject& JsonObject::textOrNull(const char* k, const char* s)
{
    // A null text gives the JSON null; a non-null one is escaped in full up to its NUL.
    return s ? text(k, s, std::char_traits<char>::length(s)) : null(k);
}

JsonObject& JsonObject::null(const char* k)
{
    key(k).body_ += "null";
    return *this;
}

JsonObject& JsonObject::boolean(const char* k, bool v)
{
    key(k).body_ += v ? "true" : "false";
    return *this;
}

// The value is appended as given, so it must already be one whole JSON value.
JsonObject& JsonObject::raw(const char* k, const std::string& json)
{
    key(k).body_ += json;
    return *this;
}

JsonArray& JsonArray::add(const std::string& json)
{
    // The same rule as JsonObject::key: a comma only once an item is already past the first
    // character.
    if (body_.size() > 1)
        body_ += ',';
    body_ += json;
    return *this;
}

namespace {

// A member's key as written, with the brace or comma before it and the colon after it.
template <size_t N> inline CliOut& key(CliOut& out, const char (&k)[N])
{
    // A second copy of the member-writing helper, with the same rule: literal arrays only, written
    // without their NUL.
    return out.text(k, N - 1);
}

}  // namespace

void jsonLink(CliOut& out, const LinkRecord& l)
{
    key(out, "{\"frame\":").unum(l.lnk_id.getFrame());
    key(out, ",\"cage\":").unum(l.lnk_id.getCage());
    key(out, ",\"chip\":").unum(l.lnk_id.getChip());
    key(out, ",\"port\":").unum(l.port);
    key(out, ",\"riser\":").unum(l.riser);
    key(out, ",\"neighbor_port\":").unum(l.neighbor_port);
    key(out, ",\"neighbor_chip\":").unum(l.neighbor_id.getChip());
    key(out, ",\"neighbor_frame\":").unum(l.neighbor_id.getFrame());
    key(out, ",\"neighbor_cage\":").unum(l.neighbor_id.getCage());
    key(out, ",\"status\":").unum(l.status);
    key(out, ",\"link_errbits\":").unum(l.link_errbits).ch('}');
}

void jsonDevice(CliOut& out, const DeviceRecord& d)
{
    key(out, "{\"frame\":").unum(d.dev_id.getFrame());
    key(out, ",\"cage\":").unum(d.dev_id.getCage());
    key(out, ",\"type\":").unum(d.dev_id.getType());
    // An unknown type gives type_name the JSON null rather than a quoted name.
    const char* name = devTypeName(d.dev_id.getType());
    key(out, ",\"type_name\":");
    if (name)
        out.ch('"').text(name).ch('"');
    else
        out.text("null", 4);
    key(out, ",\"chip\":").unum(d.dev_id.getChip());
    key(out, ",\"pid\":").unum(d.pid);
    key(out, ",\"network\":").unum(d.dev_id.getNetwork());
    key(out, ",\"plane\":").unum(devicePlane(d));
    key(out, ",\"status\":").unum(d.status);
    key(out, ",\"dev_errbits\":").unum(d.dev_errbits).ch('}');
}

void jsonNetwork(CliOut& out, const NetworkGroup& group)
{
    // Only the first entry of the group supplies the network and its plane count.
    key(out, "{\"network\":").unum(group.front()->network);
    key(out, ",\"num_planes\":").unum(group.front()->num_planes);
    key(out, ",\"planes\":[");
    bool first = true;
    for (const NetworkRecord* r : group) {
        if (!first)
            out.ch(',');
        first = false;
        key(out, "{\"plane_id\":").unum(r->plane_id);
        key(out, ",\"num_ISBs\":").unum(r->num_ISBs);
        key(out, ",\"num_NSBs\":").unum(r->num_NSBs);
        key(out, ",\"num_endpoints\":").unum(r->num_endpoints).ch('}');
    }
    out.text("]}", 2);
}

void jsonLevel(CliOut& out, const ucodeInfo& u)
{
    std::string timestamp;
    // The timestamp is quoted and escaped ahead, then written raw as the member's value.
    appendJsonString(timestamp, u.timestamp.data(), u.timestamp.size());
    key(out, "{\"frame\":").num(u.frame);
    key(out, ",\"cage\":").num(u.cage);
    key(out, ",\"timestamp\":").text(timestamp).ch('}');
}

JsonObject& withCode(JsonObject& o, int rc)
{
    return o.num("return_code", rc).textOrNull("return_name", returnCodeName(rc));
}

std::string jsonEnvironment(const PowerEnvBuffer& env)
{
    // Currents and voltages go through be16; temperatures are written unchanged.
    return JsonObject()
        .num("DCA1_cur1", be16(env.DCA1_cur1))
        .num("DCA2_cur1", be16(env.DCA2_cur1))
        .num("DCA1_cur3", be16(env.DCA1_cur3))
        .num("DCA2_cur3", be16(env.DCA2_cur3))
        .num("DCA1_vol1", be16(env.DCA1_vol1))
        .num("DCA2_vol1", be16(env.DCA2_vol1))
        .num("DCA1_vol3", be16(env.DCA1_vol3))
        .num("DCA2_vol3", be16(env.DCA2_vol3))
        .num("DCA1_temp", env.DCA1_temp)
        .num("DCA2_temp", env.DCA2_temp)
        .num("switch_temp1", env.switch_temp1)
        .num("switch_temp2", env.switch_temp2)
        .num("switch_temp3", env.switch_temp3)
        .num("switch_temp4", env.switch_temp4)
        .str();
}

std::string jsonConsole(const HsRegisterItem& c, const char* host, const std::string* version,
                        const std::string& versionError)
{
    JsonObject o;
    o.num("ip", c.ip)
        .text("address", consoleAddress(c.ip))
        .num("start_sec", c.start.tv_sec)
        .num("start_usec", c.start.tv_usec)
        .textOrNull("host", host);
    if (version)
        o.text("version", *version);
    else
        o.null("version");
    // With a version read, no version_error is written whatever versionError holds.
    if (!version && host && !versionError.empty())
        o.text("version_error", versionError);
    return o.str();
}

std::string jsonTextList(const char* s, size_t n, char sep)
{
    std::string out = "[";
    // An empty text gives [], and a sep at the very end adds an empty last item.
    for (size_t start = 0; n > 0 && start <= n;) {
        const void* at = std::memchr(s + start, sep, n - start);
        size_t end = at ? static_cast<size_t>(static_cast<const char*>(at) - s) : n;
        if (start > 0)
            out += ',';
        appendJsonString(out, s + start, end - start);
        start = end + 1;
    }
    return out + "]";
}

namespace {

// What the fatal signals' handler writes, made ready beforehand, since a handler may not build
// strings: the start of the document (null while no document is made); the standard output it
// follows, and how that output starts again from nothing (null: it cannot).
std::atomic<const std::string*> signalPrefix{nullptr};
std::atomic<const CliOut*> signalOut{nullptr};
std::atomic<bool (*)()> signalRewind{nullptr};

// False when no rewind was registered; otherwise whatever the registered rewind reports.
bool outputStartsAgain()
{
    bool (*rewind)() = signalRewind.load();
    return rewind != nullptr && rewind();
}

// The last step of a run that a fatal signal ends (the signal owner's handler takes it, once
// the trace records are out): the document, with the status 128 + the signal, unless the
// document has gone out already, that is once its first byte was written (a document only in
// the buffer has not: it would never be written). A document that has begun to go out is cut,
// unless the output can start again. Async-signal-safe: write(2) and lock-free atomics only.
void writeSignalDocument(int sig)
{
    // A null prefix means no report exists, or its destructor has run. Output that has begun can
    // be written again only if it restarts from nothing; otherwise the cut document is left as it
    // is.
    const std::string* prefix = signalPrefix.load();
    const CliOut* out = signalOut.load();
    if (!prefix || !out || (out->begun() && !outputStartsAgain()))
        return;
    // errno is restored at the end, so the interrupted code does not see what write(2) set.
    int saved = errno;
    const char* name = fatal_signals::name(sig);
    char tail[160];
    char* p = tail;
    auto put = [&p](const char* s) {
        size_t n = std::strlen(s);
        std::memcpy(p, s, n);
        p += n;
    };
    // 128 + sig has three digits for any signal from 1 to 871. Signal 15 gives 143, written as
    // '1', '4', '3'.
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
    // The prefix was built ahead by armSignalDocument, so the handler only copies bytes: the
    // request's members, then status and error, then the closing brace.
    writeAll(STDOUT_FILENO, prefix->data(), prefix->size());
    writeAll(STDOUT_FILENO, tail, static_cast<size_t>(p - tail));
    errno = saved;
}

}  // namespace

// Publishes standard output and its rewind for the signal step, and arms a first prefix. The step
// itself is installed only by writeOnFatalSignals.
JsonReport::JsonReport(const FormatSetup& setup) : out_(setup.out)
{
    signalOut.store(&setup.out);
    signalRewind.store(setup.rewind);
    armSignalDocument();
}

// The step is removed before the prefix is freed, so a later signal cannot read freed text.
JsonReport::~JsonReport()
{
    fatal_signals::setStep(fatal_signals::kReport, nullptr);
    delete signalPrefix.exchange(nullptr);
    signalOut.store(nullptr);
    signalRewind.store(nullptr);
}

void JsonReport::writeOnFatalSignals()
{
    fatal_signals::setStep(fatal_signals::kReport, writeSignalDocument);
}

// Only the first kept_ members go into the prefix: the request's own, not results a signal could
// cut halfway. The min keeps the count within members_ whatever kept_ holds.
void JsonReport::armSignalDocument()
{
    // The handler runs on this thread: it sees the old text or the new, whole either way.
    delete signalPrefix.exchange(new std::string(head(std::min(kept_, members_.size()))));
}

// Members are found by key in a linear scan. A key set again keeps its first position, so document
// order is the order of first setting. Switching a member between array and plain value empties
// it.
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

// The old value is cleared first because appendJsonString only appends.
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

// Resets the member to an empty array, so it shows as [] even if nothing is pushed.
void JsonReport::array(const char* key)
{
    member(key, true).json.clear();
}

void JsonReport::push(const char* key, const std::string& item)
{
    Member& m = member(key, true);
    // A comma separates items; the brackets are added only when the members are written.
    if (!m.json.empty())
        m.json += ',';
    m.json += item;
}

// return_name becomes the JSON null for a code that returnCodeName does not name.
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

// The request is copied because head and requestMembers read it later. The re-armed prefix now
// holds the command word. Request members are added only for a complete request.
void JsonReport::begin(const Request& r)
{
    request_ = r;
    armSignalDocument();
    if (r.complete)
        asked(r);
}

void JsonReport::asked(const Request& r)
{
    const bool diag = r.command == Command::diag;
    if (const char* table = tableName(r.table))
        text("table", table);
    if (const char* action = actionName(r))
        text("action", action);
    if (diag)
        num("test_type", r.test);
    if (r.command == Command::ucode && !r.ucodeLevels) {
        if (r.cecList)
            text("cec_list", r.cecList);
        if (r.timestamp)
            text("timestamp", r.timestamp);
    }
    if (diag || r.command == Command::pwr || r.command == Command::led) {
        num("frame", r.frame);
        num("cage", r.cage);
    }
    if (diag) {
        num("chip", r.chip);
        num("port", r.port);
    }
    // Everything set so far belongs to the request: restart keeps exactly these members, and the
    // signal document shows them.
    kept_ = members_.size();
    armSignalDocument();
}

void JsonReport::requestMembers()
{
    // These members are set anew on each attempt, since restart drops them with the results.
    if (request_.command == Command::led && request_.ledName)
        text("led_command", request_.ledName);
    else if (request_.command == Command::qor)
        array("requests");
}

void JsonReport::restart()
{
    // Drops the previous attempt's results, keeping only the request's members, then adds the
    // per-attempt ones back.
    members_.resize(kept_);
    requestMembers();
}

std::string JsonReport::members(size_t from, size_t to) const
{
    std::string out;
    // Each member starts with a comma, because head already holds format_version and command
    // before any of them.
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
    // A request without a word gives "command":null.
    std::string out = "{\"format_version\":" + std::to_string(kJsonFormatVersion) + ",\"command\":";
    if (request_.word)
        appendJsonString(out, request_.word, std::char_traits<char>::length(request_.word));
    else
        out += "null";
    return out + members(0, to);
}

std::string JsonReport::tail(int status) const
{
    std::string out = ",\"status\":" + std::to_string(status);
    // A recorded error wins. Without one, only status 1 gets an error, the refused command line;
    // any other status has no error member.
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
    // The first stream writes the head with every member so far; later streams write only members
    // added since the last one. Members below streamed_ are out already, so later changes to them
    // never reach the output.
    out_.text(started_ ? members(streamed_, members_.size()) : head(members_.size()));
    started_ = true;
    streamed_ = members_.size();
    out_.text(",\"").text(key).text("\":[");
}

template <class Items, class Write>
void JsonReport::streamArray(const char* key, const Items& items, Write write)
{
    startStream(key);
    bool first = true;
    // Each item is written straight to the output as it is reached, with a comma before every item
    // but the first.
    for (const auto& item : items) {
        if (!first)
            out_.ch(',');
        first = false;
        write(out_, item);
    }
    out_.ch(']');
}

void JsonReport::table(const TableResult& t)
{
    // Only the first table that is present is streamed; a result carries one kind.
    if (t.links)
        streamArray("links", *t.links, jsonLink);
    else if (t.devices)
        streamArray("devices", *t.devices, jsonDevice);
    else if (t.networks)
        streamArray("networks", NetworkGroups(*t.networks), jsonNetwork);
    else if (t.levels)
        streamArray("levels", *t.levels, jsonLevel);
}

void JsonReport::listing(const ConsoleListing& l)
{
    switch (request_.command) {
    case Command::dump:
        // An empty array is made before any console arrives, so a dump with no consoles still
        // shows consoles as [].
        array("consoles");
        break;
    case Command::diag:
        // the others' answers come before the master's, but its name is known first
        array("others");
        if (l.master)
            text("master", *l.master);
        break;
    case Command::ucode:
        if (l.master)
            text("master", *l.master);
        break;
    default:
        break;
    }
}

void JsonReport::console(const ConsoleResult& c)
{
    if (c.read) {
        // The version is copied with its given size, so it needs no terminating NUL.
        std::string version(c.version, c.versionSize);
        push("consoles", jsonConsole(c.item, c.host, &version, ""));
    } else {
        push("consoles", jsonConsole(c.item, c.host, nullptr, c.why));
    }
}

void JsonReport::power(const PowerResult& p)
{
    // A power result with no environment shows only its return code.
    if (p.env)
        raw("environment", jsonEnvironment(*p.env));
    else
        code(p.code);
}

void JsonReport::indicator(const IndicatorResult& i)
{
    code(i.code);
    // A nonzero code shows nothing but return_code and return_name.
    if (i.code != 0)
        return;
    num("led_status", i.status);
    // The two support queries and the attention list add nothing beyond led_status. The LED list
    // adds its comma-separated location codes as an array, and every other type adds led_state.
    switch (i.msgType) {
    case DCA_ATTNSUPPORT:
    case DCA_LEDSUPPORT:
    case DCA_ATTNLIST:
        break;
    case DCA_LEDLIST:
        raw("location_codes", jsonTextList(i.list, i.listSize, ','));
        break;
    default:
        num("led_state", i.state);
        break;
    }
}

void JsonReport::diagOther(const DiagOther& o)
{
    JsonObject item;
    // Each other host's answer becomes one item in others, holding its host and code.
    push("others", withCode(item.text("host", o.host), o.rc).str());
}

void JsonReport::diag(const DiagResult& d)
{
    code(d.rc);
}

void JsonReport::ucodeChange(const UcodeChangeResult& u)
{
    if (!u.image.empty())
        text("image", u.image);
    if (u.imageFault)
        text("image_error", u.imageFault);
    // With rc 0 the daemon's own code is shown; a communication error shows no code, and any other
    // rc is shown as the code.
    if (u.rc == 0)
        code(u.code);
    else if (u.rc != QORD_SW_COMM_ERR)  // the attempts' failure says the rest
        code(u.rc);
}

void JsonReport::control(const ControlResult& c)
{
    switch (c.request) {
    // Only exit carries a return code; script and internal are recorded by name alone.
    case ControlRequest::exit: {
        JsonObject o;
        push("requests", withCode(o.text("request", "exit"), c.code).str());
        break;
    }
    case ControlRequest::script:
        push("requests", "{\"request\":\"script\"}");
        break;
    case ControlRequest::internal:
        push("requests", "{\"request\":\"internal\"}");
        break;
    }
}

void JsonReport::failure(const Failure& f)
{
    // error_ is written by tail, and a later failure replaces an earlier one. An empty or
    // not-ready result sets the return code instead of an error.
    switch (f.kind) {
    case Failure::refused:
        // A command that had begun to show its request shows it as an attempt would have.
        if (f.begun)
            requestMembers();
        error_ = JsonObject().text("kind", "usage").text("cause", f.cause).str();
        break;
    case Failure::noAnswer:
        error_ = JsonObject()
                     .text("kind", "communication")
                     .text("host", f.host)
                     .num("port", f.port)
                     .text("cause", f.cause)
                     .num("attempts", f.attempts)
                     .str();
        break;
    case Failure::daemon:
        error_ = JsonObject()
                     .text("kind", "daemon")
                     .text("host", f.host)
                     .num("port", f.port)
                     .text("cause", f.cause)
                     .str();
        break;
    case Failure::emptyOrNotReady:
        code(f.rc);
        break;
    }
}

void JsonReport::about(const About& a)
{
    // Help text stands alone; otherwise the version, commit and build are all set.
    if (a.help) {
        text("help", *a.help);
        return;
    }
    text("version", a.version);
    text("commit", a.commit);
    text("build", a.build);
}

std::string JsonReport::document(int status) const
{
    // The whole document at once: every member after the head, then status and error.
    return head(members_.size()) + tail(status);
}

void JsonReport::end(int status)
{
    // What a table's stream has written already stays: the rest follows it.
    out_.text(started_ ? members(streamed_, members_.size()) + tail(status) : document(status));
}
