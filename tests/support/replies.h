// SPDX-License-Identifier: Apache-2.0
// Well-formed daemon replies for every command, with what the client prints for them. The
// truncation sweep cuts each of them at every length, and they seed the fuzz corpus.
#ifndef KELVO_TESTS_REPLIES_H
#define KELVO_TESTS_REPLIES_H

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

namespace replies {

// Stands for the image timestamp in the arguments of the microcode change; the caller puts
// the name of an image it has stored there.
extern const char* const kStamp;

// One connection's reply. A reply that ends early fails the command (status 50, nothing of it
// printed), unless outIfCut is set: then the command goes on, prints outIfCut and keeps its
// status.
struct Reply {
    std::string bytes;
    const char* outIfCut = nullptr;
};

struct Golden {
    const char* name;
    std::vector<std::string> args;
    std::vector<Reply> replies;  // one attempt's connections, in order
    std::string out;
    int status;
    bool isExit = false;  // qor -k: a reply that ends early reads as zeros
    // Standard error of the whole reply: the line for a daemon code printed with status 0.
    const char* err = "";
};

const std::vector<Golden>& all();

// The distinct argument vectors of the well-formed replies, in order: the commands of the reply
// fuzz target.
std::vector<std::vector<std::string>> commands();

// The text padded with NUL bytes to `size`.
std::string padded(const std::string& text, size_t size);

// Record areas of the well-formed replies, as hex: two link, two device, three network records
// (the worked example), the consoles 127.0.0.11 and 127.0.0.12, the power environment buffer
// (the worked example), two microcode level records.
extern const char* const kLinkRecords;
extern const char* const kDeviceRecords;
extern const char* const kNetworkRecords;
extern const char* const kConsoleRecords;
extern const char* const kPowerEnv;
extern const char* const kLevelRecords;
// What dump -n prints for kNetworkRecords, and pwr -E for kPowerEnv.
extern const char* const kNetworkLines;
extern const char* const kPowerEnvLines;

}  // namespace replies

#endif
