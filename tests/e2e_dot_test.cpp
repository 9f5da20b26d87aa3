// SPDX-License-Identifier: Apache-2.0
// End to end: --dot draws dump -l and nothing else; a refused or failed run leaves standard
// output empty, with the same standard error and status as the text.
#include <fstream>
#include <string>

#include "e2e.h"
#include "replies.h"

namespace {

using ::operator<<;  // rows print as their names

// The worked link (frame 1 cage 2 chip 3 port 4 to frame 5 cage 6 chip 7 port 8, status 1, error
// bits 26) and one with every location bit set, status 0, error bits 255.
const char* const kLinks =
    "23 10 00 00  04 00 00 00  67 50 00 00  08 00 00 00  00 ee ee ee  01 00 00 00  1a 00 00 00"
    "ff ff ff ff  ff ff ff ff  00 00 00 00  00 00 00 00  ff 00 00 00  00 00 00 00  ff 00 00 00";

using DotE2E = E2E;

TEST_F(DotE2E, DrawsTheLinkTable)
{
    startDaemon({reply(replyHeader(2).raw(unhex(kLinks)))});
    RunResult r = run({"--dot", "dump", "-l"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The two statuses tie: 0, the lower, is the healthy one.
    for (const char* line :
         {"graph links {\n",
          "  label=\"qord at localhost:9293, dump -l: 2 links, drawn per device "
          "(frame/cage/chip)\\lhealthy status: 0, the most common\\l",
          "      n1 [label=\"0/0/0\"];\n", "      n2 [label=\"1/2/3\"];\n",
          "      n3 [label=\"5/6/7\"];\n", "      n4 [label=\"4095/255/15\"];\n",
          "  n2 -- n3 [taillabel=\"4\", headlabel=\"8\", label=\"0x1a\\nstatus 1\", color=red, "
          "fontcolor=red, style=dashed];\n",
          "  n4 -- n1 [taillabel=\"4294967295\", headlabel=\"0\", label=\"0xff\", color=red, "
          "fontcolor=red];\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << "missing " << line << " in\n" << r.out;
    std::string said;
    if (runShell("dot -V", &said) != 0)
        GTEST_SKIP() << "dot not found (Debian package graphviz): the graph is not rendered";
    std::ofstream(dir_ + "/links.dot") << r.out;
    said.clear();
    EXPECT_EQ(runShell("dot -Tsvg -o /dev/null " + dir_ + "/links.dot", &said), 0) << said;
    EXPECT_EQ(said, "");
}

struct Case {
    const char* name;
    Strings args;
    Strings steps;
    int status;
    const char* err;  // a text standard error holds
    bool sent;        // whether kelvo asked the daemon at all
};

const Case kCases[] = {
    {"device_table",
     {"--dot", "dump", "-d"},
     {},
     1,
     "kelvo: option --dot draws dump -l only\n",
     false},
    {"exit_request",
     {"qor", "-k", "--dot"},
     {},
     1,
     "kelvo: option --dot draws dump -l only\n",
     false},
    {"help",
     {"--dot", "--help"},
     {},
     1,
     "kelvo: option --help writes text: give it without --dot",
     false},
    {"unreachable",
     {"--dot", "--attempts", "1", "dump", "-l"},
     {"hangup"},
     50,
     "kelvo: qord at localhost:9293: ",
     true},
    {"empty_table",
     {"--dot", "dump", "-l"},
     {reply(replyHeader(0, 52, 224))},
     56,
     "answered 56 (DB_EMPTY): the table is empty",
     true},
};

using Refusals = Rows<E2E, Case>;

TEST_P(Refusals, NothingOnStandardOutput)
{
    const Case& c = GetParam();
    startDaemon(c.steps.empty() ? Strings{"hangup"} : c.steps);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(!requests().empty(), c.sent);
    // The usage text goes to standard error.
    if (r.status == 1) {
        EXPECT_NE(r.err.find("\nUsage options: \n"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Dot, Refusals, ::testing::ValuesIn(kCases), RowName());

}  // namespace
