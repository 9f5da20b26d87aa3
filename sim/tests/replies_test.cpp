// SPDX-License-Identifier: Apache-2.0
// Reply bytes against literal vectors written out by hand from the reply layouts; none of the
// expected bytes is computed by the code under test.
#include <gtest/gtest.h>

#include "replies.h"
#include "support/bytes.h"

namespace sim {
namespace {

// The client's first power-on request for frame 1, cage 2 (70 bytes).
const std::string kPowerOnText = firstRequest(228, 0x1020);
// Byte copy of a first request of type 228, which the name table maps to EXT_POWER_ON, with
// location word 0x1020. That word decodes as frame 1, cage 2 under the same packing the record
// tests below spell out: cage in bits 4–7, frame in bits 12–15. Several expected vectors start
// from these bytes, so a change in firstRequest moves them too.
const Bytes kPowerOnRequest(kPowerOnText.begin(), kPowerOnText.end());

// Each call copies the request's first MSG_HEADER_SIZE bytes into a new Header. Every test
// therefore starts from the same untouched header.
Header powerOnHeader()
{
    return Header(kPowerOnRequest.data());
}

// The reply body: everything after the 70-byte header, which is what hw.length describes.
Bytes tail(const Bytes& reply)
{
    return Bytes(reply.begin() + MSG_HEADER_SIZE, reply.end());
}

// The reply differs from the request in three bytes only: msgstate at offset 6, the low byte of
// returncode at 36 and the low byte of hw.length at 46. Code 51 (0x33) then appears again as a
// 4-byte little-endian body, so the reply is 70 + 4 = 74 bytes.
TEST(ReplyHeader, EchoesTheRequestWithReplyStateCodeAndLength)
{
    Bytes expected = kPowerOnRequest;
    expected[6] = 0x02;   // msgstate MSG_REPLY
    expected[36] = 0x33;  // returncode 51
    expected[46] = 0x04;  // hw.length 4
    Bytes got = returnCodeReply(powerOnHeader(), 51);
    ASSERT_EQ(got.size(), 74u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 70), expected);
    EXPECT_EQ(tail(got), (Bytes{0x33, 0x00, 0x00, 0x00}));
}

// Zeroed markers come back as msgstart 0x12345678 stored low byte first, and hw.start 0xabababab
// at offset 40. The header is rebuilt rather than echoed at those offsets.
TEST(ReplyHeader, RestoresMarkersThatTheRequestLost)
{
    Bytes garbled = kPowerOnRequest;
    garbled[0] = garbled[40] = 0x00;
    Bytes got = bareReply(Header(garbled.data()), 0);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(Bytes(got.begin() + 40, got.begin() + 44), (Bytes{0xab, 0xab, 0xab, 0xab}));
}

// 28 bytes, in the order near id, port, far id, neighbor port, riser, status, error bits. Location
// words are little-endian: 0x00001023 puts chip 3 in bits 0–3, cage 2 in bits 4–7 and frame 1 in
// bits 12–15. The 0x55 in pad must not reach the output, so padding is written as zeros.
TEST(Records, LinkPrintedAs_1_2_3_4_0_8_7_5_6_1_0x1a)
{
    LinkRecord l{};
    l.lnk_id.setFrame(1);
    l.lnk_id.setCage(2);
    l.lnk_id.setChip(3);
    l.port = 4;
    l.riser = 0;
    l.neighbor_id.setFrame(5);
    l.neighbor_id.setCage(6);
    l.neighbor_id.setChip(7);
    l.neighbor_port = 8;
    l.status = 1;
    l.link_errbits = 0x1a;
    l.pad[1] = 0x55;  // never leaks onto the wire
    EXPECT_EQ(linkRecord(l), (Bytes{
                                 0x23, 0x10, 0x00, 0x00,  // near end: chip 3, cage 2, frame 1
                                 0x04, 0x00, 0x00, 0x00,  // port 4
                                 0x67, 0x50, 0x00, 0x00,  // far end: chip 7, cage 6, frame 5
                                 0x08, 0x00, 0x00, 0x00,  // neighbor port 8
                                 0x00, 0x00, 0x00, 0x00,  // riser 0, padding
                                 0x01, 0x00, 0x00, 0x00,  // status 1
                                 0x1a, 0x00, 0x00, 0x00,  // error bits
                             }));
}

// 20 bytes in the order id, pid, status, error bits, plane_id. The device type lands in the top
// byte of the id word, SMA as 0x01. Cage 12 shows up as the 0xc nibble of 0xc0.
TEST(Records, DevicePrintedAs_1_12_SMA_0_0x2a_0_1_3_0x0)
{
    DeviceRecord d{};
    d.dev_id.setFrame(1);
    d.dev_id.setCage(12);
    d.dev_id.setType(SMA);
    d.pid = 42;
    d.plane_id = 1;
    d.status = 3;
    EXPECT_EQ(deviceRecord(d), (Bytes{
                                   0xc0, 0x10, 0x00, 0x01,  // chip 0, cage 12, frame 1, type SMA
                                   0x2a, 0x00, 0x00, 0x00,  // pid 42
                                   0x03, 0x00, 0x00, 0x00,  // status 3
                                   0x00, 0x00, 0x00, 0x00,  // error bits
                                   0x01, 0x00, 0x00, 0x00,  // plane_id 1
                               }));
}

// Each network entry is six little-endian 32-bit fields, 24 bytes. For this table hw.length counts
// bytes, 3 × 24 = 72. Entries keep their input order; the first and third are not grouped
// together.
TEST(Tables, NetworkReplyLengthCountsBytesOfTheGroupingExample)
{
    std::vector<NetworkRecord> nets = {
        {0, 2, 0, 4, 8, 16}, {1, 1, 0, 2, 2, 4}, {0, 2, 1, 4, 8, 16}};
    Bytes got = networkTableReply(powerOnHeader(), nets);
    EXPECT_EQ(got[46], 72);  // hw.length: three 24-byte entries
    EXPECT_EQ(got[47], 0);
    EXPECT_EQ(tail(got),
              (Bytes{
                  0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0, 16, 0, 0, 0,
                  1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 4,  0, 0, 0,
                  0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0, 16, 0, 0, 0,
              }));
}

// Link and device tables count records in hw.length, not bytes. Five links give length 5 over a
// 140-byte body. Three hundred devices give 0x012c, split low byte first across offsets 46 and 47,
// over 6000 bytes.
TEST(Tables, LinkAndDeviceLengthsCountRecords)
{
    std::vector<LinkRecord> links(5);
    Bytes l = linkTableReply(powerOnHeader(), links);
    EXPECT_EQ(l[46], 5);
    EXPECT_EQ(l.size(), 70u + 5 * 28);
    std::vector<DeviceRecord> devs(300);
    Bytes d = deviceTableReply(powerOnHeader(), devs);
    EXPECT_EQ(d[46], 0x2c);  // 300 = 0x012c
    EXPECT_EQ(d[47], 0x01);
    EXPECT_EQ(d.size(), 70u + 300 * 20);
}

// Not-ready puts code 52 (0x34) both in the header's returncode and in a 4-byte body.
TEST(Tables, NotReadyIsLengthFourAndOneCode)
{
    Bytes got = notReadyReply(powerOnHeader());
    EXPECT_EQ(got[46], 4);
    EXPECT_EQ(got[36], 52);
    EXPECT_EQ(tail(got), (Bytes{0x34, 0x00, 0x00, 0x00}));
}

// 22 bytes: eight big-endian 16-bit values paired across both boards (cur1 of each, then cur3,
// vol1, vol3), then six one-byte temperatures. For example 16 and 32 become 00 10 00 20, and
// temperatures 25–30 become 0x19–0x1e.
TEST(Power, EnvironmentBufferOfTheWorkedExample)
{
    Board b;
    b.dca[0] = {16, 48, 256, 768, 25};  // cur1, cur3, vol1, vol3, temp
    b.dca[1] = {32, 64, 512, 1024, 26};
    b.switch_temp[0] = 27, b.switch_temp[1] = 28, b.switch_temp[2] = 29, b.switch_temp[3] = 30;
    Bytes got = powerEnvReply(powerOnHeader(), b);
    EXPECT_EQ(got[46], 22);
    EXPECT_EQ(tail(got), (Bytes{0x00, 0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 0x40, 0x01, 0x00, 0x02,
                                0x00, 0x03, 0x00, 0x04, 0x00, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e}));

    // Powered off, the first 16 bytes are zero and the six temperature bytes are unchanged.
    b.powered = false;  // no current or voltage while off; temperatures stay
    EXPECT_EQ(powerEnvBuffer(b), (Bytes{0, 0, 0, 0, 0, 0,    0,    0,    0,    0,    0,
                                        0, 0, 0, 0, 0, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e}));
}

TEST(Power, InvalidFrameOrCageIsLengthFourWithCode51)
{
    Bytes got = powerEnvInvalidReply(powerOnHeader());
    EXPECT_EQ(got[36], 51);
    EXPECT_EQ(got[46], 4);
    EXPECT_EQ(tail(got), (Bytes{0x33, 0x00, 0x00, 0x00}));
}

// Each console takes 12 bytes, so two take 24. The address is written little-endian: 0x0a000001
// appears as 01 00 00 0a. 1000 seconds is e8 03. Only the first record is checked.
TEST(Consoles, RecordIsIpThenStartSecondsAndMicroseconds)
{
    Console c;
    c.ip = 10u << 24 | 1;  // 10.0.0.1
    c.start_sec = 1000;
    c.start_usec = 5;
    Bytes got = consoleListReply(powerOnHeader(), {c, c});
    EXPECT_EQ(got[46], 24);
    EXPECT_EQ(Bytes(got.begin() + 70, got.begin() + 82),
              (Bytes{0x01, 0x00, 0x00, 0x0a, 0xe8, 0x03, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}));
}

// The version field is 30 bytes: shorter text keeps its newline and is NUL-padded.
TEST(Consoles, VersionTextIsThirtyBytesNulPadded)
{
    Bytes got = versionReply(powerOnHeader(), "qord-2.4\n");
    EXPECT_EQ(got[46], 30);
    Bytes expected = {'q', 'o', 'r', 'd', '-', '2', '.', '4', '\n'};
    expected.resize(30, 0);
    EXPECT_EQ(tail(got), expected);
    // Thirty characters fill the field with no NUL.
    Bytes full = versionReply(powerOnHeader(), std::string(30, 'v'));
    EXPECT_EQ(tail(full), Bytes(30, 'v'));
}

// Each record is frame and cage as little-endian 32-bit words, then 8 text bytes, NUL-padded when
// shorter; two records give 32. Records follow the order of the pointer list.
TEST(Ucode, RecordsAreFrameCageAndEightBytesOfText)
{
    Cec a, b;
    a.frame = 1, a.cage = 2, a.ucode = "20240115";
    b.frame = 3, b.cage = 4, b.ucode = "abc";
    Bytes got = ucodeListReply(powerOnHeader(), {&a, &b});
    EXPECT_EQ(got[46], 32);
    EXPECT_EQ(tail(got),
              (Bytes{0x01, 0, 0, 0, 0x02, 0, 0, 0, '2', '0', '2', '4', '0', '1', '1', '5',
                     0x03, 0, 0, 0, 0x04, 0, 0, 0, 'a', 'b', 'c', 0,   0,   0,   0,   0}));
}

// The return code is little-endian (7 → 07 00 00 00), while state, status and count are big-endian
// 32-bit words (0x100 → 00 00 01 00). A state reply adds one more byte after the status.
TEST(Indicators, RepliesOfTheWorkedExamples)
{
    struct Case {
        const char* name;
        Bytes got;
        Bytes body;
    };
    // The list body: a 4-byte code, a 4-byte count, then the 116-byte list field, 124 bytes in
    // all.
    Bytes list = {0, 0, 0, 0, 0, 0, 0, 2, 'U', '1', ',', 'U', '2'};
    list.resize(8 + 116, 0);
    const Case cases[] = {
        // GetIdentifyState: code 0, status 00 00 00 01, state 01 -> "1:1"
        {"state", ledStateReply(powerOnHeader(), 1, 1), {0, 0, 0, 0, 0, 0, 0, 1, 1}},
        // IsIdentifySupported: status 00 00 01 00 -> "100:2"
        {"support", ledStatusReply(powerOnHeader(), 0x100), {0, 0, 0, 0, 0, 0, 1, 0}},
        // A non-zero code stops the reply after the code -> "7"
        {"error", ledErrorReply(powerOnHeader(), 7), {7, 0, 0, 0}},
        // GetIdentifyList: two codes, the 116-byte list "U1,U2" NUL-padded
        {"list", ledListReply(powerOnHeader(), 2, "U1,U2"), list},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tail(c.got), c.body) << c.name;
        // Only byte 46 is compared. Every body here is under 256 bytes, so the high byte at 47 is
        // not checked.
        EXPECT_EQ(c.got[46], c.body.size()) << c.name << ": hw.length counts what follows";
    }
}

}  // namespace
}  // namespace sim
