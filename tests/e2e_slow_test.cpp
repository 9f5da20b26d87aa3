// The 60-second receive time-out, with the real clock.
#include <algorithm>

#include "e2e.h"

namespace {

TEST_F(E2E, SilentDaemonTimesOutAfterAMinuteAndTheRetryAnswers)
{
    startDaemon({"silent", reply(replyHeader(0).le32(0))});
    RunResult r = run({"pwr", "-S", "1", "-f", "1", "-c", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0");
    EXPECT_EQ(sleeps(), 1);
    auto msgs = traceMessages();
    EXPECT_NE(std::find(msgs.begin(), msgs.end(),
                        "ExtClnt::readn: Failed to read from server, errno = 11"),
              msgs.end());
    EXPECT_NE(std::find(msgs.begin(), msgs.end(),
                        "ExtClnt::powerOnSwitch Failed during read the header,  errno = 11"),
              msgs.end());
}

} // namespace
