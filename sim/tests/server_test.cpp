// SPDX-License-Identifier: Apache-2.0
// Which arrivals the simulator answers: anyone it answers may send the exit request.
#include <gtest/gtest.h>

#include "server.h"

namespace sim {
namespace {

TEST(Arrival, UnderTheWildcardOnlyLoopbackIsAnswered)
{
    struct {
        const char* listen;
        const char* local;
        bool answered;
    } cases[] = {
        {"0.0.0.0", "127.0.0.1", true},
        {"0.0.0.0", "127.255.255.254", true},
        {"0.0.0.0", "127.3.7.9", true},
        {"0.0.0.0", "128.0.0.1", false},
        {"0.0.0.0", "126.255.255.255", false},
        {"0.0.0.0", "10.53.57.1", false},
        {"0.0.0.0", "192.168.1.10", false},
        {"0.0.0.0", "0.0.0.0", false},
        {"0.0.0.0", "?", false},  // the local address could not be had
        {"0.0.0.0", "", false},
        // An address named on --listen is served whatever it is.
        {"192.168.1.10", "192.168.1.10", true},
        {"10.53.57.1", "10.53.57.1", true},
        {"127.0.0.1", "127.0.0.1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answersArrival(c.listen, c.local), c.answered) << c.listen << " " << c.local;
}

}  // namespace
}  // namespace sim
