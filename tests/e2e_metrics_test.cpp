// SPDX-License-Identifier: Apache-2.0
// End to end: --metrics on every kind of command, answer and failure, and under hostile replies.
// Every exposition of a test is read by promtool and by both parsers of the Prometheus Python
// client (tests/support/metrics_check.py) when the test ends.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "replies.h"

namespace {

using ::operator<<;  // rows print as their names

const Strings kAddrs = {"127.0.0.1", "127.0.0.11", "127.0.0.12", "127.0.0.13"};

// The interpreters that may have the Python client: the build's, then the system's (where the
// Debian package puts it).
const char* const kPythons[] = {PYTHON3, "/usr/bin/python3"};

// The worked link (frame 1 cage 2 chip 3 port 4 to frame 5 cage 6 chip 7 port 8, status 1, error
// bits 26) and one with every location bit set.
const char* const kLinks =
    "23 10 00 00  04 00 00 00  67 50 00 00  08 00 00 00  00 ee ee ee  01 00 00 00  1a 00 00 00"
    "ff ff ff ff  ff ff ff ff  00 00 00 00  00 00 00 00  ff 00 00 00  00 00 00 00  ff 00 00 00";
// The worked SMA (frame 1, cage 12, pid 42, plane_id 1, status 3) and an ISB on network 1.
const char* const kDevices = "c0 10 00 01  2a 00 00 00  03 00 00 00  00 00 00 00  01 00 00 00"
                             "34 20 00 32  bc 0a 00 00  00 00 00 00  ff 00 00 00  07 00 00 00";

// Counts the occurrences of part in text, overlapping ones included, because each search starts
// one byte after the last match: count("aaa", "aa") is 2. An empty part matches at every position,
// so it counts text.size() + 1.
size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Runs kelvo with --metrics. Each exposition is checked at once by runMetrics and kept, and
// TearDown then hands all of them to promtool and the Python parsers together. SetUp skips the
// test when either tool is missing.
class MetricsE2E : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        addConsoleNames();
        addHost("127.0.0.20", "con-z.example");  // nothing ever listens there
        std::string out;
        // A skip here still lets TearDown run. checkExpositions then returns at once, because
        // python_ is still empty whichever tool was missing.
        if (runShell("promtool --version", &out) != 0)
            GTEST_SKIP() << "promtool not found (Debian package prometheus): expositions unchecked";
        // The first interpreter that can import the module is kept, so the build's interpreter
        // wins over the system's when both have it.
        for (const char* py : kPythons) {
            out.clear();
            if (runShell(std::string(py) + " -c 'import prometheus_client'", &out) == 0) {
                python_ = py;
                break;
            }
        }
        if (python_.empty())
            GTEST_SKIP() << "the Python module prometheus_client is not installed (Debian package "
                            "python3-prometheus-client): expositions unchecked";
    }

    void TearDown() override
    {
        // Each exposition gathered by runMetrics during the test is checked here once, so a test
        // that runs kelvo several times writes several files.
        checkExpositions();
        E2E::TearDown();
    }

    // Runs kelvo with --metrics: standard output is one exposition, whose exit status family
    // holds the exit status. It is kept for the parsers.
    RunResult runMetrics(const Strings& args)
    {
        // --metrics goes after all of the row's own words, so it follows the command word and its
        // options.
        Strings a = args;
        a.push_back("--metrics");
        RunResult r = run(a);
        EXPECT_EQ(r.signal, 0);
        // The size test comes first so that compare is never given a start position beyond the end
        // of a short output.
        EXPECT_TRUE(r.out.size() >= 6 && r.out.compare(r.out.size() - 6, 6, "# EOF\n") == 0)
            << r.out;
        EXPECT_EQ(count(r.out, "# EOF"), 1u) << r.out;
        EXPECT_NE(r.out.find("\nqor_exit_status{host=\""), std::string::npos) << r.out;
        // The qor_exit_status sample must hold the process's own exit status and be followed at
        // once by the run-duration family. With status 50 the output must contain "\"} 50\n# HELP
        // qor_run_duration".
        EXPECT_NE(r.out.find("\"} " + std::to_string(r.status) + "\n# HELP qor_run_duration"),
                  std::string::npos)
            << r.out;
        // The output is kept even when a check above failed, so the parsers still read it at
        // tear-down.
        outs_.push_back(r.out);
        return r;
    }

    void checkExpositions()
    {
        if (outs_.empty() || python_.empty())
            return;
        std::string files;
        for (size_t i = 0; i < outs_.size(); ++i) {
            // File i holds outs_[i]. It is written in binary, byte for byte, because hostile
            // daemon texts put bytes such as 0xff into the labels.
            std::string file = dir_ + "/" + std::to_string(i) + ".prom";
            std::ofstream(file, std::ios::binary) << outs_[i];
            files += " " + file;
            std::string out;
            // promtool gets one file per run, on its standard input, so a failure prints just the
            // exposition that it rejected.
            EXPECT_EQ(runShell("promtool check metrics < " + file, &out), 0) << "promtool on\n"
                                                                             << outs_[i] << out;
        }
        std::string out;
        // A single Python run gets every file name, each added with a leading space.
        EXPECT_EQ(runShell(python_ + " " + METRICS_CHECK + files, &out), 0) << out;
    }

    std::string python_;
    Strings outs_;
};

// One row of the Commands suite: the command line, the daemon's replies, and what the run's exit
// status, standard output and standard error must show.
struct Case {
    const char* name;
    Strings args;  // --metrics is added at the end
    Strings steps;
    int status;
    // Failures write only the run's own 5 families. Every success here has more: for example 8 for
    // dump -l and 6 for a command that writes only its return code.
    size_t families;  // "# TYPE" lines
    Strings want;     // lines (or parts of one) the exposition holds
    // An empty text means standard error must be exactly empty; any other text must appear
    // somewhere within it.
    const char* err;  // a text standard error holds ("" for an empty standard error)
};

// The run's qor_up sample; dump's runs carry their table too, so that the four tables' files
// stay apart in the collector.
std::string up(const char* host, const char* command, int v, const char* table = nullptr)
{
    // Gives one whole sample line, with a newline on each side so that only a complete line
    // matches. up("localhost", "dump", 1, "link") gives
    // "\nqor_up{host=\"localhost\",command=\"dump\",table=\"link\"} 1\n".
    return std::string("\nqor_up{host=\"") + host + "\",command=\"" + command + "\"" +
           (table ? std::string(",table=\"") + table + "\"" : std::string()) + "} " +
           std::to_string(v) + "\n";
}

// A reply that says the database is not ready still gives qor_up 1 but only the run's 5 families.
// Refused command lines leave command empty. usage_long_value's host h"\x shows label escaping:
// the quote becomes \" and the backslash becomes \\.
const Case kCases[] = {
    {"dump_l",
     {"dump", "-l"},
     {reply(replyHeader(2).raw(unhex(kLinks)))},
     0,
     8,
     {up("localhost", "dump", 1, "link"),
      "\nqor_records_dropped{host=\"localhost\",command=\"dump\",table=\"link\",reason="
      "\"duplicate\"} "
      "0\n",
      "\nqor_link_status{frame=\"1\",cage=\"2\",chip=\"3\",port=\"4\",neighbor_frame=\"5\","
      "neighbor_cage=\"6\",neighbor_chip=\"7\",neighbor_port=\"8\"} 1\n",
      "\nqor_link_errbits{frame=\"4095\",cage=\"255\",chip=\"15\",port=\"4294967295\","
      "neighbor_frame=\"0\",neighbor_cage=\"0\",neighbor_chip=\"0\",neighbor_port=\"0\"} 255\n",
      "\nqor_link_riser{frame=\"1\","},
     ""},
    {"dump_d",
     {"dump", "-d"},
     {reply(replyHeader(2).raw(unhex(kDevices)))},
     0,
     8,
     {"\nqor_device_status{frame=\"1\",cage=\"12\",chip=\"0\",type=\"1\",network=\"0\","
      "plane=\"1\"} 3\n",
      "\nqor_device_errbits{frame=\"2\",cage=\"3\",chip=\"4\",type=\"2\",network=\"1\","
      "plane=\"1\"} 255\n",
      "\nqor_device_info{frame=\"1\",cage=\"12\",chip=\"0\",type=\"1\",network=\"0\",plane=\"1\","
      "type_name=\"SMA\",pid=\"0x2a\"} 1\n"},
     ""},
    {"dump_n",
     {"dump", "-n"},
     {reply(replyHeader(72).raw(unhex(replies::kNetworkRecords)))},
     0,
     9,
     {"\nqor_network_planes{network=\"0\",plane=\"1\"} 2\n",
      "\nqor_network_isbs{network=\"1\",plane=\"0\"} 2\n",
      "\nqor_network_nsbs{network=\"0\",plane=\"0\"} 8\n",
      "\nqor_network_endpoints{network=\"1\",plane=\"0\"} 4\n"},
     ""},
    {"dump_H",
     {"dump", "-H"},
     {reply(consoleList({kIpA, kIpB, kIpC})), reply(versionReply("qor-1.2")),
      reply(versionReply("x"))},
     0,
     7,
     {"\nqor_console_info{address=\"127.0.0.11\",host=\"con-a.example\",version=\"qor-1.2\"} 1\n"
      "qor_console_info{address=\"127.0.0.12\",host=\"\",version=\"\"} 1\n"
      "qor_console_info{address=\"127.0.0.13\",host=\"con-c.example\",version=\"x\"} 1\n",
      "\nqor_console_start_seconds{address=\"127.0.0.13\"} 1000.000005\n"},
     ""},
    {"dump_l_not_ready",
     {"dump", "-l"},
     {reply(replyHeader(4).le32(52))},
     52,
     5,
     {up("localhost", "dump", 1, "link")},
     "(DB_NOT_READY)"},
    {"pwr_on",
     {"pwr", "-S", "1", "-f", "3", "-c", "2"},
     {reply(code(0))},
     0,
     6,
     {"\nqor_return_code{host=\"localhost\",command=\"pwr\"} 0\n"},
     ""},
    {"pwr_env",
     {"pwr", "-E", "-f", "3", "-c", "2"},
     {reply(replyHeader(22).raw(unhex(replies::kPowerEnv)))},
     0,
     6,
     {"\nqor_power_env_raw{frame=\"3\",cage=\"2\",sensor=\"DCA1_cur1\"} 16\n",
      "\nqor_power_env_raw{frame=\"3\",cage=\"2\",sensor=\"DCA2_vol3\"} 1024\n",
      "\nqor_power_env_raw{frame=\"3\",cage=\"2\",sensor=\"switch_temp4\"} 30\n"},
     ""},
    {"pwr_env_invalid",
     {"pwr", "-E", "-f", "3", "-c", "2"},
     {reply(replyHeader(4, 51))},
     0,
     6,
     {"\nqor_return_code{host=\"localhost\",command=\"pwr\"} 51\n"},
     "answered 51"},
    {"diag",
     {"diag", "-t", "1", "-f", "1", "-c", "2", "-h", "3", "-p", "4"},
     {reply(consoleList({kIpA, kIpB, kIpC})), reply(code(0)), reply(code(24))},
     24,
     6,
     {"\nqor_return_code{host=\"localhost\",command=\"diag\"} 24\n"},
     ""},
    {"qor_k",
     {"qor", "-k"},
     {reply(code(-2))},
     0,
     6,
     {"\nqor_return_code{host=\"localhost\",command=\"qor\"} -2\n"},
     "answered -2"},
    {"qor_all",
     {"qor", "-I", "-s", "-k"},
     {reply(code(0)), reply(replyHeader(0)), reply(replyHeader(0))},
     0,
     6,
     {"\nqor_return_code{host=\"localhost\",command=\"qor\"} 0\n"},
     ""},
    {"led_identify_list",
     {"led", "-C", "GetIdentifyList", "-f", "2", "-c", "1", "-R", "3"},
     {reply(code(0).be32(0xab).raw(std::string("U1,U2") + std::string(111, '\0')))},
     0,
     6,
     {"\nqor_return_code{host=\"localhost\",command=\"led\"} 0\n"},
     ""},
    {"led_return_code",
     {"led", "-C", "GetIdentifyState", "-f", "2", "-c", "1", "-L", "ABC"},
     {reply(code(7))},
     0,
     6,
     {"\nqor_return_code{host=\"localhost\",command=\"led\"} 7\n"},
     "answered 7"},
    {"adptucode_P",
     {"adptucode", "-P"},
     {reply(replyHeader(32)
                .le32(1)
                .le32(2)
                .raw("20260101")
                .le32(3)
                .le32(4)
                .raw(std::string("A1") + std::string(6, '\0')))},
     0,
     6,
     {"\nqor_ucode_level_info{frame=\"1\",cage=\"2\",timestamp=\"20260101\"} 1\n"
      "qor_ucode_level_info{frame=\"3\",cage=\"4\",timestamp=\"A1\"} 1\n"},
     ""},
    {"adptucode_missing_image",
     {"adptucode", "-D", "1,2", "-T", "kv-no-such-image"},
     {reply(consoleList({kIpA})), reply(code(0))},
     55,
     6,
     {"\nqor_return_code{host=\"localhost\",command=\"adptucode\"} 55\n"},
     "kv-no-such-image"},
    // Failures: the run's families alone.
    {"comm_failure",
     {"--host", "con-z.example", "pwr", "-S", "1", "-f", "1", "-c", "2"},
     {},
     50,
     5,
     {up("con-z.example", "pwr", 0)},
     "kelvo: qord at con-z.example:9293: connect: "},
    {"master_without_name",
     {"diag", "-f", "1", "-c", "2", "-h", "3", "-p", "4", "--attempts", "1"},
     {reply(consoleList({kIpB}))},
     50,
     5,
     {up("localhost", "diag", 0)},
     "no host name"},
    {"usage_no_selector",
     {"pwr", "-f", "1", "-c", "2"},
     {},
     1,
     5,
     {up("localhost", "pwr", 0)},
     "Usage options: "},
    {"usage_command_word", {"bogus", "-l"}, {}, 1, 5, {up("localhost", "", 0)}, "Usage options: "},
    {"usage_long_value",
     {"--host", "h\"\\x", "dump", "-l", "--port", "0"},
     {},
     1,
     5,
     {up("h\\\"\\\\x", "", 0)},
     "option --port"},
    {"json_too",
     {"dump", "-l", "--json"},
     {},
     1,
     5,
     {up("localhost", "", 0)},
     "kelvo: options --json and --metrics exclude each other\n"},
    {"help",
     {"--help"},
     {},
     1,
     5,
     {up("localhost", "", 0)},
     "kelvo: option --help writes text: give it without --metrics\n"},
};

using Commands = Rows<MetricsE2E, Case>;

TEST_P(Commands, OneExposition)
{
    const Case& c = GetParam();
    // Rows with no steps start a daemon that has nothing queued. Those runs either fail before
    // sending anything or reach con-z.example, where nothing listens.
    startDaemon(c.steps, kAddrs);
    RunResult r = runMetrics(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Families are counted by their "# TYPE " lines, one for each family.
    EXPECT_EQ(count(r.out, "# TYPE "), c.families) << r.out;
    for (const std::string& w : c.want)
        EXPECT_NE(r.out.find(w), std::string::npos) << "missing " << w << " in\n" << r.out;
    if (c.err[0] == '\0') {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // The usage text goes to standard error: standard output is the exposition alone.
    if (r.status == 1) {
        // The usage text starts on its own line of standard error, after the one-line cause.
        EXPECT_NE(r.err.find("\nUsage options: \n"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Metrics, Commands, ::testing::ValuesIn(kCases), RowName());

// Records whose label sets repeat are left out and counted; daemon texts of any bytes are
// escaped so that every parser reads them.
TEST_F(MetricsE2E, HostileRecordsAndTexts)
{
    // The first 28 bytes of kLinks are the first link record, seven 4-byte fields long. The reply
    // therefore announces 3 records: that link, then both links of kLinks, so one label set
    // repeats.
    const std::string link = unhex(kLinks).substr(0, 28);
    // The text mixes a quote, a backslash, the control bytes 0x01 and 0x7f, a newline, a valid
    // UTF-8 character and the invalid byte 0xff.
    const std::string text = "v\"\\\x01\n\x7f\xc3\xa9\xff";
    // The replies are taken in order by the three runs below: links for dump -l; a console list
    // naming the same console twice, with its two version replies, for dump -H; and two level
    // records with equal frame and cage for adptucode -P.
    startDaemon({reply(replyHeader(3).raw(link + unhex(kLinks))), reply(consoleList({kIpA, kIpA})),
                 reply(versionReply(text)), reply(versionReply("y")),
                 reply(replyHeader(32)
                           .le32(1)
                           .le32(2)
                           .raw("\x01\n\"\\\xff\xfe\x80Z")
                           .le32(1)
                           .le32(2)
                           .raw("\x01\n\"\\\xff\xfe\x80Z"))},
                kAddrs);

    RunResult r = runMetrics({"dump", "-l"});
    EXPECT_EQ(r.status, 0);
    // Of the 3 records only 2 samples are written; the third, a duplicate, is counted under
    // reason="duplicate".
    EXPECT_EQ(count(r.out, "\nqor_link_status{"), 2u) << r.out;
    EXPECT_NE(r.out.find("reason=\"duplicate\"} 1\n"), std::string::npos) << r.out;

    r = runMetrics({"dump", "-H"});
    EXPECT_EQ(r.status, 0);
    // The expected escaping: quote becomes \", backslash becomes \\, and newline becomes \n. Bytes
    // 0x01, 0x7f and 0xff are first written as \x01, \x7f and \xff, and their backslash is then
    // escaped in turn, giving \\x01 and so on. The UTF-8 character is kept as it is. The
    // console_info sample must be the last one of its family.
    EXPECT_NE(r.out.find("\nqor_console_info{address=\"127.0.0.11\",host=\"con-a.example\","
                         "version=\"v\\\"\\\\\\\\x01\\n\\\\x7f\xc3\xa9\\\\xff\"} 1\n# HELP"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("reason=\"duplicate\"} 1\n"), std::string::npos) << r.out;

    r = runMetrics({"adptucode", "-P"});
    EXPECT_EQ(r.status, 0);
    // The timestamp is escaped by the same rules as the version, and its sample is the last one
    // before # EOF.
    EXPECT_NE(r.out.find("\nqor_ucode_level_info{frame=\"1\",cage=\"2\",timestamp=\"\\\\x01\\n\\\""
                         "\\\\\\\\xff\\\\xfe\\\\x80Z\"} 1\n# EOF\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("reason=\"duplicate\"} 1\n"), std::string::npos) << r.out;
}

// Replies that end early or lie about their length: status 50 and the run's families alone.
TEST_F(MetricsE2E, CutRepliesWriteTheRunAlone)
{
    // Each row pairs a command with a reply that is shorter than its header or count announces.
    struct Cut {
        const char* name;
        Strings args;
        Bytes reply;
    } cuts[] = {
        {"more links announced than sent", {"dump", "-l"}, replyHeader(5).raw(unhex(kLinks))},
        {"largest device count", {"dump", "-d"}, replyHeader(65535).raw(unhex(kDevices))},
        {"console list cut", {"dump", "-H"}, replyHeader(24).raw(std::string(13, '\x01'))},
        {"environment cut", {"pwr", "-E", "-f", "1", "-c", "2"}, replyHeader(22).raw("\x01")},
        {"indicator status cut",
         {"led", "-C", "GetSystemAttentionList", "-f", "2", "-c", "1"},
         code(0).raw("\x01\x02")},
        {"levels cut", {"adptucode", "-P"}, replyHeader(32).le32(1).le32(2).raw("2026")},
    };
    // Replies are queued in row order, one for each row, so that each row's run meets its own cut
    // reply.
    Strings steps;
    for (const Cut& c : cuts)
        steps.push_back(reply(c.reply));
    startDaemon(steps, kAddrs);
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.name);
        Strings args = c.args;
        args.insert(args.end(), {"--attempts", "1"});
        RunResult r = runMetrics(args);
        EXPECT_EQ(r.status, 50);
        // A cut reply writes no command family, only the run's 5.
        EXPECT_EQ(count(r.out, "# TYPE "), 5u) << r.out;
        // Maps dump's table option to the table label that its qor_up sample carries.
        static const std::map<std::string, const char*> tables = {
            {"-l", "link"}, {"-d", "device"}, {"-n", "network"}, {"-H", "consoles"}};
        // Only dump runs label qor_up with a table. For example, {"dump", "-H"} expects
        // up("localhost", "dump", 0, "consoles"). at() throws on a dump option that is missing
        // from the map.
        const char* table = c.args[0] == "dump" ? tables.at(c.args[1]) : nullptr;
        EXPECT_NE(r.out.find(up("localhost", c.args[0].c_str(), 0, table)), std::string::npos)
            << r.out;
    }
}

}  // namespace
