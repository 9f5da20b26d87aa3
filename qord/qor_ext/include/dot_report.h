// SPDX-License-Identifier: Apache-2.0
// The --dot picture: the link table (dump -l) as an undirected Graphviz graph, for
// "kelvo --dot dump -l | dot -Tsvg". One node per device at a link's end (frame/cage/chip),
// in clusters per frame and cage, one edge per link with its ports at its ends. A link with
// error bits is red and labelled with them in hexadecimal; a link whose status is not the
// table's most common one (taken for the healthy one, since the daemon gives the status word no
// meaning) is dashed and labelled with it. Past kDotDeviceLimit links the picture is drawn per
// cage, one edge per pair of cages with its counts, so that a full fabric still renders in
// seconds. The legend names the level, the healthy status and what red and dashed mean.
//
// Node and cluster names are made here, never taken from what the daemon sent, and every label
// is escaped, so no record can break the graph. Only the link table is drawn: the front end
// refuses --dot with any other command, and a failed run writes nothing.
#ifndef QOR_EXT_DOT_REPORT_H
#define QOR_EXT_DOT_REPORT_H

#include <cstddef>
#include <string>
#include <vector>

#include "cli_out.h"
#include "report.h"

// The most links drawn per device; past it the picture is drawn per cage.
const size_t kDotDeviceLimit = 2000;

// A text inside a quoted string of the graph language, shown as it stands: double quote and
// backslash escaped, every byte outside printable ASCII as the four characters \xHH.
void dotText(CliOut& out, const char* s, size_t n);

class DotReport : public Report {
public:
    // host: the daemon kelvo starts from, named in the legend.
    DotReport(int port, std::string host);

    void links(const std::vector<LinkRecord>& links) override;
    // Standard output holds the graph only: the usage text goes to standard error.
    void usage(const std::string& text) override;

private:
    void legend(size_t links, const char* level, bool anyLinks, uint32_t healthy);
    void perDevice(const std::vector<LinkRecord>& links, uint32_t healthy);
    void perCage(const std::vector<LinkRecord>& links, uint32_t healthy);

    std::string host_;
};

#endif
