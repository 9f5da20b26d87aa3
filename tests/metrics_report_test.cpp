// SPDX-License-Identifier: Apache-2.0
// Unit tests of the --metrics exposition: its exact bytes for a small link table, label values
// made of hostile bytes, records whose label set repeats, the run's families of a failure, what
// each kind of result leaves, and the exposition that a fatal signal writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "cli_out.h"
#include "fatal_signals.h"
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

std::string runFamilies(const char* host, const char* command, int up, int status, int dropped,
                        const char* table = nullptr)
{
    std::string labels = std::string("{host=\"") + host + "\",command=\"" + command + "\"";
    if (table)
        labels += std::string(",table=\"") + table + "\"";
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
    r->listing({});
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

// A refused command line: the usage text goes to standard error and the exposition holds the
// run alone, with the table as a label once the options after the word were read whole.
TEST_F(Metrics, RefusalWritesTheUsageToStandardError)
{
    struct Case {
        const char* name;
        bool complete, begun;
        const char* table;
    } cases[] = {
        {"while the options were read", false, false, nullptr},
        {"once they were read", true, true, "link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out_.clear();
        err_.clear();
        Request q = request("h", Command::dump, "dump");
        q.complete = c.complete;
        q.table = DumpTable::links;
        auto r = make(q);
        Failure f(Failure::refused);
        f.cause = "option -x is unknown";
        f.usage = "usage: kelvo dump -l\n";
        f.begun = c.begun;
        r->failure(f);
        EXPECT_EQ(finish(*r, 1), runFamilies("h", "dump", 0, 1, 0, c.table) + "# EOF\n");
        EXPECT_EQ(err_, "");  // the usage text is the front end's, on standard error
    }
}

// A retried command shows its last attempt only: the first one's records are neither written
// nor counted as repeated.
TEST_F(Metrics, ARetriedAttemptShowsTheLastOnly)
{
    auto r = make(request("h", Command::dump, "dump"));
    r->restart();
    const std::vector<LinkRecord> links = {record<LinkRecord>(kLink),
                                           record<LinkRecord>(kSameEnds)};
    TableResult first;
    first.links = &links;
    r->table(first);
    r->restart();
    const std::vector<NetworkRecord> networks = {{1, 2, 3, 4, 5, 6}};
    TableResult second;
    second.networks = &networks;
    r->table(second);
    const std::string out = finish(*r, 0);
    EXPECT_EQ(out.rfind(runFamilies("h", "dump", 1, 0, 0), 0), 0u) << out;
    EXPECT_EQ(out.find("qor_link_"), std::string::npos) << out;
    EXPECT_NE(out.find("\nqor_network_planes{network=\"1\",plane=\"3\"} 2\n"), std::string::npos)
        << out;
}

// What each command's answer leaves: the daemon's code or the command's status as
// qor_return_code, or nothing where neither is the answer.
TEST_F(Metrics, EachAnswerLeavesItsCode)
{
    const std::string image = "/tmp/ucode.bin";
    struct Case {
        const char* name;
        Command command;
        const char* word;
        std::function<void(MetricsReport&)> answer;
        int code;  // -1: no qor_return_code
    } cases[] = {
        {"power on", Command::pwr, "pwr",
         [](MetricsReport& r) {
             PowerResult p;
             p.code = 51;
             r.power(p);
         },
         51},
        {"indicator failed", Command::led, "led",
         [](MetricsReport& r) {
             IndicatorResult i;
             i.code = 9;
             r.indicator(i);
         },
         9},
        {"indicator reply", Command::led, "led",
         [](MetricsReport& r) {
             IndicatorResult i;
             i.status = 5;
             i.state = 1;
             r.indicator(i);
         },
         0},
        {"diag", Command::diag, "diag",
         [](MetricsReport& r) {
             const std::string other = "con-b";
             r.listing({&other});
             r.diagOther({other, 3});
             r.diag({12});
         },
         12},
        {"diag's other consoles alone", Command::diag, "diag",
         [](MetricsReport& r) {
             const std::string other = "con-b";
             r.diagOther({other, 3});
         },
         -1},
        {"microcode changed", Command::ucode, "adptucode",
         [&image](MetricsReport& r) {
             r.ucodeChange({image, nullptr, 0, 4});
         },
         4},
        {"microcode image refused", Command::ucode, "adptucode",
         [&image](MetricsReport& r) {
             r.ucodeChange({image, "not a microcode image", 55, 0});
         },
         55},
        {"microcode daemon unreached", Command::ucode, "adptucode",
         [&image](MetricsReport& r) {
             r.ucodeChange({image, nullptr, 50, 0});
         },
         -1},
        {"exit", Command::qor, "qor",
         [](MetricsReport& r) {
             r.control({ControlRequest::exit, 7});
         },
         7},
        {"script", Command::qor, "qor",
         [](MetricsReport& r) {
             r.control({ControlRequest::script, 7});
         },
         0},
        {"internal", Command::qor, "qor",
         [](MetricsReport& r) {
             r.control({ControlRequest::internal, 7});
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out_.clear();
        auto r = make(request("h", c.command, c.word));
        r->restart();
        c.answer(*r);
        const std::string out = finish(*r, 0);
        const std::string tail = std::string("# HELP qor_return_code Return code of the daemon.\n"
                                             "# TYPE qor_return_code gauge\n"
                                             "qor_return_code{host=\"h\",command=\"") +
                                 c.word + "\"} " + std::to_string(c.code) + "\n# EOF\n";
        if (c.code < 0)
            EXPECT_EQ(out, runFamilies("h", c.word, 1, 0, 0) + "# EOF\n");
        else
            EXPECT_EQ(out, runFamilies("h", c.word, 1, 0, 0) + tail);
    }
}

// pwr -E: the readings as sent, labelled with the frame and cage that were asked.
TEST_F(Metrics, PowerReadingsAreLabelledWithWhatWasAsked)
{
    Request q = request("h", Command::pwr, "pwr");
    q.complete = true;
    q.power = PowerAction::environment;
    q.frame = 3;
    q.cage = 4;
    auto r = make(q);
    r->restart();
    PowerEnvBuffer env = {};
    env.DCA1_cur1[0] = 1;
    env.DCA1_cur1[1] = 2;
    env.switch_temp4 = 40;
    PowerResult p;
    p.env = &env;
    r->power(p);
    const std::string out = finish(*r, 0);
    EXPECT_NE(out.find("\nqor_power_env_raw{frame=\"3\",cage=\"4\",sensor=\"DCA1_cur1\"} 258\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nqor_power_env_raw{frame=\"3\",cage=\"4\",sensor=\"switch_temp4\"} 40\n"
                       "# EOF\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("qor_return_code"), std::string::npos) << out;
}

// --- A fatal signal -----------------------------------------------------------------------------

bool rewound()
{
    const char mark[] = "<rewound>";
    return write(STDOUT_FILENO, mark, sizeof mark - 1) == static_cast<ssize_t>(sizeof mark - 1);
}

bool cannotRewind()
{
    return false;
}

// What a process leaves on its standard output (a pipe) when SIGTERM ends it after the format
// began dump -l. begun: a line went out through the format's output before.
std::string endedBySigterm(bool begun, bool (*rewind)())
{
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return "";
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        auto sink = std::make_unique<CliOut>();
        if (begun)
            sink->text("x\n").flush();
        MetricsReport m(FormatSetup{*sink, rewind});
        clockCalls = 0;
        m.useClocks(monotonic, wall);
        Request q = request("h", Command::dump, "dump");
        q.complete = true;
        q.table = DumpTable::links;
        m.begin(q);
        fatal_signals::own();
        raise(SIGTERM);
        _exit(99);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) != 0) {
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
    return out;
}

// The signal's own exposition goes out when nothing has, or when what went out can be started
// again; otherwise the reader keeps what went out.
TEST(MetricsSignal, ExpositionUnlessOutputBegunForGood)
{
    const std::string exposition = runFamilies("h", "dump", 0, 143, 0, "link") + "# EOF\n";
    struct Case {
        const char* name;
        bool begun;
        bool (*rewind)();
        std::string want;
    } cases[] = {
        {"nothing gone out", false, nullptr, exposition},
        {"gone out, no rewind", true, nullptr, "x\n"},
        {"gone out, rewind fails", true, cannotRewind, "x\n"},
        {"gone out, rewound", true, rewound, "x\n<rewound>" + exposition},
    };
    for (const Case& c : cases)
        EXPECT_EQ(endedBySigterm(c.begun, c.rewind), c.want) << c.name;
}

}  // namespace
