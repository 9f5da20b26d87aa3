// SPDX-License-Identifier: Apache-2.0
#include "dot_report.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// A device as a number that sorts by frame, then cage, then chip; its cage is key >> 4 and its
// frame key >> 12.
uint32_t deviceKey(const loc_id_t& l)
{
    // Example: frame 2, cage 3, chip 5 gives 2<<12 | 3<<4 | 5 = 0x2035; the order holds only while
    // the chip stays below 16 and the cage below 256, as wider values spill into the next field.
    return static_cast<uint32_t>(l.getFrame()) << 12 | static_cast<uint32_t>(l.getCage()) << 4 |
           static_cast<uint32_t>(l.getChip());
}

uint32_t frameOf(uint32_t key)
{
    return key >> 12;
}
uint32_t cageOf(uint32_t key)
{
    // The mask drops the frame bits that the shift leaves: 0x2035 >> 4 is 0x203, and & 0xff gives
    // cage 3.
    return key >> 4 & 0xff;
}

// The status that most links have (the smallest of those that tie); false without links.
bool mostCommonStatus(const std::vector<LinkRecord>& links, uint32_t* status)
{
    std::vector<uint32_t> s;
    s.reserve(links.size());
    for (const LinkRecord& l : links)
        s.push_back(l.status);
    // Sorting puts equal statuses in runs; a run replaces the best only when strictly longer, so
    // on a tie the smaller status stays. Example: 4,1,4,1,2 sorts to 1,1,2,4,4 and gives 1.
    std::sort(s.begin(), s.end());
    size_t best = 0;
    for (size_t i = 0; i < s.size();) {
        size_t j = i;
        while (j < s.size() && s[j] == s[i])
            ++j;
        if (j - i > best) {
            best = j - i;
            *status = s[i];
        }
        i = j;
    }
    return best > 0;
}

// The sorted distinct values of keys; the number of a value in it (from 1) names its node.
std::vector<uint32_t> distinct(std::vector<uint32_t> keys)
{
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

size_t nodeOf(const std::vector<uint32_t>& nodes, uint32_t key)
{
    // Example: with nodes {0x1010, 0x2035}, key 0x2035 sits at index 1 and is node 2, the n2
    // written for it; the callers build nodes from the same keys they look up.
    return static_cast<size_t>(std::lower_bound(nodes.begin(), nodes.end(), key) - nodes.begin()) +
           1;
}

CliOut& indent(CliOut& out, int depth)
{
    for (int i = 0; i < depth; ++i)
        out.text("  ", 2);
    return out;
}

// Opens a cluster with its label ("frame 1"); the cluster's name is a count, never daemon data.
void openCluster(CliOut& out, int depth, unsigned* clusters, const char* what, uint32_t number)
{
    // The counter runs across frames and cages alike, so every subgraph gets its own name;
    // Graphviz draws a subgraph named cluster… as a box.
    indent(out, depth).text("subgraph cluster_").unum(++*clusters).text(" {").endl();
    indent(out, depth + 1).text("label=\"").text(what).ch(' ').unum(number).text("\";").endl();
}

void closeCluster(CliOut& out, int depth)
{
    indent(out, depth).ch('}').endl();
}

// The style of an edge that has errors (red) or another status than the healthy one (dashed).
void edgeStyle(CliOut& out, bool errors, bool otherStatus)
{
    if (errors)
        out.text(", color=red, fontcolor=red");
    if (otherStatus)
        out.text(", style=dashed");
    out.text("];").endl();
}

}  // namespace

void dotText(CliOut& out, const char* text, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t plain = 0;  // the start of the bytes that pass as they are
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = s[i];
        // Printable ASCII other than the quote and the backslash is copied in runs; each other
        // byte first flushes the run before it.
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            continue;
        out.text(text + plain, i - plain);
        if (c == '"' || c == '\\') {
            // A quote or backslash inside a quoted label is escaped with one backslash.
            out.ch('\\').ch(static_cast<char>(c));
        } else {
            // The label shows \xHH: its backslash escaped, so that the graph language reads no
            // escape of its own (\n, \l, \N) into it.
            char e[5] = {'\\', '\\', 'x', hex[c >> 4], hex[c & 15]};
            // Example: a newline byte 0x0a is written as \\x0a; bytes from 0x7f up, UTF-8
            // included, are written the same way.
            out.text(e, 5);
        }
        plain = i + 1;
    }
    out.text(text + plain, n - plain);
}

DotReport::DotReport(int port, std::string host) : Report(port), host_(std::move(host)) {}

void DotReport::usage(const std::string& text)
{
    errText(text);
}

void DotReport::links(const std::vector<LinkRecord>& links)
{
    uint32_t healthy = 0;
    bool any = mostCommonStatus(links, &healthy);
    // Above kDotDeviceLimit links the graph shows one node per cage instead of per device, and the
    // legend says so.
    bool perCageLevel = links.size() > kDotDeviceLimit;
    cliOut.text("graph links {").endl();
    legend(links.size(), perCageLevel ? "cage" : "device", any, healthy);
    cliOut.text("  labelloc=t;").endl();
    cliOut.text("  labeljust=l;").endl();
    cliOut.text("  node [shape=box];").endl();
    if (perCageLevel)
        perCage(links, healthy);
    else
        perDevice(links, healthy);
    cliOut.ch('}').endl();
}

void DotReport::legend(size_t links, const char* level, bool anyLinks, uint32_t healthy)
{
    CliOut& out = cliOut;
    // The host goes through dotText because it sits inside the quoted label; each \l ends a
    // left-aligned line of it.
    out.text("  label=\"qord at ");
    dotText(out, host_.data(), host_.size());
    out.ch(':').unum(static_cast<unsigned>(port())).text(", dump -l: ").unum(links);
    out.text(links == 1 ? " link" : " links").text(", drawn per ").text(level);
    if (links > kDotDeviceLimit)
        out.text(" (frame/cage), as there are more than ").unum(kDotDeviceLimit);
    else
        out.text(" (frame/cage/chip)");
    out.text("\\l");
    // Without links there is no healthy status to describe, so the label ends after its first
    // line.
    if (!anyLinks) {
        out.text("\";").endl();
        return;
    }
    out.text("healthy status: ").unum(healthy).text(", the most common\\l");
    out.text("red: error bits set, in hexadecimal\\l");
    out.text("dashed: a status other than ").unum(healthy).text("\\l\";").endl();
}

void DotReport::perDevice(const std::vector<LinkRecord>& links, uint32_t healthy)
{
    CliOut& out = cliOut;
    std::vector<uint32_t> keys;
    keys.reserve(2 * links.size());
    for (const LinkRecord& l : links) {
        keys.push_back(deviceKey(l.lnk_id));
        keys.push_back(deviceKey(l.neighbor_id));
    }
    const std::vector<uint32_t> devices = distinct(std::move(keys));

    unsigned clusters = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
        uint32_t d = devices[i];
        // Sorted keys keep each frame and cage in one run, so each cluster opens once; a new frame
        // forces a new cage, as the same cage number in another frame is another cage.
        bool newFrame = i == 0 || frameOf(d) != frameOf(devices[i - 1]);
        bool newCage = newFrame || cageOf(d) != cageOf(devices[i - 1]);
        if (newCage && i > 0)
            closeCluster(out, 2);
        if (newFrame && i > 0)
            closeCluster(out, 1);
        if (newFrame)
            openCluster(out, 1, &clusters, "frame", frameOf(d));
        if (newCage)
            openCluster(out, 2, &clusters, "cage", cageOf(d));
        // Node i+1 is the number nodeOf gives for this key; the label is frame/cage/chip, the chip
        // being the low four bits.
        indent(out, 3).ch('n').unum(i + 1).text(" [label=\"");
        out.unum(frameOf(d)).ch('/').unum(cageOf(d)).ch('/').unum(d & 0xf).text("\"];").endl();
    }
    // Closes the cage and frame still open after the last device; with no devices none was opened.
    if (!devices.empty()) {
        closeCluster(out, 2);
        closeCluster(out, 1);
    }

    for (const LinkRecord& l : links) {
        bool errors = l.link_errbits != 0, other = l.status != healthy;
        // One edge per link, its port at the tail and the neighbor's at the head; \n in a label is
        // a line break of the graph language.
        out.text("  n").unum(nodeOf(devices, deviceKey(l.lnk_id)));
        out.text(" -- n").unum(nodeOf(devices, deviceKey(l.neighbor_id)));
        out.text(" [taillabel=\"").unum(l.port).text("\", headlabel=\"").unum(l.neighbor_port);
        out.ch('"');
        // Only links with errors or another status get a middle label: the error bits in
        // hexadecimal, then the status.
        if (errors || other) {
            out.text(", label=\"");
            if (errors)
                out.hex(l.link_errbits);
            if (errors && other)
                out.text("\\n");
            if (other)
                out.text("status ").unum(l.status);
            out.ch('"');
        }
        edgeStyle(out, errors, other);
    }
}

void DotReport::perCage(const std::vector<LinkRecord>& links, uint32_t healthy)
{
    CliOut& out = cliOut;
    std::vector<uint32_t> keys;
    keys.reserve(2 * links.size());
    for (const LinkRecord& l : links) {
        // Dropping the chip leaves frame << 8 | cage: 0x2035 >> 4 is 0x203, frame 2, cage 3.
        keys.push_back(deviceKey(l.lnk_id) >> 4);
        keys.push_back(deviceKey(l.neighbor_id) >> 4);
    }
    const std::vector<uint32_t> cages = distinct(std::move(keys));

    unsigned clusters = 0;
    for (size_t i = 0; i < cages.size(); ++i) {
        uint32_t c = cages[i];
        bool newFrame = i == 0 || c >> 8 != cages[i - 1] >> 8;
        if (newFrame && i > 0)
            closeCluster(out, 1);
        if (newFrame)
            openCluster(out, 1, &clusters, "frame", c >> 8);
        indent(out, 2).ch('n').unum(i + 1).text(" [label=\"");
        out.unum(c >> 8).ch('/').unum(c & 0xff).text("\"];").endl();
    }
    if (!cages.empty())
        closeCluster(out, 1);

    // Each link as its pair of cages (the lower first) and two bits: errors, another status.
    // Sorted, the links of a pair stand together.
    std::vector<uint64_t> pairs;
    pairs.reserve(links.size());
    for (const LinkRecord& l : links) {
        // The lower cage first, so the links a-b and b-a count toward one undirected edge.
        uint64_t a = deviceKey(l.lnk_id) >> 4, b = deviceKey(l.neighbor_id) >> 4;
        if (b < a)
            std::swap(a, b);
        // The lower cage from bit 22, the higher in bits 2 to 21, then the two flags. Example:
        // cages 0x102 and 0x203 with errors give (0x102 << 20 | 0x203) << 2 | 2.
        pairs.push_back((a << 20 | b) << 2 | (l.link_errbits != 0 ? 2u : 0u) |
                        (l.status != healthy ? 1u : 0u));
    }
    std::sort(pairs.begin(), pairs.end());
    for (size_t i = 0; i < pairs.size();) {
        uint64_t pair = pairs[i] >> 2;
        size_t count = 0, errors = 0, other = 0;
        for (; i < pairs.size() && pairs[i] >> 2 == pair; ++i) {
            ++count;
            errors += pairs[i] >> 1 & 1;
            other += pairs[i] & 1;
        }
        uint32_t a = static_cast<uint32_t>(pair >> 20), b = static_cast<uint32_t>(pair & 0xfffff);
        out.text("  n").unum(nodeOf(cages, a)).text(" -- n").unum(nodeOf(cages, b));
        out.text(" [label=\"").unum(count).text(count == 1 ? " link" : " links");
        if (errors)
            out.text("\\n").unum(errors).text(" with errors");
        if (other)
            out.text("\\n").unum(other).text(" of another status");
        out.ch('"');
        // The pair's edge is red when any of its links has errors and dashed when any has another
        // status.
        edgeStyle(out, errors != 0, other != 0);
    }
}
