// SPDX-License-Identifier: Apache-2.0
#include "dot_report.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <utility>

namespace {

// The levels of the picture, finest first.
enum Level { kPerDevice, kPerCage, kPerFrame, kMostFaulty };

// A device as a number that sorts by frame, then cage, then chip; its cage is key >> 4 and its
// frame key >> 12.
const unsigned kCageShift = 4, kFrameShift = 12;
const uint32_t kFrames = 4096;

uint32_t deviceKey(const loc_id_t& l)
{
    return static_cast<uint32_t>(l.getFrame()) << kFrameShift |
           static_cast<uint32_t>(l.getCage()) << kCageShift | static_cast<uint32_t>(l.getChip());
}

// The status that most links have (the smallest of those that tie); false without links.
bool mostCommonStatus(const std::vector<LinkRecord>& links, uint32_t* status)
{
    std::vector<uint32_t> s;
    s.reserve(links.size());
    for (const LinkRecord& l : links)
        s.push_back(l.status);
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

// A link's two flags: error bits set, another status than the healthy one.
unsigned flagsOf(const LinkRecord& l, uint32_t healthy)
{
    return (l.link_errbits != 0 ? 2u : 0u) | (l.status != healthy ? 1u : 0u);
}

// The nodes of a level, sorted: each key shifted left by one, its low bit set when a faulty link
// (one with either flag) ends there.
using Nodes = std::vector<uint32_t>;

// Keeps one of each key, its low bit set when any of them had it set.
void mergeNodes(Nodes* nodes)
{
    std::sort(nodes->begin(), nodes->end());
    size_t n = 0;
    for (uint32_t v : *nodes) {
        if (n > 0 && (*nodes)[n - 1] >> 1 == v >> 1)
            (*nodes)[n - 1] |= v;
        else
            (*nodes)[n++] = v;
    }
    nodes->resize(n);
    nodes->shrink_to_fit();
}

// The devices at the links' ends.
Nodes devicesOf(const std::vector<LinkRecord>& links, uint32_t healthy)
{
    Nodes nodes;
    nodes.reserve(2 * links.size());
    for (const LinkRecord& l : links) {
        uint32_t faulty = flagsOf(l, healthy) != 0 ? 1 : 0;
        nodes.push_back(deviceKey(l.lnk_id) << 1 | faulty);
        nodes.push_back(deviceKey(l.neighbor_id) << 1 | faulty);
    }
    mergeNodes(&nodes);
    return nodes;
}

// The cages at the links' ends, one bit for each of the 2^20 that a location can name, and those
// where a faulty link ends: a full table's cages are counted without being sorted or kept one by
// one. The 256 cages of frame f are the bits of words 4f to 4f + 3.
class CageBits {
public:
    CageBits(const std::vector<LinkRecord>& links, uint32_t healthy)
        : seen_(kWords, 0), faulty_(kWords, 0)
    {
        for (const LinkRecord& l : links) {
            const bool faulty = flagsOf(l, healthy) != 0;
            for (uint32_t c :
                 {deviceKey(l.lnk_id) >> kCageShift, deviceKey(l.neighbor_id) >> kCageShift}) {
                seen_[c / 64] |= uint64_t{1} << c % 64;
                faulty_[c / 64] |= uint64_t{faulty} << c % 64;
            }
        }
    }

    size_t count() const { return ones(seen_, 0, kWords); }

    // The cages, or the frames, as nodes.
    Nodes cages() const
    {
        Nodes nodes;
        for (size_t w = 0; w < kWords; ++w)
            for (uint64_t bits = seen_[w]; bits != 0; bits &= bits - 1) {
                uint32_t c = static_cast<uint32_t>(w * 64 + __builtin_ctzll(bits));
                nodes.push_back(c << 1 | static_cast<uint32_t>(faulty_[w] >> c % 64 & 1));
            }
        return nodes;
    }
    Nodes frames() const
    {
        Nodes nodes;
        for (uint32_t f = 0; f < kFrames; ++f)
            if (ones(seen_, 4 * f, 4 * f + 4) > 0)
                nodes.push_back(f << 1 | (ones(faulty_, 4 * f, 4 * f + 4) > 0 ? 1 : 0));
        return nodes;
    }

    // The cages of frame f, and those of them where a faulty link ends.
    size_t inFrame(uint32_t f) const { return ones(seen_, 4 * f, 4 * f + 4); }
    size_t faultyInFrame(uint32_t f) const { return ones(faulty_, 4 * f, 4 * f + 4); }

private:
    static constexpr size_t kWords = (size_t{1} << 20) / 64;

    static size_t ones(const std::vector<uint64_t>& bits, size_t from, size_t to)
    {
        size_t n = 0;
        for (size_t w = from; w < to; ++w)
            n += static_cast<size_t>(__builtin_popcountll(bits[w]));
        return n;
    }

    std::vector<uint64_t> seen_, faulty_;
};

// The number of a node (from 1) that names it in the graph.
size_t nodeOf(const Nodes& nodes, uint32_t key)
{
    return static_cast<size_t>(std::lower_bound(nodes.begin(), nodes.end(), key << 1) -
                               nodes.begin()) +
           1;
}

// The links between two cages or two frames (a <= b; a == b for the links within one), counted.
struct Pair {
    uint32_t a, b;
    uint32_t links, errors, other, faulty;
};

// Every link as the pair of cages or frames it joins (the lower end first) and its two flags,
// sorted, so that the links of a pair stand together. A pair's counts are read from its run when
// needed: a full table's pairs, kept whole, would take nearly as much memory as its links.
using PairKeys = std::vector<uint64_t>;

PairKeys pairKeysOf(const std::vector<LinkRecord>& links, unsigned shift, uint32_t healthy)
{
    PairKeys keys;
    keys.reserve(links.size());
    for (const LinkRecord& l : links) {
        uint64_t a = deviceKey(l.lnk_id) >> shift, b = deviceKey(l.neighbor_id) >> shift;
        if (b < a)
            std::swap(a, b);
        keys.push_back((a << 24 | b) << 2 | flagsOf(l, healthy));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Calls f with each pair, counted, in the order of their ends.
template <class F> void eachPair(const PairKeys& keys, F f)
{
    for (size_t i = 0; i < keys.size();) {
        const uint64_t ends = keys[i] >> 2;
        Pair p{
            static_cast<uint32_t>(ends >> 24), static_cast<uint32_t>(ends & 0xffffff), 0, 0, 0, 0};
        for (; i < keys.size() && keys[i] >> 2 == ends; ++i) {
            ++p.links;
            p.errors += keys[i] >> 1 & 1;
            p.other += keys[i] & 1;
            p.faulty += (keys[i] & 3) != 0;
        }
        f(p);
    }
}

// The pairs, when there are no more than limit of them.
bool pairsWithin(const PairKeys& keys, size_t limit, std::vector<Pair>* pairs)
{
    size_t n = 0;
    for (size_t i = 0; i < keys.size(); ++i)
        n += i == 0 || keys[i] >> 2 != keys[i - 1] >> 2;
    if (n > limit)
        return false;
    eachPair(keys, [pairs](const Pair& p) { pairs->push_back(p); });
    return true;
}

// What is left out of the picture of the most faulty part: frames and cages not drawn, links
// that no drawn edge counts; each with how many of them are faulty.
struct LeftOut {
    size_t pairs = 0;  // pairs of frames in all
    size_t frames = 0, faultyFrames = 0, allFrames = 0;
    size_t cages = 0, faultyCages = 0, allCages = 0;
    size_t links = 0, faultyLinks = 0, allLinks = 0;
};

// What the picture draws.
struct Plan {
    Level level = kPerDevice;
    Nodes nodes;
    std::vector<Pair> pairs;  // the edges per cage or frame, in the order of their ends
    LeftOut left;             // kMostFaulty only
};

// Whether a pair holds more faulty links than another: then more with errors, more links, and
// at last the lower ends, so that the choice is the same on every run.
bool moreFaulty(const Pair& p, const Pair& q)
{
    if (p.faulty != q.faulty)
        return p.faulty > q.faulty;
    if (p.errors != q.errors)
        return p.errors > q.errors;
    if (p.links != q.links)
        return p.links > q.links;
    return p.a != q.a ? p.a < q.a : p.b < q.b;
}

// Draws per frame the pairs that hold the most faulty links, as many as the limits take: the
// pairs are taken in that order until one would pass a limit. No more pairs than could be drawn
// are ever kept.
void keepMostFaulty(Plan* plan, const PairKeys& keys, const CageBits& cages, const Nodes& frames)
{
    LeftOut& left = plan->left;
    std::vector<Pair> best;  // the most faulty first
    best.reserve(kDotMaxPairs + 1);
    eachPair(keys, [&left, &best](const Pair& p) {
        ++left.pairs;
        left.links += p.links;
        left.faultyLinks += p.faulty;
        if (best.size() == kDotMaxPairs && !moreFaulty(p, best.back()))
            return;
        best.insert(std::upper_bound(best.begin(), best.end(), p, moreFaulty), p);
        if (best.size() > kDotMaxPairs)
            best.pop_back();
    });
    left.allLinks = left.links;

    std::bitset<kFrames> drawn;
    size_t kept = 0, nodes = 0;
    for (; kept < best.size(); ++kept) {
        const Pair& p = best[kept];
        size_t added = (drawn[p.a] ? 0 : 1) + (p.b == p.a || drawn[p.b] ? 0 : 1);
        if (nodes + added > kDotMaxGroups)
            break;
        nodes += added;
        drawn[p.a] = drawn[p.b] = true;
        left.links -= p.links;
        left.faultyLinks -= p.faulty;
    }
    best.resize(kept);
    std::sort(best.begin(), best.end(),
              [](const Pair& p, const Pair& q) { return p.a != q.a ? p.a < q.a : p.b < q.b; });
    plan->pairs = std::move(best);

    left.allFrames = frames.size();
    left.allCages = cages.count();
    for (uint32_t f : frames) {
        if (drawn[f >> 1]) {
            plan->nodes.push_back(f);
            continue;
        }
        ++left.frames;
        left.faultyFrames += f & 1;
        left.cages += cages.inFrame(f >> 1);
        left.faultyCages += cages.faultyInFrame(f >> 1);
    }
}

// The finest level whose drawing keeps within the limits, or the most faulty part per frame.
Plan plan(const std::vector<LinkRecord>& links, uint32_t healthy)
{
    Plan p;
    if (links.size() <= kDotMaxLinks) {
        p.nodes = devicesOf(links, healthy);
        if (p.nodes.size() <= kDotMaxDevices)
            return p;
        p.nodes.clear();
    }
    const CageBits cages(links, healthy);
    if (cages.count() <= kDotMaxGroups &&
        pairsWithin(pairKeysOf(links, kCageShift, healthy), kDotMaxPairs, &p.pairs)) {
        p.level = kPerCage;
        p.nodes = cages.cages();
        return p;
    }
    Nodes frames = cages.frames();
    const PairKeys keys = pairKeysOf(links, kFrameShift, healthy);
    if (frames.size() <= kDotMaxGroups && pairsWithin(keys, kDotMaxPairs, &p.pairs)) {
        p.level = kPerFrame;
        p.nodes = std::move(frames);
        return p;
    }
    p.level = kMostFaulty;
    keepMostFaulty(&p, keys, cages, frames);
    return p;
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

// One node per device in clusters per frame and cage, one edge per link.
void drawDevices(CliOut& out, const std::vector<LinkRecord>& links, const Nodes& devices,
                 uint32_t healthy)
{
    unsigned clusters = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
        uint32_t d = devices[i] >> 1, last = i > 0 ? devices[i - 1] >> 1 : 0;
        bool newFrame = i == 0 || d >> kFrameShift != last >> kFrameShift;
        bool newCage = newFrame || d >> kCageShift != last >> kCageShift;
        if (newCage && i > 0)
            closeCluster(out, 2);
        if (newFrame && i > 0)
            closeCluster(out, 1);
        if (newFrame)
            openCluster(out, 1, &clusters, "frame", d >> kFrameShift);
        if (newCage)
            openCluster(out, 2, &clusters, "cage", d >> kCageShift & 0xff);
        indent(out, 3).ch('n').unum(i + 1).text(" [label=\"");
        out.unum(d >> kFrameShift).ch('/').unum(d >> kCageShift & 0xff).ch('/').unum(d & 0xf);
        out.text("\"];").endl();
    }
    if (!devices.empty()) {
        closeCluster(out, 2);
        closeCluster(out, 1);
    }

    for (const LinkRecord& l : links) {
        bool errors = l.link_errbits != 0, other = l.status != healthy;
        out.text("  n").unum(nodeOf(devices, deviceKey(l.lnk_id)));
        out.text(" -- n").unum(nodeOf(devices, deviceKey(l.neighbor_id)));
        out.text(" [taillabel=\"").unum(l.port).text("\", headlabel=\"").unum(l.neighbor_port);
        out.ch('"');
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

// One edge per pair, labelled with its counts.
void drawPairs(CliOut& out, const std::vector<Pair>& pairs, const Nodes& nodes)
{
    for (const Pair& p : pairs) {
        out.text("  n").unum(nodeOf(nodes, p.a)).text(" -- n").unum(nodeOf(nodes, p.b));
        out.text(" [label=\"").unum(p.links).text(p.links == 1 ? " link" : " links");
        if (p.errors)
            out.text("\\n").unum(p.errors).text(" with errors");
        if (p.other)
            out.text("\\n").unum(p.other).text(" of another status");
        out.ch('"');
        edgeStyle(out, p.errors != 0, p.other != 0);
    }
}

// One node per cage in clusters per frame.
void drawCages(CliOut& out, const Nodes& cages)
{
    const unsigned perFrame = kFrameShift - kCageShift;
    unsigned clusters = 0;
    for (size_t i = 0; i < cages.size(); ++i) {
        uint32_t c = cages[i] >> 1;
        bool newFrame = i == 0 || c >> perFrame != cages[i - 1] >> 1 >> perFrame;
        if (newFrame && i > 0)
            closeCluster(out, 1);
        if (newFrame)
            openCluster(out, 1, &clusters, "frame", c >> perFrame);
        indent(out, 2).ch('n').unum(i + 1).text(" [label=\"");
        out.unum(c >> perFrame).ch('/').unum(c & 0xff).text("\"];").endl();
    }
    if (!cages.empty())
        closeCluster(out, 1);
}

// One node per frame.
void drawFrames(CliOut& out, const Nodes& frames)
{
    for (size_t i = 0; i < frames.size(); ++i) {
        out.text("  n").unum(i + 1).text(" [label=\"frame ").unum(frames[i] >> 1);
        out.text("\"];").endl();
    }
}

const char* const kLevelNames[] = {"device (frame/cage/chip)", "cage (frame/cage)", "frame",
                                   "frame"};

// The first lines of the legend after the table's size: the level drawn and why; at the most
// faulty part, what is shown and what is left out.
void legendLevel(CliOut& out, const Plan& p)
{
    out.text(", drawn per ").text(kLevelNames[p.level]);
    if (p.level == kMostFaulty)
        out.text(", only the most faulty part");
    if (p.level == kPerCage) {
        out.text(", since per device it would be more than ").unum(kDotMaxDevices);
        out.text(" devices or ").unum(kDotMaxLinks).text(" links");
    } else if (p.level != kPerDevice) {
        const char* finer = p.level == kPerFrame ? "cage" : "frame";
        out.text(", since per ").text(finer).text(" it would be more than ").unum(kDotMaxGroups);
        out.ch(' ').text(finer).text("s or ").unum(kDotMaxPairs).text(" pairs of ").text(finer);
        out.ch('s');
    }
    out.text("\\l");
    if (p.level != kMostFaulty)
        return;
    const LeftOut& l = p.left;
    out.text("shown: ").unum(p.pairs.size()).text(" of ").unum(l.pairs);
    out.text(" pairs of frames: those with the most faulty links (error bits or another status), "
             "then the most links\\l");
    out.text("left out: ").unum(l.frames).text(" of ").unum(l.allFrames).text(" frames (");
    out.unum(l.faultyFrames).text(" with faulty links), ").unum(l.cages).text(" of ");
    out.unum(l.allCages).text(" cages (").unum(l.faultyCages).text(" with faulty links), ");
    out.unum(l.links).text(" of ").unum(l.allLinks).text(" links (").unum(l.faultyLinks);
    out.text(" faulty)\\l");
}

}  // namespace

void dotText(CliOut& out, const char* text, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t plain = 0;  // the start of the bytes that pass as they are
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = s[i];
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            continue;
        out.text(text + plain, i - plain);
        if (c == '"' || c == '\\') {
            out.ch('\\').ch(static_cast<char>(c));
        } else {
            // The label shows \xHH: its backslash escaped, so that the graph language reads no
            // escape of its own (\n, \l, \N) into it.
            char e[5] = {'\\', '\\', 'x', hex[c >> 4], hex[c & 15]};
            out.text(e, 5);
        }
        plain = i + 1;
    }
    out.text(text + plain, n - plain);
}

DotReport::DotReport(const FormatSetup& setup) : out_(setup.out) {}

void DotReport::begin(const Request& r)
{
    host_ = r.host;
    port_ = r.daemonPort;
}

void DotReport::table(const TableResult& t)
{
    if (t.links)
        links(*t.links);
}

void DotReport::links(const std::vector<LinkRecord>& links)
{
    uint32_t healthy = 0;
    bool any = mostCommonStatus(links, &healthy);
    const Plan p = plan(links, healthy);

    CliOut& out = out_;
    out.text("graph links {").endl();
    out.text("  label=\"qord at ");
    dotText(out, host_.data(), host_.size());
    out.ch(':').unum(static_cast<unsigned>(port_)).text(", dump -l: ").unum(links.size());
    out.text(links.size() == 1 ? " link" : " links");
    legendLevel(out, p);
    if (any) {
        out.text("healthy status: ").unum(healthy).text(", the most common\\l");
        out.text("red: error bits set, in hexadecimal\\l");
        out.text("dashed: a status other than ").unum(healthy).text("\\l");
    }
    out.text("\";").endl();
    out.text("  labelloc=t;").endl();
    out.text("  labeljust=l;").endl();
    out.text("  node [shape=box];").endl();
    switch (p.level) {
    case kPerDevice:
        drawDevices(out, links, p.nodes, healthy);
        break;
    case kPerCage:
        drawCages(out, p.nodes);
        drawPairs(out, p.pairs, p.nodes);
        break;
    case kPerFrame:
    case kMostFaulty:
        drawFrames(out, p.nodes);
        drawPairs(out, p.pairs, p.nodes);
        break;
    }
    out.ch('}').endl();
}
