// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the client's handling of whatever a daemon sends back, for every request method.
//
// Input: the replies of one attempt's connections, each read with ConsumeRandomLengthString (a
// backslash is doubled; a backslash and any other byte end a reply), and in the last byte the
// command: its low six bits an index into replies::commands(), its high bits the format before
// the command word (0x80 --json, 0x40 --table, both --dot). Every attempt meets the same replies;
// the connections beyond them are refused.
//
// Besides sanitizer findings: as text or table, a command that ends with status 50 must print
// nothing but the "50" line (nothing at all for dump), and a table only printable ASCII lines;
// with --json, standard output must be one line of ASCII holding one JSON document that
// validates against doc/kelvo-json.schema.json, and whose "status" is the exit status; with
// --dot, nothing or one graph of printable ASCII lines whose quotes all close.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "inproc.h"
#include "json_schema.h"
#include "replies.h"

namespace {

std::vector<std::vector<std::string>> commands;
std::string image;
const jsonschema::Schema* schema = nullptr;

void removeImage()
{
    if (!image.empty())
        unlink(image.c_str());
}

// The microcode change looks for its image in a fixed directory; without it the change request
// stops at the file check.
std::string storeImage()
{
    const std::string dir = "/var/vsk/correctiveservice/adapter";
    const std::string stamp = "kelvofuzz" + std::to_string(getpid());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string file = dir + "/" + stamp + ".ucode";
    std::ofstream(file) << "U";
    if (std::ifstream(file).good()) {
        image = file;
        std::atexit(removeImage);
    }
    return stamp;
}

// What is wrong with the --json output `out` of a run that ended with `status`, or "".
std::string jsonFault(const std::string& out, int status)
{
    if (out.empty() || out.find('\n') != out.size() - 1)
        return "not one line ending in a line feed";
    for (unsigned char c : out)
        if (c >= 0x80)
            return "a byte outside ASCII";
    nlohmann::json doc = nlohmann::json::parse(out, nullptr, false);  // one document only
    if (doc.is_discarded())
        return "not one JSON document";
    std::string violation = schema->validate(doc);
    if (!violation.empty())
        return violation;
    if (!doc.is_object() || doc.value("status", nlohmann::json()) != status)
        return "\"status\" is not the exit status " + std::to_string(status);
    return "";
}

// Whether every line of `out` is printable ASCII ending in a line feed.
bool printableLines(const std::string& out)
{
    if (!out.empty() && out.back() != '\n')
        return false;
    for (unsigned char c : out)
        if (c != '\n' && (c < 0x20 || c > 0x7e))
            return false;
    return true;
}

// What is wrong with the --dot output `out` of a run that ended with `status`, or "". A label
// that lets a daemon's text out of its quotes would let that text write the graph.
std::string dotFault(const std::string& out, int status)
{
    if (out.empty())
        return status == 0 ? "no graph after success" : "";
    if (status != 0)
        return "a graph after a failure";
    if (out.rfind("graph links {\n", 0) != 0 || out.size() < 3 ||
        out.compare(out.size() - 2, 2, "}\n") != 0)
        return "not one graph";
    if (!printableLines(out))
        return "a byte outside printable ASCII";
    bool quoted = false;
    for (size_t i = 0; i < out.size(); ++i) {
        if (quoted && out[i] == '\\')
            ++i;
        else if (out[i] == '"')
            quoted = !quoted;
        else if (out[i] == '\n' && quoted)
            return "a quote left open";
    }
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    try {
        schema = new jsonschema::Schema(jsonschema::Schema::load(KELVO_JSON_SCHEMA));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::abort();
    }
    commands = replies::commands();
    if (commands.size() > 0x40) {
        std::fprintf(stderr, "%zu commands do not fit six bits\n", commands.size());
        std::abort();
    }
    std::string stamp = storeImage();
    for (auto& c : commands)
        for (auto& a : c)
            if (a == replies::kStamp)
                a = stamp;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // For a byte below the number of commands, as the seeds without --json have it, the same
    // command as a plain index.
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    const bool json = (pick & 0xc0) == 0x80;
    const bool table = (pick & 0xc0) == 0x40;
    const bool dot = (pick & 0xc0) == 0xc0;
    std::vector<std::string> args = commands[(pick & 0x3f) % commands.size()];
    const bool dump = args[0] == "dump";
    if (pick & 0xc0)
        args.insert(args.begin(), json ? "--json" : table ? "--table" : "--dot");
    std::vector<inproc::Conn> script;
    while (in.remaining_bytes() > 0 && script.size() < 8)
        script.push_back({in.ConsumeRandomLengthString(8192)});

    inproc::Result r = inproc::run(args, script);
    std::string fault;
    if (r.status == -2)
        fault = "no exit status";
    else if (json)
        fault = jsonFault(r.out, r.status);
    else if (dot)
        fault = dotFault(r.out, r.status);
    else if (r.status == 50 && r.out != (dump ? "" : "50\n"))
        fault = "more than the failure's 50";
    else if (table && !printableLines(r.out))
        fault = "a byte outside printable ASCII";
    if (!fault.empty()) {
        std::fprintf(stderr, "status %d after printing:\n%s\n%s\n", r.status, r.out.c_str(),
                     fault.c_str());
        std::abort();
    }
    return 0;
}
