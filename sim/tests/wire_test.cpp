// SPDX-License-Identifier: Apache-2.0
// The wire helpers: hex text of raw replies and message types by name.
#include <gtest/gtest.h>

#include "wire.h"

namespace sim {
namespace {

TEST(Hex, RoundTripAndRefusals)
{
    Bytes b;
    ASSERT_TRUE(fromHex("78 56:34-12ab", b));
    EXPECT_EQ(b, (Bytes{0x78, 0x56, 0x34, 0x12, 0xab}));
    EXPECT_EQ(toHex(b), "78563412ab");
    for (const char* bad : {"7", "7 8", "zz", "12 3"})
        EXPECT_FALSE(fromHex(bad, b)) << bad;
}

TEST(MessageType, Names)
{
    EXPECT_EQ(msgTypeFromName("EXT_POWER_ON"), 228);
    EXPECT_EQ(msgTypeFromName("49"), 49);
    EXPECT_EQ(msgTypeName(183), "QR_SYS_SCRIPT");
    EXPECT_EQ(msgTypeName(7), "MSG_7");
    int served = 0;
    for (int t = 0; t < 256; ++t)
        served += isClientRequest(t);
    EXPECT_EQ(served, 29);
}

}  // namespace
}  // namespace sim
