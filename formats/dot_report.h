// SPDX-License-Identifier: Apache-2.0
// The --dot picture: the link table (dump -l) as an undirected Graphviz graph, for
// "kelvo --dot dump -l | dot -Tsvg". One node per device at a link's end (frame/cage/chip),
// in clusters per frame and cage, one edge per link with its ports at its ends. A link with
// error bits is red and labelled with them in hexadecimal; a link whose status is not the
// table's most common one (taken for the healthy one, since the daemon gives the status word no
// meaning) is dashed and labelled with it.
//
// Graphviz's time grows far faster than the graph (long chains of labelled edges that cross
// cost the most), so the picture is bounded by what it draws, whatever the table: when the
// drawing per device would pass kDotMaxDevices or kDotMaxLinks, it is drawn per cage (one edge
// per pair of cages, labelled with its counts), then per frame, each of those within
// kDotMaxGroups and kDotMaxPairs; past that, per frame with only the pairs of frames that hold
// the most faulty links (error bits or another status), as many as fit, the legend counting what
// is left out. The level is chosen once every record is in. The legend names the level, the
// healthy status and what red and dashed mean.
//
// Node and cluster names are made here, never taken from what the daemon sent, and every label
// is escaped, so no record can break the graph. Only the link table is drawn: the front end
// refuses --dot with any other command, and a failed run writes nothing. The legend names the
// daemon as the request gives it (host and port).
#ifndef KELVO_DOT_REPORT_H
#define KELVO_DOT_REPORT_H

#include <cstddef>
#include <string>
#include <vector>

#include "cli_out.h"
#include "format.h"
#include "formats.h"

// The most that a picture draws, so that Graphviz renders the worst of each level in about a
// second at most: per device, devices and links; per cage or frame, cages or frames and the pairs
// of them that links join. A cage or frame holds any number of devices or cages that Graphviz
// must order among themselves, so those levels draw less.
const size_t kDotMaxDevices = 100, kDotMaxLinks = 150;
const size_t kDotMaxGroups = 40, kDotMaxPairs = 60;

// A text inside a quoted string of the graph language, shown as it stands: double quote and
// backslash escaped, every byte outside printable ASCII as the four characters \xHH.
void dotText(CliOut& out, const char* s, size_t n);

class DotReport : public Format {
public:
    explicit DotReport(const FormatSetup& setup);

    // The daemon kelvo starts from, named in the legend.
    void begin(const Request& r) override;
    // The link table, drawn as it arrives.
    void table(const TableResult& t) override;
    // Standard output holds the graph only: a refusal's usage text goes to standard error.

private:
    void links(const std::vector<LinkRecord>& links);

    CliOut& out_;
    std::string host_;
    int port_ = 0;
};

#endif
