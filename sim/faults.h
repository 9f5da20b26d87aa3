// SPDX-License-Identifier: Apache-2.0
// Fault rules: how a fabric file asks the simulator to answer a message type wrongly, late or
// not at all, and which rule the next request of a type meets.
#ifndef QORD_SIM_FAULTS_H
#define QORD_SIM_FAULTS_H

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "wire.h"

namespace sim {

class Reader;

// One fault rule of a message type. A rule changes the reply (at most one of not_ready, empty,
// returncode, raw) and/or how it is delivered (silent, delay, close after N bytes).
struct FaultRule {
    bool not_ready = false;
    bool empty = false;
    bool has_returncode = false;
    int32_t returncode = 0;
    bool has_raw = false;
    Bytes raw;
    bool silent = false;
    long delay_ms = 0;
    long close_after = -1;  // -1: no cut
    long times = -1;        // -1: every time
    std::string on;         // listen address the rule is limited to; empty for all
    long used = 0;

    // How many of not_ready, empty, returncode and raw the rule sets: a rule that sets one
    // stands in for the daemon's answer.
    int replies() const { return not_ready + empty + has_returncode + has_raw; }
    std::string describe() const;
};

// The rules of each message type, in the order the file lists them.
using FaultRules = std::map<int, std::vector<FaultRule>>;

// Reads the top-level "faults" object: keyed by message type name or number, each value one
// rule or an array of them.
bool readFaults(Reader& r, const nlohmann::json& root, FaultRules& out);

// The first rule of the type that still has uses left and applies to the listen address, or
// null.
FaultRule* nextRule(FaultRules& rules, int type, const std::string& local);

// A console's own fault, the "fault" key of its entry: rules of the version request that arrives
// at the console's address (one rule or an array, as under "faults", without "on"), or
// {"refuse": true}, which takes no connection at that address at all.
struct ConsoleFault {
    bool refuse = false;
    std::vector<FaultRule> version;

    bool any() const { return refuse || !version.empty(); }
};
bool readConsoleFault(Reader& r, const nlohmann::json& j, const std::string& path,
                      ConsoleFault& out);

// The first of the rules that still has uses left, or null.
FaultRule* firstUnused(std::vector<FaultRule>& rules);

}  // namespace sim

#endif
