// SPDX-License-Identifier: Apache-2.0
// How long a run may take: the time-out bounds each look-up, connect and whole exchange;
// --deadline bounds the run. Each case checks the wall-clock window that is its point, with the
// status, output, cause and trace records of the bound that ended it.
#include <algorithm>

#include "e2e.h"

namespace {

class Bounds : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        addConsoleNames();
        watchdog_ = 15;  // a bound that does not hold fails the case instead of hanging it
    }
};

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool hasRecord(const std::vector<std::string>& msgs, const std::string& m)
{
    return std::find(msgs.begin(), msgs.end(), m) != msgs.end();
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
// fails when the time-out has passed since the request, not after each record's wait.
TEST_F(Bounds, TheTimeOutBoundsTheWholeReply)
{
    startDaemon({"drip 0.3 " + listInPieces()});
    RunResult r = run({"--timeout", "1", "--attempts", "1", "dump", "-H"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "kelvo: qord at localhost:9293: read: timed out after 1 s (1 attempt)"))
        << r.err;
    EXPECT_GE(r.seconds, 0.95);
    EXPECT_LT(r.seconds, 1.8);
    EXPECT_TRUE(
        hasRecord(traceMessages(), "ExtClnt::readn: Failed to read from server, errno = 11"));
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
    EXPECT_GE(r.seconds, 1.9);
    EXPECT_LT(r.seconds, 3.0);
}

// A connect that is never accepted (the listen queue stays full) gives up after the time-out.
TEST_F(Bounds, ConnectGivesUpAfterTheTimeOut)
{
    fullBacklog_ = 4;
    startDaemon({reply(code(0))});
    RunResult r =
        run({"--timeout", "1", "--attempts", "1", "pwr", "-S", "1", "-f", "1", "-c", "2"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "50\n");
    EXPECT_TRUE(has(r.err, "connect: timed out after 1 s (1 attempt)")) << r.err;
    EXPECT_GE(r.seconds, 0.95);
    EXPECT_LT(r.seconds, 2.0);
    EXPECT_TRUE(hasRecord(traceMessages("ExtClnt::connectToServer"),
                          "ExtClnt::connectToServer Failed during connect(), errno = 110"));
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
    EXPECT_GE(r.seconds, 1.9);
    EXPECT_LT(r.seconds, 3.0);
    EXPECT_TRUE(requests().empty());
    auto msgs = traceMessages("ExtClnt::connectToServer");
    EXPECT_EQ(std::count(msgs.begin(), msgs.end(),
                         "ExtClnt::connectToServer Failed during gethostbyname_r, errno = 110"),
              2);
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
    EXPECT_LT(r.seconds, 0.9);
    EXPECT_EQ(requests().size(), 1u);
}

// Reverse look-ups that never answer: each such console is listed without a version after one
// time-out, the others as always; --jobs asks them at once and prints the same bytes.
TEST_F(Bounds, ReverseLookUpsGiveUpAfterTheTimeOut)
{
    hangLookups_ = std::string(kHostA) + ",127.0.0.14";
    const uint32_t kIpD = 0x7f00000e;
    Bytes list = consoleList({kIpA, kIpD, kIpC});
    startDaemon({reply(list), reply(versionReply("v-c")), reply(list), reply(versionReply("v-c"))},
                {"127.0.0.1", kHostC});
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        RunResult r = run({"--timeout", "1", "--jobs", jobs, "--strict", "dump", "-H"});
        EXPECT_EQ(r.status, 50);
        EXPECT_EQ(r.out, "2130706443 1000 5 2130706446 1000 5 2130706445 1000 5 v-c");
        EXPECT_TRUE(has(r.err, "kelvo: console 127.0.0.11: host name look-up failed: name "
                               "look-up timed out (version not read)\n"))
            << r.err;
        if (std::string(jobs) == "1") {
            EXPECT_GE(r.seconds, 1.9);
            EXPECT_LT(r.seconds, 3.0);
        } else {
            EXPECT_GE(r.seconds, 0.95);
            EXPECT_LT(r.seconds, 1.9);
        }
    }
}

// A console whose name is found but whose name's own look-up never answers: its connection
// fails at the time-out as a failed look-up, and the listing goes on, with or without --jobs.
TEST_F(Bounds, ConsoleNameThatDoesNotResolveGivesUpAfterTheTimeOut)
{
    hangLookups_ = "con-a.example";
    Bytes list = consoleList({kIpA, kIpC});
    startDaemon({reply(list), reply(versionReply("v-c")), reply(list), reply(versionReply("v-c"))},
                {"127.0.0.1", kHostC});
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        RunResult r = run({"--timeout", "1", "--jobs", jobs, "--strict", "dump", "-H"});
        EXPECT_EQ(r.status, 50);
        EXPECT_EQ(r.out, "2130706443 1000 5 2130706445 1000 5 v-c");
        EXPECT_EQ(r.err, "kelvo: qord at con-a.example:9293: host name look-up failed: name "
                         "look-up timed out (version not read)\n");
        EXPECT_GE(r.seconds, 0.95);
        EXPECT_LT(r.seconds, 1.9);
    }
    auto msgs = traceMessages("ExtClnt::connectToServer");
    EXPECT_EQ(std::count(msgs.begin(), msgs.end(),
                         "ExtClnt::connectToServer Failed during gethostbyname_r, errno = 110"),
              2);
}

// --deadline ends the exchange in progress, whatever the time-out, and no further attempt is
// made: the run ends as after its last attempt, with the deadline as the cause.
struct DeadlineCase {
    const char* name;
    Strings steps;
    Strings args;
    std::string out, err;
    double from, to;
    int pauses;  // pauses taken (the test's sleep takes no time)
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
    EXPECT_GE(r.seconds, c.from);
    EXPECT_LT(r.seconds, c.to);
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
                     1.95,
                     2.8,
                     0},
        DeadlineCase{"attempts",
                     {"silent", "silent", "silent"},
                     {"--timeout", "2", "--deadline", "3", "--retry-delay", "0", "--attempts", "5",
                      "dump", "-d"},
                     "",
                     "kelvo: qord at localhost:9293: read: deadline of 3 s passed (2 attempts)\n",
                     2.95,
                     3.8,
                     1},
        // The pause would end past the deadline: no further attempt, at once.
        DeadlineCase{"no time for the pause",
                     {"silent", "silent"},
                     {"--timeout", "1", "--deadline", "2", "--retry-delay", "2", "dump", "-d"},
                     "",
                     "kelvo: qord at localhost:9293: read: timed out after 1 s (1 attempt)\n",
                     0.95,
                     1.8,
                     0},
        // The pause after the last attempt too.
        DeadlineCase{"no time for the last pause",
                     {"silent"},
                     {"--timeout", "1", "--attempts", "1", "--deadline", "2", "dump", "-d"},
                     "",
                     "kelvo: qord at localhost:9293: read: timed out after 1 s (1 attempt)\n",
                     0.95,
                     1.8,
                     0}),
    RowName());

// A listing whose consoles do not answer: the deadline cuts the console in progress, the
// listing ends there with the consoles listed so far, and the run fails.
TEST_F(Bounds, DeadlineEndsAListing)
{
    startDaemon({reply(consoleList({kIpA, kIpC, kIpA})), "silent", "silent", "silent"},
                {"127.0.0.1", kHostA, kHostC});
    RunResult r = run({"--timeout", "2", "--deadline", "3", "dump", "-H"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "2130706443 1000 5 2130706445 1000 5 ");
    EXPECT_EQ(r.err,
              "kelvo: qord at con-c.example:9293: read: deadline of 3 s passed (1 attempt)\n");
    EXPECT_GE(r.seconds, 2.95);
    EXPECT_LT(r.seconds, 3.8);
}

}  // namespace
