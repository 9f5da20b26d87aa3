// SPDX-License-Identifier: Apache-2.0
#include "faults.h"

#include <arpa/inet.h>

#include <climits>
#include <sstream>

#include "fabric_reader.h"

namespace sim {

namespace {

// A console's rules are limited to its address already, so they take no "on".
bool readRule(Reader& r, const json& j, const std::string& p, int type, FaultRule& rule,
              bool console = false)
{
    // refuse is allowed only in the object that readConsoleFault reads whole; here it is refused
    // in both kinds of rule, each with its own message.
    if (j.is_object() && j.contains("refuse"))
        return r.fail(Reader::join(p, "refuse"), console ? "stands alone, not in an array of rules"
                                                         : "applies to a console's own fault only");
    if (console && j.is_object() && j.contains("on"))
        return r.fail(Reader::join(p, "on"), "a console's fault is limited to its address already");
    // The two key sets differ only in "on".
    bool keysOk = console ? r.keys(j, p,
                                   {"not_ready", "empty", "returncode", "raw", "close_after",
                                    "silent", "delay_ms", "times"})
                          : r.keys(j, p,
                                   {"not_ready", "empty", "returncode", "raw", "close_after",
                                    "silent", "delay_ms", "times", "on"});
    // Optional plain settings: delay_ms up to 600000, close_after 0 to 2^24, times at least 1;
    // those left out keep their values.
    if (!keysOk || !r.boolean(j, p, "not_ready", rule.not_ready) ||
        !r.boolean(j, p, "empty", rule.empty) || !r.boolean(j, p, "silent", rule.silent) ||
        !r.field(j, p, "delay_ms", 0, 600000, rule.delay_ms, false) ||
        !r.field(j, p, "close_after", 0, 1 << 24, rule.close_after, false) ||
        !r.field(j, p, "times", 1, INT32_MAX, rule.times, false))
        return false;
    // A present returncode is read with required set, so it must be a valid int32.
    if (j.contains("returncode")) {
        rule.has_returncode = true;
        if (!r.field(j, p, "returncode", INT32_MIN, INT32_MAX, rule.returncode))
            return false;
    }
    if (j.contains("raw")) {
        std::string hex;
        // Up to 1 MiB of hex text, which fromHex turns into the raw reply bytes.
        if (!r.text(j, p, "raw", 1 << 20, hex, true))
            return false;
        if (!fromHex(hex, rule.raw))
            return r.fail(Reader::join(p, "raw"), "expected bytes in hex, e.g. \"78 56 34 12\"");
        rule.has_raw = true;
    }
    if (j.contains("on")) {
        in_addr a{};
        // The validated text is stored as is; nextRule compares it with the local address string.
        if (!r.text(j, p, "on", 15, rule.on, true))
            return false;
        if (inet_pton(AF_INET, rule.on.c_str(), &a) != 1)
            return r.fail(Reader::join(p, "on"), "expected a dotted IPv4 listen address");
    }
    // At most one of the four reply shapes can be set in one rule.
    if (rule.replies() > 1)
        return r.fail(p, "not_ready, empty, returncode and raw exclude each other");
    // Each shape is refused for a message type it does not apply to.
    if (rule.not_ready && !isTable(type) && !isDiag(type))
        return r.fail(Reader::join(p, "not_ready"),
                      "applies to the table dumps and the diagnostics only");
    if (rule.empty && !hasList(type))
        return r.fail(Reader::join(p, "empty"), "applies to the tables and lists only");
    // A rule must change something: close_after counts only when it is 0 or more, so a rule that
    // gives only "times" is refused.
    if (rule.replies() == 0 && !rule.silent && rule.delay_ms == 0 && rule.close_after < 0)
        return r.fail(p, "names no fault");
    return true;
}

}  // namespace

// Joins the active settings with ", " in a fixed order, e.g. returncode 5 and delay_ms 100 give
// "returncode 5, delay 100 ms"; the result is empty when none is set.
std::string FaultRule::describe() const
{
    std::ostringstream s;
    const char* sep = "";
    auto item = [&](const std::string& t) {
        s << sep << t;
        sep = ", ";
    };
    if (not_ready)
        item("not ready");
    if (empty)
        item("empty");
    if (has_returncode)
        item("returncode " + std::to_string(returncode));
    if (has_raw)
        item("raw " + std::to_string(raw.size()) + " bytes");
    if (silent)
        item("silent");
    if (delay_ms)
        item("delay " + std::to_string(delay_ms) + " ms");
    if (close_after >= 0)
        item("close after " + std::to_string(close_after) + " bytes");
    return s.str();
}

bool readFaults(Reader& r, const json& root, FaultRules& out)
{
    auto it = root.find("faults");
    if (it == root.end())
        return true;
    if (!it->is_object())
        return r.fail("faults", "expected an object keyed by message type");
    for (auto e = it->begin(); e != it->end(); ++e) {
        std::string p = Reader::join("faults", e.key());
        // Comment keys are skipped before the name lookup.
        if (!e.key().empty() && e.key()[0] == '_')
            continue;
        // Accepts a message type's name or its number, 0 to 255.
        int type = msgTypeFromName(e.key());
        if (type < 0)
            return r.fail(p, "not a message type name or number 0 to 255");
        std::vector<FaultRule> rules;
        auto one = [&](const json& j, const std::string& path) {
            // The rule is appended first so that readRule fills it in place.
            rules.emplace_back();
            return readRule(r, j, path, type, rules.back());
        };
        if (e->is_object()) {
            if (!one(*e, p))
                return false;
        } else if (e->is_array()) {
            if (!r.forEachItem(*e, p, one))
                return false;
        } else {
            return r.fail(p, "expected a fault object or an array of them");
        }
        // out[type] is created on first use, and the new rules are appended after any already
        // there.
        auto& dst = out[type];
        dst.insert(dst.end(), rules.begin(), rules.end());
    }
    return true;
}

bool readConsoleFault(Reader& r, const json& j, const std::string& p, ConsoleFault& out)
{
    auto one = [&](const json& item, const std::string& path) {
        out.version.emplace_back();
        // Every rule goes to the version reply, with console set so that "on" and "refuse" are
        // refused.
        return readRule(r, item, path, EXT_RPM_VERSION, out.version.back(), true);
    };
    if (j.is_array())
        return r.forEachItem(j, p, one);
    if (!j.is_object())
        return r.fail(p, "expected a fault object or an array of them");
    // Without refuse, a lone object is one version rule.
    if (!j.contains("refuse"))
        return one(j, p);
    // Refusing happens before any request is read, so nothing else can go with it.
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it.key() != "refuse" && it.key()[0] != '_')
            return r.fail(Reader::join(p, it.key()), "does not go with refuse");
    // refuse must be a boolean; false with nothing else beside it names no fault.
    if (!r.boolean(j, p, "refuse", out.refuse))
        return false;
    return out.refuse || r.fail(p, "names no fault");
}

// A negative times means no limit; otherwise a rule is unused while used is below times.
FaultRule* firstUnused(std::vector<FaultRule>& rules)
{
    for (auto& r : rules)
        if (r.times < 0 || r.used < r.times)
            return &r;
    return nullptr;
}

// Returns the first rule for the type that is not used up and either has no "on" or matches local;
// used is left unchanged here.
FaultRule* nextRule(FaultRules& rules, int type, const std::string& local)
{
    auto it = rules.find(type);
    if (it == rules.end())
        return nullptr;
    for (auto& r : it->second) {
        if (r.times >= 0 && r.used >= r.times)
            continue;
        if (!r.on.empty() && r.on != local)
            continue;
        return &r;
    }
    return nullptr;
}

}  // namespace sim
