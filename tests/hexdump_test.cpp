// SPDX-License-Identifier: Apache-2.0
// The hex dump of a transfer in its trace record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hexdump.h"

namespace {

TEST(HexDump, BlankAfterEveryFourthByte)
{
    char out[256];
    const unsigned char six[] = {1, 2, 3, 4, 5, 6};
    hexDump(out, sizeof out, six, 6);
    EXPECT_STREQ(out, "01020304 0506");
    hexDump(out, sizeof out, six, 4);
    EXPECT_STREQ(out, "01020304 ");
    hexDump(out, sizeof out, six, 5);
    EXPECT_STREQ(out, "01020304 05");
}

TEST(HexDump, SeventyBytesGive157CharactersAndLongDumpsStopAt113Bytes)
{
    char out[256];
    unsigned char data[4166];
    std::memset(data, 0xab, sizeof data);
    EXPECT_EQ(hexDump(out, sizeof out, data, 70), 157u);
    out[255] = 'X';  // sentinel past the terminator position
    size_t n = hexDump(out, 256, data, 4166);
    EXPECT_EQ(n, 254u);  // 113 bytes: 226 digits and 28 blanks
    EXPECT_EQ(out[254], '\0');
    EXPECT_EQ(out[255], 'X');
}

}  // namespace
