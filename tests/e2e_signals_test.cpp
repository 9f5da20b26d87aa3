// SPDX-License-Identifier: Apache-2.0
// End to end: the signals that end a run. A signal that comes before a byte of the document went
// out still leaves a document.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "e2e.h"

namespace {

using ::operator<<;  // rows print as their names

// What `--json dump -l` writes when the signal sig, named name, ends it before its table came.
std::string signalDocument(int sig, const std::string& name)
{
    return R"({"format_version":2,"command":"dump","table":"link","status":)" +
           std::to_string(128 + sig) + R"(,"error":{"kind":"signal","signal":")" + name +
           R"(","cause":"ended by )" + name + "\"}}\n";
}

// A link table of n records.
std::string linkTable(unsigned n)
{
    Bytes b = replyHeader(n);
    for (unsigned i = 0; i < n; ++i)
        b.le32(i).le32(1).le32(0).le32(i).le32(2).le32(0).le32(0);
    return reply(b);
}

class Signals : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        watchdog_ = 20;  // a signal that does not end the run shows as a kill by the watchdog
    }
};

// --- A document that has not gone out yet ------------------------------------------------------

struct WriteRow {
    std::string name;
    const char* format;
    unsigned links;
    const char* at;  // the write to standard output at which SIGTERM comes
};

using SignalAtAWrite = Rows<Signals, WriteRow>;

// SIGTERM just before a write to standard output: at the first, the whole document or
// exposition is in the buffer but nothing has gone out, and the signal's own is written whole;
// at a later one, what went out stays as it is, cut. Never nothing, never two.
TEST_P(SignalAtAWrite, LeavesOneWholeReportOrACutOne)
{
    const WriteRow& row = GetParam();
    startDaemon({linkTable(row.links)});
    preload_ = WRITESHIM_LIB;
    extraEnv_.push_back("WRITE_SHIM_SIGNAL=" + std::to_string(SIGTERM));
    extraEnv_.push_back(std::string("WRITE_SHIM_AT=") + row.at);
    RunResult r = run({row.format, "dump", "-l"});
    EXPECT_EQ(r.signal, SIGTERM) << "status " << r.status;
    const std::string labels = R"({host="localhost",command="dump",table="link"})";
    if (std::string(row.at) != "1") {
        const std::string start =
            R"({"format_version":2,"command":"dump","table":"link","links":[)";
        ASSERT_GT(r.out.size(), start.size());
        EXPECT_EQ(r.out.substr(0, start.size()), start);
        EXPECT_EQ(r.out.find("{\"format_version\"", 1), std::string::npos) << "a second document";
        EXPECT_NE(r.out.back(), '\n') << "a whole document";
    } else if (std::string(row.format) == "--json") {
        EXPECT_EQ(r.out, signalDocument(SIGTERM, "SIGTERM"));
    } else {
        EXPECT_EQ(r.out.rfind("# HELP qor_up ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("\nqor_up" + labels + " 0\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nqor_exit_status" + labels + " 143\n"), std::string::npos);
        EXPECT_EQ(r.out.find("qor_link_"), std::string::npos) << "the table's own exposition";
        EXPECT_EQ(r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 6)), "# EOF\n");
    }
}

const WriteRow kWriteRows[] = {
    {"json at the first write", "--json", 2, "1"},
    {"metrics at the first write", "--metrics", 2, "1"},
    {"json at the second write", "--json", 2000, "2"},
};

INSTANTIATE_TEST_SUITE_P(Signals, SignalAtAWrite, ::testing::ValuesIn(kWriteRows), RowName());

}  // namespace
