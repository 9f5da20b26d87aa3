// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the client's handling of whatever a daemon sends back, for every request method.
//
// Input: the replies of one attempt's connections, each read with ConsumeRandomLengthString (a
// backslash is doubled; a backslash and any other byte end a reply), and in the last byte the
// command (an index into replies::commands()). Every attempt meets the same replies; the
// connections beyond them are refused.
//
// Besides sanitizer findings, a command that ends with status 50 must print nothing but the
// "50" line (nothing at all for dump).
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "inproc.h"
#include "replies.h"

namespace {

std::vector<std::vector<std::string>> commands;
std::string image;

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    commands = replies::commands();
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
    const std::vector<std::string>& args =
        commands[in.ConsumeIntegralInRange<size_t>(0, commands.size() - 1)];
    std::vector<inproc::Conn> script;
    while (in.remaining_bytes() > 0 && script.size() < 8)
        script.push_back({in.ConsumeRandomLengthString(8192)});

    inproc::Result r = inproc::run(args, script);
    const bool dump = args[0] == "dump";
    if (r.status == -2 || (r.status == 50 && r.out != (dump ? "" : "50\n"))) {
        std::fprintf(stderr, "status %d after printing:\n%s\n", r.status, r.out.c_str());
        std::abort();
    }
    return 0;
}
