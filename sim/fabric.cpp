// Reading a fabric file. Every value is checked against the width of the wire field it ends up
// in, so a file that loads can always be answered; unknown keys are refused so that a typo is
// not silently ignored (keys beginning with "_" are comments).
#include "fabric.h"

#include "UcodeUpdate.h"

#include <arpa/inet.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

using nlohmann::json;

namespace sim {

namespace {

const char* const kTestNames[8] = {"link", "line", "tool", "cable", "adapter", "riser", "start_wrap",
                                   "cancel_wrap"};

class Reader {
public:
    std::string err;

    bool fail(const std::string& path, const std::string& what)
    {
        if (err.empty()) err = path + ": " + what;
        return false;
    }

    bool keys(const json& obj, const std::string& path, std::initializer_list<const char*> allowed)
    {
        if (!obj.is_object()) return fail(path, "expected an object");
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            const std::string& k = it.key();
            if (!k.empty() && k[0] == '_') continue;
            bool known = false;
            for (const char* a : allowed) known = known || k == a;
            if (!known) return fail(join(path, k), "unknown key");
        }
        return true;
    }

    static std::string join(const std::string& path, const std::string& key)
    {
        return path.empty() ? key : path + "." + key;
    }
    static std::string index(const std::string& path, size_t i)
    {
        return path + "[" + std::to_string(i) + "]";
    }

    // A whole number within [lo, hi]; pid and error bits may also be written "0x2a".
    bool num(const json& obj, const std::string& path, const char* key, long long lo, long long hi,
             long long& out, bool required)
    {
        auto it = obj.find(key);
        std::string p = join(path, key);
        if (it == obj.end()) return required ? fail(p, "missing") : true;
        long long v = 0;
        if (it->is_number_integer()) {
            v = it->get<long long>();
        } else if (it->is_string()) {
            const std::string s = it->get<std::string>();
            char* end = nullptr;
            errno = 0;
            v = std::strtoll(s.c_str(), &end, 0);
            if (s.empty() || *end != '\0' || errno != 0) return fail(p, "expected a whole number");
        } else {
            return fail(p, "expected a whole number");
        }
        if (v < lo || v > hi)
            return fail(p, "out of range " + std::to_string(lo) + " to " + std::to_string(hi));
        out = v;
        return true;
    }

    template <class T>
    bool field(const json& obj, const std::string& path, const char* key, long long lo, long long hi,
               T& out, bool required = true)
    {
        long long v = static_cast<long long>(out);
        if (!num(obj, path, key, lo, hi, v, required)) return false;
        out = static_cast<T>(v);
        return true;
    }

    bool boolean(const json& obj, const std::string& path, const char* key, bool& out)
    {
        auto it = obj.find(key);
        if (it == obj.end()) return true;
        if (!it->is_boolean()) return fail(join(path, key), "expected true or false");
        out = it->get<bool>();
        return true;
    }

    bool text(const json& obj, const std::string& path, const char* key, size_t maxlen, std::string& out,
              bool required)
    {
        auto it = obj.find(key);
        std::string p = join(path, key);
        if (it == obj.end()) return required ? fail(p, "missing") : true;
        if (!it->is_string()) return fail(p, "expected a string");
        std::string s = it->get<std::string>();
        if (s.size() > maxlen) return fail(p, "longer than " + std::to_string(maxlen) + " bytes");
        if (s.find('\0') != std::string::npos) return fail(p, "holds a NUL byte");
        out = s;
        return true;
    }

    bool array(const json& obj, const char* key, const json*& out)
    {
        auto it = obj.find(key);
        out = nullptr;
        if (it == obj.end()) return true;
        if (!it->is_array()) return fail(key, "expected an array");
        out = &*it;
        return true;
    }
};

bool readDca(Reader& r, const json& j, const std::string& path, Dca& d)
{
    return r.keys(j, path, {"cur1", "cur3", "vol1", "vol3", "temp"}) &&
           r.field(j, path, "cur1", 0, 65535, d.cur1, false) &&
           r.field(j, path, "cur3", 0, 65535, d.cur3, false) &&
           r.field(j, path, "vol1", 0, 65535, d.vol1, false) &&
           r.field(j, path, "vol3", 0, 65535, d.vol3, false) && r.field(j, path, "temp", 0, 255, d.temp, false);
}

bool readIndicator(Reader& r, const json& j, const std::string& path, Indicator& ind)
{
    return r.keys(j, path, {"location", "ring", "state"}) &&
           r.text(j, path, "location", 30, ind.location, true) && r.field(j, path, "ring", 0, 255, ind.ring, false) &&
           r.field(j, path, "state", 0, 255, ind.state, false);
}

bool readPower(Reader& r, const json& j, const std::string& path, bool& powered)
{
    auto it = j.find("power");
    if (it == j.end()) return true;
    if (it->is_string() && (*it == "on" || *it == "off")) {
        powered = *it == "on";
        return true;
    }
    return r.fail(Reader::join(path, "power"), "expected \"on\" or \"off\"");
}

bool readBoard(Reader& r, const json& j, const std::string& path, Board& b)
{
    if (!r.keys(j, path, {"cage", "chips", "power", "dca1", "dca2", "switch_temps", "attention", "identify"}))
        return false;
    if (!r.field(j, path, "cage", 0, 255, b.cage) || !r.field(j, path, "chips", 1, 16, b.chips, false) ||
        !readPower(r, j, path, b.powered))
        return false;
    const char* dcaKeys[2] = {"dca1", "dca2"};
    for (int i = 0; i < 2; ++i) {
        auto it = j.find(dcaKeys[i]);
        if (it != j.end() && !readDca(r, *it, Reader::join(path, dcaKeys[i]), b.dca[i])) return false;
    }
    if (auto it = j.find("switch_temps"); it != j.end()) {
        std::string p = Reader::join(path, "switch_temps");
        if (!it->is_array() || it->size() != 4) return r.fail(p, "expected an array of four temperatures");
        for (size_t i = 0; i < 4; ++i) {
            const json& t = (*it)[i];
            if (!t.is_number_integer() || t.get<long long>() < 0 || t.get<long long>() > 255)
                return r.fail(Reader::index(p, i), "out of range 0 to 255");
            b.switch_temp[i] = static_cast<uint8_t>(t.get<int>());
        }
    }
    if (auto it = j.find("attention"); it != j.end()) {
        std::string p = Reader::join(path, "attention");
        if (!r.keys(*it, p, {"supported", "state"}) || !r.boolean(*it, p, "supported", b.attention_supported) ||
            !r.field(*it, p, "state", 0, 255, b.attention_state, false))
            return false;
    }
    if (auto it = j.find("identify"); it != j.end()) {
        std::string p = Reader::join(path, "identify");
        if (!r.keys(*it, p, {"supported", "indicators"}) || !r.boolean(*it, p, "supported", b.identify_supported))
            return false;
        if (auto li = it->find("indicators"); li != it->end()) {
            std::string lp = Reader::join(p, "indicators");
            if (!li->is_array()) return r.fail(lp, "expected an array");
            for (size_t i = 0; i < li->size(); ++i) {
                Indicator ind;
                if (!readIndicator(r, (*li)[i], Reader::index(lp, i), ind)) return false;
                b.identify.push_back(ind);
            }
        }
    }
    return true;
}

bool readFrames(Reader& r, const json& root, Fabric& f)
{
    const json* frames = nullptr;
    if (!r.array(root, "frames", frames) || !frames) return r.err.empty();
    for (size_t i = 0; i < frames->size(); ++i) {
        const json& fj = (*frames)[i];
        std::string p = Reader::index("frames", i);
        int frame = 0;
        if (!r.keys(fj, p, {"frame", "cages"}) || !r.field(fj, p, "frame", 0, 4095, frame)) return false;
        auto cages = fj.find("cages");
        if (cages == fj.end() || !cages->is_array()) return r.fail(Reader::join(p, "cages"), "expected an array");
        for (size_t c = 0; c < cages->size(); ++c) {
            Board b;
            b.frame = frame;
            std::string cp = Reader::index(Reader::join(p, "cages"), c);
            if (!readBoard(r, (*cages)[c], cp, b)) return false;
            if (f.findBoard(b.frame, b.cage))
                return r.fail(cp, "frame " + std::to_string(frame) + " cage " + std::to_string(b.cage) +
                                      " is listed twice");
            f.boards.push_back(b);
        }
    }
    return true;
}

bool readEnd(Reader& r, const json& j, const std::string& path, loc_id_t& loc, uint32_t& port)
{
    int frame = 0, cage = 0, chip = 0;
    if (!r.keys(j, path, {"frame", "cage", "chip", "port"}) || !r.field(j, path, "frame", 0, 4095, frame) ||
        !r.field(j, path, "cage", 0, 255, cage) || !r.field(j, path, "chip", 0, 15, chip) ||
        !r.field(j, path, "port", 0, 0xffffffffLL, port))
        return false;
    loc.setFrame(frame);
    loc.setCage(cage);
    loc.setChip(chip);
    return true;
}

bool readLinks(Reader& r, const json& root, Fabric& f)
{
    const json* links = nullptr;
    if (!r.array(root, "links", links) || !links) return r.err.empty();
    for (size_t i = 0; i < links->size(); ++i) {
        const json& j = (*links)[i];
        std::string p = Reader::index("links", i);
        LinkRecord rec{};
        if (!r.keys(j, p, {"from", "to", "riser", "status", "errbits"})) return false;
        if (!j.contains("from")) return r.fail(Reader::join(p, "from"), "missing");
        if (!j.contains("to")) return r.fail(Reader::join(p, "to"), "missing");
        if (!readEnd(r, j["from"], Reader::join(p, "from"), rec.lnk_id, rec.port) ||
            !readEnd(r, j["to"], Reader::join(p, "to"), rec.neighbor_id, rec.neighbor_port) ||
            !r.field(j, p, "riser", 0, 255, rec.riser, false) ||
            !r.field(j, p, "status", 0, 0xffffffffLL, rec.status, false) ||
            !r.field(j, p, "errbits", 0, 0xffffffffLL, rec.link_errbits, false))
            return false;
        f.links.push_back(rec);
    }
    return true;
}

bool readDevType(Reader& r, const json& j, const std::string& path, int& type)
{
    static const char* const names[8] = {"NSB", "SMA", "ISB", "BPA", "DCA", "CHASSIS", "BOARD", "RISER"};
    auto it = j.find("type");
    if (it == j.end()) return r.fail(Reader::join(path, "type"), "missing");
    if (it->is_string()) {
        for (int t = 0; t < 8; ++t)
            if (*it == names[t]) {
                type = t;
                return true;
            }
        return r.fail(Reader::join(path, "type"), "expected NSB, SMA, ISB, BPA, DCA, CHASSIS, BOARD or RISER");
    }
    return r.field(j, path, "type", 0, 7, type);
}

bool readDevices(Reader& r, const json& root, Fabric& f)
{
    const json* devices = nullptr;
    if (!r.array(root, "devices", devices) || !devices) return r.err.empty();
    for (size_t i = 0; i < devices->size(); ++i) {
        const json& j = (*devices)[i];
        std::string p = Reader::index("devices", i);
        DeviceRecord rec{};
        int frame = 0, cage = 0, chip = 0, type = 0, network = 0, plane = 0;
        if (!r.keys(j, p, {"frame", "cage", "chip", "type", "network", "plane", "pid", "status", "errbits",
                           "plane_id"}) ||
            !r.field(j, p, "frame", 0, 4095, frame) || !r.field(j, p, "cage", 0, 255, cage) ||
            !r.field(j, p, "chip", 0, 15, chip, false) || !readDevType(r, j, p, type) ||
            !r.field(j, p, "network", 0, 7, network, false) || !r.field(j, p, "plane", 0, 1, plane, false) ||
            !r.field(j, p, "pid", 0, 0xffffffffLL, rec.pid, false) ||
            !r.field(j, p, "status", 0, 0xffffffffLL, rec.status, false) ||
            !r.field(j, p, "errbits", 0, 0xffffffffLL, rec.dev_errbits, false) ||
            !r.field(j, p, "plane_id", 0, 0xffffffffLL, rec.plane_id, false))
            return false;
        rec.dev_id.setFrame(frame);
        rec.dev_id.setCage(cage);
        rec.dev_id.setChip(chip);
        rec.dev_id.setType(type);
        rec.dev_id.setNetwork(network);
        rec.dev_id.setPlane(plane);
        f.devices.push_back(rec);
    }
    return true;
}

bool readNetworks(Reader& r, const json& root, Fabric& f)
{
    const json* nets = nullptr;
    if (!r.array(root, "networks", nets) || !nets) return r.err.empty();
    for (size_t i = 0; i < nets->size(); ++i) {
        const json& j = (*nets)[i];
        std::string p = Reader::index("networks", i);
        NetworkRecord rec{};
        const long long m = 0xffffffffLL;
        if (!r.keys(j, p, {"network", "num_planes", "plane_id", "num_isbs", "num_nsbs", "num_endpoints"}) ||
            !r.field(j, p, "network", 0, m, rec.network) || !r.field(j, p, "num_planes", 0, m, rec.num_planes, false) ||
            !r.field(j, p, "plane_id", 0, m, rec.plane_id, false) ||
            !r.field(j, p, "num_isbs", 0, m, rec.num_ISBs, false) ||
            !r.field(j, p, "num_nsbs", 0, m, rec.num_NSBs, false) ||
            !r.field(j, p, "num_endpoints", 0, m, rec.num_endpoints, false))
            return false;
        f.networks.push_back(rec);
    }
    return true;
}

bool readConsoles(Reader& r, const json& root, Fabric& f)
{
    const json* cons = nullptr;
    if (!r.array(root, "consoles", cons) || !cons) return r.err.empty();
    for (size_t i = 0; i < cons->size(); ++i) {
        const json& j = (*cons)[i];
        std::string p = Reader::index("consoles", i);
        Console c;
        std::string ip;
        if (!r.keys(j, p, {"ip", "start", "start_usec", "version"}) || !r.text(j, p, "ip", 15, ip, true) ||
            !r.field(j, p, "start", INT32_MIN, INT32_MAX, c.start_sec, false) ||
            !r.field(j, p, "start_usec", INT32_MIN, INT32_MAX, c.start_usec, false) ||
            !r.text(j, p, "version", 30, c.version, false))
            return false;
        in_addr a{};
        if (inet_pton(AF_INET, ip.c_str(), &a) != 1)
            return r.fail(Reader::join(p, "ip"), "expected a dotted IPv4 address");
        c.ip = ntohl(a.s_addr);
        f.consoles.push_back(c);
    }
    return true;
}

bool readCecs(Reader& r, const json& root, Fabric& f)
{
    const json* cecs = nullptr;
    if (!r.array(root, "cecs", cecs) || !cecs) return r.err.empty();
    for (size_t i = 0; i < cecs->size(); ++i) {
        const json& j = (*cecs)[i];
        std::string p = Reader::index("cecs", i);
        Cec c;
        std::string state = "ipl_ready";
        if (!r.keys(j, p, {"id", "frame", "cage", "ucode", "state"}) || !r.text(j, p, "id", 64, c.id, true) ||
            !r.field(j, p, "frame", INT32_MIN, INT32_MAX, c.frame) ||
            !r.field(j, p, "cage", INT32_MIN, INT32_MAX, c.cage) ||
            !r.text(j, p, "ucode", UCODE_TIMESTAMP_SIZE, c.ucode, true) || !r.text(j, p, "state", 16, state, false))
            return false;
        if (c.id.empty() || c.id.find_first_of(", |\t") != std::string::npos)
            return r.fail(Reader::join(p, "id"), "must be non-empty and hold no comma, blank or '|'");
        if (state != "ipl_ready" && state != "off")
            return r.fail(Reader::join(p, "state"), "expected \"ipl_ready\" or \"off\"");
        c.ipl_ready = state == "ipl_ready";
        if (f.findCec(c.id)) return r.fail(Reader::join(p, "id"), "CEC \"" + c.id + "\" is listed twice");
        f.cecs.push_back(c);
    }
    return true;
}

bool readImages(Reader& r, const json& root, Fabric& f)
{
    const json* imgs = nullptr;
    if (!r.array(root, "ucode_images", imgs) || !imgs) return r.err.empty();
    for (size_t i = 0; i < imgs->size(); ++i) {
        const json& j = (*imgs)[i];
        std::string p = Reader::index("ucode_images", i);
        if (!j.is_string() || j.get<std::string>().empty() || j.get<std::string>().size() > UCODE_TIMESTAMP_SIZE)
            return r.fail(p, "expected a timestamp of 1 to 8 characters");
        f.images.push_back(j.get<std::string>());
    }
    return true;
}

bool readDiagnostics(Reader& r, const json& root, Fabric& f)
{
    const json* diags = nullptr;
    if (!r.array(root, "diagnostics", diags) || !diags) return r.err.empty();
    for (size_t i = 0; i < diags->size(); ++i) {
        const json& j = (*diags)[i];
        std::string p = Reader::index("diagnostics", i);
        DiagResult d;
        if (!r.keys(j, p, {"frame", "cage", "chip", "port", "test", "result"}) ||
            !r.field(j, p, "frame", 0, 4095, d.frame) || !r.field(j, p, "cage", 0, 255, d.cage) ||
            !r.field(j, p, "chip", 0, 7, d.chip) || !r.field(j, p, "port", 0, 7, d.port) ||
            !r.field(j, p, "result", INT32_MIN, INT32_MAX, d.result))
            return false;
        if (auto t = j.find("test"); t != j.end()) {
            bool ok = false;
            if (t->is_string()) {
                if (*t == "any") ok = true;
                for (int n = 0; n < 8; ++n)
                    if (*t == kTestNames[n]) {
                        d.test = n;
                        ok = true;
                    }
            } else if (t->is_number_integer() && t->get<int>() >= 0 && t->get<int>() <= 7) {
                d.test = t->get<int>();
                ok = true;
            }
            if (!ok)
                return r.fail(Reader::join(p, "test"),
                              "expected 0 to 7, \"any\", or link, line, tool, cable, adapter, riser, start_wrap, "
                              "cancel_wrap");
        }
        f.diagnostics.push_back(d);
    }
    return true;
}

bool readRule(Reader& r, const json& j, const std::string& p, int type, FaultRule& rule)
{
    if (!r.keys(j, p, {"not_ready", "empty", "returncode", "raw", "close_after", "silent", "delay_ms", "times", "on"}) ||
        !r.boolean(j, p, "not_ready", rule.not_ready) || !r.boolean(j, p, "empty", rule.empty) ||
        !r.boolean(j, p, "silent", rule.silent) || !r.field(j, p, "delay_ms", 0, 600000, rule.delay_ms, false) ||
        !r.field(j, p, "close_after", 0, 1 << 24, rule.close_after, false) ||
        !r.field(j, p, "times", 1, INT32_MAX, rule.times, false))
        return false;
    if (j.contains("returncode")) {
        rule.has_returncode = true;
        if (!r.field(j, p, "returncode", INT32_MIN, INT32_MAX, rule.returncode)) return false;
    }
    if (j.contains("raw")) {
        std::string hex;
        if (!r.text(j, p, "raw", 1 << 20, hex, true)) return false;
        if (!fromHex(hex, rule.raw)) return r.fail(Reader::join(p, "raw"), "expected bytes in hex, e.g. \"78 56 34 12\"");
        rule.has_raw = true;
    }
    if (j.contains("on")) {
        in_addr a{};
        if (!r.text(j, p, "on", 15, rule.on, true)) return false;
        if (inet_pton(AF_INET, rule.on.c_str(), &a) != 1)
            return r.fail(Reader::join(p, "on"), "expected a dotted IPv4 listen address");
    }
    int content = rule.not_ready + rule.empty + rule.has_returncode + rule.has_raw;
    if (content > 1) return r.fail(p, "not_ready, empty, returncode and raw exclude each other");
    if (rule.not_ready && !isTable(type) && !isDiag(type))
        return r.fail(Reader::join(p, "not_ready"), "applies to the table dumps and the diagnostics only");
    if (rule.empty && !hasList(type))
        return r.fail(Reader::join(p, "empty"), "applies to the tables and lists only");
    if (content == 0 && !rule.silent && rule.delay_ms == 0 && rule.close_after < 0)
        return r.fail(p, "names no fault");
    return true;
}

bool readFaults(Reader& r, const json& root, Fabric& f)
{
    auto it = root.find("faults");
    if (it == root.end()) return true;
    if (!it->is_object()) return r.fail("faults", "expected an object keyed by message type");
    for (auto e = it->begin(); e != it->end(); ++e) {
        std::string p = Reader::join("faults", e.key());
        if (!e.key().empty() && e.key()[0] == '_') continue;
        int type = msgTypeFromName(e.key());
        if (type < 0) return r.fail(p, "not a message type name or number 0 to 255");
        std::vector<FaultRule> rules;
        if (e->is_object()) {
            rules.emplace_back();
            if (!readRule(r, *e, p, type, rules.back())) return false;
        } else if (e->is_array()) {
            for (size_t i = 0; i < e->size(); ++i) {
                rules.emplace_back();
                if (!readRule(r, (*e)[i], Reader::index(p, i), type, rules.back())) return false;
            }
        } else {
            return r.fail(p, "expected a fault object or an array of them");
        }
        auto& dst = f.faults[type];
        dst.insert(dst.end(), rules.begin(), rules.end());
    }
    return true;
}

// Sizes that the 16-bit length of a reply header can still announce.
bool checkLimits(Reader& r, Fabric& f)
{
    if (f.links.size() > 65535) return r.fail("links", "more than 65535 links do not fit one reply");
    if (f.devices.size() > 65535) return r.fail("devices", "more than 65535 devices do not fit one reply");
    if (f.networks.size() > 65535 / sizeof(NetworkRecord))
        return r.fail("networks", "more than 2730 entries do not fit one reply");
    if (f.consoles.size() > 65535 / sizeof(HsRegisterItem))
        return r.fail("consoles", "more than 5461 consoles do not fit one reply");
    if (f.cecs.size() > 65535 / UCODE_RECORD_SIZE) return r.fail("cecs", "more than 4095 CECs do not fit one reply");
    // The client reads a table reply announcing four records as "database not ready".
    if (f.links.size() == 4) f.warnings.push_back("links: a table of exactly 4 links reads as \"not ready\" on the client");
    if (f.devices.size() == 4)
        f.warnings.push_back("devices: a table of exactly 4 devices reads as \"not ready\" on the client");
    return true;
}

}  // namespace

std::string FaultRule::describe() const
{
    std::ostringstream s;
    const char* sep = "";
    auto item = [&](const std::string& t) {
        s << sep << t;
        sep = ", ";
    };
    if (not_ready) item("not ready");
    if (empty) item("empty");
    if (has_returncode) item("returncode " + std::to_string(returncode));
    if (has_raw) item("raw " + std::to_string(raw.size()) + " bytes");
    if (silent) item("silent");
    if (delay_ms) item("delay " + std::to_string(delay_ms) + " ms");
    if (close_after >= 0) item("close after " + std::to_string(close_after) + " bytes");
    return s.str();
}

Board* Fabric::findBoard(int frame, int cage)
{
    for (auto& b : boards)
        if (b.frame == frame && b.cage == cage) return &b;
    return nullptr;
}

const Board* Fabric::findBoard(int frame, int cage) const
{
    return const_cast<Fabric*>(this)->findBoard(frame, cage);
}

Cec* Fabric::findCec(const std::string& id)
{
    for (auto& c : cecs)
        if (c.id == id) return &c;
    return nullptr;
}

bool parseFabric(const std::string& text, Fabric& out, std::string& err)
{
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        // The library's text already names the line and column of the fault.
        std::string what = e.what();
        auto pos = what.find("] ");
        err = pos == std::string::npos ? what : what.substr(pos + 2);
        return false;
    }
    Reader r;
    Fabric f;
    bool ok = r.keys(root, "(top level)", {"name", "db_ready", "version", "frames", "links", "devices", "networks",
                                           "consoles", "cecs", "ucode_images", "diagnostics", "faults"}) &&
              r.text(root, "", "name", 256, f.name, false) && r.boolean(root, "", "db_ready", f.db_ready) &&
              r.text(root, "", "version", 30, f.version, false) && readFrames(r, root, f) && readLinks(r, root, f) &&
              readDevices(r, root, f) && readNetworks(r, root, f) && readConsoles(r, root, f) &&
              readCecs(r, root, f) && readImages(r, root, f) && readDiagnostics(r, root, f) &&
              readFaults(r, root, f) && checkLimits(r, f);
    if (!ok) {
        err = r.err;
        return false;
    }
    out = std::move(f);
    return true;
}

bool loadFabric(const std::string& path, Fabric& out, std::string& err)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = "cannot open: " + std::string(std::strerror(errno));
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return parseFabric(ss.str(), out, err);
}

std::string fabricSummary(const Fabric& f)
{
    auto count = [](size_t n, const char* what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    size_t rules = 0;
    for (const auto& [type, list] : f.faults) rules += list.size();
    return count(f.boards.size(), "board") + ", " + count(f.links.size(), "link") + ", " +
           count(f.devices.size(), "device") + ", " + count(f.consoles.size(), "console") + ", " +
           count(f.cecs.size(), "CEC") + ", " + count(rules, "fault rule");
}

}  // namespace sim
