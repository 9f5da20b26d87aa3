// SPDX-License-Identifier: Apache-2.0
// Unit tests of the --json document: string escaping, the members of a run's document across
// attempts, and what reaches standard output and standard error at the end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cli_out.h"
#include "json_report.h"
#include "json_writer.h"
#include "text_report.h"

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

class Json : public ::testing::Test {
protected:
    void SetUp() override
    {
        cliOut.captureInto(&out_);
        captureErrInto(&err_);
    }
    void TearDown() override
    {
        cliOut.captureInto(nullptr);
        captureErrInto(nullptr);
    }
    // The document as the process writes it at its end, with the exit status `status`.
    std::string written(JsonReport& r, int status)
    {
        r.finish(status);
        cliOut.flush();
        std::string doc = out_;
        out_.clear();
        return doc;
    }
    std::string out_, err_;
};

// What describes the request stays; what an attempt found is that attempt's alone.
TEST_F(Json, MembersOfTheLastAttempt)
{
    JsonReport r(9293);
    r.command("diag");
    Asked a;
    a.target = true;
    a.frame = 1;
    r.asked(a);

    r.attempt();
    r.others();
    r.other("con-z", 50);
    r.master("con-a");
    r.diagResult(50);

    r.attempt();
    r.others();
    r.diagResult(24);
    r.master("con-b");
    r.diagResult(0);  // set again: keeps its place
    EXPECT_EQ(written(r, 0),
              R"({"format_version":2,"command":"diag","frame":1,"cage":0,"others":[],)"
              R"("return_code":0,"return_name":null,"master":"con-b","status":0})"
              "\n");
}

TEST_F(Json, ErrorsByStatus)
{
    JsonReport r(9293);
    EXPECT_EQ(r.document(1),
              R"({"format_version":2,"command":null,"status":1,"error":{"kind":"usage",)"
              R"("cause":"the command line was refused"}})"
              "\n");
    r.usageError("pwr: frame");
    EXPECT_EQ(r.document(1),
              R"({"format_version":2,"command":null,"status":1,"error":{"kind":"usage",)"
              R"("cause":"pwr: frame"}})"
              "\n");
    r.commError("", 9293, "connect: refused", 3, true);
    EXPECT_EQ(r.document(50), R"({"format_version":2,"command":null,"status":50,"error":{"kind":)"
                              R"("communication","host":"","port":9293,)"
                              R"("cause":"connect: refused","attempts":3}})"
                              "\n");
}

// A table goes out as it is handed over, record by record; what follows it and the status come
// at the end.
TEST_F(Json, TablesStream)
{
    JsonReport r(9293);
    r.command("dump");
    Asked a;
    a.table = "network";
    r.asked(a);
    r.attempt();
    std::vector<NetworkRecord> records = {
        {0, 2, 0, 4, 8, 16}, {3, 1, 0, 1, 2, 3}, {0, 2, 1, 4, 8, 16}};
    r.networks(records);
    cliOut.flush();
    EXPECT_EQ(out_, R"({"format_version":2,"command":"dump","table":"network","networks":[)"
                    R"({"network":0,"num_planes":2,"planes":[)"
                    R"({"plane_id":0,"num_ISBs":4,"num_NSBs":8,"num_endpoints":16},)"
                    R"({"plane_id":1,"num_ISBs":4,"num_NSBs":8,"num_endpoints":16}]},)"
                    R"({"network":3,"num_planes":1,"planes":[)"
                    R"({"plane_id":0,"num_ISBs":1,"num_NSBs":2,"num_endpoints":3}]}])");
    out_.clear();
    r.emptyOrNotReady(0);
    EXPECT_EQ(written(r, 0), R"(,"return_code":0,"return_name":null,"status":0})"
                             "\n");
}

// The text of the commands goes to the text report only; the document holds the last code. Neither
// format writes the code on standard error: what the status does not show is the front end's.
TEST_F(Json, DaemonCodeInTheDocument)
{
    JsonReport r(9293);
    r.command("pwr");
    r.daemonCode(53, false);
    r.daemonCode(0, false);
    EXPECT_EQ(written(r, 0), R"({"format_version":2,"command":"pwr","return_code":0,)"
                             R"("return_name":null,"status":0})"
                             "\n");

    TextReport t(9293);
    t.daemonCode(5, true);
    t.finish(0);
    cliOut.flush();
    EXPECT_EQ(out_, "5\n");
    EXPECT_EQ(err_, "");
}

}  // namespace
