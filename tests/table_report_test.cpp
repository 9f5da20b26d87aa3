// SPDX-License-Identifier: Apache-2.0
// Unit tests of the --table format: the lines of a worked example of every command, written out
// by hand; hostile records (control bytes, quotes, texts without a NUL, values at the top of
// their fields, duplicates) that must leave every column where the header puts it; the retried
// diag and qor attempts that must not show their rows twice; and what the table shares with the
// text, with the text's own lines for each kind of result.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "cli_out.h"
#include "formats.h"
#include "table_report.h"
#include "text_report.h"

namespace {

// The worked link: frame 1 cage 2 chip 3 port 4, riser 0, to frame 5 cage 6 chip 7 port 8,
// status 1, error bits 26.
const char* const kLink = "23100000 04000000 67500000 08000000 00eeeeee 01000000 1a000000";
// Every location bit set, port 2^32-1, riser 255, to 0/0/0/0, error bits 255.
const char* const kFullLink = "ffffffff ffffffff 00000000 00000000 ff000000 00000000 ff000000";

const std::string kNoImage, kImage = "/var/vsk/correctiveservice/adapter/a.img";
const std::string kHelp = "help text\n";

// What a command line asked, read whole.
Request asked(Command c)
{
    Request r;
    r.command = c;
    r.complete = true;
    r.host = "localhost";
    r.daemonPort = 9293;
    return r;
}

Request askedLed(const char* name)
{
    Request r = asked(Command::led);
    r.ledGiven = r.ledName = name;
    return r;
}

// A console of dump -H that answered with its version, or did not.
ConsoleResult answered(HsRegisterItem item, const char* host, const char* version, size_t n)
{
    ConsoleResult c;
    c.item = item;
    c.host = host;
    c.read = true;
    c.version = version;
    c.versionSize = n;
    return c;
}

ConsoleResult unanswered(HsRegisterItem item, const char* host, const std::string& why)
{
    ConsoleResult c;
    c.item = item;
    c.host = host;
    c.why = why;
    return c;
}

// A run's failure of that kind: a refusal with the usage text, the others at the daemon.
Failure failed(Failure::Kind kind, bool told = true, bool begun = false)
{
    Failure f(kind);
    if (kind == Failure::refused) {
        f.cause = "option -f is missing";
        f.usage = "usage text\n";
        f.told = told;
        f.begun = begun;
    } else {
        f.cause = "connect: Connection refused";
        f.host = "localhost";
        f.port = 9293;
        if (kind == Failure::emptyOrNotReady)
            f.rc = 56;
    }
    return f;
}

// A format handed its request, in its first attempt.
Format& started(Format& f, const Request& r)
{
    f.begin(r);
    f.restart();
    return f;
}

// Standard output gathered in a string, as the formats' sink.
class Table : public ::testing::Test {
protected:
    Table() { out_.captureInto(&sink_); }
    FormatSetup setup() { return {out_, nullptr}; }
    // What was written since the last call.
    std::string printed()
    {
        out_.flush();
        std::string s;
        s.swap(sink_);
        return s;
    }

    CliOut out_;
    std::string sink_;
    TableReport table_{setup()};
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
    std::vector<LinkRecord> links = {record<LinkRecord>(kLink), record<LinkRecord>(kFullLink),
                                     record<LinkRecord>(kFullLink)};
    started(table_, asked(Command::dump)).table({&links});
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
    std::vector<DeviceRecord> devices = {
        record<DeviceRecord>("c0100001 2a000000 03000000 00000000 01000000"),
        record<DeviceRecord>("ffffffb9 ffffffff ffffffff ffffffff 07000000")};
    started(table_, asked(Command::dump)).table({nullptr, &devices});
    std::string out = printed();
    EXPECT_EQ(out,
              "LOCATION     TYPE     PID         NETWORK  PLANE       STATUS      ERRBITS\n"
              "1/12/0       SMA      0x2a        0        1           3           0x0\n"
              "4095/255/15  9        0xffffffff  5        1           4294967295  0xffffffff\n");
    expectAligned(out);
}

TEST_F(Table, NetworkTableOneLinePerRecordGroupedByNetwork)
{
    std::vector<NetworkRecord> networks = {
        {0, 2, 0, 4, 8, 16}, {1, 1, 0, 2, 2, 4}, {0, 2, 1, 4, 8, 16}};
    started(table_, asked(Command::dump)).table({nullptr, nullptr, &networks});
    std::string out = printed();
    EXPECT_EQ(out, "NETWORK     PLANES      PLANE       ISBS        NSBS        ENDPOINTS\n"
                   "0           2           0           4           8           16\n"
                   "0           2           1           4           8           16\n"
                   "1           1           0           2           2           4\n");
    expectAligned(out);
}

TEST_F(Table, ConsolesEachOnALineWithVersionOrWhyNot)
{
    started(table_, asked(Command::dump)).listing({});
    // its line end dropped
    table_.console(answered({0x0a000001, {1000, 5}}, "con-a.example", "qord 4.2.0\r\n\0\0", 12));
    table_.console(
        unanswered({0x0a000002, {1700000000, 250000}}, nullptr, "the address has no host name"));
    table_.console(unanswered({0x0a000003, {0, 0}}, "con-c", "connect: Connection refused"));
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
    std::string host = "h\x01" + std::string(40, 'a');
    started(table_, asked(Command::dump)).listing({});
    table_.console(
        answered({0xffffffff, {INT32_MIN, -1}}, host.c_str(), version.data(), version.size()));
    table_.console(unanswered({0x01020304, {0, 2000000}}, "h\n\t", "read: \"x\"\r\n"));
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
    started(table_, asked(Command::pwr)).power({&env});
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

// pwr -S, an invalid frame of pwr -E, an indicator's failure, the microcode change (the
// daemon's code after a status of 0, or a status of its own): the code and its name.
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
    const struct {
        const char* name;
        bool zero;  // whether it shows a code of 0
        void (*show)(TableReport& t, int rc);
    } routes[] = {
        {"pwr", true,
         [](TableReport& t, int rc) {
             started(t, asked(Command::pwr)).power({nullptr, rc});
         }},
        {"led", false,
         [](TableReport& t, int rc) {
             started(t, askedLed("GetIdentifyState")).indicator({DCA_LEDGETSTATE, rc});
         }},
        {"ucode code", true,
         [](TableReport& t, int rc) {
             started(t, asked(Command::ucode)).ucodeChange({kNoImage, nullptr, 0, rc});
         }},
        {"ucode status", false,
         [](TableReport& t, int rc) {
             started(t, asked(Command::ucode)).ucodeChange({kImage, "not found", rc, 0});
         }},
    };
    for (const auto& route : routes)
        for (const auto& c : cases) {
            if (c.rc == 0 && !route.zero)
                continue;
            TableReport t(setup());
            route.show(t, c.rc);
            std::string out = printed();
            EXPECT_EQ(out, std::string("CODE         NAME\n") + c.line + "\n") << route.name;
            expectAligned(out);
        }
}

TEST_F(Table, DiagShowsEveryConsoleAskedTheMasterLast)
{
    const std::string master = "con-a", b = "con-b", c = "con-c";
    started(table_, asked(Command::diag)).listing({&master});
    table_.diagOther({b, 0});
    table_.diagOther({c, QORD_SW_COMM_ERR});
    table_.diag({25});
    table_.end(25);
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
    const std::string master = "con-a", b = "con-b";
    started(table_, asked(Command::diag)).listing({&master});
    table_.diagOther({b, 0});  // the master then fails: another attempt
    table_.restart();
    table_.listing({&master});
    table_.diagOther({b, 7});
    table_.diag({0});
    table_.end(0);
    EXPECT_EQ(printed(), "HOST                              ROLE    CODE         NAME\n"
                         "con-b                             other   7            -\n"
                         "con-a                             master  0            success\n");
}

TEST_F(Table, IndicatorReplies)
{
    started(table_, askedLed("GetIdentifyList")).indicator({DCA_LEDLIST, 0, 1, "U1,U2", 5, 255});
    EXPECT_EQ(printed(), "COMMAND                     STATUS      LOCATIONS\n"
                         "GetIdentifyList             0x1         U1,U2\n");

    TableReport state(setup());
    started(state, askedLed("GetIdentifyState")).indicator({DCA_LEDGETSTATE, 0, 1, "", 0, 1});
    EXPECT_EQ(printed(), "COMMAND                     STATUS      STATE\n"
                         "GetIdentifyState            0x1         1\n");

    TableReport supported(setup());
    started(supported, askedLed("IsSystemAttentionSupported"))
        .indicator({DCA_ATTNSUPPORT, 0, 0x100, "", 0, 255});
    EXPECT_EQ(printed(), "COMMAND                     STATUS\n"
                         "IsSystemAttentionSupported  0x100\n");
}

TEST_F(Table, LocationListOfAFullBufferKeepsItsLine)
{
    std::string list = std::string("U1,\tU2\n") + std::string(109, 'x');
    ASSERT_EQ(list.size(), 116u);
    started(table_, askedLed("GetIdentifyList"))
        .indicator({DCA_LEDLIST, 0, 0xffffffff, list.data(), list.size(), 255});
    std::string out = printed();
    EXPECT_EQ(lines(out)[1],
              "GetIdentifyList             0xffffffff  U1,\\x09U2\\x0a" + std::string(109, 'x'));
    expectAligned(out);
}

TEST_F(Table, MicrocodeLevels)
{
    std::vector<ucodeInfo> levels = {{1, 2, "20240115"}, {INT32_MIN, -1, "\x1b[31m\"ab"}};
    started(table_, asked(Command::ucode)).table({nullptr, nullptr, nullptr, &levels});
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

// The rows of qor wait for the end of the attempt that answered them: a retried attempt shows
// them once, a failure after the attempts the 50 alone; --strict's failure keeps them.
TEST_F(Table, QorRowsOfTheLastAttempt)
{
    const struct {
        const char* name;
        void (*run)(Format& f);
        const char* out;
    } cases[] = {
        {"retried",
         [](Format& f) {
             started(f, asked(Command::qor)).control({ControlRequest::exit, 0});
             // the script request then fails: another attempt
             f.restart();
             f.control({ControlRequest::exit, 0});
             f.control({ControlRequest::script});
             f.control({ControlRequest::internal});
             f.end(0);
         },
         "REQUEST   CODE         NAME\n"
         "exit      0            success\n"
         "script    0            success\n"
         "internal  0            success\n"},
        {"failed after the attempts",
         [](Format& f) {
             started(f, asked(Command::qor)).control({ControlRequest::exit, 0});
             f.failure(failed(Failure::noAnswer));
             f.end(50);
         },
         "50\n"},
        {"--strict",
         [](Format& f) {
             started(f, asked(Command::qor)).control({ControlRequest::exit, 25});
             f.failure(failed(Failure::daemon));
             f.end(25);
         },
         "REQUEST   CODE         NAME\n"
         "exit      25           RC_DIAG_WRAP_TEST_ERROR\n"},
    };
    for (const auto& c : cases) {
        TableReport t(setup());
        c.run(t);
        EXPECT_EQ(printed(), c.out) << c.name;
    }
}

// The usage path, --help, --version and the failure's "50" are the text's, byte for byte, also
// when consoles answered before the master failed. The "0" of a refusal ends its line but where
// the checks of led and adptucode refused; dump prints no 50.
TEST_F(Table, UsageHelpVersionAndFailureAsTheText)
{
    const struct {
        const char* name;
        void (*run)(Format& f);
        const char* out;
    } cases[] = {
        {"pwr refused",
         [](Format& f) {
             f.begin(asked(Command::pwr));
             f.failure(failed(Failure::refused));
             f.end(1);
         },
         "usage text\n0\n"},
        {"led refused by its checks",
         [](Format& f) {
             f.begin(askedLed("GetIdentifyState"));
             f.failure(failed(Failure::refused, true, true));
             f.end(1);
         },
         "usage text\n0"},
        {"led after getopt's complaint",
         [](Format& f) {
             f.begin(askedLed(nullptr));
             f.failure(failed(Failure::refused, false));
             f.end(1);
         },
         "usage text\n0\n"},
        {"adptucode refused by its checks",
         [](Format& f) {
             f.begin(asked(Command::ucode));
             f.failure(failed(Failure::refused));
             f.end(1);
         },
         "usage text\n0"},
        {"qor refused once it began",
         [](Format& f) {
             f.begin(asked(Command::qor));
             f.failure(failed(Failure::refused, true, true));
             f.end(1);
         },
         "usage text\n0\n"},
        {"--help",
         [](Format& f) {
             f.begin(Request{});
             f.about({&kHelp});
             f.end(0);
         },
         "help text\n"},
        {"--version",
         [](Format& f) {
             f.begin(Request{});
             f.about({nullptr, "1.0", "abc", "Release"});
             f.end(0);
         },
         "kelvo 1.0\ncommit: abc\nbuild: Release\n"},
        {"diag failed after another console answered",
         [](Format& f) {
             static const std::string master = "con-a", other = "con-b";
             started(f, asked(Command::diag)).listing({&master});
             f.diagOther({other, QORD_SW_COMM_ERR});
             f.failure(failed(Failure::noAnswer));
             f.end(50);
         },
         "50\n"},
        {"dump failed",
         [](Format& f) {
             started(f, asked(Command::dump));
             f.failure(failed(Failure::noAnswer));
             f.end(50);
         },
         ""},
        {"dump empty",
         [](Format& f) {
             started(f, asked(Command::dump));
             f.failure(failed(Failure::emptyOrNotReady));
             f.end(56);
         },
         ""},
    };
    for (const auto& c : cases) {
        TextReport text(setup());
        c.run(text);
        EXPECT_EQ(printed(), c.out) << c.name;
        TableReport table(setup());
        c.run(table);
        EXPECT_EQ(printed(), c.out) << c.name;
    }
}

// The text of each kind of result, as scripts read it: some codes end their line, some do not,
// and a status of 50 is left to the failure.
TEST_F(Table, TextShowsEachResultAsItComes)
{
    const struct {
        const char* name;
        void (*run)(Format& f);
        const char* out;
    } cases[] = {
        {"dump -l",
         [](Format& f) {
             std::vector<LinkRecord> links = {record<LinkRecord>(kLink)};
             started(f, asked(Command::dump)).table({&links});
         },
         "1 2 3 4 0 8 7 5 6 1 0x1a\n"},
        {"dump -H",
         [](Format& f) {
             started(f, asked(Command::dump)).listing({});
             f.console(answered({0x0a000001, {1000, 5}}, "con-a", "qord 4.2.0\n", 11));
             f.console(unanswered({0x0a000002, {1, 2}}, "con-b", "connect: Connection refused"));
         },
         "167772161 1000 5 qord 4.2.0\n167772162 1 2 "},
        {"pwr -S",
         [](Format& f) {
             started(f, asked(Command::pwr)).power({nullptr, 0});
         },
         "0"},
        {"pwr -E",
         [](Format& f) {
             PowerEnvBuffer env = record<PowerEnvBuffer>(
                 "00 10 00 20 00 30 00 40 01 00 02 00 03 00 04 00 19 1a 1b 1c 1d 1e");
             started(f, asked(Command::pwr)).power({&env});
         },
         "16 256 48 768 25\n32 512 64 1024 26\n27 28 29 30"},
        {"led failed",
         [](Format& f) {
             started(f, askedLed("GetIdentifyState")).indicator({DCA_LEDGETSTATE, 51});
         },
         "51\n"},
        {"led answered",
         [](Format& f) {
             started(f, askedLed("GetIdentifyState"))
                 .indicator({DCA_LEDGETSTATE, 0, 2, "", 0, 255});
         },
         "2:ff\n"},
        {"diag",
         [](Format& f) {
             static const std::string master = "con-a", other = "con-b";
             started(f, asked(Command::diag)).listing({&master});
             f.diagOther({other, 0});
             f.diag({25});
             f.end(25);
         },
         "25"},
        {"adptucode answered",
         [](Format& f) {
             static const std::string master = "con-a";
             started(f, asked(Command::ucode)).listing({&master});
             f.ucodeChange({kImage, nullptr, 0, 3});
         },
         "3\n"},
        {"adptucode image refused",
         [](Format& f) {
             started(f, asked(Command::ucode)).ucodeChange({kImage, "not a regular file", 55});
         },
         "55\n"},
        {"adptucode failed",
         [](Format& f) {
             started(f, asked(Command::ucode)).ucodeChange({kNoImage, nullptr, 50});
         },
         ""},
        {"qor",
         [](Format& f) {
             started(f, asked(Command::qor)).control({ControlRequest::exit, 7});
             f.control({ControlRequest::script});
             f.control({ControlRequest::internal});
             f.end(0);
         },
         "7\n0\n0\n"},
    };
    for (const auto& c : cases) {
        TextReport text(setup());
        c.run(text);
        EXPECT_EQ(printed(), c.out) << c.name;
    }
}

}  // namespace
