// SPDX-License-Identifier: Apache-2.0
#include "run_report.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "cli_out.h"
#include "client_options.h"
#include "hs_constants.h"
#include "write_all.h"

RunReport runReport;

namespace {

// What the fatal signals' handler writes, made ready beforehand, since a handler may not build
// strings: the start of the document (null until --json is known), and whether the document
// has been written already.
std::atomic<const std::string*> signalPrefix{nullptr};
// The handler's exchange(true) lets at most one writer produce the signal document; documentStarts
// sets it so that finish's document and a signal's are never both written, and begin resets it.
std::atomic<bool> documentWritten{false};

// The index into this array is also the index into previousAction.
const int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
struct sigaction previousAction[sizeof kFatalSignals / sizeof kFatalSignals[0]];

// Async-signal-safe: write(2), sigaction(2), raise(3) and lock-free atomics only.
void onFatalSignal(int sig)
{
    // write and sigaction may change errno, so the interrupted code gets its value back before the
    // handler returns or hands over.
    int saved = errno;
    const std::string* prefix = signalPrefix.load();
    // Without --json the prefix stays null and nothing is written.
    if (prefix && !documentWritten.exchange(true)) {
        const char* name = sig == SIGINT    ? "SIGINT"
                           : sig == SIGTERM ? "SIGTERM"
                           : sig == SIGHUP  ? "SIGHUP"
                                            : "SIGPIPE";
        // The longest tail, with SIGTERM or SIGPIPE, stays well under the 160 bytes.
        char tail[160];
        char* p = tail;
        auto put = [&p](const char* s) {
            size_t n = std::strlen(s);
            std::memcpy(p, s, n);
            p += n;
        };
        // 128 + sig has three digits for these four signals: SIGINT, 2, gives "130".
        int status = 128 + sig;
        char digits[4] = {static_cast<char>('0' + status / 100),
                          static_cast<char>('0' + status / 10 % 10),
                          static_cast<char>('0' + status % 10), '\0'};
        // The tail continues a prefix whose closing brace was removed, and it closes both the
        // error object and the document.
        put(",\"status\":");
        put(digits);
        put(",\"error\":{\"kind\":\"signal\",\"signal\":\"");
        put(name);
        put("\",\"cause\":\"ended by ");
        put(name);
        put("\"}}\n");
        writeAll(STDOUT_FILENO, prefix->data(), prefix->size());
        writeAll(STDOUT_FILENO, tail, static_cast<size_t>(p - tail));
    }
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
        if (kFatalSignals[i] != sig)
            continue;
        void (*previous)(int) = previousAction[i].sa_handler;
        // Only a real handler installed before ours is called; otherwise the default action is
        // restored below.
        if (previous != SIG_DFL && previous != SIG_IGN && previous != SIG_ERR) {
            errno = saved;
            previous(sig);  // the trace's handler: it writes the records and dies of sig
            return;
        }
    }
    // With the default restored, the raised signal stays pending while it is blocked in this
    // handler and ends the process on return, so the parent sees death by that signal.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);  // delivered as the handler returns
    errno = saved;
}

}  // namespace

// The same 17 code and name pairs, searched in order; null when none of them matches.
const char* returnCodeName(int rc)
{
    static const struct {
        int code;
        const char* name;
    } names[] = {
        {QORD_SW_COMM_ERR, "QORD_SW_COMM_ERR"},
        {FRAME_OR_CAGE_INVALID, "FRAME_OR_CAGE_INVALID"},
        {DB_NOT_READY, "DB_NOT_READY"},
        {FRAME_DOWN, "FRAME_DOWN"},
        {HDR_SW_COMM_ERR, "HDR_SW_COMM_ERR"},
        {UCODE_FILE_NOT_EXIST, "UCODE_FILE_NOT_EXIST"},
        {DB_EMPTY, "DB_EMPTY"},
        {RC_DIAG_STATE_NOT_SET, "RC_DIAG_STATE_NOT_SET"},
        {RC_DIAG_DEVDB_NOT_SET, "RC_DIAG_DEVDB_NOT_SET"},
        {RC_DIAG_RISER_NOT_SEATED, "RC_DIAG_RISER_NOT_SEATED"},
        {RC_DIAG_BIST_FAILED, "RC_DIAG_BIST_FAILED"},
        {RC_DIAG_LINE_CONT_FAILED, "RC_DIAG_LINE_CONT_FAILED"},
        {RC_DIAG_LINK_SYNC_ERROR, "RC_DIAG_LINK_SYNC_ERROR"},
        {RC_DIAG_WRAP_TEST_ERROR, "RC_DIAG_WRAP_TEST_ERROR"},
        {RC_DIAG_WRAP_PLUG_MISSING, "RC_DIAG_WRAP_PLUG_MISSING"},
        {RC_DIAG_LINK_DISABLED, "RC_DIAG_LINK_DISABLED"},
        {RC_DIAG_WRAP_PLUG_INSTALLED, "RC_DIAG_WRAP_PLUG_INSTALLED"},
    };
    for (const auto& n : names)
        if (n.code == rc)
            return n.name;
    return nullptr;
}

JsonObject& withCode(JsonObject& o, int rc)
{
    // return_name is null for a code that has no name.
    return o.num("return_code", rc).textOrNull("return_name", returnCodeName(rc));
}

std::string daemonAt(const std::string& host, int port)
{
    // An empty host gives "qord at (empty host name):" followed by the port.
    return "qord at " + (host.empty() ? std::string("(empty host name)") : host) + ":" +
           std::to_string(port);
}

// Must run before any member is set: it forgets everything, mutes standard output when json is
// true, and arms the signal prefix, which stays null without --json.
void RunReport::begin(bool json)
{
    on_ = json;
    documentWritten.store(false);
    command_ = nullptr;
    members_.clear();
    kept_ = 0;
    notes_.clear();
    error_.clear();
    daemonRc_ = 0;
    daemonHost_.clear();
    notesDecideStatus_ = false;
    handover.clear();
    cliOut.mute(json);
    // The pointer is taken out before it is deleted, so a handler can never load freed memory.
    delete signalPrefix.exchange(nullptr);
    armSignalDocument();
}

// The prefix holds format_version, the command and the first kept_ members, the same first members
// that document() writes, so a signal's document reads as the start of the normal one.
void RunReport::armSignalDocument()
{
    if (!on_)
        return;
    JsonObject doc;
    doc.num("format_version", kJsonFormatVersion);
    doc.textOrNull("command", command_);
    // Both bounds are checked, so a kept_ larger than members_ cannot read past the end.
    for (size_t i = 0; i < kept_ && i < members_.size(); ++i)
        doc.raw(members_[i].key.c_str(),
                members_[i].array ? "[" + members_[i].json + "]" : members_[i].json);
    std::string text = doc.str();
    text.pop_back();  // the closing brace: the status and the error follow
    // The handler runs on this thread: it sees the old text or the new, whole either way.
    const std::string* old = signalPrefix.exchange(new std::string(std::move(text)));
    delete old;
}

void RunReport::writeOnFatalSignals()
{
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
        struct sigaction old = {};
        // A signal that another process left ignored keeps that disposition and gets no handler.
        if (::sigaction(kFatalSignals[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;  // ignored by whoever started us: leave it so
        previousAction[i] = old;
        struct sigaction sa = {};
        sa.sa_handler = onFatalSignal;
        sigemptyset(&sa.sa_mask);
        // All four are blocked while the handler runs, so a second fatal signal waits until the
        // first is handled.
        for (int other : kFatalSignals)
            sigaddset(&sa.sa_mask, other);  // one handler at a time
        ::sigaction(kFatalSignals[i], &sa, nullptr);
    }
}

void RunReport::documentStarts()
{
    documentWritten.store(true);
}

// Dropping everything after the first kept_ members keeps the request's members and their order;
// the notes and the recorded daemon code start again.
void RunReport::newAttempt()
{
    members_.resize(kept_);
    notes_.clear();
    daemonRc_ = 0;
    daemonHost_.clear();
    handover.clear();
}

// Keys are compared with a linear search. A key first set as a plain value and then as an array,
// or the other way round, loses its old value; a new key goes to the end, which keeps the order of
// first setting.
RunReport::Member& RunReport::member(const char* key, bool array)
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

void RunReport::num(const char* key, long long v)
{
    if (on_)
        member(key, false).json = std::to_string(v);
}

void RunReport::text(const char* key, const std::string& s)
{
    if (!on_)
        return;
    Member& m = member(key, false);
    m.json.clear();
    // The string is quoted and escaped by appendJsonString, so any text is valid JSON.
    appendJsonString(m.json, s.data(), s.size());
}

void RunReport::raw(const char* key, const std::string& json)
{
    if (on_)
        member(key, false).json = json;
}

void RunReport::array(const char* key)
{
    // Starting the array again drops any items an earlier call pushed.
    if (on_)
        member(key, true).json.clear();
}

// item must already be JSON; items are joined by commas and document() adds the brackets.
void RunReport::push(const char* key, const std::string& item)
{
    if (!on_)
        return;
    Member& m = member(key, true);
    if (!m.json.empty())
        m.json += ',';
    m.json += item;
}

void RunReport::code(int rc)
{
    if (!on_)
        return;
    num("return_code", rc);
    const char* name = returnCodeName(rc);
    // return_name is written as raw JSON so that a code without a name gives null rather than the
    // text "null".
    std::string json = "null";
    if (name) {
        json.clear();
        appendJsonString(json, name, std::char_traits<char>::length(name));
    }
    raw("return_name", json);
}

void RunReport::daemonCode(const std::string& host, int rc)
{
    if (rc == 0)
        return;
    // Only the last non-zero code and its host are kept for strictStatus, while each one adds its
    // own line.
    daemonRc_ = rc;
    daemonHost_ = host;
    const char* name = returnCodeName(rc);
    notes_.push_back("kelvo: " + daemonAt(host, clientOptions.port) + " answered " +
                     std::to_string(rc) + (name ? std::string(" (") + name + ")" : ""));
}

int RunReport::strictStatus(int rc)
{
    if (rc != 0 || daemonRc_ == 0)
        return rc;
    // The error built here replaces any error recorded earlier, as usageError and commError
    // replace one too.
    notesDecideStatus_ = true;
    const char* name = returnCodeName(daemonRc_);
    error_ = JsonObject()
                 .text("kind", "daemon")
                 .text("host", daemonHost_)
                 .num("port", clientOptions.port)
                 .text("cause", "answered " + std::to_string(daemonRc_) +
                                    (name ? std::string(" (") + name + ")" : ""))
                 .str();
    return daemonRc_ > 0 && daemonRc_ <= 255 ? daemonRc_ : 255;
}

void RunReport::usageError(const std::string& cause)
{
    error_ = JsonObject().text("kind", "usage").text("cause", cause).str();
}

void RunReport::commError(const std::string& host, int port, const std::string& cause, int attempts)
{
    error_ = JsonObject()
                 .text("kind", "communication")
                 .text("host", host)
                 .num("port", port)
                 .text("cause", cause)
                 .num("attempts", attempts)
                 .str();
}

// Members come first, then status, then error. A status of 1 with no error on record still gets a
// usage error; any other status without one gets no error member.
std::string RunReport::document(int status) const
{
    JsonObject doc;
    doc.num("format_version", kJsonFormatVersion);
    doc.textOrNull("command", command_);
    for (const Member& m : members_)
        doc.raw(m.key.c_str(), m.array ? "[" + m.json + "]" : m.json);
    doc.num("status", status);
    if (!error_.empty())
        doc.raw("error", error_);
    else if (status == 1)
        doc.raw(
            "error",
            JsonObject().text("kind", "usage").text("cause", "the command line was refused").str());
    return doc.str() + "\n";
}

void RunReport::finish(int status)
{
    if (status == 0 || notesDecideStatus_)
        for (const std::string& n : notes_)
            errLine(n);
    if (on_) {
        // The document is marked as started before it is written, so a signal that arrives during
        // the write does not add a second document; output is unmuted so that the text reaches
        // standard output.
        documentStarts();
        cliOut.mute(false);
        cliOut.text(document(status));
    }
}
