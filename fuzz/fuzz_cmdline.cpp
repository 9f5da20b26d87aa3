// SPDX-License-Identifier: Apache-2.0
// Fuzz target: argument vectors through the option scan and the handlers' argument checks.
//
// Input: the arguments after the program name, separated by NUL bytes. No daemon answers: every
// connection is refused, so a command that gets past its checks fails with status 50.
//
// Besides sanitizer findings: the status is 0 (qor without -k, -s or -I; --help; --version), 1
// (the usage path: the usage text, then "0") or 50 (nothing but the "50" line; nothing at all for
// dump). With --json, standard output is one JSON object on one line, whose status is the exit
// status; with --metrics, one exposition ending with "# EOF", whose qor_exit_status is. With
// --dot, standard output holds a graph only, so with no daemon it stays empty and the usage text
// goes to standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats.h"
#include "inproc.h"
#include "long_options.h"

namespace {

const char* const kUsageStart = "\nUsage options: \n";

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The shape of a --json document; the e2e tests check it against its schema.
bool jsonDocument(const std::string& out, int status)
{
    return out.size() > 2 && out.front() == '{' && endsWith(out, "}\n") &&
           out.find('\n') == out.size() - 1 &&
           out.rfind("{\"format_version\":2,\"command\":", 0) == 0 &&
           out.find("\"status\":" + std::to_string(status)) != std::string::npos &&
           (status != 0 || out.find("\"error\"") == std::string::npos);
}

// The long options as kelvo reads them: they may stand before the command word.
LongOptions longOptionsOf(std::vector<std::string>* words)
{
    words->insert(words->begin(), "kelvo");
    std::vector<char*> argv;
    for (std::string& w : *words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    return scanLongOptions(static_cast<int>(words->size()), argv.data());
}

std::string commandWord(const std::vector<std::string>& args)
{
    std::vector<std::string> words(args);
    LongOptions lo = longOptionsOf(&words);
    return lo.commandIndex < static_cast<int>(words.size()) ? words[lo.commandIndex] : "";
}

// A format that shows neither the usage path nor a failure: standard output stays empty when the
// run fails.
bool silentOnFailure(const std::vector<std::string>& args)
{
    std::vector<std::string> words(args);
    const FormatRow& f = kFormats[longOptionsOf(&words).format];
    return !f.carriesHelp && f.wholeEnding == nullptr;
}

// The shape of a --metrics exposition: one, ending with "# EOF", whose exit status is the status.
bool exposition(const std::string& out, int status)
{
    return out.rfind("# HELP ", 0) == 0 && endsWith(out, "\n# EOF\n") &&
           out.find("\nqor_exit_status{") != std::string::npos &&
           out.find("} " + std::to_string(status) + "\n", out.find("\nqor_exit_status{")) !=
               std::string::npos;
}

bool sound(const std::vector<std::string>& args, const inproc::Result& r)
{
    if (!r.out.empty() && r.out.front() == '{')
        return (r.status == 0 || r.status == 1 || r.status == 50) && jsonDocument(r.out, r.status);
    if (!r.out.empty() && r.out.front() == '#')
        return (r.status == 0 || r.status == 1 || r.status == 50) && exposition(r.out, r.status);
    if (silentOnFailure(args))
        return r.out.empty() &&
               (r.status == 50 || (r.status == 1 && r.err.find(kUsageStart) != std::string::npos));
    switch (r.status) {
    case 0:
        return r.out.empty() || r.out.rfind("kelvo ", 0) == 0 ||
               (r.out.rfind(kUsageStart, 0) == 0 && endsWith(r.out, "man kelvo\n"));
    case 1:
        return r.out.rfind(kUsageStart, 0) == 0 &&
               (endsWith(r.out, "\n0\n") || endsWith(r.out, "\n0"));
    case 50:
        return r.out == (commandWord(args).rfind("dump", 0) == 0 ? "" : "50\n");
    default:
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size && args.size() <= 64; ++i) {
        if (data[i] == '\0')
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    inproc::Result r = inproc::run(args, {});
    if (!sound(args, r)) {
        std::fprintf(stderr, "status %d after printing:\n%s\n", r.status, r.out.c_str());
        std::abort();
    }
    return 0;
}
