// SPDX-License-Identifier: Apache-2.0
// Writes the seed corpus: make_corpus DIR writes DIR/reply/* (the well-formed replies of every
// command, in the reply target's input form, each also with --json and --table: NAME_json,
// NAME_table; dump -l's with --dot too: NAME_dot) and
// DIR/cmdline/* (command lines, valid and refused).
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "replies.h"

namespace {

using Args = std::vector<std::string>;

void writeFile(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

// As ConsumeRandomLengthString reads it back: a backslash doubled, and a backslash and another
// byte after every reply but the last. The last byte is the command, its high bits the format.
std::string replyInput(const replies::Golden& g, size_t command, unsigned format)
{
    std::string in;
    for (size_t i = 0; i < g.replies.size(); ++i) {
        if (i > 0)
            in += "\\;";
        for (char c : g.replies[i].bytes) {
            in += c;
            if (c == '\\')
                in += c;
        }
    }
    return in + static_cast<char>(command | format);
}

std::string cmdlineInput(const Args& args)
{
    std::string in;
    for (size_t i = 0; i < args.size(); ++i)
        in += (i ? std::string(1, '\0') : "") + args[i];
    return in;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus DIR\n");
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir / "reply");
    std::filesystem::create_directories(dir / "cmdline");

    const auto commands = replies::commands();
    for (const replies::Golden& g : replies::all()) {
        size_t command = 0;
        while (commands[command] != g.args)
            ++command;
        writeFile(dir / "reply" / caseName(g.name), replyInput(g, command, 0));
        writeFile(dir / "reply" / (caseName(g.name) + "_json"), replyInput(g, command, 0x80));
        writeFile(dir / "reply" / (caseName(g.name) + "_table"), replyInput(g, command, 0x40));
        if (g.args == std::vector<std::string>{"dump", "-l"})
            writeFile(dir / "reply" / (caseName(g.name) + "_dot"), replyInput(g, command, 0xc0));
    }

    std::vector<Args> lines;
    for (const Args& c : commands) {
        Args a = c;
        for (auto& s : a)
            if (s == replies::kStamp)
                s = "20260101";
        lines.push_back(a);
    }
    const std::vector<Args> more = {
        {"dump"},
        {"-d", "dump"},
        {"dumpster", "-l"},
        {"dump", "-x"},
        {"pwr", "-S", "2", "-f", "3", "-c", "2"},
        {"pwr", "-E", "-S", "1", "-f", "abc", "-c", "2"},
        {"pwr", "-f"},
        {"diag", "-f", "1", "-c", "2", "-h", "8", "-p", "4"},
        {"diag", "-t", "-1", "-f", "1", "-c", "2", "-h", "3", "-p", "4"},
        {"qor", "-w", "1"},
        {"qor", "-k", "-s", "-I"},
        {"led", "-C", "GetIdentify", "-f", "2", "-c", "1"},
        {"ledger", "-C", "GetIdentifyStateNow", "-f", "2", "-c", "1", "-L",
         "0123456789012345678901234567890123456789"},
        {"adptucode", "-D", "1,2"},
        {"adptucode", "-D", "1|2", "-T", "a/b"},
        {"adptucode", "-P", "-D", "1", "-T", "x"},
        {"diag", "-f", " +7", "-c", "99999999999", "-h", "3", "-p", "4"},
    };
    lines.insert(lines.end(), more.begin(), more.end());
    for (size_t i = 0; i < lines.size(); ++i)
        writeFile(dir / "cmdline" / (std::to_string(i) + "_" + caseName(lines[i][0])),
                  cmdlineInput(lines[i]));
    return 0;
}
