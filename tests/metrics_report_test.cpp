// SPDX-License-Identifier: Apache-2.0
// Unit tests of the --metrics exposition: its exact bytes for a small link table, label values
// made of hostile bytes, records whose label set repeats, and the run's families of a failure.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "cli_out.h"
#include "metrics_report.h"

namespace {

// The worked link: frame 1 cage 2 chip 3 port 4, riser 0, to frame 5 cage 6 chip 7 port 8,
// status 1, error bits 26.
const char* const kLink = "23100000 04000000 67500000 08000000 00eeeeee 01000000 1a000000";
// The same ends with another status: the same label set.
const char* const kSameEnds = "23100000 04000000 67500000 08000000 07000000 02000000 00000000";
// Every location bit set, port 2^32-1, riser 255.
const char* const kFullLink = "ffffffff ffffffff 00000000 00000000 ff000000 00000000 ff000000";

// The run is timed by these: it starts at 100 and ends a quarter of a second later.
int clockCalls = 0;
double monotonic()
{
    return clockCalls++ % 2 == 0 ? 100.0 : 100.25;  // the start, then the end
}
double wall()
{
    return 1700000000.5;
}

// A request as the front end hands it over: where the daemon is and the command word; the
// options after the word are not read whole unless a test says so.
Request request(const char* host, Command command, const char* word)
{
    Request r;
    r.host = host;
    r.daemonPort = 9293;
    r.command = command;
    r.word = word;
    return r;
}

class Metrics : public ::testing::Test {
protected:
    void SetUp() override
    {
        clockCalls = 0;
        sink_->captureInto(&out_);
        captureErrInto(&err_);
    }
    void TearDown() override { captureErrInto(nullptr); }
    // A format on this test's standard output, timed by the test's clocks, begun with r.
    std::unique_ptr<MetricsReport> make(const Request& r)
    {
        auto m = std::make_unique<MetricsReport>(FormatSetup{*sink_, nullptr});
        m->useClocks(monotonic, wall);
        m->begin(r);
        return m;
    }
    std::string finish(MetricsReport& r, int status)
    {
        r.end(status);
        sink_->flush();
        return out_;
    }
    std::unique_ptr<CliOut> sink_ = std::make_unique<CliOut>();
    std::string out_, err_;
};

std::string runFamilies(const char* host, const char* command, int up, int status, int dropped)
{
    std::string labels = std::string("{host=\"") + host + "\",command=\"" + command + "\"";
    return "# HELP qor_up 1 when the daemon answered the command, else 0.\n"
           "# TYPE qor_up gauge\n"
           "qor_up" +
           labels + "} " + std::to_string(up) +
           "\n"
           "# HELP qor_exit_status Exit status of the kelvo run.\n"
           "# TYPE qor_exit_status gauge\n"
           "qor_exit_status" +
           labels + "} " + std::to_string(status) +
           "\n"
           "# HELP qor_run_duration_seconds Duration of the kelvo run.\n"
           "# TYPE qor_run_duration_seconds gauge\n"
           "qor_run_duration_seconds" +
           labels +
           "} 0.250000\n"
           "# HELP qor_run_timestamp_seconds Unix time at the end of the kelvo run.\n"
           "# TYPE qor_run_timestamp_seconds gauge\n"
           "qor_run_timestamp_seconds" +
           labels +
           "} 1700000000.500000\n"
           "# HELP qor_records_dropped Records left out because their label set repeated one "
           "already written.\n"
           "# TYPE qor_records_dropped gauge\n"
           "qor_records_dropped" +
           labels + ",reason=\"duplicate\"} " + std::to_string(dropped) + "\n";
}

TEST_F(Metrics, LinkTableExactBytesWithTheRepeatedRecordLeftOut)
{
    auto r = make(request("localhost", Command::dump, "dump"));
    r->restart();
    const std::vector<LinkRecord> links = {record<LinkRecord>(kLink), record<LinkRecord>(kSameEnds),
                                           record<LinkRecord>(kFullLink)};
    TableResult t;
    t.links = &links;
    r->table(t);
    const std::string a = "{frame=\"1\",cage=\"2\",chip=\"3\",port=\"4\",neighbor_frame=\"5\","
                          "neighbor_cage=\"6\",neighbor_chip=\"7\",neighbor_port=\"8\"} ";
    const std::string b = "{frame=\"4095\",cage=\"255\",chip=\"15\",port=\"4294967295\","
                          "neighbor_frame=\"0\",neighbor_cage=\"0\",neighbor_chip=\"0\","
                          "neighbor_port=\"0\"} ";
    EXPECT_EQ(finish(*r, 0), runFamilies("localhost", "dump", 1, 0, 1) +
                                 "# HELP qor_link_status Status word of a link.\n"
                                 "# TYPE qor_link_status gauge\n"
                                 "qor_link_status" +
                                 a + "1\nqor_link_status" + b +
                                 "0\n"
                                 "# HELP qor_link_errbits Error bits of a link.\n"
                                 "# TYPE qor_link_errbits gauge\n"
                                 "qor_link_errbits" +
                                 a + "26\nqor_link_errbits" + b +
                                 "255\n"
                                 "# HELP qor_link_riser Riser card of a link.\n"
                                 "# TYPE qor_link_riser gauge\n"
                                 "qor_link_riser" +
                                 a + "0\nqor_link_riser" + b +
                                 "255\n"
                                 "# EOF\n");
    EXPECT_EQ(err_, "");
}

// A failed run writes the run's families alone, with the host and the command it was given,
// whatever the attempts before had found.
TEST_F(Metrics, FailureWritesTheRunAlone)
{
    struct Case {
        const char* name;
        int status;
    } cases[] = {{"communication", 50}, {"usage", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out_.clear();
        auto r = make(request("qord\"01", Command::dump, "dump"));
        r->restart();
        const std::vector<LinkRecord> links = {record<LinkRecord>(kLink)};
        TableResult t;
        t.links = &links;
        r->table(t);
        IndicatorResult code;
        code.code = 7;
        r->indicator(code);
        EXPECT_EQ(finish(*r, c.status),
                  runFamilies("qord\\\"01", "dump", 0, c.status, 0) + "# EOF\n");
    }
}

TEST(MetricsLabel, HostileBytesAreEscaped)
{
    struct Case {
        const char* name;
        std::string in, want;
    } cases[] = {
        {"plain", "qor-1.2 build 7", "qor-1.2 build 7"},
        {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
        {"line feed", "a\nb", "a\\nb"},
        {"control bytes", std::string("a\x01\t\r\x7f", 5) + std::string(1, '\0'),
         "a\\\\x01\\\\x09\\\\x0d\\\\x7f\\\\x00"},
        {"valid UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"invalid bytes", "\xff\xc3(\xc0\xaf", "\\\\xff\\\\xc3(\\\\xc0\\\\xaf"},
        {"cut sequence at the end", "x\xe2\x82", "x\\\\xe2\\\\x82"},
        {"surrogate", "\xed\xa0\x80", "\\\\xed\\\\xa0\\\\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\\\xf4\\\\x90\\\\x80\\\\x80"},
    };
    auto sink = std::make_unique<CliOut>();
    for (const Case& c : cases) {
        std::string out;
        sink->captureInto(&out);
        metricsLabelValue(*sink, c.in.data(), c.in.size());
        sink->flush();
        EXPECT_EQ(out, c.want) << c.name;
    }
}

// Hostile texts in the console listing and the microcode levels: escaped, and two records that
// escape to the same label set are one series.
TEST_F(Metrics, ConsolesAndLevelsWithHostileTexts)
{
    auto r = make(request("h", Command::dump, "dump"));
    r->restart();
    r->listing({3, nullptr});
    HsRegisterItem a = {0x7f00000b, {1000, 500000}};
    std::string v = "v\"1\n\xff";
    ConsoleResult read;
    read.item = a;
    read.host = "con-a";
    read.read = true;
    read.version = v.data();
    read.versionSize = v.size();
    r->console(read);
    ConsoleResult unnamed;
    unnamed.item = {0x7f00000c, {-1, 5}};
    r->console(unnamed);
    ConsoleResult unread;  // listed twice
    unread.item = a;
    unread.host = "con-a";
    unread.why = "read failed";
    r->console(unread);
    const std::vector<ucodeInfo> levels = {{1, 2, "\xff"}, {1, 2, "\\xff"}, {-1, 2, "t"}};
    TableResult t;
    t.levels = &levels;
    r->table(t);
    std::string out = finish(*r, 0);
    EXPECT_NE(out.find(runFamilies("h", "dump", 1, 0, 2)), std::string::npos) << out;
    EXPECT_NE(out.find("qor_console_info{address=\"127.0.0.11\",host=\"con-a\","
                       "version=\"v\\\"1\\n\\\\xff\"} 1\n"
                       "qor_console_info{address=\"127.0.0.12\",host=\"\",version=\"\"} 1\n"
                       "# HELP"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("qor_console_start_seconds{address=\"127.0.0.11\"} 1000.500000\n"
                       "qor_console_start_seconds{address=\"127.0.0.12\"} -0.999995\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("qor_ucode_level_info{frame=\"1\",cage=\"2\",timestamp=\"\\\\xff\"} 1\n"
                       "qor_ucode_level_info{frame=\"-1\",cage=\"2\",timestamp=\"t\"} 1\n"
                       "# EOF\n"),
              std::string::npos)
        << out;
}

}  // namespace
