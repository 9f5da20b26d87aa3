// SPDX-License-Identifier: Apache-2.0
#include "json_records.h"

#include <arpa/inet.h>

#include <cstring>

// Each link record becomes one flat JSON object; frame, cage and chip come from lnk_id, the
// neighbor's three from neighbor_id, and the keys keep the order in which they are added here.
std::string jsonLink(const LinkRecord& l)
{
    return JsonObject()
        .num("frame", l.lnk_id.getFrame())
        .num("cage", l.lnk_id.getCage())
        .num("chip", l.lnk_id.getChip())
        .num("port", l.port)
        .num("riser", l.riser)
        .num("neighbor_port", l.neighbor_port)
        .num("neighbor_chip", l.neighbor_id.getChip())
        .num("neighbor_frame", l.neighbor_id.getFrame())
        .num("neighbor_cage", l.neighbor_id.getCage())
        .num("status", l.status)
        .num("link_errbits", l.link_errbits)
        .str();
}

// type_name is null where devTypeName has no name for the type; type itself is always written as
// its number, so a reader still has it.
std::string jsonDevice(const DeviceRecord& d)
{
    return JsonObject()
        .num("frame", d.dev_id.getFrame())
        .num("cage", d.dev_id.getCage())
        .num("type", d.dev_id.getType())
        .textOrNull("type_name", devTypeName(d.dev_id.getType()))
        .num("chip", d.dev_id.getChip())
        .num("pid", d.pid)
        .num("network", d.dev_id.getNetwork())
        .num("plane", devicePlane(d))
        .num("status", d.status)
        .num("dev_errbits", d.dev_errbits)
        .str();
}

// group holds the records of one network, one per plane, and must not be empty: network and
// num_planes are read from its first record only, and each record adds one object to the planes
// array.
std::string jsonNetwork(const std::vector<const NetworkRecord*>& group)
{
    JsonArray planes;
    for (const NetworkRecord* r : group)
        planes.add(JsonObject()
                       .num("plane_id", r->plane_id)
                       .num("num_ISBs", r->num_ISBs)
                       .num("num_NSBs", r->num_NSBs)
                       .num("num_endpoints", r->num_endpoints)
                       .str());
    return JsonObject()
        .num("network", group.front()->network)
        .num("num_planes", group.front()->num_planes)
        .raw("planes", planes.str())
        .str();
}

std::string jsonLevel(const ucodeInfo& u)
{
    return JsonObject()
        .num("frame", u.frame)
        .num("cage", u.cage)
        .text("timestamp", u.timestamp)
        .str();
}

// The current and voltage fields go through be16 before they are written; the temperature fields
// are written as the buffer holds them.
std::string jsonEnvironment(const PowerEnvBuffer& env)
{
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

// c.ip is in host order and in_addr wants network order, hence htonl; the zeroed INET_ADDRSTRLEN
// buffer holds any dotted address and its terminator.
std::string jsonConsole(const HsRegisterItem& c, const char* host, const std::string* version,
                        const std::string& versionError)
{
    struct in_addr a;
    a.s_addr = htonl(c.ip);
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, address, sizeof address);
    JsonObject o;
    o.num("ip", c.ip)
        .text("address", address, std::char_traits<char>::length(address))
        .num("start_sec", c.start.tv_sec)
        .num("start_usec", c.start.tv_usec)
        .textOrNull("host", host);
    // A missing version is written as null rather than left out, so every console object has the
    // same keys.
    if (version)
        o.text("version", *version);
    else
        o.null("version");
    // version_error is added only when there is no version, the host had a name and the cause is
    // not empty.
    if (!version && host && !versionError.empty())
        o.text("version_error", versionError);
    return o.str();
}

// Splits n bytes at sep into a JSON array of strings. For "a,b" with n 3: the first pass finds sep
// at 1 and adds "a", start becomes 2; the second finds none, adds "b", start becomes 4 and the
// loop ends. A trailing sep ("a," with n 2) gives a last pass with an empty search and an empty
// string: ["a",""]. n of 0 gives [].
std::string jsonTextList(const char* s, size_t n, char sep)
{
    std::string out = "[";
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
