// SPDX-License-Identifier: Apache-2.0
// Unit tests of the --json document: string escaping, the members of a run's document across
// attempts, and what reaches standard output and standard error at the end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cli_out.h"
#include "json_writer.h"
#include "run_report.h"

namespace {

using json = nlohmann::json;

// Each byte of a text is one character of the same code point: all 256 bytes survive a round
// trip through a JSON parser, and the JSON text itself is printable ASCII.
TEST(JsonString, EveryByteIsTheCharacterOfItsValue)
{
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    std::string text;
    appendJsonString(text, bytes.data(), bytes.size());
    for (char c : text)
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(static_cast<unsigned char>(c));
    std::string utf8 = json::parse(text).get<std::string>();
    std::string back;
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            back += static_cast<char>(c);
        } else {  // U+0080 to U+00FF: two bytes in UTF-8
            ASSERT_LT(i + 1, utf8.size());
            back += static_cast<char>(((c & 0x03) << 6) | (utf8[++i] & 0x3f));
        }
    }
    EXPECT_EQ(back, bytes);
    const char sample[] = "a\"b\\c\n\x7f\xe9";
    std::string some;
    appendJsonString(some, sample, sizeof sample - 1);
    EXPECT_EQ(some, R"("a\"b\\c\u000a\u007f\u00e9")");
}

TEST(JsonObject, MembersInOrder)
{
    std::string o = JsonObject()
                        .num("a", -5)
                        .text("b", "x")
                        .textOrNull("c", nullptr)
                        .boolean("d", true)
                        .raw("e", JsonArray().add("1").add("{}").str())
                        .str();
    EXPECT_EQ(o, R"({"a":-5,"b":"x","c":null,"d":true,"e":[1,{}]})");
    EXPECT_EQ(JsonObject().str(), "{}");
    EXPECT_EQ(JsonArray().str(), "[]");
}

class Report : public ::testing::Test {
protected:
    void SetUp() override { cliOut.captureInto(&out_); }
    void TearDown() override
    {
        runReport.begin(false);
        cliOut.captureInto(nullptr);
    }
    std::string out_;
};

// What describes the request stays; what an attempt found is that attempt's alone.
TEST_F(Report, MembersOfTheLastAttempt)
{
    runReport.begin(true);
    runReport.command("diag");
    runReport.num("frame", 1);
    runReport.keepSoFar();

    runReport.newAttempt();
    runReport.array("others");
    runReport.push("others", "1");
    runReport.text("master", "con-a");
    runReport.code(50);

    runReport.newAttempt();
    runReport.array("others");
    runReport.code(24);
    runReport.text("master", "con-b");
    runReport.code(0);  // set again: keeps its place
    EXPECT_EQ(
        runReport.document(0),
        R"({"format_version":2,"command":"diag","frame":1,"others":[],"return_code":0,"return_name":null,)"
        R"("master":"con-b","status":0})"
        "\n");
}

TEST_F(Report, ErrorsByStatus)
{
    runReport.begin(true);
    EXPECT_EQ(runReport.document(1),
              R"({"format_version":2,"command":null,"status":1,"error":{"kind":"usage",)"
              R"("cause":"the command line was refused"}})"
              "\n");
    runReport.usageError("pwr: frame");
    EXPECT_EQ(
        runReport.document(1),
        R"({"format_version":2,"command":null,"status":1,"error":{"kind":"usage","cause":"pwr: frame"}})"
        "\n");
    runReport.commError("", 9293, "connect: refused", 3);
    EXPECT_EQ(runReport.document(50),
              R"({"format_version":2,"command":null,"status":50,"error":{"kind":)"
              R"("communication","host":"","port":9293,)"
              R"("cause":"connect: refused","attempts":3}})"
              "\n");
}

// Without --json nothing is recorded and standard output is untouched.
TEST_F(Report, OffRecordsNothing)
{
    runReport.begin(false);
    runReport.command("pwr");
    runReport.num("frame", 1);
    runReport.code(53);
    runReport.push("requests", "{}");
    EXPECT_EQ(runReport.document(0), "{\"format_version\":2,\"command\":\"pwr\",\"status\":0}\n");
    cliOut.text("53");
    runReport.finish(0);
    cliOut.flush();
    EXPECT_EQ(out_, "53");
}

// Under --json the text is dropped and the document alone goes out; a daemon code that the
// status cannot show is named on standard error when the status is 0, and only then.
TEST_F(Report, FinishWritesTheDocumentAndTheCodeLines)
{
    std::string err;
    captureErrInto(&err);
    runReport.begin(true);
    runReport.command("pwr");
    cliOut.text("53 printed as text").endl();
    runReport.code(53);
    runReport.daemonCode("localhost", 53);
    runReport.daemonCode("localhost", 0);
    runReport.finish(0);
    cliOut.flush();
    std::string firstErr = err;

    err.clear();
    runReport.begin(true);
    runReport.command("qor");
    runReport.daemonCode("con-a", 5);
    runReport.finish(50);
    cliOut.flush();
    captureErrInto(nullptr);

    EXPECT_EQ(out_, "{\"format_version\":2,\"command\":\"pwr\",\"return_code\":53,\"return_name\":"
                    "\"FRAME_DOWN\","
                    "\"status\":0}\n"
                    "{\"format_version\":2,\"command\":\"qor\",\"status\":50}\n");
    EXPECT_EQ(firstErr, "kelvo: qord at localhost:9293 answered 53 (FRAME_DOWN)\n");
    EXPECT_EQ(err, "");
}

}  // namespace
