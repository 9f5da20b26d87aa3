// SPDX-License-Identifier: Apache-2.0
// The commands' text lines: bare numbers and blanks, bit masks as "0x" and lowercase
// hexadecimal, texts from other machines through CliOut::daemonText.
#ifndef KELVO_TABLE_LINES_H
#define KELVO_TABLE_LINES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DeviceRecord.h"
#include "UcodeUpdate.h"
#include "cli_out.h"
#include "msg.h"
#include "reply_layouts.h"

// "1 2 3 4 0 8 7 5 6 1 0x1a": near end frame, cage, chip, port, riser, far end port, chip,
// frame, cage, status, error bits.
void linkLine(CliOut& out, const LinkRecord& l);
// "1 12 SMA 0 0x2a 0 1 3 0x0": frame, cage, SMA or SW_CHIP, chip, pid, network, plane, status,
// error bits.
void deviceLine(CliOut& out, const DeviceRecord& d);

// One network's records, in arrival order.
struct NetworkGroup {
    const NetworkRecord* const* first;
    const NetworkRecord* const* last;
    const NetworkRecord* const* begin() const { return first; }
    const NetworkRecord* const* end() const { return last; }
    const NetworkRecord* front() const { return *first; }
};
// The network table's records grouped by network, the groups in the order of each network's
// first record. In n log n time and two allocations, however many networks there are.
class NetworkGroups {
public:
    explicit NetworkGroups(const std::vector<NetworkRecord>& records);
    std::vector<NetworkGroup>::const_iterator begin() const { return groups_.begin(); }
    std::vector<NetworkGroup>::const_iterator end() const { return groups_.end(); }

private:
    std::vector<const NetworkRecord*> records_;  // group after group
    std::vector<NetworkGroup> groups_;
};
// "0 2 0 4 8 16 1 4 8 16 ": network and planes of the first record, then plane, ISBs, NSBs and
// end points of each, every number followed by a blank.
void networkLine(CliOut& out, const NetworkGroup& group);

// The console line up to its version: address as a number, start seconds and microseconds,
// each followed by a blank.
void consoleStart(CliOut& out, const HsRegisterItem& c);

// The power environment's three lines, the last without a line end.
void environmentLines(CliOut& out, const PowerEnvBuffer& env);

// An indicator reply after a code of 0: the status in hexadecimal, a colon, then what the
// message type shows ("2", "0", the list, or the state in hexadecimal), and a line end.
void ledLine(CliOut& out, int msgType, uint32_t status, const char* list, size_t n, uint8_t state);

// "<frame> <cage> <timestamp>" of one complex.
void levelLine(CliOut& out, const ucodeInfo& u);

#endif
