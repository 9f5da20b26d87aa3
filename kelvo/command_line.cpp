// SPDX-License-Identifier: Apache-2.0
#include "command_line.h"

#include <getopt.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "locid.h"
#include "long_options.h"
#include "numparse.h"

namespace {

template <class T> constexpr int widest(T mask)
{
    return static_cast<int>(mask);
}
// The header's byte fields: the port, the component id, read/write and the ring select.
constexpr int kByte = UINT8_MAX;
// diag's chip and port: the links that the daemon's tests can reach.
constexpr int kDiagLinks = 7;

}  // namespace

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

namespace {

// Options that take a number, and the value each one sets.
struct NumberOption {
    char letter;
    int CommandLine::*value;
};
const NumberOption numberOptions[] = {
    {'S', &CommandLine::state},      {'f', &CommandLine::frame},
    {'c', &CommandLine::cage},       {'h', &CommandLine::chip},
    {'p', &CommandLine::port},       {'t', &CommandLine::processdiag},
    {'w', &CommandLine::network},    {'e', &CommandLine::plane},
    {'y', &CommandLine::type},       {'q', &CommandLine::component_id},
    {'r', &CommandLine::read_write}, {'i', &CommandLine::ep_id},
    {'R', &CommandLine::ring},
};

// Options without an argument, and the selector or flag each one sets.
struct FlagOption {
    char letter;
    int CommandLine::*selector;
    int value;
    bool CommandLine::*flag;
};
const FlagOption flagOptions[] = {
    {'d', &CommandLine::processdump, 10, nullptr}, {'l', &CommandLine::processdump, 11, nullptr},
    {'n', &CommandLine::processdump, 12, nullptr}, {'H', &CommandLine::processdump, 13, nullptr},
    {'E', &CommandLine::processpwr, 16, nullptr},  {'k', nullptr, 0, &CommandLine::qorExit},
    {'I', nullptr, 0, &CommandLine::qorInternal},  {'s', nullptr, 0, &CommandLine::qorScript},
    {'P', nullptr, 0, &CommandLine::doprint},
};

// Applies one option; refused when getopt reported an unknown option or a missing argument, or
// the number is not one.
Refusal applyOption(CommandLine& cl, int opt, char* arg)
{
    for (const NumberOption& o : numberOptions) {
        if (o.letter != opt)
            continue;
        // led and adptucode end their usage path with a "0" without a line end
        if (!parseInt32(arg, &(cl.*o.value)))
            return {std::string("option -") + o.letter + ": '" + arg +
                        "' is not a whole number within 32 bits",
                    !cl.doled && !cl.doucode};
        if (opt == 'S' && (cl.state == 0 || cl.state == 1))
            cl.processpwr = cl.state == 0 ? 15 : 14;
        return {};
    }
    for (const FlagOption& o : flagOptions) {
        if (o.letter != opt)
            continue;
        if (o.selector)
            cl.*o.selector = o.value;
        else
            cl.*o.flag = true;
        return {};
    }
    switch (opt) {
    case 'C':
        cl.led_command = arg;
        return {};
    case 'D':
        cl.fc_p = arg;
        return {};
    case 'T':
        cl.timestamp = arg;
        return {};
    case 'L':
        // Padded with zero bytes; a code of 30 characters or more keeps its first 30 and no NUL.
        std::memset(cl.location_code, 0, sizeof cl.location_code);
        std::memcpy(cl.location_code, arg, strnlen(arg, sizeof cl.location_code));
        return {};
    default:
        // getopt has said why on standard error
        return {optionError(), true, false};
    }
}

// The command words and the flag that each one sets.
struct CommandWord {
    const char* word;
    bool CommandLine::*flag;
    Command command;
};
const CommandWord commandWords[] = {
    {"dump", &CommandLine::dodump, Command::dump},
    {"diag", &CommandLine::dodiag, Command::diag},
    {"pwr", &CommandLine::dopwr, Command::pwr},
    {"qor", &CommandLine::doqor, Command::qor},
    {"led", &CommandLine::doled, Command::led},
    {"adptucode", &CommandLine::doucode, Command::ucode},
};

}  // namespace

namespace {

// Matches the command word (a word that begins with one, "dumpall" is dump): sets its flag,
// command and word; false when none matches.
bool matchCommandWord(const char* arg, CommandLine& cl)
{
    for (const CommandWord& w : commandWords) {
        if (std::strncmp(arg, w.word, std::strlen(w.word)) == 0) {
            cl.*w.flag = true;
            cl.command = w.command;
            cl.word = w.word;
            return true;
        }
    }
    return false;
}

}  // namespace

Refusal readCommandLine(int argc, char** argv, const LongOptions& lo, CommandLine& cl)
{
    if (lo.argc < 3)
        return {"give a command word and its options"};
    const char* command = argv[lo.commandIndex];
    if (!matchCommandWord(command, cl))
        return {std::string("unknown command word '") + command + "'"};
    int opt;
    while ((opt = getopt_long(argc, argv, kShortOptions, longOptions(), nullptr)) != -1) {
        if (isLongOption(opt))
            continue;  // in force already
        if (Refusal r = applyOption(cl, opt, optarg))
            return r;
    }
    return {};
}

Asked askedBy(const CommandLine& cl)
{
    static const char* const tables[] = {"device", "link", "network", "consoles"};
    static const char* const powers[] = {"power_on", "power_off", "environment"};
    Asked a;
    if (cl.dodump && cl.processdump >= 10 && cl.processdump <= 13)
        a.table = tables[cl.processdump - 10];
    if (cl.dopwr && cl.processpwr >= 14 && cl.processpwr <= 16)
        a.action = powers[cl.processpwr - 14];
    if (cl.doucode) {
        a.action = cl.doprint ? "levels" : "change";
        a.cecList = cl.doprint ? nullptr : cl.fc_p;
        a.timestamp = cl.doprint ? nullptr : cl.timestamp;
    }
    a.testType = a.link = cl.dodiag;
    a.target = cl.dopwr || cl.dodiag || cl.doled;
    a.test = cl.processdiag;
    a.frame = cl.frame;
    a.cage = cl.cage;
    a.chip = cl.chip;
    a.port = cl.port;
    return a;
}

Refusal checkField(const char* command, const Field& f, int value, bool allOnes, bool lineEnd)
{
    if ((value >= 0 && value <= f.max) || (allOnes && value == -1))
        return {};
    std::string what = std::string(command) + ": " + f.name + " (-" + f.letter + ") ";
    std::string range = "between 0 and " + std::to_string(f.max);
    if (allOnes)
        return {what + "must be -1 (all ones) or " + range + ", not " + std::to_string(value),
                lineEnd};
    if (value == -1)
        return {what + "must be given, " + range, lineEnd};
    return {what + "must be " + range + ", not " + std::to_string(value), lineEnd};
}

Refusal checkInternalRequest(const CommandLine& cl)
{
    const struct {
        const Field& field;
        int value;
    } fields[] = {
        {kNetwork, cl.network},
        {kPlane, cl.plane},
        {kType, cl.type},
        {kFrame, cl.frame},
        {kCage, cl.cage},
        {kChip, cl.chip},
        {kPort, cl.port},
        {kComponent, cl.component_id},
        {kReadWrite, cl.read_write},
    };
    for (const auto& f : fields)
        if (Refusal r = checkField("qor -I", f.field, f.value, true))
            return r;
    return {};
}
