// SPDX-License-Identifier: Apache-2.0
// The 60-second receive time-out, with the real clock: a silent daemon, a connect that is never
// accepted, a reply that drips in. Each case takes a minute or more, so they run in parallel.
#include <algorithm>

#include "e2e.h"

namespace {

bool has(const std::vector<std::string>& msgs, const std::string& m)
{
    return std::find(msgs.begin(), msgs.end(), m) != msgs.end();
}

TEST_F(E2E, SilentDaemonTimesOutAfterAMinuteAndTheRetryAnswers)
{
    startDaemon({"silent", reply(replyHeader(0).le32(0))});
    RunResult r = run({"pwr", "-S", "1", "-f", "1", "-c", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0");
    EXPECT_EQ(sleeps(), 1);
    auto msgs = traceMessages();
    EXPECT_TRUE(has(msgs, "ExtClnt::readn: Failed to read from server, errno = 11"));
    EXPECT_TRUE(has(msgs, "ExtClnt::powerOnSwitch Failed during read the header,  errno = 11"));
}

// The daemon's listen queue stays full for 70 seconds, as for a console whose SYNs are dropped:
// the first connect gives up after 60 (errno 110, ETIMEDOUT), the retry's connect goes through
// once the queue has room.
TEST_F(E2E, ConnectThatIsNeverAcceptedTimesOutAfterAMinute)
{
    fullBacklog_ = 70;
    startDaemon({reply(replyHeader(0).le32(0))});
    RunResult r = run({"pwr", "-S", "1", "-f", "1", "-c", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0");
    EXPECT_EQ(sleeps(), 1);
    EXPECT_EQ(requests().size(), 1u);
    auto msgs = traceMessages("ExtClnt::connectToServer");
    EXPECT_TRUE(has(msgs, "ExtClnt::connectToServer Failed during connect(), errno = 110"));
    EXPECT_EQ(
        std::count(msgs.begin(), msgs.end(), "EXTClnt connect to server with hostname localhost"),
        2);
}

// A daemon that sends one byte of its reply every 5 seconds: each byte comes well within the
// time-out, but the header does not come whole within it, so the read fails after a minute
// (errno 11, as for a silent daemon) and the retry is answered.
TEST_F(E2E, ReplyDrippingInFailsWhenTheItemTakesLongerThanTheTimeOut)
{
    Bytes answer = replyHeader(0).le32(0);
    startDaemon({"drip 5 " + hex(answer.b), reply(answer)});
    RunResult r = run({"pwr", "-S", "1", "-f", "1", "-c", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0");
    EXPECT_EQ(sleeps(), 1);
    EXPECT_EQ(requests().size(), 2u);
    auto msgs = traceMessages();
    EXPECT_TRUE(has(msgs, "ExtClnt::readn: Failed to read from server, errno = 11"));
    EXPECT_TRUE(has(msgs, "ExtClnt::powerOnSwitch Failed during read the header,  errno = 11"));
}

}  // namespace
