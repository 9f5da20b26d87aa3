// SPDX-License-Identifier: Apache-2.0
// Unit tests of what has no socket in it: frame image, location word, hex dump, number parsing,
// trace escaping.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "bytes.h"
#include "hexdump.h"
#include "msg.h"
#include "numparse.h"
#include "traceit.h"

namespace {

std::string image(const void* p, size_t n)
{
    return std::string(static_cast<const char*>(p), n);
}

TEST(Frame, FreshFrameWithPowerOnFieldsIsTheDocumentedImage)
{
    XFER_MSG m;
    m.hw.msgtype = EXT_POWER_ON;
    m.hw.length = 0;
    m.hw.loc.setFrame(1);
    m.hw.loc.setCage(2);
    // the frame every process starts from, with type 228 and frame 1, cage 2 in the location
    EXPECT_EQ(hex(image(&m, MSG_HEADER_SIZE)), hex(firstRequest(228, 0x1020)));
}

TEST(Frame, ClearResetsTheTransferPartAndOnly1448PayloadBytes)
{
    XFER_MSG m;
    std::memset(static_cast<void*>(&m), 0x5a, sizeof m);
    m.clear();
    EXPECT_EQ(m.msgstart, 0x12345678);
    EXPECT_EQ(m.msgopcode, 1);
    EXPECT_EQ(m.clientfd, -1);
    EXPECT_EQ(m.returncode, 0);
    EXPECT_EQ(m.life.tv_sec, 0);
    EXPECT_EQ(m.life.tv_usec, 0);
    EXPECT_EQ(m.msgstate, 0x5a5a);  // left as it was
    EXPECT_EQ(m.busytry, 0x5a5a);
    EXPECT_EQ(m.hw.start, 0x5a5a5a5au);
    EXPECT_EQ(m.payload[1447], 0);
    EXPECT_EQ(m.payload[1448], 0x5a);
}

TEST(LocId, FieldsSitWhereTheWireWantsThem)
{
    struct Case {
        void (loc_id_t::*set)(int);
        int (loc_id_t::*get)() const;
        int value;
        uint32_t word;
    } cases[] = {
        {&loc_id_t::setChip, &loc_id_t::getChip, 0xf, 0x0000000f},
        {&loc_id_t::setCage, &loc_id_t::getCage, 0xff, 0x00000ff0},
        {&loc_id_t::setFrame, &loc_id_t::getFrame, 0xfff, 0x00fff000},
        {&loc_id_t::setType, &loc_id_t::getType, 0xf, 0x0f000000},
        {&loc_id_t::setPlane, &loc_id_t::getPlane, 1, 0x10000000},
        {&loc_id_t::setNetwork, &loc_id_t::getNetwork, 7, 0xe0000000},
    };
    for (const Case& c : cases) {
        loc_id_t l;
        (l.*c.set)(c.value);
        EXPECT_EQ(l.word(), c.word);
        EXPECT_EQ((l.*c.get)(), c.value);
    }
}

TEST(LocId, SettersTakeLowBitsAndLeaveOtherFields)
{
    loc_id_t l = loc_id_t::fromWord(0xffffffff);
    l.setFrame(0x1003);  // 13 bits: only the low 12 are kept
    EXPECT_EQ(l.getFrame(), 3);
    EXPECT_EQ(l.word(), 0xff003fffu);
    loc_id_t all;
    for (auto set : {&loc_id_t::setChip, &loc_id_t::setCage, &loc_id_t::setFrame,
                     &loc_id_t::setType, &loc_id_t::setPlane, &loc_id_t::setNetwork})
        (all.*set)(-1);
    EXPECT_EQ(all.word(), 0xffffffffu);
}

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

TEST(NumberParsing, WholeIntegersOnly)
{
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"0", true, 0},
        {"7", true, 7},
        {"-1", true, -1},
        {"+12", true, 12},
        {"  42", true, 42},
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"", false, 0},
        {"abc", false, 0},
        {"1x", false, 0},
        {"3 ", false, 0},
        {"-", false, 0},
        {"2147483648", false, 0},
        {"99999999999", false, 0},
        {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        int v = 12345;
        EXPECT_EQ(parseInt32(c.text, &v), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(TraceEscape, ControlBytesCannotStartANewRecord)
{
    std::string out;
    traceEscape("a\\b\nc\td\re\x01\x7f"
                "f",
                out);
    EXPECT_EQ(out, "a\\\\b\\nc\\td\\re\\x01\\x7ff");
}

// Plain text is copied sixteen bytes at a time, the last sixteen overlapping the ones before: a
// byte to escape is found at every offset of a message of two such blocks and a tail, next to
// the plain bytes closest to it (0x20, 0x7e, 0x80, 0x5b, 0x5d).
TEST(TraceEscape, EveryOffsetWithinAWord)
{
    const struct {
        char byte;
        const char* escaped;
    } specials[] = {
        {'\x1f', "\\x1f"}, {'\x7f', "\\x7f"}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x01', "\\x01"}};
    const std::string plainBytes =
        std::string("\x20\x7e\x80\x5b\x5d\xff") + "abcdefghijklmnopqrstuvwxyz0123456789";
    for (const auto& sp : specials) {
        for (size_t at = 0; at < plainBytes.size(); ++at) {
            std::string msg = plainBytes, want = plainBytes;
            msg.insert(at, 1, sp.byte);
            want.insert(at, sp.escaped);
            std::string out;
            traceEscape(msg.c_str(), out);
            EXPECT_EQ(out, want) << "byte " << int(static_cast<unsigned char>(sp.byte)) << " at "
                                 << at;
        }
    }
    std::string out;
    traceEscape(plainBytes.c_str(), out);
    EXPECT_EQ(out, plainBytes);
}

}  // namespace
