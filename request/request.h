// SPDX-License-Identifier: Apache-2.0
// What a run was asked to do, as one value: the command and its selector, the target, the
// options it reads, and where the daemon is. The front end builds it from the command line once;
// the handlers read it and every format is handed it before any result.
#ifndef KELVO_REQUEST_H
#define KELVO_REQUEST_H

#include <string>

// The command words, in the order in which they are tried.
enum class Command { none, dump, diag, pwr, qor, led, ucode };

// dump's table: -d, -l, -n or -H.
enum class DumpTable { none, devices, links, networks, consoles };

// pwr's action: -S 1, -S 0 or -E.
enum class PowerAction { none, on, off, environment };

struct Request {
    Command command = Command::none;
    const char* word = nullptr;  // the command word as the table has it; null without one
    // Whether the options after the command word were read whole: a command line refused while
    // they were read shows the word alone.
    bool complete = false;

    DumpTable table = DumpTable::none;
    PowerAction power = PowerAction::none;
    int test = 0;  // diag -t

    // The target; -1 where an option was not given.
    int network = -1, plane = -1, type = -1, frame = -1, cage = -1, chip = -1, port = -1;
    int state = -1, ep = -1, ring = -1, component = -1, readWrite = 0;

    // led: the -C text as given, and the indicator request it names (null: none does).
    const char* ledGiven = nullptr;
    const char* ledName = nullptr;
    int ledMsgType = 0;
    char location[30] = {};  // -L, 30 zero bytes unless given

    // qor: the daemon control requests asked, sent in this order.
    bool qorExit = false, qorScript = false, qorInternal = false;

    // adptucode: -P, or the change with -D and -T.
    bool ucodeLevels = false;
    const char* cecList = nullptr;
    const char* timestamp = nullptr;

    // Where the run starts: the daemon's host (the default one unless given) and the port of
    // every connection.
    std::string host;
    int daemonPort = 0;
};

// The names of what was asked, as the faces that name it show them: "link", "power_on", ...
// Null where the request has none.
inline const char* tableName(DumpTable t)
{
    static const char* const names[] = {nullptr, "device", "link", "network", "consoles"};
    return names[static_cast<int>(t)];
}

inline const char* actionName(const Request& r)
{
    static const char* const powers[] = {nullptr, "power_on", "power_off", "environment"};
    if (r.command == Command::pwr)
        return powers[static_cast<int>(r.power)];
    if (r.command == Command::ucode)
        return r.ucodeLevels ? "levels" : "change";
    return nullptr;
}

#endif
