// SPDX-License-Identifier: Apache-2.0
// The simulated cluster: what a fabric file describes and what the daemon's requests change.
#ifndef QORD_SIM_FABRIC_H
#define QORD_SIM_FABRIC_H

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DeviceRecord.h"
#include "faults.h"
#include "msg.h"
#include "wire.h"

namespace sim {

// One DCA's readings in a switch board's power environment.
struct Dca {
    uint16_t cur1 = 0, cur3 = 0, vol1 = 0, vol3 = 0;
    uint8_t temp = 0;
};

struct Indicator {
    std::string location;  // location code, at most 30 characters
    int ring = 0;
    uint8_t state = 0;
};

struct Board {
    int frame = 0, cage = 0;
    int chips = 8;
    bool powered = true;
    Dca dca[2];
    uint8_t switch_temp[4] = {0, 0, 0, 0};
    bool attention_supported = true;
    uint8_t attention_state = 0;
    bool identify_supported = true;
    std::vector<Indicator> identify;
};

struct Console {
    uint32_t ip = 0;  // first octet in the most significant byte
    int32_t start_sec = 0, start_usec = 0;
    std::string version;  // at most 30 bytes, sent as is
    ConsoleFault fault;   // how the daemon on this console's address misbehaves
};

struct Cec {
    std::string id;
    int32_t frame = 0, cage = 0;
    std::string ucode;  // level timestamp, at most 8 characters
    bool ipl_ready = true;
};

struct DiagResult {
    int frame = 0, cage = 0, chip = 0, port = 0;
    int test = -1;  // 0 to 7, or -1 for every test
    int32_t result = 0;
};

struct Fabric {
    std::string name;
    bool db_ready = true;
    std::string version;  // version text of a daemon that is not a listed console
    std::vector<Board> boards;
    std::vector<LinkRecord> links;  // status reads 0 while an end's board is off
    std::vector<DeviceRecord> devices;
    std::vector<NetworkRecord> networks;
    std::vector<Console> consoles;
    std::vector<Cec> cecs;
    std::vector<std::string> images;
    std::vector<DiagResult> diagnostics;
    FaultRules faults;
    std::vector<std::string> warnings;

    Board* findBoard(int frame, int cage);
    const Board* findBoard(int frame, int cage) const;
    Cec* findCec(const std::string& id);
};

// A fabric file larger than this is refused unread: parsing one costs many times its size in
// memory and seconds of work.
const long long kMaxFabricBytes = 64LL * 1024 * 1024;
// Arrays and objects nested deeper than this are refused as soon as the parser meets one. The
// format itself needs 8 levels; the rest is room for what a comment may hold.
const int kMaxFabricDepth = 64;

// Set from another thread, it makes a parse in progress give up soon ("cancelled").
using CancelFlag = std::atomic<bool>;

// Parses fabric JSON text. On failure returns false and sets err to a message that names the
// line and column (syntax) or the key path (content), e.g. "frames[0].cages[1].power: ...".
bool parseFabric(const std::string& text, Fabric& out, std::string& err,
                 const CancelFlag* cancel = nullptr);
bool loadFabric(const std::string& path, Fabric& out, std::string& err,
                const CancelFlag* cancel = nullptr);

// What a loaded fabric holds, in a few words ("3 boards, 9 links, ..."), for --check and reloads.
std::string fabricSummary(const Fabric& f);

}  // namespace sim

#endif
