// SPDX-License-Identifier: Apache-2.0
#include "json_records.h"

#include <arpa/inet.h>

#include <cstring>

#include "return_codes.h"

namespace {

// A member's key as written, with the brace or comma before it and the colon after it.
template <size_t N> inline CliOut& key(CliOut& out, const char (&k)[N])
{
    // N - 1 drops the literal's terminating NUL, so the key text is written with no length scan;
    // only character arrays bind to this template.
    return out.text(k, N - 1);
}

}  // namespace

void jsonLink(CliOut& out, const LinkRecord& l)
{
    // Members go straight to out in this fixed order, each key carrying its own brace or comma, so
    // no state is kept between them.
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
    // devTypeName may give null for a type it does not know; type_name is then the JSON null
    // instead of a string.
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
    // The group must hold at least one entry: network and num_planes come from its first entry
    // alone, and each entry adds only its own plane's counts.
    key(out, "{\"network\":").unum(group.front()->network);
    key(out, ",\"num_planes\":").unum(group.front()->num_planes);
    key(out, ",\"planes\":[");
    // A comma goes before every plane object but the first.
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
    // The timestamp is escaped and quoted into a string of its own first, because the output's
    // text call writes bytes as they stand.
    std::string timestamp;
    appendJsonString(timestamp, u.timestamp.data(), u.timestamp.size());
    // frame and cage go through num here rather than unum, as the other records' fields do.
    key(out, "{\"frame\":").num(u.frame);
    key(out, ",\"cage\":").num(u.cage);
    key(out, ",\"timestamp\":").text(timestamp).ch('}');
}

JsonObject& withCode(JsonObject& o, int rc)
{
    // returnCodeName gives null for a code it does not name, and return_name is then null.
    return o.num("return_code", rc).textOrNull("return_name", returnCodeName(rc));
}

std::string jsonEnvironment(const PowerEnvBuffer& env)
{
    // Only the current and voltage fields pass through be16; the temperatures are written as
    // stored.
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
    // version_error appears only when no version was read, the address has a host name and a
    // reason was given; an address without a name never gets one.
    if (!version && host && !versionError.empty())
        o.text("version_error", versionError);
    return o.str();
}

std::string jsonTextList(const char* s, size_t n, char sep)
{
    std::string out = "[";
    // Each pass takes the text up to the next sep, or to the end. For "U1,U2" (n = 5): sep at 2
    // gives "U1", start 3; no sep gives "U2", start 6 ends the loop. A trailing sep, as in "U1,"
    // (n = 3), yields a last empty item: ["U1",""]. For n = 0 the loop never runs: [].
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
