// SPDX-License-Identifier: Apache-2.0
// Unit tests of the --dot graph: its exact text for small link tables at each level (per device,
// per cage, per frame, the most faulty part), the limits that choose the level, what the worst
// tables draw, the escaping of labels, what the runs that draw nothing write, and Graphviz's own
// reading of graphs made from hostile records and of the graphs hardest for it to draw.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_out.h"
#include "dot_report.h"
#include "formats.h"
#include "request.h"
#include "results.h"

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

// Standard output (the format's own sink) and standard error, each kept in a string.
class Captured : public ::testing::Test {
protected:
    void SetUp() override
    {
        out_.captureInto(&printed_);
        captureErrInto(&told_);
    }
    void TearDown() override
    {
        out_.captureInto(nullptr);
        captureErrInto(nullptr);
    }
    // What was written since the last call.
    std::string printed()
    {
        out_.flush();
        return take(&printed_);
    }
    std::string told() { return take(&told_); }

    CliOut out_;

private:
    static std::string take(std::string* s)
    {
        std::string t;
        t.swap(*s);
        return t;
    }
    std::string printed_, told_;
};

// kelvo --dot dump -l, from host at port.
Request linkDump(const std::string& host = "localhost", int port = 9293)
{
    Request r;
    r.command = Command::dump;
    r.word = "dump";
    r.complete = true;
    r.table = DumpTable::links;
    r.host = host;
    r.daemonPort = port;
    return r;
}

class Dot : public Captured {
protected:
    std::string graph(const std::vector<LinkRecord>& links, const std::string& host = "localhost")
    {
        printed();
        DotReport f(FormatSetup{out_, nullptr});
        f.begin(linkDump(host));
        f.restart();
        f.table(TableResult{&links});
        f.end(0);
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

// The legend names the daemon as the request has it, and a retried command draws its table once,
// from the attempt that got it.
TEST_F(Dot, LegendNamesTheDaemonOfTheRequest)
{
    DotReport f(FormatSetup{out_, nullptr});
    f.begin(linkDump("fabric-a", 7000));
    f.restart();
    f.restart();
    const std::vector<LinkRecord> none;
    f.table(TableResult{&none});
    f.end(0);
    EXPECT_EQ(printed(), std::string("graph links {\n"
                                     "  label=\"qord at fabric-a:7000, dump -l: 0 links, drawn "
                                     "per device (frame/cage/chip)\\l\";\n") +
                             kHead + "}\n");
}

// A run without the link table draws nothing, and the format writes nothing on standard error:
// what the run says there, a refusal's usage text among it, is the front end's.
TEST_F(Dot, RunsWithoutTheTableDrawNothing)
{
    const std::string usage = "Usage: kelvo dump -l\n";
    const std::string help = "help text\n";
    auto failure = [](Failure::Kind kind, const std::string& cause) {
        Failure f(kind);
        f.cause = cause;
        f.host = "localhost";
        f.port = 9293;
        return f;
    };
    Failure refused = failure(Failure::Kind::refused, "--dot shows dump -l only");
    refused.usage = usage;
    Failure refusedBegun = refused;
    refusedBegun.begun = true;
    refusedBegun.told = false;
    const Failure attempts = failure(Failure::Kind::noAnswer, "connection refused");
    const Failure daemon = failure(Failure::Kind::daemon, "the daemon failed");
    Failure empty = failure(Failure::Kind::emptyOrNotReady, "");
    empty.rc = 56;
    Request incomplete = linkDump();
    incomplete.complete = false;
    struct Case {
        const char* name;
        Request request;
        const Failure* failure;
        About about;
        int status;
    } cases[] = {
        {"refused", linkDump(), &refused, {}, 1},
        {"refused after it had begun", linkDump(), &refusedBegun, {}, 1},
        {"refused while the options were read", incomplete, &refused, {}, 1},
        {"no answer after the attempts", linkDump(), &attempts, {}, 50},
        {"the daemon's failure", linkDump(), &daemon, {}, 3},
        {"empty", linkDump(), &empty, {}, 56},
        {"--help", Request{}, nullptr, About{&help}, 0},
        {"--version", Request{}, nullptr, About{nullptr, "1.0", "abc", "today"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DotReport f(FormatSetup{out_, nullptr});
        f.begin(c.request);
        if (c.failure && c.failure->kind != Failure::Kind::refused)
            f.restart();
        if (c.failure)
            f.failure(*c.failure);
        else
            f.about(c.about);
        f.end(c.status);
        EXPECT_EQ(printed(), "");
        EXPECT_EQ(told(), "");
    }
}

// Beyond the limits per device (151 links), one node per cage and one edge per pair of cages,
// whichever end is the near one, with the counts of links, of links with errors and of another
// status.
TEST_F(Dot, PerCage)
{
    std::vector<LinkRecord> links;
    // Cage 1/1 to cage 2/2; every tenth with errors, every fiftieth of status 5, every third
    // seen from cage 2/2.
    for (uint32_t i = 0; i < 150; ++i) {
        int chip = static_cast<int>(i % 16);
        uint32_t status = i % 50 == 0 ? 5 : 1, errbits = i % 10 == 0 ? 4 : 0;
        links.push_back(i % 3 == 0 ? link(2, 2, chip, i, 1, 1, chip, i, status, errbits)
                                   : link(1, 1, chip, i, 2, 2, chip, i, status, errbits));
    }
    links.push_back(link(3, 1, 0, 1, 3, 1, 1, 1, 1, 0));  // within cage 3/1

    EXPECT_EQ(graph(links),
              "graph links {\n"
              "  label=\"qord at localhost:9293, dump -l: 151 links, drawn per cage (frame/cage), "
              "since per device it would be more than 100 devices or 150 links\\lhealthy status: "
              "1, the most common\\lred: error bits set, in hexadecimal\\ldashed: a status other "
              "than 1\\l\";\n" +
                  std::string(kHead) +
                  "  subgraph cluster_1 {\n"
                  "    label=\"frame 1\";\n"
                  "    n1 [label=\"1/1\"];\n"
                  "  }\n"
                  "  subgraph cluster_2 {\n"
                  "    label=\"frame 2\";\n"
                  "    n2 [label=\"2/2\"];\n"
                  "  }\n"
                  "  subgraph cluster_3 {\n"
                  "    label=\"frame 3\";\n"
                  "    n3 [label=\"3/1\"];\n"
                  "  }\n"
                  "  n1 -- n2 [label=\"150 links\\n15 with errors\\n3 of another status\", "
                  "color=red, fontcolor=red, style=dashed];\n"
                  "  n3 -- n3 [label=\"1 link\"];\n"
                  "}\n");
}

// Beyond the limits per cage (82 cages), one node per frame.
TEST_F(Dot, PerFrame)
{
    std::vector<LinkRecord> links;
    // Three links from each of the cages 0 to 40 of frame 1 to the same cage of frame 2; the
    // first of each of another status.
    for (int cage = 0; cage <= 40; ++cage)
        for (int chip = 0; chip < 3; ++chip)
            links.push_back(link(1, cage, chip, 1, 2, cage, chip, 2, chip == 0 ? 0 : 1, 0));
    links.push_back(link(3, 0, 0, 1, 3, 1, 0, 1, 1, 0x8));

    EXPECT_EQ(graph(links),
              "graph links {\n"
              "  label=\"qord at localhost:9293, dump -l: 124 links, drawn per frame, since per "
              "cage it would be more than 40 cages or 60 pairs of cages\\lhealthy status: 1, the "
              "most common\\lred: error bits set, in hexadecimal\\ldashed: a status other than "
              "1\\l\";\n" +
                  std::string(kHead) +
                  "  n1 [label=\"frame 1\"];\n"
                  "  n2 [label=\"frame 2\"];\n"
                  "  n3 [label=\"frame 3\"];\n"
                  "  n1 -- n2 [label=\"123 links\\n41 of another status\", style=dashed];\n"
                  "  n3 -- n3 [label=\"1 link\\n1 with errors\", color=red, fontcolor=red];\n"
                  "}\n");
}

// Beyond the limits per frame (81 frames), only the pairs of frames with the most faulty links,
// taken in that order until one would pass the limit of 40 frames; the legend counts what is
// left out.
TEST_F(Dot, MostFaultyPart)
{
    std::vector<LinkRecord> links;
    // Frames 2j and 2j+1 (j from 0 to 24) joined by 25 - j faulty links, in turn with error bits
    // and of another status, in cages 0 and 1 of each frame when there are two links or more:
    // the first 20 pairs fill the 40 frames.
    for (int j = 0; j < 25; ++j)
        for (int i = 0; i < 25 - j; ++i)
            links.push_back(
                link(2 * j, i % 2, 0, 1, 2 * j + 1, i % 2, 0, 2, i % 2 ? 2 : 1, i % 2 ? 0 : 0x100));
    // Healthy links from frame 100 (cages 0 and 1) to each of the frames 101 to 130 (cage 3).
    for (int f = 101; f <= 130; ++f)
        links.push_back(link(100, f % 2, 0, 1, f, 3, 0, 2, 1, 0));

    std::string expected =
        "graph links {\n"
        "  label=\"qord at localhost:9293, dump -l: 355 links, drawn per frame, only the most "
        "faulty part, since per frame it would be more than 40 frames or 60 pairs of frames\\l"
        "shown: 20 of 55 pairs of frames: those with the most faulty links (error bits or "
        "another status), then the most links\\l"
        "left out: 41 of 81 frames (10 with faulty links), 50 of 130 cages (18 with faulty "
        "links), 45 of 355 links (15 faulty)\\l"
        "healthy status: 1, the most common\\lred: error bits set, in hexadecimal\\ldashed: a "
        "status other than 1\\l\";\n" +
        std::string(kHead);
    for (int f = 0; f < 40; ++f)
        expected +=
            "  n" + std::to_string(f + 1) + " [label=\"frame " + std::to_string(f) + "\"];\n";
    for (int j = 0; j < 20; ++j)
        expected += "  n" + std::to_string(2 * j + 1) + " -- n" + std::to_string(2 * j + 2) +
                    " [label=\"" + std::to_string(25 - j) + " links\\n" +
                    std::to_string((26 - j) / 2) + " with errors\\n" +
                    std::to_string((25 - j) / 2) +
                    " of another status\", color=red, fontcolor=red, style=dashed];\n";
    EXPECT_EQ(graph(links), expected + "}\n");
}

// A chain through n devices, cages or frames (numbered from 0), then pairs from its first third
// to its last, none twice: long links that cross, the hardest for Graphviz to lay out.
std::vector<std::pair<int, int>> chords(int n, int pairs)
{
    std::vector<std::pair<int, int>> p;
    for (int i = 0; i + 1 < n && static_cast<int>(p.size()) < pairs; ++i)
        p.push_back({i, i + 1});
    for (int j = 0, third = n / 3; static_cast<int>(p.size()) < pairs; ++j)
        p.push_back({j % third, n - 1 - (j / third + j * 7) % third});
    return p;
}

// n devices 16 to a cage in frame 1, joined by links chained so, each with error bits.
std::vector<LinkRecord> devicesChained(int n, int links)
{
    std::vector<LinkRecord> l;
    for (auto p : chords(n, links))
        l.push_back(link(1, p.first / 16, p.first % 16, 1, 1, p.second / 16, p.second % 16, 2, 1,
                         0x80000000));
    return l;
}

// n cages of frame 1, pairs of them chained so, three links each (chips 0 to 2: more than 100
// devices and 150 links), of two statuses and with error bits.
std::vector<LinkRecord> cagesChained(int n, int pairs)
{
    std::vector<LinkRecord> l;
    for (auto p : chords(n, pairs))
        for (int chip = 0; chip < 3; ++chip)
            l.push_back(link(1, p.first, chip, 1, 1, p.second, chip, 2, 1 + chip % 2, 7));
    return l;
}

// n frames, pairs of them chained so, two links each in cages 0 and 1 of both frames (more than
// 40 cages and 100 devices), of two statuses and with error bits.
std::vector<LinkRecord> framesChained(int n, int pairs)
{
    std::vector<LinkRecord> l;
    for (auto p : chords(n, pairs))
        for (int cage = 0; cage < 2; ++cage)
            l.push_back(link(p.first, cage, 0, 1, p.second, cage, 1, 2, 1 + cage, 7));
    return l;
}

// n links, link i between device 2i and 2i+1 (from 0, chip first), all in frame 0 when n <= 2048.
std::vector<LinkRecord> distinctDevices(int n)
{
    std::vector<LinkRecord> l;
    for (int i = 0; i < n; ++i)
        l.push_back(link(i >> 11, i >> 3 & 255, 2 * i & 15, 1, i >> 11, i >> 3 & 255,
                         (2 * i + 1) & 15, 2, 1, 0));
    return l;
}

// The level the legend names, and the node and edge lines of a graph.
struct Drawn {
    std::string level;
    size_t nodes = 0, edges = 0;
};

Drawn drawn(const std::string& g)
{
    Drawn d;
    std::smatch m;
    if (std::regex_search(g, m,
                          std::regex("drawn per (device|cage|frame)(, only the most faulty)?")))
        d.level = m[1].str() + (m[2].matched ? ", most faulty" : "");
    static const std::regex edge(" +n[0-9]+ -- n[0-9]+ \\[.*"), node(" +n[0-9]+ \\[label=.*");
    std::istringstream lines(g);
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, edge))
            ++d.edges;
        else if (std::regex_match(line, node))
            ++d.nodes;
    }
    return d;
}

// Each limit, at it and one past it: the finest level whose drawing keeps within the limits.
TEST_F(Dot, LevelByLimits)
{
    std::vector<LinkRecord> links150 = devicesChained(34, 150), links151 = links150;
    links151.push_back(links150.back());
    struct Case {
        const char* name;
        std::vector<LinkRecord> links;
        const char* level;
        size_t nodes, edges;
    } cases[] = {
        {"150 links", links150, "device", 34, 150},
        {"151 links", links151, "cage", 3, 6},
        {"100 devices", distinctDevices(50), "device", 100, 50},
        {"101 devices", devicesChained(101, 100), "cage", 7, 13},
        {"40 cages, 60 pairs", cagesChained(40, 60), "cage", 40, 60},
        {"41 cages", cagesChained(41, 40), "frame", 1, 1},
        {"61 pairs of cages", cagesChained(40, 61), "frame", 1, 1},
        {"40 frames, 60 pairs", framesChained(40, 60), "frame", 40, 60},
        {"41 frames", framesChained(41, 40), "frame, most faulty", 40, 39},
        {"61 pairs of frames", framesChained(40, 61), "frame, most faulty", 40, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drawn d = drawn(graph(c.links));
        EXPECT_EQ(d.level, c.level);
        EXPECT_EQ(d.nodes, c.nodes);
        EXPECT_EQ(d.edges, c.edges);
    }
}

// Tables of the largest size (65,535 links) whose every drawing but the coarsest passes the
// limits, and tables at the limits drawn with the links that Graphviz finds the hardest.
struct Table {
    const char* name;
    std::vector<LinkRecord> links;
};

std::vector<Table> worstTables()
{
    const int n = 65535;
    std::vector<LinkRecord> cages, frames, statuses, onePair, loops;
    for (int i = 0; i < n; ++i) {
        // Cages 2i and 2i+1: 131,070 cages.
        cages.push_back(link(i >> 7, 2 * i & 255, 0, 1, i >> 7, (2 * i + 1) & 255, 0, 2, 1,
                             i % 5 == 0 ? 4 : 0));
        // Every frame to 16 others, no two links between the same two frames.
        int f = i % 4096, g = (f + 1 + i / 4096) % 4096;
        frames.push_back(link(f, i * 7 & 255, i & 15, 1, g, i * 11 & 255, i & 15, 2,
                              i % 7 == 0 ? 2 : 1, i % 3 == 0 ? 0x10 : 0));
        // The same links, each with error bits and a status of its own.
        statuses.push_back(link(f, i * 7 & 255, i & 15, 1, g, i * 11 & 255, i & 15, 2,
                                static_cast<uint32_t>(i), 1));
        onePair.push_back(link(1, 2, 3, static_cast<uint32_t>(i), 4, 5, 6, 1, 1, 0));
        // Each a loop on a device of its own.
        loops.push_back(
            link(i >> 12, i >> 4 & 255, i & 15, 1, i >> 12, i >> 4 & 255, i & 15, 2, 1, 0));
    }
    return {
        {"distinct devices", distinctDevices(n)},
        {"distinct cages", cages},
        {"across all frames", frames},
        {"each link faulty, each status its own", statuses},
        {"all links between two devices", onePair},
        {"each link a loop on its own device", loops},
        {"devices at the limits", devicesChained(100, 150)},
        {"cages at the limits", cagesChained(40, 60)},
        {"frames at the limits", framesChained(40, 60)},
    };
}

size_t limitOfNodes(const std::string& level)
{
    return level == "device" ? kDotMaxDevices : kDotMaxGroups;
}

size_t limitOfEdges(const std::string& level)
{
    return level == "device" ? kDotMaxLinks : kDotMaxPairs;
}

// Whatever the table, what is drawn keeps within the limits of its level; at the most faulty
// part, what is drawn and what is left out make up the whole.
TEST_F(Dot, WorstTablesDrawWithinTheLimits)
{
    for (const Table& t : worstTables()) {
        SCOPED_TRACE(t.name);
        const std::string g = graph(t.links);
        Drawn d = drawn(g);
        ASSERT_FALSE(d.level.empty()) << g.substr(0, 1000);
        EXPECT_LE(d.nodes, limitOfNodes(d.level));
        EXPECT_LE(d.edges, limitOfEdges(d.level));
        EXPECT_GT(d.edges, 0u);
        std::smatch m;
        if (!std::regex_search(g, m,
                               std::regex("left out: ([0-9]+) of ([0-9]+) frames .* ([0-9]+) of "
                                          "([0-9]+) links")))
            continue;
        EXPECT_EQ(d.nodes, std::stoul(m[2]) - std::stoul(m[1]));
        size_t shown = 0;
        std::regex count("label=\"([0-9]+) links?");
        for (auto it = std::sregex_iterator(g.begin(), g.end(), count);
             it != std::sregex_iterator(); ++it)
            shown += std::stoul((*it)[1]);
        EXPECT_EQ(shown, std::stoul(m[4]) - std::stoul(m[3]));
        EXPECT_EQ(std::stoul(m[4]), t.links.size());
    }
}

using DotText = Captured;

TEST_F(DotText, EscapesQuotesBackslashesAndEveryByteOutsidePrintableAscii)
{
    const char text[] = "a\"b\\c\nd\x01\x7f\xff\xc3\xa9 \\l";
    dotText(out_, text, sizeof text - 1);
    EXPECT_EQ(printed(), "a\\\"b\\\\c\\\\x0ad\\\\x01\\\\x7f\\\\xff\\\\xc3\\\\xa9 \\\\l");
}

// Graphviz's reading of graphs: each is rendered, and must be without a word on standard error.
class Graphviz : public Dot {
protected:
    void SetUp() override
    {
        Dot::SetUp();
        if (std::system("dot -V >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "dot not found (Debian package graphviz): graphs unchecked";
        ASSERT_NE(mkdtemp(dir_), nullptr);
    }
    void TearDown() override
    {
        unlink(file().c_str());
        unlink(err().c_str());
        rmdir(dir_);
        Dot::TearDown();
    }
    void expectDrawn(const std::string& g)
    {
        std::ofstream(file(), std::ios::binary) << g;
        int rc = std::system(("dot -Tsvg -o /dev/null " + file() + " 2>" + err()).c_str());
        std::ostringstream said;
        said << std::ifstream(err()).rdbuf();
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << said.str() << g.substr(0, 2000);
        EXPECT_EQ(said.str(), "");
    }

private:
    std::string file() const { return std::string(dir_) + "/g.dot"; }
    std::string err() const { return std::string(dir_) + "/err"; }
    char dir_[21] = "/tmp/dot-test.XXXXXX";
};

TEST_F(Graphviz, ReadsGraphsOfHostileRecords)
{
    // Records made of one byte value each, all 256 of them; the first 100 (drawn per device);
    // and 2100 of them.
    std::vector<LinkRecord> everyByte, first100, many;
    for (int b = 0; b < 256; ++b) {
        unsigned char bytes[sizeof(LinkRecord)];
        std::memset(bytes, b, sizeof bytes);
        LinkRecord l;
        std::memcpy(static_cast<void*>(&l), bytes, sizeof l);
        everyByte.push_back(l);
    }
    first100.assign(everyByte.begin(), everyByte.begin() + 100);
    for (size_t i = 0; i < 2100; ++i)
        many.push_back(everyByte[i % 256]);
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
        {"the first 100 byte values", first100, "localhost"},
        {"every byte value, 2100 links", many, "localhost"},
        {"the same record three times", same, "localhost"},
        {"no links", {}, "localhost"},
        {"a host of every byte value", same, host},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectDrawn(graph(c.links, c.host));
    }
}

// The worst tables are drawn (how long Graphviz takes is the benchmark's to measure).
TEST_F(Graphviz, DrawsTheWorstTables)
{
    for (const Table& t : worstTables()) {
        SCOPED_TRACE(t.name);
        expectDrawn(graph(t.links));
    }
}

}  // namespace
