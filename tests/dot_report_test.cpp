// SPDX-License-Identifier: Apache-2.0
// Unit tests of the --dot graph: its exact text for small link tables, the per-cage picture of a
// large table, the escaping of labels, and Graphviz's own reading of graphs made from hostile
// records.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "captured_out.h"
#include "cli_out.h"
#include "dot_report.h"

namespace {

LinkRecord link(int frame, int cage, int chip, uint32_t port, int nFrame, int nCage, int nChip,
                uint32_t nPort, uint32_t status, uint32_t errbits)
{
    LinkRecord l{};
    l.lnk_id.setFrame(frame);
    l.lnk_id.setCage(cage);
    l.lnk_id.setChip(chip);
    l.port = port;
    l.neighbor_id.setFrame(nFrame);
    l.neighbor_id.setCage(nCage);
    l.neighbor_id.setChip(nChip);
    l.neighbor_port = nPort;
    l.status = status;
    l.link_errbits = errbits;
    return l;
}

// The lines between the legend and the clusters, the same in every graph.
const char* const kHead = "  labelloc=t;\n"
                          "  labeljust=l;\n"
                          "  node [shape=box];\n";

std::string legend(size_t links, uint32_t healthy)
{
    return "  label=\"qord at localhost:9293, dump -l: " + std::to_string(links) +
           " links, drawn per device (frame/cage/chip)\\lhealthy status: " +
           std::to_string(healthy) +
           ", the most common\\lred: error bits set, in hexadecimal\\ldashed: a status other "
           "than " +
           std::to_string(healthy) + "\\l\";\n";
}

// The devices 1/2/3 and 5/6/7, each alone in its frame and cage.
const char* const kTwoDevices = "  subgraph cluster_1 {\n"
                                "    label=\"frame 1\";\n"
                                "    subgraph cluster_2 {\n"
                                "      label=\"cage 2\";\n"
                                "      n1 [label=\"1/2/3\"];\n"
                                "    }\n"
                                "  }\n"
                                "  subgraph cluster_3 {\n"
                                "    label=\"frame 5\";\n"
                                "    subgraph cluster_4 {\n"
                                "      label=\"cage 6\";\n"
                                "      n2 [label=\"5/6/7\"];\n"
                                "    }\n"
                                "  }\n";

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class Dot : public CapturedOut {
protected:
    std::string graph(const std::vector<LinkRecord>& links, const std::string& host = "localhost")
    {
        printed();
        DotReport r(9293, host);
        r.command("dump");
        r.attempt();
        r.links(links);
        r.finish(0);
        return printed();
    }
};

TEST_F(Dot, HealthyLinksBetweenTwoDevices)
{
    EXPECT_EQ(graph({link(1, 2, 3, 4, 5, 6, 7, 8, 1, 0), link(5, 6, 7, 9, 1, 2, 3, 5, 1, 0)}),
              "graph links {\n" + legend(2, 1) + kHead + kTwoDevices +
                  "  n1 -- n2 [taillabel=\"4\", headlabel=\"8\"];\n"
                  "  n2 -- n1 [taillabel=\"9\", headlabel=\"5\"];\n"
                  "}\n");
}

// Three devices in one cage and one elsewhere: an error link is red with its bits, a link of
// another status than the most common one dashed with it, a link with both is both.
TEST_F(Dot, ErrorsAndAnotherStatus)
{
    std::vector<LinkRecord> links = {
        link(1, 2, 3, 4, 5, 6, 7, 8, 7, 0x1a), link(1, 2, 0, 1, 1, 2, 3, 2, 7, 0),
        link(1, 2, 0, 3, 5, 6, 7, 1, 2, 0),    link(5, 6, 7, 2, 1, 2, 0, 0, 9, 0x80000000),
        link(1, 2, 3, 6, 5, 6, 7, 6, 7, 0),
    };
    EXPECT_EQ(graph(links),
              "graph links {\n" + legend(5, 7) + kHead +
                  "  subgraph cluster_1 {\n"
                  "    label=\"frame 1\";\n"
                  "    subgraph cluster_2 {\n"
                  "      label=\"cage 2\";\n"
                  "      n1 [label=\"1/2/0\"];\n"
                  "      n2 [label=\"1/2/3\"];\n"
                  "    }\n"
                  "  }\n"
                  "  subgraph cluster_3 {\n"
                  "    label=\"frame 5\";\n"
                  "    subgraph cluster_4 {\n"
                  "      label=\"cage 6\";\n"
                  "      n3 [label=\"5/6/7\"];\n"
                  "    }\n"
                  "  }\n"
                  "  n2 -- n3 [taillabel=\"4\", headlabel=\"8\", label=\"0x1a\", color=red, "
                  "fontcolor=red];\n"
                  "  n1 -- n2 [taillabel=\"1\", headlabel=\"2\"];\n"
                  "  n1 -- n3 [taillabel=\"3\", headlabel=\"1\", label=\"status 2\", "
                  "style=dashed];\n"
                  "  n3 -- n1 [taillabel=\"2\", headlabel=\"0\", label=\"0x80000000\\nstatus 9\", "
                  "color=red, fontcolor=red, style=dashed];\n"
                  "  n2 -- n3 [taillabel=\"6\", headlabel=\"6\"];\n"
                  "}\n");
}

// Statuses that tie: the lowest is taken for the healthy one, whatever the order.
TEST_F(Dot, TiedStatusesTakeTheLowest)
{
    std::string g = graph({link(1, 2, 3, 4, 5, 6, 7, 8, 9, 0), link(1, 2, 3, 5, 5, 6, 7, 9, 4, 0)});
    EXPECT_NE(g.find("healthy status: 4, the most common"), std::string::npos) << g;
    EXPECT_NE(g.find("  n1 -- n2 [taillabel=\"4\", headlabel=\"8\", label=\"status 9\", "
                     "style=dashed];\n"),
              std::string::npos)
        << g;
}

TEST_F(Dot, NoLinks)
{
    EXPECT_EQ(graph({}), std::string("graph links {\n"
                                     "  label=\"qord at localhost:9293, dump -l: 0 links, drawn "
                                     "per device (frame/cage/chip)\\l\";\n") +
                             kHead + "}\n");
}

// Past 2000 links, one node per cage and one edge per pair of cages, whichever end is the near
// one, with the counts of links, of links with errors and of another status.
TEST_F(Dot, PerCagePast2000Links)
{
    std::vector<LinkRecord> links;
    // From cage 1/1 to 2/2, 2/3 and 2/4 in turn; every tenth with errors, every hundredth of
    // status 5.
    for (uint32_t i = 0; i <= 2000; ++i)
        links.push_back(link(1, 1, static_cast<int>(i % 16), i, 2, static_cast<int>(2 + i % 3),
                             static_cast<int>(i % 16), i, i % 100 == 0 ? 5 : 1,
                             i % 10 == 0 ? 4 : 0));
    // The pair 1/1 and 2/2 from its other end, with errors; two links within cage 3/1.
    links.push_back(link(2, 2, 0, 1, 1, 1, 0, 1, 1, 8));
    links.push_back(link(3, 1, 0, 1, 3, 1, 1, 1, 1, 0));
    links.push_back(link(3, 1, 1, 2, 3, 1, 0, 2, 1, 0));

    const std::string g = graph(links);
    EXPECT_NE(g.find("dump -l: 2004 links, drawn per cage (frame/cage), as there are more than "
                     "2000\\l"),
              std::string::npos)
        << g;
    EXPECT_EQ(count(g, "subgraph cluster_"), 3u);
    EXPECT_EQ(count(g, " [label=\""), 5u + 4u);  // cages, then pairs
    for (const char* cage : {"1/1", "2/2", "2/3", "2/4", "3/1"})
        EXPECT_EQ(count(g, std::string("[label=\"") + cage + "\"]"), 1u) << cage;
    EXPECT_NE(g.find("  n1 -- n2 [label=\"668 links\\n68 with errors\\n7 of another status\", "
                     "color=red, fontcolor=red, style=dashed];\n"),
              std::string::npos)
        << g;
    EXPECT_NE(g.find("  n1 -- n4 [label=\"667 links\\n67 with errors\\n7 of another status\", "
                     "color=red, fontcolor=red, style=dashed];\n"),
              std::string::npos);
    EXPECT_NE(g.find("  n5 -- n5 [label=\"2 links\"];\n"), std::string::npos);

    // 2000 links are still drawn per device.
    links.resize(2000);
    EXPECT_NE(graph(links).find("drawn per device"), std::string::npos);
}

using DotText = CapturedOut;

TEST_F(DotText, EscapesQuotesBackslashesAndEveryByteOutsidePrintableAscii)
{
    const char text[] = "a\"b\\c\nd\x01\x7f\xff\xc3\xa9 \\l";
    dotText(cliOut, text, sizeof text - 1);
    EXPECT_EQ(printed(), "a\\\"b\\\\c\\\\x0ad\\\\x01\\\\x7f\\\\xff\\\\xc3\\\\xa9 \\\\l");
}

// Graphviz reads every graph made of hostile records without a word on standard error.
TEST_F(Dot, GraphvizReadsGraphsOfHostileRecords)
{
    if (std::system("dot -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "dot not found (Debian package graphviz): graphs unchecked";

    // Records made of one byte value each, all 256 of them; and as many again past 2000 links.
    std::vector<LinkRecord> everyByte, everyBytePerCage;
    for (int b = 0; b < 256; ++b) {
        unsigned char bytes[sizeof(LinkRecord)];
        std::memset(bytes, b, sizeof bytes);
        LinkRecord l;
        std::memcpy(static_cast<void*>(&l), bytes, sizeof l);
        everyByte.push_back(l);
    }
    for (size_t i = 0; i < 2100; ++i)
        everyBytePerCage.push_back(everyByte[i % 256]);
    std::vector<LinkRecord> same(3, everyByte[0x5c]);
    std::string host;  // every byte value but NUL
    for (int b = 1; b < 256; ++b)
        host += static_cast<char>(b);

    struct Case {
        const char* name;
        std::vector<LinkRecord> links;
        std::string host;
    } cases[] = {
        {"every byte value", everyByte, "localhost"},
        {"every byte value, per cage", everyBytePerCage, "localhost"},
        {"the same record three times", same, "localhost"},
        {"no links", {}, "localhost"},
        {"a host of every byte value", same, host},
    };
    char dir[] = "/tmp/dot-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/g.dot", err = std::string(dir) + "/err";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string g = graph(c.links, c.host);
        std::ofstream(file, std::ios::binary) << g;
        int rc = std::system(("dot -Tsvg -o /dev/null " + file + " 2>" + err).c_str());
        std::ostringstream said;
        said << std::ifstream(err).rdbuf();
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << said.str() << g.substr(0, 2000);
        EXPECT_EQ(said.str(), "");
    }
    unlink(file.c_str());
    unlink(err.c_str());
    rmdir(dir);
}

}  // namespace
