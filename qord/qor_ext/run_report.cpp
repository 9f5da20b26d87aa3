// SPDX-License-Identifier: Apache-2.0
#include "run_report.h"

#include "cli_out.h"
#include "client_options.h"
#include "hs_constants.h"

RunReport runReport;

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
    return o.num("return_code", rc).textOrNull("return_name", returnCodeName(rc));
}

std::string daemonAt(const std::string& host, int port)
{
    return "qord at " + (host.empty() ? std::string("(empty host name)") : host) + ":" +
           std::to_string(port);
}

void RunReport::begin(bool json)
{
    on_ = json;
    command_ = nullptr;
    members_.clear();
    kept_ = 0;
    notes_.clear();
    error_.clear();
    handover.clear();
    cliOut.mute(json);
}

void RunReport::newAttempt()
{
    members_.resize(kept_);
    notes_.clear();
    handover.clear();
}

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
    appendJsonString(m.json, s.data(), s.size());
}

void RunReport::raw(const char* key, const std::string& json)
{
    if (on_)
        member(key, false).json = json;
}

void RunReport::array(const char* key)
{
    if (on_)
        member(key, true).json.clear();
}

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
    const char* name = returnCodeName(rc);
    notes_.push_back("kelvo: " + daemonAt(host, clientOptions.port) + " answered " +
                     std::to_string(rc) + (name ? std::string(" (") + name + ")" : ""));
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

std::string RunReport::document(int status) const
{
    JsonObject doc;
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
    if (status == 0)
        for (const std::string& n : notes_)
            errLine(n);
    if (on_) {
        cliOut.mute(false);
        cliOut.text(document(status));
    }
}
