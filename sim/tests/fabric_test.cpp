// SPDX-License-Identifier: Apache-2.0
// Fabric files: every shipped example loads, and a malformed file is refused with a message
// that names the line or the key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "fabric.h"

namespace sim {
namespace {

// EXAMPLES_DIR is a macro defined outside this file. The examples must load and also raise no
// warnings.
TEST(FabricFile, ExamplesLoad)
{
    for (const char* name : {"cluster.json", "faults.json"}) {
        Fabric f;
        std::string err;
        EXPECT_TRUE(loadFabric(std::string(EXAMPLES_DIR) + "/" + name, f, err))
            << name << ": " << err;
        EXPECT_TRUE(f.warnings.empty()) << name;
    }
}

// Each case checks only that err contains the message, so longer messages (such as a list after
// "expected") still match.
TEST(FabricFile, MalformedFilesNameTheLineOrKey)
{
    struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"{\n  \"frames\": [\n    {\"frame\": 1,,}\n  ]\n}", "line 3"},
        {"[]", "(top level): expected an object"},
        {R"({"framez": []})", "framez: unknown key"},
        {R"({"frames": [{"frame": 1, "cages": [{"cage": 1, "powr": "on"}]}]})",
         "frames[0].cages[0].powr: unknown key"},
        {R"({"frames": [{"frame": 1, "cages": [{"cage": 1, "power": 1}]}]})",
         "frames[0].cages[0].power: expected"},
        {R"({"frames": [{"frame": 4096, "cages": []}]})",
         "frames[0].frame: out of range 0 to 4095"},
        {R"({"frames": [{"frame": 1, "cages": [{"cage": 1}, {"cage": 1}]}]})",
         "frames[0].cages[1]: frame 1 cage 1 is listed twice"},
        {R"({"frames": [{"frame": 1, "cages": [{"cage": 1, "switch_temps": [1, 2]}]}]})",
         "switch_temps: expected an array of four"},
        {R"({"links": [{"from": {"frame": 1, "cage": 1, "chip": 16, "port": 0}, "to": {"frame": 1, "cage": 1, "chip": 0, "port": 0}}]})",
         "links[0].from.chip: out of range 0 to 15"},
        {R"({"links": [{"from": {"frame": 1, "cage": 1, "chip": 1, "port": 0}}]})",
         "links[0].to: missing"},
        {R"({"devices": [{"frame": 1, "cage": 1, "type": "FOO"}]})",
         "devices[0].type: expected NSB"},
        {R"({"devices": [{"frame": 1, "cage": 1, "type": "SMA", "pid": "0xzz"}]})",
         "devices[0].pid: expected a whole number"},
        {R"({"consoles": [{"ip": "10.0.0.300"}]})",
         "consoles[0].ip: expected a dotted IPv4 address"},
        {R"({"consoles": [{"ip": "10.0.0.1", "version": "0123456789012345678901234567890"}]})",
         "consoles[0].version: longer than 30 bytes"},
        {R"({"cecs": [{"id": "a b", "frame": 1, "cage": 1, "ucode": "x"}]})",
         "cecs[0].id: must be non-empty"},
        {R"({"cecs": [{"id": "a", "frame": 1, "cage": 1, "ucode": "123456789"}]})",
         "cecs[0].ucode: longer than 8 bytes"},
        {R"({"ucode_images": [""]})", "ucode_images[0]: expected a timestamp"},
        {R"({"diagnostics": [{"frame": 1, "cage": 1, "chip": 0, "port": 0, "test": "wrap", "result": 1}]})",
         "diagnostics[0].test: expected"},
        {R"({"faults": {"EXT_NOPE": {"silent": true}}})", "faults.EXT_NOPE: not a message type"},
        {R"({"faults": {"256": {"silent": true}}})", "faults.256: not a message type"},
        {R"({"faults": {"EXT_POWER_ON": {"empty": true}}})",
         "faults.EXT_POWER_ON.empty: applies to the tables and lists only"},
        {R"({"faults": {"EXT_POWER_ON": {"not_ready": true}}})",
         "faults.EXT_POWER_ON.not_ready: applies"},
        {R"({"faults": {"EXT_LINK_TABLE": {"empty": true, "returncode": 3}}})",
         "faults.EXT_LINK_TABLE: not_ready, empty, returncode and raw exclude each other"},
        {R"({"faults": {"EXT_LINK_TABLE": [{"times": 2}]}})",
         "faults.EXT_LINK_TABLE[0]: names no fault"},
        {R"({"faults": {"EXT_LINK_TABLE": {"raw": "7 8"}}})",
         "faults.EXT_LINK_TABLE.raw: expected bytes in hex"},
        {R"({"faults": {"EXT_LINK_TABLE": {"silent": true, "times": 0}}})",
         "faults.EXT_LINK_TABLE.times: out of range"},
        {R"({"faults": {"EXT_LINK_TABLE": {"silent": true, "on": "host"}}})",
         "faults.EXT_LINK_TABLE.on: expected a dotted IPv4"},
    };
    // A fresh Fabric and err for each case keeps one failure from leaking into the next.
    for (const auto& c : cases) {
        Fabric f;
        std::string err;
        EXPECT_FALSE(parseFabric(c.text, f, err)) << c.text;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.text << "\n  got: " << err;
    }
}

// Four link records are the trigger for exactly one warning, and its text mentions "not ready".
TEST(FabricFile, LimitsOfTheReplyLengthAndTheFourRecordWarning)
{
    std::string links = R"({"links": [)";
    for (int i = 0; i < 4; ++i)
        links +=
            std::string(i ? "," : "") +
            R"({"from": {"frame": 1, "cage": 1, "chip": 0, "port": 0}, "to": {"frame": 1, "cage": 1, "chip": 0, "port": 1}})";
    Fabric f;
    std::string err;
    ASSERT_TRUE(parseFabric(links + "]}", f, err)) << err;
    ASSERT_EQ(f.warnings.size(), 1u);
    EXPECT_NE(f.warnings[0].find("not ready"), std::string::npos);

    std::string consoles = R"({"consoles": [)";
    // 5462 entries are one past the 5461 limit, so the file is refused with the limit in the
    // message even though each entry is valid.
    for (int i = 0; i < 5462; ++i)
        consoles += std::string(i ? "," : "") + R"({"ip": "10.0.0.1"})";
    EXPECT_FALSE(parseFabric(consoles + "]}", f, err));
    EXPECT_NE(err.find("consoles: more than 5461"), std::string::npos) << err;
}

// A comment holding `levels` nested arrays, inside the top-level object.
std::string nested(size_t levels)
{
    // The top-level object adds one level. So levels = limit − 1 nests exactly to the limit, while
    // levels = limit goes one past it.
    return R"({"_deep": )" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST(FabricFile, NestingPastTheLimitIsRefusedBeforeItIsBuilt)
{
    const size_t limit = kMaxFabricDepth;
    struct {
        size_t levels;  // arrays in the comment; the top-level object is one level more
        bool loads;
    } cases[] = {{limit - 1, true}, {limit, false}, {1000 * 1000, false}};
    for (const auto& c : cases) {
        Fabric f;
        std::string err;
        EXPECT_EQ(parseFabric(nested(c.levels), f, err), c.loads) << c.levels << ": " << err;
        if (!c.loads) {
            EXPECT_EQ(err, "arrays and objects nested deeper than 64 levels") << c.levels;
        }
    }
}

TEST(FabricFile, FileOver64MiBIsRefusedUnread)
{
    // mkstemp fills in the XXXXXX and creates the file; it is closed at once because only truncate
    // sizes it.
    char path[] = "/tmp/fabric_test.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    struct {
        long long size;
        const char* message;
    } cases[] = {
        // At the limit the file is read, and its NUL bytes are not JSON.
        {kMaxFabricBytes, "syntax error"},
        {kMaxFabricBytes + 1, "larger than 64 MiB (67108864 bytes)"},
    };
    for (const auto& c : cases) {
        // Shrinking to 0 first drops any earlier length, so the later extension reads back as NUL
        // bytes.
        ASSERT_EQ(truncate(path, 0), 0);
        ASSERT_EQ(truncate(path, c.size), 0);  // sparse: nothing is written
        Fabric f;
        std::string err;
        // Exactly kMaxFabricBytes is read and fails as JSON. One byte more is refused by its size
        // alone.
        EXPECT_FALSE(loadFabric(path, f, err)) << c.size;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.size << ": " << err;
    }
    unlink(path);
}

TEST(FabricFile, ACancelledParseGivesUp)
{
    // The flag is set before the parse begins, so even valid text returns false with "cancelled".
    CancelFlag cancel{true};
    Fabric f;
    std::string err;
    EXPECT_FALSE(parseFabric(R"({"name": "x"})", f, err, &cancel));
    EXPECT_EQ(err, "cancelled");
}

}  // namespace
}  // namespace sim
