// SPDX-License-Identifier: Apache-2.0
#include "long_options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats.h"

#ifndef KELVO_VERSION
#define KELVO_VERSION "unknown"
#endif
#ifndef KELVO_COMMIT
#define KELVO_COMMIT "unknown"
#endif
#ifndef KELVO_BUILD
#define KELVO_BUILD "unknown"
#endif

const char kShortOptions[] = "dlnHS:f:c:Et:h:p:kIw:e:y:q:r:si:C:L:R:D:T:P";

namespace {

enum {
    kOptHelp = kLongOptionBase,
    kOptVersion,
    kOptHost,
    kOptPort,
    kOptTimeout,
    kOptAttempts,
    kOptRetryDelay,
    kOptVerbose,
    kOptStrict,
    kOptOutput,
    kOptDeadline,
    kOptJobs,
    kOptFormat,  // kOptFormat + i chooses the format of row i
};

// A number option: where its value goes and the values it may take.
struct NumberRange {
    int code;
    int LongOptions::*value;
    int min, max;
};
const NumberRange kNumbers[] = {
    {kOptPort, &LongOptions::port, 1, 65535},
    {kOptTimeout, &LongOptions::timeout, 1, 86400},
    {kOptAttempts, &LongOptions::attempts, 1, 1000},
    {kOptRetryDelay, &LongOptions::retryDelay, 0, 3600},
    {kOptDeadline, &LongOptions::deadline, 1, 604800},
    {kOptJobs, &LongOptions::jobs, 1, 1024},
};

// The table's entry of a long option's code.
const struct option& optionOf(int code)
{
    const struct option* o = longOptions();
    while (o->name && o->val != code)
        ++o;
    return *o;
}

const char* nameOf(int code)
{
    const char* name = optionOf(code).name;
    return name ? name : "?";
}

// Takes arg as the value of the number option code, or refuses it naming source (the option or
// the variable it came from). False when code is not a number option.
bool applyNumber(LongOptions& lo, int code, const char* arg, const std::string& source)
{
    for (const NumberRange& n : kNumbers) {
        if (n.code != code)
            continue;
        int v = 0;
        if (!parseInt32(arg, &v) || v < n.min || v > n.max)
            lo.refused = source + ": '" + arg + "' is not a whole number from " +
                         std::to_string(n.min) + " to " + std::to_string(n.max);
        else
            lo.*n.value = v;
        return true;
    }
    return false;
}

void apply(LongOptions& lo, int code, const char* arg)
{
    if (applyNumber(lo, code, arg, std::string("option --") + nameOf(code)))
        return;
    if (code >= kOptFormat) {
        lo.formatsGiven |= 1u << (code - kOptFormat);
        lo.format = static_cast<size_t>(code - kOptFormat);
        return;
    }
    switch (code) {
    case kOptHelp:
        lo.help = true;
        break;
    case kOptVersion:
        lo.version = true;
        break;
    case kOptVerbose:
        ++lo.verbose;
        break;
    case kOptStrict:
        lo.strict = true;
        break;
    case kOptHost:
        if (arg[0] == '\0') {
            lo.refused = "option --host: the host name is empty";
        } else {
            lo.host = arg;
            lo.hostGiven = true;
        }
        break;
    case kOptOutput:
        if (arg[0] == '\0')
            lo.refused = "option --output: the file name is empty";
        else
            lo.output = arg;
        break;
    default:
        break;
    }
}

// Why a word that starts with "--" names no long option: none begins so, or several do (getopt
// tells the two apart only in the message it prints, which the silent scan turns off).
std::string unknownLongOption(const char* word)
{
    std::string name(word + 2, std::strcspn(word + 2, "="));
    std::string matches;
    int count = 0;
    for (const struct option* o = longOptions(); o->name; ++o) {
        if (std::strncmp(o->name, name.c_str(), name.size()) != 0)
            continue;
        matches += std::string(" '--") + o->name + "'";
        ++count;
    }
    if (count > 1)
        return "option '--" + name + "' is ambiguous; possibilities:" + matches;
    return "unrecognized option '--" + name + "'";
}

// getopt's own words for a long option given without its value, or with one it does not take.
std::string longOptionError(int code)
{
    return std::string("option '--") + nameOf(code) +
           (optionOf(code).has_arg == no_argument ? "' doesn't allow an argument"
                                                  : "' requires an argument");
}

// The first two formats given, in the table's order, exclude each other.
std::string excludedFormats(unsigned given)
{
    std::string names;
    for (size_t i = 0; i < kFormatCount; ++i) {
        if ((given & (1u << i)) == 0)
            continue;
        if (!names.empty())
            return "options " + names + " and --" + kFormats[i].option + " exclude each other";
        names = std::string("--") + kFormats[i].option;
    }
    return names;
}

// The other long options, after the formats'; the terminating entry last.
const struct option kOthers[] = {
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {"host", required_argument, nullptr, kOptHost},
    {"port", required_argument, nullptr, kOptPort},
    {"timeout", required_argument, nullptr, kOptTimeout},
    {"attempts", required_argument, nullptr, kOptAttempts},
    {"retry-delay", required_argument, nullptr, kOptRetryDelay},
    {"verbose", no_argument, nullptr, kOptVerbose},
    {"strict", no_argument, nullptr, kOptStrict},
    {"output", required_argument, nullptr, kOptOutput},
    {"deadline", required_argument, nullptr, kOptDeadline},
    {"jobs", required_argument, nullptr, kOptJobs},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

const struct option* longOptions()
{
    static const std::vector<struct option> table = [] {
        // The formats' options first, in the order of their table.
        std::vector<struct option> t;
        for (size_t i = 0; i < kFormatCount; ++i)
            if (kFormats[i].option)
                t.push_back(
                    {kFormats[i].option, no_argument, nullptr, kOptFormat + static_cast<int>(i)});
        t.insert(t.end(), std::begin(kOthers), std::end(kOthers));
        return t;
    }();
    return table.data();
}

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
    bool portGiven = false;
    const std::string inOrder = std::string("-") + kShortOptions;
    int savedOpterr = opterr;
    opterr = 0;
    optind = 0;
    for (;;) {
        int first = optind < 1 ? 1 : optind;
        int opt = getopt_long(argc, args.data(), inOrder.c_str(), longOptions(), nullptr);
        if (opt == -1)
            break;
        if (opt == '?' && first < argc && std::strncmp(argv[first], "--", 2) == 0) {
            // A long option that is unknown, ambiguous, or without the value it needs (or with
            // one it does not take) is refused as such wherever it stands, never taken for the
            // command word.
            for (int i = first; i < optind && i < argc; ++i)
                isLong[static_cast<size_t>(i)] = true;
            if (lo.refused.empty())
                lo.refused = optopt == 0 ? unknownLongOption(argv[first]) : longOptionError(optopt);
            continue;
        }
        if (!isLongOption(opt))
            continue;
        // A long option is always a word of its own, followed by its value's word if separate.
        for (int i = first; i < optind && i < argc; ++i)
            isLong[static_cast<size_t>(i)] = true;
        portGiven = portGiven || opt == kOptPort;
        apply(lo, opt, optarg);
    }
    optind = 0;
    opterr = savedOpterr;
    // QORD_PORT stands for --port when the line has none, with the same checks; empty is unset.
    if (!portGiven && lo.refused.empty()) {
        const char* env = std::getenv("QORD_PORT");
        if (env && env[0] != '\0')
            applyNumber(lo, kOptPort, env, "environment variable QORD_PORT");
    }
    // Standard output holds one format. Of two that exclude each other, the later in the table
    // writes the refusal, whatever their order on the line.
    if ((lo.formatsGiven & (lo.formatsGiven - 1)) != 0) {
        for (size_t i = 0; i < kFormatCount; ++i)
            if (lo.formatsGiven & (1u << i))
                lo.format = i;
        if (lo.refused.empty())
            lo.refused = excludedFormats(lo.formatsGiven);
    }
    // A format that cannot carry help and version says that the command line was refused instead.
    const FormatRow& f = kFormats[lo.format];
    if (lo.refused.empty() && !f.carriesHelp && (lo.help || lo.version))
        lo.refused = std::string("option --") + (lo.help ? "help" : "version") +
                     " writes text: give it without --" + f.option;
    if (!lo.refused.empty() && !f.carriesHelp)
        lo.help = lo.version = false;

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

std::string optionError()
{
    const char* at = std::strchr(kShortOptions, optopt);
    if (at && at[1] == ':')
        return std::string("option -") + static_cast<char>(optopt) + " requires an argument";
    return std::string("unknown option -") + static_cast<char>(optopt);
}

const char* kelvoVersion()
{
    return KELVO_VERSION;
}
const char* kelvoCommit()
{
    return KELVO_COMMIT;
}
const char* kelvoBuild()
{
    return KELVO_BUILD;
}

bool parseInt32(const char* text, int* value)
{
    if (text == nullptr)
        return false;
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(p, &end, 10);
    if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    *value = static_cast<int>(v);
    return true;
}
