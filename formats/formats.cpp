// SPDX-License-Identifier: Apache-2.0
#include "formats.h"

#include <cstring>

#include "dot_report.h"
#include "json_report.h"
#include "metrics_report.h"
#include "table_report.h"
#include "text_report.h"

namespace {

std::unique_ptr<Report> makeText(const FormatSetup& s)
{
    return std::make_unique<TextReport>(s.port);
}

std::unique_ptr<Report> makeJson(const FormatSetup& s)
{
    auto json = std::make_unique<JsonReport>(s.port);
    json->writeOnFatalSignals();
    return json;
}

std::unique_ptr<Report> makeMetrics(const FormatSetup& s)
{
    return std::make_unique<MetricsReport>(s.port, s.host);
}

std::unique_ptr<Report> makeDot(const FormatSetup& s)
{
    return std::make_unique<DotReport>(s.port, s.host);
}

const char* dotRefuses(const Asked& a)
{
    if (a.table != nullptr && std::strcmp(a.table, "link") == 0)
        return nullptr;
    return "option --dot draws dump -l only";
}

std::unique_ptr<Report> makeTable(const FormatSetup& s)
{
    return std::make_unique<TableReport>(s.port);
}

}  // namespace

// The text first: it holds when no option chooses another.
const Format kFormats[] = {
    {nullptr, nullptr, nullptr, true, makeText},
    {"json", "one JSON document on standard output", "}\n", true, makeJson},
    {"metrics", "Prometheus metrics on standard output", "# EOF\n", false, makeMetrics},
    {"dot", "the links of dump -l as a Graphviz graph", nullptr, false, makeDot, dotRefuses},
    {"table", "aligned columns under a header, for people", nullptr, true, makeTable},
};
const size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];
