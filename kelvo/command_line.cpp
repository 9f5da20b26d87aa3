// SPDX-License-Identifier: Apache-2.0
#include "command_line.h"

#include <getopt.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "locid.h"
#include "long_options.h"
#include "msg.h"

namespace {

template <class T> constexpr int widest(T mask)
{
    return static_cast<int>(mask);
}
// The header's byte fields: the port, the component id, read/write and the ring select.
constexpr int kByte = UINT8_MAX;
// diag's chip and port: the links that the daemon's tests can reach.
constexpr int kDiagLinks = 7;

// A number that names a target must fit the field that carries it on the wire: a wider one
// would be cut to the field's bits and name another target (frame 4097 is frame 1).
struct Field {
    const char* name;
    char letter;
    int max;
};

// Each limit is the width of the field that carries the value on the wire.
const Field kFrame = {"frame", 'f', widest(loc_id_t::kFrameMask)},
            kCage = {"cage", 'c', widest(loc_id_t::kUidMask)},
            kDiagChip = {"chip", 'h', kDiagLinks}, kDiagPort = {"port", 'p', kDiagLinks},
            kChip = {"chip", 'h', widest(loc_id_t::kChipMask)},
            kNetwork = {"network", 'w', widest(loc_id_t::kNetworkMask)},
            kPlane = {"plane", 'e', widest(loc_id_t::kPlaneMask)},
            kType = {"type", 'y', widest(loc_id_t::kTypeMask)}, kPort = {"port", 'p', kByte},
            kComponent = {"component id", 'q', kByte}, kReadWrite = {"read/write", 'r', kByte},
            kRing = {"ring select", 'R', kByte};

// Options that take a number, and the value each one sets.
struct NumberOption {
    char letter;
    int Request::*value;
};
const NumberOption numberOptions[] = {
    {'S', &Request::state},     {'f', &Request::frame},     {'c', &Request::cage},
    {'h', &Request::chip},      {'p', &Request::port},      {'t', &Request::test},
    {'w', &Request::network},   {'e', &Request::plane},     {'y', &Request::type},
    {'q', &Request::component}, {'r', &Request::readWrite}, {'i', &Request::ep},
    {'R', &Request::ring},
};

// Options without an argument, and the selector or flag each one sets.
struct FlagOption {
    char letter;
    void (*set)(Request& r);
};
const FlagOption flagOptions[] = {
    {'d', [](Request& r) { r.table = DumpTable::devices; }},
    {'l', [](Request& r) { r.table = DumpTable::links; }},
    {'n', [](Request& r) { r.table = DumpTable::networks; }},
    {'H', [](Request& r) { r.table = DumpTable::consoles; }},
    {'E', [](Request& r) { r.power = PowerAction::environment; }},
    {'k', [](Request& r) { r.qorExit = true; }},
    {'I', [](Request& r) { r.qorInternal = true; }},
    {'s', [](Request& r) { r.qorScript = true; }},
    {'P', [](Request& r) { r.ucodeLevels = true; }},
};

// Applies one option; refused when getopt reported an unknown option or a missing argument, or
// the number is not one.
Refusal applyOption(Request& r, int opt, char* arg)
{
    for (const NumberOption& o : numberOptions) {
        if (o.letter != opt)
            continue;
        if (!parseInt32(arg, &(r.*o.value)))
            return {std::string("option -") + o.letter + ": '" + arg +
                    "' is not a whole number within 32 bits"};
        if (opt == 'S' && (r.state == 0 || r.state == 1))
            r.power = r.state == 0 ? PowerAction::off : PowerAction::on;
        return {};
    }
    for (const FlagOption& o : flagOptions)
        if (o.letter == opt) {
            o.set(r);
            return {};
        }
    switch (opt) {
    case 'C':
        r.ledGiven = arg;
        return {};
    case 'D':
        r.cecList = arg;
        return {};
    case 'T':
        r.timestamp = arg;
        return {};
    case 'L':
        // Padded with zero bytes; a code of 30 characters or more keeps its first 30 and no NUL.
        std::memset(r.location, 0, sizeof r.location);
        std::memcpy(r.location, arg, strnlen(arg, sizeof r.location));
        return {};
    default:
        // getopt has said why on standard error
        return {optionError(), false};
    }
}

// The indicator requests by name; a name given that begins with one of them is that request.
void nameLedRequest(Request& r)
{
    static const struct {
        const char* name;
        int msgType;
    } requests[] = {
        {"IsSystemAttentionSupported", DCA_ATTNSUPPORT},
        {"GetSystemAttentionList", DCA_ATTNLIST},
        {"SetSystemAttentionState", DCA_ATTNSETSTATE},
        {"GetSystemAttentionState", DCA_ATTNGETSTATE},
        {"IsIdentifySupported", DCA_LEDSUPPORT},
        {"GetIdentifyList", DCA_LEDLIST},
        {"SetIdentifyState", DCA_LEDSETSTATE},
        {"GetIdentifyState", DCA_LEDGETSTATE},
    };
    for (const auto& q : requests)
        if (r.ledGiven != nullptr && std::strncmp(r.ledGiven, q.name, std::strlen(q.name)) == 0) {
            r.ledName = q.name;
            r.ledMsgType = q.msgType;
            return;
        }
}

// Matches the command word (a word that begins with one, "dumpall" is dump) against the table of
// commands; false when none matches.
const CommandRow* matchCommandWord(const char* arg, const CommandRow* commands, size_t count,
                                   Request& r)
{
    for (size_t i = 0; i < count; ++i) {
        const CommandRow& c = commands[i];
        if (std::strncmp(arg, c.word, std::strlen(c.word)) == 0) {
            r.command = c.command;
            r.word = c.word;
            return &c;
        }
    }
    return nullptr;
}

// Refuses a value outside 0..max. Where -1 means "not given" and travels as all ones, allOnes
// lets it pass; elsewhere -1 is an option that was not given.
Refusal checkField(const char* command, const Field& f, int value, bool allOnes = false)
{
    if ((value >= 0 && value <= f.max) || (allOnes && value == -1))
        return {};
    std::string what = std::string(command) + ": " + f.name + " (-" + f.letter + ") ";
    std::string range = "between 0 and " + std::to_string(f.max);
    if (allOnes)
        return {what + "must be -1 (all ones) or " + range + ", not " + std::to_string(value)};
    if (value == -1)
        return {what + "must be given, " + range};
    return {what + "must be " + range + ", not " + std::to_string(value)};
}

// The board a command names: its frame, then its cage, each given and within its field.
Refusal checkFrameAndCage(const char* command, const Request& r)
{
    if (Refusal refused = checkField(command, kFrame, r.frame))
        return refused;
    return checkField(command, kCage, r.cage);
}

// Every field of the internal request must fit, before any request of the command is sent;
// -1 (an option not given) travels as all ones.
Refusal checkInternalRequest(const Request& r)
{
    const struct {
        const Field& field;
        int value;
    } fields[] = {
        {kNetwork, r.network}, {kPlane, r.plane},         {kType, r.type},
        {kFrame, r.frame},     {kCage, r.cage},           {kChip, r.chip},
        {kPort, r.port},       {kComponent, r.component}, {kReadWrite, r.readWrite},
    };
    for (const auto& f : fields)
        if (Refusal refused = checkField("qor -I", f.field, f.value, true))
            return refused;
    return {};
}

// Why the microcode change cannot be asked as given; empty when it can.
Refusal checkUcodeChange(const char* fc_p, const char* timestamp)
{
    // The image path is a directory, the timestamp and ".ucode": a file name of at most 255.
    const size_t maxTimestamp = 249;
    const char* why = nullptr;
    if (fc_p == nullptr || timestamp == nullptr)
        why = "adptucode: give both -D <list of CEC ids> and -T <timestamp>, or -P";
    // The timestamp names a file in a fixed directory, and both texts travel between '|'.
    else if (timestamp[0] == '\0' || std::strpbrk(timestamp, "/|") != nullptr)
        why = "adptucode: the timestamp (-T) must be a non-empty name without '/' or '|'";
    else if (std::strlen(timestamp) > maxTimestamp)
        why = "adptucode: the timestamp (-T) is longer than 249 characters";
    else if (std::strchr(fc_p, '|') != nullptr)
        why = "adptucode: the list of CEC ids (-D) must not hold '|'";
    else if (std::strlen(fc_p) + std::strlen(timestamp) + 2 >
             static_cast<size_t>(MAX_HW_PACKET_SIZE))
        why = "adptucode: the list of CEC ids and the timestamp exceed the 4096-byte request";
    return why ? Refusal{why} : Refusal{};
}

}  // namespace

// The command's own checks of its options, made once before its attempts: a target missing or
// wider than its field, a request that is not one.
Refusal checkDump(const Request& r)
{
    if (r.table == DumpTable::none)
        return {"dump: give one of -d, -l, -n or -H"};
    return {};
}

Refusal checkPwr(const Request& r)
{
    if (Refusal refused = checkFrameAndCage("pwr", r))
        return refused;
    if (r.power == PowerAction::none)
        return {"pwr: give -S 0 (power off), -S 1 (power on) or -E (environmentals)"};
    return {};
}

Refusal checkDiag(const Request& r)
{
    if (Refusal refused = checkFrameAndCage("diag", r))
        return refused;
    if (Refusal refused = checkField("diag", kDiagChip, r.chip))
        return refused;
    if (Refusal refused = checkField("diag", kDiagPort, r.port))
        return refused;
    if (r.test < 0 || r.test > 7)
        return {"diag: test type (-t) must be between 0 and 7"};
    return {};
}

Refusal checkLed(const Request& r)
{
    if (Refusal refused = checkFrameAndCage("led", r))
        return refused;
    if (r.ledName == nullptr)
        return {r.ledGiven ? std::string("led: unknown LED command name '") + r.ledGiven + "'"
                           : std::string("led: give a LED command name with -C")};
    if (r.ledMsgType != DCA_LEDLIST)  // the only request that carries the ring select
        return {};
    Refusal refused = checkField("led", kRing, r.ring, true);
    refused.begun = true;
    return refused;
}

Refusal checkQor(const Request& r)
{
    Refusal refused = r.qorInternal ? checkInternalRequest(r) : Refusal{};
    refused.begun = true;
    return refused;
}

Refusal checkUcode(const Request& r)
{
    return r.ucodeLevels ? Refusal{} : checkUcodeChange(r.cecList, r.timestamp);
}

Refusal readCommandLine(int argc, char** argv, const LongOptions& lo, const CommandRow* commands,
                        size_t count, Request& r)
{
    if (lo.argc < 3)
        return {"give a command word and its options"};
    const char* command = argv[lo.commandIndex];
    const CommandRow* row = matchCommandWord(command, commands, count, r);
    if (row == nullptr)
        return {std::string("unknown command word '") + command + "'"};
    int opt;
    while ((opt = getopt_long(argc, argv, kShortOptions, longOptions(), nullptr)) != -1) {
        if (isLongOption(opt))
            continue;  // in force already
        if (Refusal refused = applyOption(r, opt, optarg))
            return refused;
    }
    nameLedRequest(r);
    r.complete = true;
    return row->check(r);
}
