// SPDX-License-Identifier: Apache-2.0
// How long a run may take: the time-out bounds each look-up, connect and whole exchange;
// --deadline bounds the run. Each case measures the interval that its bound is about inside the
// run, from the trace records' time stamps, so that a busy machine does not fail it; the
// wall-clock time of the whole run only has to stay below what a doubled bound would take. The
// cases run one at a time (see CMakeLists.txt), with the status, output, cause and trace records
// of the bound that ended them.
#include <algorithm>
#include <cmath>

#include <fstream>

#include "e2e.h"

namespace {

class Bounds : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        addConsoleNames();
        watchdog_ = 15;  // a bound that does not hold fails the case instead of hanging it
        // socket_wrapper's first socket sets up a table of 65,535 sockets: 0.15 s of processor
        // time, several times that on a busy machine, inside the connect intervals measured here.
        extraEnv_.push_back("SOCKET_WRAPPER_MAX_SOCKETS=256");
    }

    // The time stamp of the index-th record whose message starts with prefix (counted from the
    // end when index is negative); NaN, which fails every comparison, when there is none.
    double at(const std::string& prefix, int index) const
    {
        std::vector<double> t = traceTimes(prefix);
        int i = index < 0 ? static_cast<int>(t.size()) + index : index;
        if (i < 0 || i >= static_cast<int>(t.size())) {
            ADD_FAILURE() << "no record " << index << " starting with \"" << prefix << "\"";
            return std::nan("");
        }
        return t[static_cast<size_t>(i)];
    }

    // Empties the trace file between two runs of one case.
    void clearTrace() const { std::ofstream(dir_ + "/trace", std::ios::trunc); }
};

// An interval measured between two records ends no earlier than its bound (less the moment
// between the bound's clock starting and the first record's time stamp) and no later than a
// scheduling delay after it, far less than the bound itself: a bound that is doubled fails.
constexpr double kEarly = 0.05, kSlack = 0.3;

void expectBound(double seconds, double bound)
{
    EXPECT_GE(seconds, bound - kEarly);
    EXPECT_LT(seconds, bound + kSlack);
}

// The wall-clock ceiling of a run whose bounds add up to `bound` seconds: generous on a busy
// machine (start-up and the harness's own work), yet below what a doubled bound would take.
double ceilingFor(double bound)
{
    return 2 * bound - 0.25;
}

// Records that start and end the measured intervals.
const char* const kAnyRecord = "";
const char* const kWritten = "ExtClnt::writen: the data write to server, fd = ";
const char* const kReadn = "ExtClnt::readn: the data read from server, fd = ";
const char* const kReadTimedOut = "ExtClnt::readn: Failed to read from server, errno = 11";
const char* const kConnecting = "EXTClnt connect to server with hostname ";
const char* const kLookUpFailed =
    "ExtClnt::connectToServer Failed during gethostbyname_r, errno = 110";

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A console list of six unnamed consoles, as pieces a drip step sends one at a time: the
// header, then each record.
std::string listInPieces()
{
    std::vector<uint32_t> ips = {0x0a000001, 0x0a000002, 0x0a000003,
                                 0x0a000004, 0x0a000005, 0x0a000006};
    std::string pieces = hex(replyHeader(12 * 6).b);
    for (uint32_t ip : ips)
        pieces += "/" + hex(Bytes().le32(ip).le32(1000).le32(5).b);
    return pieces;
}

// Each record comes well within the time-out, but the reply as a whole does not: the exchange
// fails when the time-out has passed since the request (request written to failed read), not
// after each record's wait.
TEST_F(Bounds, TheTimeOutBoundsTheWholeReply)
{
    startDaemon({"drip 0.5 " + listInPieces()});
    RunResult r = run({"--timeout", "2", "--attempts", "1", "dump", "-H"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "kelvo: qord at localhost:9293: read: timed out after 2 s (1 attempt)"))
        << r.err;
    expectBound(at(kReadTimedOut, 0) - at(kWritten, 0), 2);
    EXPECT_GE(traceTimes(kReadn).size(), 3u);  // the header and records came meanwhile
    EXPECT_LT(r.seconds, ceilingFor(2));
}

// Two silent attempts of one second each (the pause is the test's, and takes no time).
TEST_F(Bounds, EachAttemptWaitsOneTimeOut)
{
    startDaemon({"silent", "silent"});
    RunResult r =
        run({"--timeout", "1", "--attempts", "2", "pwr", "-S", "1", "-f", "1", "-c", "2"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "50\n");
    EXPECT_TRUE(has(r.err, "read: timed out after 1 s (2 attempts)")) << r.err;
    for (int attempt : {0, 1})  // request written to failed read
        expectBound(at(kReadTimedOut, attempt) - at(kWritten, attempt), 1);
    EXPECT_LT(r.seconds, ceilingFor(2));
}

// A connect that is never accepted (the listen queue stays full) gives up after the time-out.
TEST_F(Bounds, ConnectGivesUpAfterTheTimeOut)
{
    fullBacklog_ = 6;
    startDaemon({reply(code(0))});
    RunResult r =
        run({"--timeout", "2", "--attempts", "1", "pwr", "-S", "1", "-f", "1", "-c", "2"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "50\n");
    EXPECT_TRUE(has(r.err, "connect: timed out after 2 s (1 attempt)")) << r.err;
    // The connection's start (localhost needs no look-up) to the failed connect.
    const char* failed = "ExtClnt::connectToServer Failed during connect(), errno = 110";
    expectBound(at(failed, 0) - at(kConnecting, 0), 2);
    EXPECT_LT(r.seconds, ceilingFor(2));
}

// A name server that never answers: the forward look-up fails at the time-out, as a failed
// look-up, and nothing is sent.
TEST_F(Bounds, ForwardLookUpGivesUpAfterTheTimeOut)
{
    hangLookups_ = "nosuch.example";
    startDaemon({reply(code(0))});
    RunResult r = run({"--timeout", "1", "--attempts", "2", "--retry-delay", "0", "--host",
                       "nosuch.example", "pwr", "-S", "1", "-f", "1", "-c", "2"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "50\n");
    EXPECT_EQ(r.err, "kelvo: qord at nosuch.example:9293: host name look-up failed: name look-up "
                     "timed out (2 attempts)\n");
    EXPECT_TRUE(requests().empty());
    ASSERT_EQ(traceTimes(kLookUpFailed).size(), 2u);
    for (int attempt : {0, 1})  // the connection's start to the failed look-up
        expectBound(at(kLookUpFailed, attempt) - at(kConnecting, attempt), 1);
    EXPECT_LT(r.seconds, ceilingFor(2));
}

// A host given as an address is connected to as it stands: a name server that never answers
// does not hold it up.
TEST_F(Bounds, AnAddressNeedsNoLookUp)
{
    hangLookups_ = "127.0.0.1";
    startDaemon({reply(code(0))});
    RunResult r = run({"--timeout", "1", "--attempts", "1", "--host", "127.0.0.1", "pwr", "-S", "1",
                       "-f", "1", "-c", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(requests().size(), 1u);
    // A look-up would have failed the run after its second; the connection took no part of it.
    EXPECT_LT(at("ExtClnt::connectToServer:SUCCESS", 0) - at(kConnecting, 0), 0.5);
    EXPECT_LT(r.seconds, ceilingFor(1));
}

// Names that are the loopback or an address need no look-up, and a name with a backslash (which
// the resolver would read as another name) is refused before any: a name server that never
// answers holds none of them up. Names that only look alike are asked of it, and time out.
TEST_F(Bounds, LookAlikeNames)
{
    struct Case {
        const char* host;
        int status;
        const char* cause;  // of the failed look-up; empty when the daemon was reached
    } cases[] = {
        {"LOCALHOST", 0, ""},
        {"localhost.", 0, ""},
        {"Foo.LocalHost", 0, ""},
        {"a.localhost.", 0, ""},
        {"127.0.0.1.", 0, ""},
        {"local\\host", 50, "a host name may not hold a backslash"},
        {"127.0.0.1\\.", 50, "a host name may not hold a backslash"},
        {"notlocalhost", 50, "name look-up timed out"},
        {"localhost.example", 50, "name look-up timed out"},
        {"localhost..", 50, "name look-up timed out"},
        {"127.0.0.1..", 50, "name look-up timed out"},
        {"127.0.0.1.x", 50, "name look-up timed out"},
    };
    std::string hang;
    for (const Case& c : cases)
        hang += std::string(hang.empty() ? "" : ",") + c.host;
    hangLookups_ = hang;
    Strings steps;
    for (const Case& c : cases)
        if (c.status == 0)
            steps.push_back(reply(code(0)));
    startDaemon(steps);
    size_t reached = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        RunResult r = run({"--timeout", "1", "--attempts", "1", "--host", c.host, "pwr", "-S", "1",
                           "-f", "1", "-c", "2"});
        EXPECT_EQ(r.status, c.status);
        reached += c.status == 0;
        EXPECT_EQ(requests().size(), reached);
        if (c.status == 0)
            EXPECT_EQ(r.err, "");
        else
            EXPECT_EQ(r.err, std::string("kelvo: qord at ") + c.host +
                                 ":9293: host name look-up failed: " + c.cause + " (1 attempt)\n");
    }
}

// Reverse look-ups that never answer: each such console is listed without a version after one
// time-out, the others as always; --jobs asks them at once and prints the same bytes. No record
// marks a reverse look-up, so the interval runs from the listing's last record (its header and
// three consoles) to the entry record of the console that answers, asked after the two that hang:
// one after the other they take two time-outs, side by side one.
TEST_F(Bounds, ReverseLookUpsGiveUpAfterTheTimeOut)
{
    hangLookups_ = std::string(kHostA) + ",127.0.0.14";
    const uint32_t kIpD = 0x7f00000e;
    Bytes list = consoleList({kIpA, kIpD, kIpC});
    startDaemon({reply(list), reply(versionReply("v-c")), reply(list), reply(versionReply("v-c"))},
                {"127.0.0.1", kHostC});
    struct {
        const char* jobs;
        const char* timeout;
    } runs[] = {{"1", "1"}, {"2", "2"}};  // two seconds of look-ups either way
    for (const auto& c : runs) {
        SCOPED_TRACE(std::string("--jobs ") + c.jobs);
        clearTrace();
        RunResult r = run({"--timeout", c.timeout, "--jobs", c.jobs, "--strict", "dump", "-H"});
        EXPECT_EQ(r.status, 50);
        EXPECT_EQ(r.out, "2130706443 1000 5 2130706446 1000 5 2130706445 1000 5 v-c");
        EXPECT_TRUE(has(r.err, "kelvo: console 127.0.0.11: host name look-up failed: name "
                               "look-up timed out (version not read)\n"))
            << r.err;
        expectBound(at("ExtClnt::printRPMversion for hostname con-c.example", 0) - at(kReadn, 3),
                    2);
        EXPECT_LT(r.seconds, ceilingFor(2));
    }
}

// A console whose name is found but whose name's own look-up never answers: its connection
// fails at the time-out as a failed look-up (the connection's start to the failed look-up), and
// the listing goes on, with or without --jobs; with it the other console is asked meanwhile.
TEST_F(Bounds, ConsoleNameThatDoesNotResolveGivesUpAfterTheTimeOut)
{
    hangLookups_ = "con-a.example";
    Bytes list = consoleList({kIpA, kIpC});
    startDaemon({reply(list), reply(versionReply("v-c")), reply(list), reply(versionReply("v-c"))},
                {"127.0.0.1", kHostC});
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        clearTrace();
        RunResult r = run({"--timeout", "2", "--jobs", jobs, "--strict", "dump", "-H"});
        EXPECT_EQ(r.status, 50);
        EXPECT_EQ(r.out, "2130706443 1000 5 2130706445 1000 5 v-c");
        EXPECT_EQ(r.err, "kelvo: qord at con-a.example:9293: host name look-up failed: name "
                         "look-up timed out (version not read)\n");
        ASSERT_EQ(traceTimes(kLookUpFailed).size(), 1u);
        double failed = at(kLookUpFailed, 0);
        expectBound(failed - at("EXTClnt connect to server with hostname con-a.example", 0), 2);
        double askedC = at("ExtClnt::printRPMversion for hostname con-c.example", 0);
        if (std::string(jobs) == "1")
            EXPECT_GT(askedC, failed);
        else
            EXPECT_LT(askedC, failed);
        EXPECT_LT(r.seconds, ceilingFor(2));
    }
}

// --deadline ends the exchange in progress, whatever the time-out, and no further attempt is
// made: the run ends as after its last attempt, with the deadline as the cause. The interval runs
// from the run's first record to its last failed read.
struct DeadlineCase {
    const char* name;
    Strings steps;
    Strings args;
    std::string out, err;
    double bound;  // seconds from the first record to the last failed read
    int pauses;    // pauses taken (the test's sleep takes no time)
};

using DeadlineEndsTheRun = Rows<Bounds, DeadlineCase>;

TEST_P(DeadlineEndsTheRun, AtItsBound)
{
    const DeadlineCase& c = GetParam();
    startDaemon(c.steps);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    expectBound(at(kReadTimedOut, -1) - at(kAnyRecord, 0), c.bound);
    EXPECT_LT(r.seconds, ceilingFor(c.bound));
    EXPECT_EQ(sleepArgs().size(), static_cast<size_t>(c.pauses));
}

using ::operator<<;
INSTANTIATE_TEST_SUITE_P(
    Cases, DeadlineEndsTheRun,
    ::testing::Values(
        DeadlineCase{"one silent exchange",
                     {"silent"},
                     {"--timeout", "30", "--deadline", "2", "pwr", "-S", "1", "-f", "1", "-c", "2"},
                     "50\n",
                     "kelvo: qord at localhost:9293: read: deadline of 2 s passed (1 attempt)\n",
                     2,
                     0},
        DeadlineCase{"attempts",
                     {"silent", "silent", "silent"},
                     {"--timeout", "2", "--deadline", "3", "--retry-delay", "0", "--attempts", "5",
                      "dump", "-d"},
                     "",
                     "kelvo: qord at localhost:9293: read: deadline of 3 s passed (2 attempts)\n",
                     3,
                     1},
        // The pause would end past the deadline: no further attempt, at once.
        DeadlineCase{"no time for the pause",
                     {"silent", "silent"},
                     {"--timeout", "2", "--deadline", "3", "--retry-delay", "2", "dump", "-d"},
                     "",
                     "kelvo: qord at localhost:9293: read: timed out after 2 s (1 attempt)\n",
                     2,
                     0},
        // The pause after the last attempt too.
        DeadlineCase{"no time for the last pause",
                     {"silent"},
                     {"--timeout", "2", "--attempts", "1", "--deadline", "3", "dump", "-d"},
                     "",
                     "kelvo: qord at localhost:9293: read: timed out after 2 s (1 attempt)\n",
                     2,
                     0}),
    RowName());

// A listing whose consoles do not answer: the deadline cuts the console in progress, the
// listing ends there with the consoles listed so far, and the run fails. The first console
// takes the time-out (request written to failed read), the second what is left of the deadline.
TEST_F(Bounds, DeadlineEndsAListing)
{
    startDaemon({reply(consoleList({kIpA, kIpC, kIpA})), "silent", "silent", "silent"},
                {"127.0.0.1", kHostA, kHostC});
    RunResult r = run({"--timeout", "2", "--deadline", "3", "dump", "-H"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "2130706443 1000 5 2130706445 1000 5 ");
    EXPECT_EQ(r.err,
              "kelvo: qord at con-c.example:9293: read: deadline of 3 s passed (1 attempt)\n");
    expectBound(at(kReadTimedOut, 0) - at(kWritten, 1), 2);
    expectBound(at(kReadTimedOut, -1) - at(kAnyRecord, 0), 3);
    EXPECT_LT(r.seconds, ceilingFor(3));
}

}  // namespace
