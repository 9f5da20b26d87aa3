// SPDX-License-Identifier: Apache-2.0
#include "long_options.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "numparse.h"

#ifndef KELVO_VERSION
#define KELVO_VERSION "unknown"
#endif
#ifndef KELVO_BUILD
#define KELVO_BUILD "unknown"
#endif

const char kShortOptions[] = "dlnHS:f:c:Et:h:p:kIw:e:y:q:r:si:C:L:R:D:T:P";

namespace {

enum {
    kJson = kLongOptionBase,
    kHelp,
    kVersion,
    kHost,
    kPort,
    kTimeout,
    kAttempts,
    kRetryDelay,
    kVerbose,
};

// A number option: where its value goes and the values it may take.
struct NumberRange {
    int code;
    int LongOptions::*value;
    int min, max;
};
const NumberRange kNumbers[] = {
    {kPort, &LongOptions::port, 1, 65535},
    {kTimeout, &LongOptions::timeout, 1, 86400},
    {kAttempts, &LongOptions::attempts, 1, 1000},
    {kRetryDelay, &LongOptions::retryDelay, 0, 3600},
};

const char* nameOf(int code)
{
    for (const struct option* o = kLongOptions; o->name; ++o)
        if (o->val == code)
            return o->name;
    return "?";
}

void apply(LongOptions& lo, int code, const char* arg)
{
    for (const NumberRange& n : kNumbers) {
        if (n.code != code)
            continue;
        int v = 0;
        if (!parseInt32(arg, &v) || v < n.min || v > n.max)
            lo.refused = std::string("option --") + nameOf(code) + ": '" + arg +
                         "' is not a whole number from " + std::to_string(n.min) + " to " +
                         std::to_string(n.max);
        else
            lo.*n.value = v;
        return;
    }
    switch (code) {
    case kJson:
        lo.json = true;
        break;
    case kHelp:
        lo.help = true;
        break;
    case kVersion:
        lo.version = true;
        break;
    case kVerbose:
        ++lo.verbose;
        break;
    case kHost:
        if (arg[0] == '\0') {
            lo.refused = "option --host: the host name is empty";
        } else {
            lo.host = arg;
            lo.hostGiven = true;
        }
        break;
    default:
        break;
    }
}

}  // namespace

const struct option kLongOptions[] = {
    {"json", no_argument, nullptr, kJson},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"host", required_argument, nullptr, kHost},
    {"port", required_argument, nullptr, kPort},
    {"timeout", required_argument, nullptr, kTimeout},
    {"attempts", required_argument, nullptr, kAttempts},
    {"retry-delay", required_argument, nullptr, kRetryDelay},
    {"verbose", no_argument, nullptr, kVerbose},
    {nullptr, 0, nullptr, 0},
};

LongOptions scanLongOptions(int argc, char** argv)
{
    LongOptions lo;
    if (const char* env = std::getenv("QORD_HOST")) {
        if (env[0] != '\0') {
            lo.host = env;
            lo.hostGiven = true;
        }
    }
    // A scan of a copy in argument order ("-" first: every word is returned in turn, none is
    // moved, and POSIXLY_CORRECT does not stop it), silent: the real scan complains later.
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    std::vector<bool> isLong(static_cast<size_t>(argc), false);
    const std::string inOrder = std::string("-") + kShortOptions;
    int savedOpterr = opterr;
    opterr = 0;
    optind = 0;
    for (;;) {
        int first = optind < 1 ? 1 : optind;
        int opt = getopt_long(argc, args.data(), inOrder.c_str(), kLongOptions, nullptr);
        if (opt == -1)
            break;
        if (!isLongOption(opt))
            continue;
        // A long option is always a word of its own, followed by its value's word if separate.
        for (int i = first; i < optind && i < argc; ++i)
            isLong[static_cast<size_t>(i)] = true;
        apply(lo, opt, optarg);
    }
    optind = 0;
    opterr = savedOpterr;

    lo.argc = 0;
    lo.commandIndex = argc;
    for (int i = 0; i < argc; ++i) {
        if (isLong[static_cast<size_t>(i)])
            continue;
        if (lo.argc == 1)
            lo.commandIndex = i;
        ++lo.argc;
    }
    return lo;
}

std::string optionError(char** argv)
{
    if (optopt == 0)
        return std::string("unknown or ambiguous option '") + argv[optind - 1] + "'";
    if (isLongOption(optopt)) {
        for (const struct option* o = kLongOptions; o->name; ++o)
            if (o->val == optopt && o->has_arg == no_argument)
                return std::string("option '--") + o->name + "' takes no value";
        return std::string("option '--") + nameOf(optopt) + "' requires a value";
    }
    const char* at = std::strchr(kShortOptions, optopt);
    if (at && at[1] == ':')
        return std::string("option -") + static_cast<char>(optopt) + " requires an argument";
    return std::string("unknown option -") + static_cast<char>(optopt);
}

const char* kelvoVersion()
{
    return KELVO_VERSION;
}
const char* kelvoBuild()
{
    return KELVO_BUILD;
}
