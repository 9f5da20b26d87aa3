// SPDX-License-Identifier: Apache-2.0
#include "formats.h"

#include "dot_report.h"
#include "json_report.h"
#include "metrics_report.h"
#include "table_report.h"
#include "text_report.h"

namespace {

// Builds a format of class F from the setup alone, for every row whose format needs no step beyond
// its constructor.
template <class F> std::unique_ptr<Format> make(const FormatSetup& s)
{
    return std::make_unique<F>(s);
}

// The JSON report also installs its fatal-signal step here, so a signal that ends the run still
// writes the document. Its constructor only prepares what that step writes.
std::unique_ptr<Format> makeJson(const FormatSetup& s)
{
    auto json = std::make_unique<JsonReport>(s);
    json->writeOnFatalSignals();
    return json;
}

// Accepts dump with the link table only; any other command or table gets the cause that refuses
// the command line.
const char* dotRefuses(const Request& r)
{
    if (r.command == Command::dump && r.table == DumpTable::links)
        return nullptr;
    return "option --dot draws dump -l only";
}

}  // namespace

// The text first: it holds when no option chooses another.
const FormatRow kFormats[] = {
    {nullptr, nullptr, nullptr, true, false, make<TextReport>},
    {"json", "one JSON document on standard output", "}\n", true, true, makeJson},
    {"metrics", "Prometheus metrics on standard output", "# EOF\n", false, true,
     make<MetricsReport>},
    {"dot", "the links of dump -l as a Graphviz graph", nullptr, false, true, make<DotReport>,
     dotRefuses},
    {"table", "aligned columns under a header, for people", nullptr, true, false,
     make<TableReport>},
};
// Counted from the array itself, so adding a row needs no change here.
const size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];
