// SPDX-License-Identifier: Apache-2.0
// Unit tests of the --table format: the lines of a worked example of every command, written out
// by hand; hostile records (control bytes, quotes, texts without a NUL, values at the top of
// their fields, duplicates) that must leave every column where the header puts it; and the
// retried diag attempt that must not show its consoles twice.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "captured_out.h"
#include "cli_out.h"
#include "table_report.h"
#include "text_report.h"

namespace {

// The worked link: frame 1 cage 2 chip 3 port 4, riser 0, to frame 5 cage 6 chip 7 port 8,
// status 1, error bits 26.
const char* const kLink = "23100000 04000000 67500000 08000000 00eeeeee 01000000 1a000000";
// Every location bit set, port 2^32-1, riser 255, to 0/0/0/0, error bits 255.
const char* const kFullLink = "ffffffff ffffffff 00000000 00000000 ff000000 00000000 ff000000";

class Table : public CapturedOut {
protected:
    TableReport table_{9293};
};

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Every line of a table holds one line feed, no other control byte, and its columns where the
// header has them: two blanks before each, and a value at the start of each but the last.
void expectAligned(const std::string& table)
{
    ASSERT_FALSE(table.empty());
    ASSERT_EQ(table.back(), '\n');
    for (char c : table)
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int(c) << " in\n" << table;
    std::vector<std::string> all = lines(table);
    const std::string& head = all[0];
    std::vector<size_t> starts;
    for (size_t i = 2; i < head.size(); ++i)
        if (head[i] != ' ' && head[i - 1] == ' ' && head[i - 2] == ' ')
            starts.push_back(i);
    for (const std::string& line : all) {
        EXPECT_NE(line[0], ' ') << line;
        for (size_t k = 0; k < starts.size(); ++k) {
            size_t at = starts[k];
            ASSERT_GE(line.size(), at) << line;
            EXPECT_TRUE(line[at - 1] == ' ' && line[at - 2] == ' ')
                << "column " << k << ": " << line;
            if (k + 1 < starts.size()) {
                EXPECT_NE(line[at], ' ') << "column " << k << ": " << line;
            }
        }
    }
}

TEST_F(Table, LinkTable)
{
    table_.links(
        {record<LinkRecord>(kLink), record<LinkRecord>(kFullLink), record<LinkRecord>(kFullLink)});
    std::string out = printed();
    EXPECT_EQ(out, "LOCATION                NEIGHBOR                RISER  STATUS      ERRBITS\n"
                   "1/2/3/4                 5/6/7/8                 0      1           0x1a\n"
                   "4095/255/15/4294967295  0/0/0/0                 255    0           0xff\n"
                   "4095/255/15/4294967295  0/0/0/0                 255    0           0xff\n");
    expectAligned(out);
}

TEST_F(Table, DeviceTable)
{
    // an SMA at frame 1, cage 12, chip 0, network 0, pid 42, plane_id 1, status 3, no error bits;
    // then type 9 (no name) on network 5 with its plane bit set, every other field at its top
    table_.devices({record<DeviceRecord>("c0100001 2a000000 03000000 00000000 01000000"),
                    record<DeviceRecord>("ffffffb9 ffffffff ffffffff ffffffff 07000000")});
    std::string out = printed();
    EXPECT_EQ(out,
              "LOCATION     TYPE     PID         NETWORK  PLANE       STATUS      ERRBITS\n"
              "1/12/0       SMA      0x2a        0        1           3           0x0\n"
              "4095/255/15  9        0xffffffff  5        1           4294967295  0xffffffff\n");
    expectAligned(out);
}

TEST_F(Table, NetworkTableOneLinePerRecordGroupedByNetwork)
{
    table_.networks({{0, 2, 0, 4, 8, 16}, {1, 1, 0, 2, 2, 4}, {0, 2, 1, 4, 8, 16}});
    std::string out = printed();
    EXPECT_EQ(out, "NETWORK     PLANES      PLANE       ISBS        NSBS        ENDPOINTS\n"
                   "0           2           0           4           8           16\n"
                   "0           2           1           4           8           16\n"
                   "1           1           0           2           2           4\n");
    expectAligned(out);
}

TEST_F(Table, ConsolesEachOnALineWithVersionOrWhyNot)
{
    table_.consoles();
    table_.console({0x0a000001, {1000, 5}});
    table_.consoleVersion("con-a.example", "qord 4.2.0\r\n\0\0", 12);  // its line end dropped
    table_.console({0x0a000002, {1700000000, 250000}});
    table_.consoleUnread(nullptr, "the address has no host name");
    table_.console({0x0a000003, {0, 0}});
    table_.consoleUnread("con-c", "connect: Connection refused");
    std::string out = printed();
    EXPECT_EQ(out,
              "ADDRESS          HOST                              REGISTERED                   "
              "VERSION\n"
              "10.0.0.1         con-a.example                     1970-01-01T00:16:40.000005Z  "
              "qord 4.2.0\n"
              "10.0.0.2         -                                 2023-11-14T22:13:20.250000Z  "
              "no version: the address has no host name\n"
              "10.0.0.3         con-c                             1970-01-01T00:00:00.000000Z  "
              "no version: connect: Connection refused\n");
    expectAligned(out);
}

TEST_F(Table, HostileConsoleKeepsTheColumns)
{
    // A host name with a control byte, longer than its column; the earliest start with a
    // negative microsecond count; a version of 30 bytes without a NUL, with quotes, a tab, a
    // line feed and a backslash.
    std::string version = std::string("ver \"2\"\tx\ny\\z") + std::string(17, 'w');
    ASSERT_EQ(version.size(), 30u);
    table_.consoles();
    table_.console({0xffffffff, {INT32_MIN, -1}});
    table_.consoleVersion("h\x01" + std::string(40, 'a'), version.data(), version.size());
    table_.console({0x01020304, {0, 2000000}});
    table_.consoleUnread("h\n\t", "read: \"x\"\r\n");
    std::string out = printed();
    EXPECT_EQ(lines(out)[1], "255.255.255.255  h\\x01aaaaaaaaaaaaaaaaaaaaaaaa...  "
                             "1901-12-13T20:45:51.999999Z  "
                             "ver \"2\"\\x09x\\x0ay\\\\zwwwwwwwwwwwwwwwww");
    EXPECT_EQ(lines(out)[2], "1.2.3.4          h\\x0a\\x09                         "
                             "1970-01-01T00:00:02.000000Z  no version: read: \"x\"\\x0d\\x0a");
    expectAligned(out);
}

TEST_F(Table, PowerEnvironmentOneReadingALine)
{
    PowerEnvBuffer env;
    std::string b = unhex("00100020 00300040 01000200 03000400 191a1b1c 1d1e");
    std::memcpy(&env, b.data(), sizeof env);
    table_.environment(env);
    std::string out = printed();
    EXPECT_EQ(out, "SENSOR        VALUE\n"
                   "DCA1_cur1     16\n"
                   "DCA1_vol1     256\n"
                   "DCA1_cur3     48\n"
                   "DCA1_vol3     768\n"
                   "DCA1_temp     25\n"
                   "DCA2_cur1     32\n"
                   "DCA2_vol1     512\n"
                   "DCA2_cur3     64\n"
                   "DCA2_vol3     1024\n"
                   "DCA2_temp     26\n"
                   "switch_temp1  27\n"
                   "switch_temp2  28\n"
                   "switch_temp3  29\n"
                   "switch_temp4  30\n");
    expectAligned(out);
}

// pwr -S, an invalid frame of pwr -E, an indicator's failure, the microcode change: the daemon's
// code and its name.
TEST_F(Table, DaemonCodes)
{
    const struct {
        int rc;
        const char* line;
    } cases[] = {
        {0, "0            success"},
        {51, "51           FRAME_OR_CAGE_INVALID"},
        {INT32_MIN, "-2147483648  -"},
    };
    for (const auto& c : cases) {
        TableReport t(9293);
        t.daemonCode(c.rc, false);
        std::string out = printed();
        EXPECT_EQ(out, std::string("CODE         NAME\n") + c.line + "\n");
        expectAligned(out);
    }
}

TEST_F(Table, DiagShowsEveryConsoleAskedTheMasterLast)
{
    table_.others();
    table_.master("con-a");
    table_.other("con-b", 0);
    table_.other("con-c", QORD_SW_COMM_ERR);
    table_.diagResult(25);
    table_.finish(25);
    std::string out = printed();
    EXPECT_EQ(out,
              "HOST                              ROLE    CODE         NAME\n"
              "con-b                             other   0            success\n"
              "con-c                             other   50           QORD_SW_COMM_ERR\n"
              "con-a                             master  25           RC_DIAG_WRAP_TEST_ERROR\n");
    expectAligned(out);
}

TEST_F(Table, RetriedDiagShowsItsLastAttemptOnce)
{
    table_.attempt();
    table_.others();
    table_.master("con-a");
    table_.other("con-b", 0);  // the master then fails: another attempt
    table_.attempt();
    table_.others();
    table_.master("con-a");
    table_.other("con-b", 7);
    table_.diagResult(0);
    table_.finish(0);
    EXPECT_EQ(printed(), "HOST                              ROLE    CODE         NAME\n"
                         "con-b                             other   7            -\n"
                         "con-a                             master  0            success\n");
}

TEST_F(Table, IndicatorReplies)
{
    table_.ledCommand("GetIdentifyList");
    table_.ledReply(DCA_LEDLIST, 1, "U1,U2", 5, 255);
    EXPECT_EQ(printed(), "COMMAND                     STATUS      LOCATIONS\n"
                         "GetIdentifyList             0x1         U1,U2\n");

    TableReport state(9293);
    state.ledCommand("GetIdentifyState");
    state.ledReply(DCA_LEDGETSTATE, 1, "", 0, 1);
    EXPECT_EQ(printed(), "COMMAND                     STATUS      STATE\n"
                         "GetIdentifyState            0x1         1\n");

    TableReport supported(9293);
    supported.ledCommand("IsSystemAttentionSupported");
    supported.ledReply(DCA_ATTNSUPPORT, 0x100, "", 0, 255);
    EXPECT_EQ(printed(), "COMMAND                     STATUS\n"
                         "IsSystemAttentionSupported  0x100\n");
}

TEST_F(Table, LocationListOfAFullBufferKeepsItsLine)
{
    std::string list = std::string("U1,\tU2\n") + std::string(109, 'x');
    ASSERT_EQ(list.size(), 116u);
    table_.ledCommand("GetIdentifyList");
    table_.ledReply(DCA_LEDLIST, 0xffffffff, list.data(), list.size(), 255);
    std::string out = printed();
    EXPECT_EQ(lines(out)[1],
              "GetIdentifyList             0xffffffff  U1,\\x09U2\\x0a" + std::string(109, 'x'));
    expectAligned(out);
}

TEST_F(Table, MicrocodeLevels)
{
    table_.levels({{1, 2, "20240115"}, {INT32_MIN, -1, "\x1b[31m\"ab"}});
    std::string out = printed();
    EXPECT_EQ(out, "LOCATION                 TIMESTAMP\n"
                   "1/2                      20240115\n"
                   "-2147483648/-1           \\x1b[31m\"ab\n");
    expectAligned(out);
}

TEST(TableCell, CutsAtItsWidthNeverInsideAnEscape)
{
    const struct {
        const char* text;
        size_t width;
        const char* cell;
    } cases[] = {
        {"abcdefghij", 0, "abcdefghij"},
        {"abcdefghij", 10, "abcdefghij"},
        {"abcdefghij", 8, "abcde..."},
        {"ab\ncd", 8, "ab\\x0acd"},
        {"ab\ncd", 7, "ab..."},
        {"a\\b", 0, "a\\\\b"},
        {"\x7f\xc3\xa9", 0, "\\x7f\\xc3\\xa9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tableCell(c.text, std::strlen(c.text), c.width), c.cell)
            << c.text << " in " << c.width;
}

// The usage path, --help, --version and the failure's "50" are the text's, byte for byte, also
// when consoles answered before the master failed.
TEST_F(Table, UsageHelpVersionAndFailureAsTheText)
{
    auto drive = [](Report& r) {
        r.usage("usage text\n");
        r.usageCode(0, true);
        r.usageCode(0, false);
        r.help("help text\n");
        r.version("1.0", "abc", "Release");
        // a diag whose master failed after another console answered: the 50 alone
        r.others();
        r.master("con-a");
        r.other("con-b", QORD_SW_COMM_ERR);
        r.commError("h", 9293, "connect: refused", 3, true);
        r.commError("h", 9293, "connect: refused", 3, false);
        r.finish(50);
    };
    TextReport text(9293);
    drive(text);
    std::string expected = printed();
    drive(table_);
    EXPECT_EQ(printed(), expected);
}

}  // namespace
