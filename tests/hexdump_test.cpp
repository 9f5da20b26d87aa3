// SPDX-License-Identifier: Apache-2.0
// The hex dump of a transfer in its trace record.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ext_clnt.h"
#include "ext_trace.h"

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

// readn and writen trace the length, then the dump of the buffer; with nothing to dump, the
// length text a second time. Both records of a transfer carry one time.
TEST(HexDump, EachTransferTracesItsLengthThenItsBytesAtOneTime)
{
    setenv("QOR_TRACE_FILE", "off", 1);  // the records go to the copy below only
    FILE* copy = std::tmpfile();
    ASSERT_NE(copy, nullptr);
    int s[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
    const unsigned char six[] = {1, 2, 3, 4, 5, 6};
    unsigned char got[6] = {};
    {
        ExtClnt c;
        ExtTR_clnt.copyTo(fileno(copy));
        EXPECT_EQ(c.writen(s[0], six, 6), 6);
        EXPECT_EQ(c.readn(s[1], got, 6), 6);
        EXPECT_EQ(c.writen(s[0], six, 0), 0);
        EXPECT_EQ(c.readn(s[1], got, 0), 0);
        ExtTR_clnt.copyTo(-1);
    }
    close(s[0]);
    close(s[1]);
    EXPECT_EQ(std::memcmp(got, six, sizeof six), 0);

    std::rewind(copy);
    std::vector<std::string> stamps, messages;
    for (char line[512]; std::fgets(line, sizeof line, copy);) {
        std::string l(line);
        stamps.push_back(l.substr(0, l.find(' ')));
        messages.push_back(l.substr(l.find("): ") + 3));
    }
    std::fclose(copy);
    std::string w = "ExtClnt::writen: the data write to server, fd = " + std::to_string(s[0]);
    std::string r = "ExtClnt::readn: the data read from server, fd = " + std::to_string(s[1]);
    std::vector<std::string> want = {
        w + ", length = 6\n", "01020304 0506\n",    r + ", length = 6\n", "01020304 0506\n",
        w + ", length = 0\n", w + ", length = 0\n", r + ", length = 0\n", r + ", length = 0\n",
    };
    EXPECT_EQ(messages, want);
    ASSERT_EQ(stamps.size(), want.size());
    for (size_t i = 0; i < stamps.size(); i += 2)
        EXPECT_EQ(stamps[i], stamps[i + 1]) << "transfer " << i / 2;
}

}  // namespace
