// SPDX-License-Identifier: Apache-2.0
// End to end: the table dumps (dump -l, -d, -n) and the console listing (dump -H).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "replies.h"

namespace {

using ::operator<<;  // rows print as their names

// What each table option asks for and the texts it traces.
struct TableInfo {
    std::string option;
    unsigned msgtype;
    std::string method, entry, front, empty;
    bool traceDataFail;  // the link table leaves a failed record read to readn's own trace
};

const TableInfo kTables[] = {
    {"-l", 225, "ExtClnt::dumpLinkTable", "ExtClnt::dumpLinkTable ",
     "Got command to dump the link table ", "ExtClnt::dumpLinkTable The Link Table is empty",
     false},
    {"-d", 224, "ExtClnt::dumpDeviceTable", "ExtClnt::dumpDeviceTable \\n",
     "Got command to dump the device table ", "ExtClnt::dumpDeviceTable The Device Table is empty",
     true},
    {"-n", 226, "ExtClnt::dumpNetworkTable", "ExtClnt::dumpNetworkTable \\n",
     "Got command to dump the network table ",
     "ExtClnt::dumpNetworkTable The Network Table is empty", true},
};

const TableInfo& table(const std::string& option)
{
    for (const TableInfo& t : kTables)
        if (t.option == option)
            return t;
    std::abort();
}

// Link records, 28 bytes: lnk_id, port, neighbor_id, neighbor_port, riser + 3 padding, status,
// link_errbits.
const char* const kLinkRecords =
    // frame 1 cage 2 chip 3 port 4, riser 0 (padding not interpreted), to frame 5 cage 6
    // chip 7 port 8, status 1, error bits 26
    "23 10 00 00  04 00 00 00  67 50 00 00  08 00 00 00  00 ee ee ee  01 00 00 00  1a 00 00 00"
    // every location bit set, port and riser at their largest, error bits 255
    "ff ff ff ff  ff ff ff ff  00 00 00 00  00 00 00 00  ff 00 00 00  00 00 00 00  ff 00 00 00"
    // far end frame 10 cage 20 chip 5 with network bits set; riser 48 is a number, not '0'
    "00 00 00 00  00 00 00 00  45 a1 00 e0  07 00 00 00  30 01 02 03  02 00 00 00  00 00 00 00";
const char* const kLinkLines = "1 2 3 4 0 8 7 5 6 1 0x1a\n"
                               "4095 255 15 4294967295 255 0 0 0 0 0 0xff\n"
                               "0 0 0 0 48 7 5 10 20 2 0x0\n";

// Device records, 20 bytes: dev_id, pid, status, dev_errbits, plane_id.
const char* const kDeviceRecords =
    // SMA at frame 1 cage 12 chip 0, network 0, pid 42, plane_id 1, status 3
    "c0 10 00 01  2a 00 00 00  03 00 00 00  00 00 00 00  01 00 00 00"
    // frame 2 cage 3 chip 4, network 1, plane bit 0, types 0 to 7 and 15; plane_id 9 unused
    "34 20 00 20  ef be ad de  64 00 00 00  00 00 00 80  09 00 00 00"
    "34 20 00 21  ef be ad de  64 00 00 00  00 00 00 80  09 00 00 00"
    "34 20 00 22  ef be ad de  64 00 00 00  00 00 00 80  09 00 00 00"
    "34 20 00 23  ef be ad de  64 00 00 00  00 00 00 80  09 00 00 00"
    "34 20 00 24  ef be ad de  64 00 00 00  00 00 00 80  09 00 00 00"
    "34 20 00 25  ef be ad de  64 00 00 00  00 00 00 80  09 00 00 00"
    "34 20 00 26  ef be ad de  64 00 00 00  00 00 00 80  09 00 00 00"
    "34 20 00 27  ef be ad de  64 00 00 00  00 00 00 80  09 00 00 00"
    "34 20 00 2f  ef be ad de  64 00 00 00  00 00 00 80  09 00 00 00"
    // network 0 with plane bit 1: plane_id 7 is printed
    "62 50 00 11  01 00 00 00  02 00 00 00  ff 00 00 00  07 00 00 00"
    // network 7, plane bit 1, every frame/cage/chip bit: the plane bit is printed
    "ff ff ff f0  00 00 00 00  ff ff ff ff  00 00 00 00  78 56 34 12"
    // network 3, plane bit 0, type ISB
    "11 10 00 62  00 00 00 00  00 00 00 00  00 00 00 00  09 00 00 00";
const char* const kDeviceLines = "1 12 SMA 0 0x2a 0 1 3 0x0\n"
                                 "2 3 SW_CHIP 4 0xdeadbeef 1 0 100 0x80000000\n"
                                 "2 3 SMA 4 0xdeadbeef 1 0 100 0x80000000\n"
                                 "2 3 SW_CHIP 4 0xdeadbeef 1 0 100 0x80000000\n"
                                 "2 3 SW_CHIP 4 0xdeadbeef 1 0 100 0x80000000\n"
                                 "2 3 SW_CHIP 4 0xdeadbeef 1 0 100 0x80000000\n"
                                 "2 3 SW_CHIP 4 0xdeadbeef 1 0 100 0x80000000\n"
                                 "2 3 SW_CHIP 4 0xdeadbeef 1 0 100 0x80000000\n"
                                 "2 3 SW_CHIP 4 0xdeadbeef 1 0 100 0x80000000\n"
                                 "2 3 SW_CHIP 4 0xdeadbeef 1 0 100 0x80000000\n"
                                 "5 6 SMA 2 0x1 0 7 2 0xff\n"
                                 "4095 255 SW_CHIP 15 0x0 7 1 4294967295 0x0\n"
                                 "1 1 SW_CHIP 1 0x0 3 0 0 0x0\n";

struct Row {
    std::string name;
    std::string option;
    Bytes reply;
    std::string out;
    std::vector<int> reads;     // lengths that readn was asked for, in order
    bool alsoBytewise = false;  // run a second time with the reply sent one byte at a time
};

std::vector<int> records(int n, int size, std::vector<int> head = {70})
{
    head.insert(head.end(), static_cast<size_t>(n), size);
    return head;
}

Row linkGolden()
{
    return {"links",    "-l",           replyHeader(3).raw(unhex(kLinkRecords)),
            kLinkLines, records(3, 28), true};
}
Row deviceGolden()
{
    return {"devices",       "-d", replyHeader(13).raw(unhex(kDeviceRecords)), kDeviceLines,
            records(13, 20), true};
}
Row networkGolden()
{
    return {"networks",
            "-n",
            replyHeader(72).raw(unhex(replies::kNetworkRecords)),
            replies::kNetworkLines,
            records(3, 24),
            true};
}

class Dump : public E2E {
protected:
    // The lengths readn was asked for, in order.
    std::vector<int> readLengths() const
    {
        std::vector<int> out;
        const std::string key = "the data read from server, fd = ";
        for (const std::string& m : traceMessages("ExtClnt::readn"))
            if (m.find(key) != std::string::npos)
                out.push_back(std::stoi(m.substr(m.rfind("length = ") + 9)));
        return out;
    }

    // Raw trace file; the big tables write far too many records to parse one by one.
    std::string traceText() const { return slurp(dir_ + "/trace"); }
};

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

Strings lines(const std::string& text)
{
    Strings out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// A table reply, and once more one byte at a time where the row asks for it.
struct TableCase {
    std::string name;
    Row row;
    bool bytewise;
};

std::vector<TableCase> tableCases()
{
    const Row rows[] = {
        linkGolden(),
        deviceGolden(),
        networkGolden(),
        // networks 1, 0, 1: network 1 with both entries first; the second entry's num_planes (9)
        // is not printed; 2 bytes beyond the last whole record stay unread
        {"networks 1 0 1", "-n",
         replyHeader(74).raw(unhex("01000000 02000000 00000000 03000000 04000000 05000000"
                                   "00000000 01000000 00000000 06000000 07000000 08000000"
                                   "01000000 09000000 01000000 0a000000 0b000000 0c000000"
                                   "eeee")),
         "1 2 0 3 4 5 1 10 11 12 \n0 1 0 6 7 8 \n", records(3, 24)},
        // networks 2, 1, 2, 2, 3, 1: entries of one network side by side are all collected
        {"networks side by side", "-n",
         replyHeader(144).raw(unhex("02000000 03000000 00000000 01000000 01000000 01000000"
                                    "01000000 02000000 00000000 02000000 02000000 02000000"
                                    "02000000 03000000 01000000 03000000 03000000 03000000"
                                    "02000000 03000000 02000000 06000000 06000000 06000000"
                                    "03000000 01000000 00000000 04000000 04000000 ffffffff"
                                    "01000000 02000000 01000000 05000000 05000000 05000000")),
         "2 3 0 1 1 1 1 3 3 3 2 6 6 6 \n1 2 0 2 2 2 1 5 5 5 \n3 1 0 4 4 4294967295 \n",
         records(6, 24)},
        // fewer bytes than one network record: nothing read, nothing printed, success
        {"network less than a record", "-n", replyHeader(23).zeros(23), "", {70}},
        // a link count below what was sent: only the announced records are read
        {"links fewer announced than sent", "-l", replyHeader(1).raw(unhex(kLinkRecords)),
         "1 2 3 4 0 8 7 5 6 1 0x1a\n", records(1, 28)},
    };
    std::vector<TableCase> out;
    for (const Row& row : rows) {
        out.push_back({row.name, row, false});
        if (row.alsoBytewise)
            out.push_back({row.name + " bytewise", row, true});
    }
    return out;
}

using Tables = Rows<Dump, TableCase>;

TEST_P(Tables, PrintTheirLinesInArrivalOrder)
{
    const Row& row = GetParam().row;
    const TableInfo& t = table(row.option);
    startDaemon({GetParam().bytewise ? bytewise(row.reply) : reply(row.reply)});
    RunResult r = run({"dump", row.option});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(hex(reqs[0].bytes), hex(firstRequest(t.msgtype)));
    EXPECT_EQ(readLengths(), row.reads);
    EXPECT_EQ(traceMessages("kelvo::processDUMP"), Strings{t.front});
    EXPECT_EQ(traceMessages(t.method), Strings{t.entry});
}

INSTANTIATE_TEST_SUITE_P(Dump, Tables, ::testing::ValuesIn(tableCases()), RowName());

TEST_F(Dump, TraceRecordsCarryTheirSourceAndVersion)
{
    startDaemon({reply(replyHeader(0))});
    run({"dump", "-n"});
    Strings got;
    for (const TraceRecord& rec : trace())
        if (rec.entity == "kelvo::processDUMP" || rec.entity == "ExtClnt::dumpNetworkTable")
            got.push_back(rec.entity + " " + rec.file + " " + rec.version);
    EXPECT_EQ(got, (Strings{"kelvo::processDUMP kelvo/kelvo 1.12",
                            "ExtClnt::dumpNetworkTable qord/qor_ext/ext_clnt 1.29",
                            "ExtClnt::dumpNetworkTable qord/qor_ext/ext_clnt 1.29"}));
}

// The not-ready reply is recognised by its length alone, before anything else, and the empty
// reply by length 0; neither the reply's return code nor its type is looked at.
struct ReadyCase {
    std::string name;
    std::string option;
    bool notReady;  // else the empty reply
};

const ReadyCase kReadyCases[] = {
    {"links not ready", "-l", true},    {"links empty", "-l", false},
    {"devices not ready", "-d", true},  {"devices empty", "-d", false},
    {"networks not ready", "-n", true}, {"networks empty", "-n", false},
};

using NotReadyAndEmpty = Rows<Dump, ReadyCase>;

TEST_P(NotReadyAndEmpty, Replies)
{
    const ReadyCase& c = GetParam();
    const TableInfo& t = table(c.option);
    // A not-ready reply followed by bytes that would make four records of either size: they
    // must stay unread.
    Bytes notReady = replyHeader(4, 0, 225).le32(52).raw(std::string(4 * 28, '\x11'));
    Bytes empty = replyHeader(0, 52, 224);
    startDaemon({reply(c.notReady ? notReady : empty)});
    RunResult r = run({"dump", t.option});
    EXPECT_EQ(r.status, c.notReady ? 52 : 56);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.notReady ? "kelvo: qord at localhost:9293 answered 52 (DB_NOT_READY): the "
                                  "device database is not ready\n"
                                : "kelvo: qord at localhost:9293 answered 56 (DB_EMPTY): the "
                                  "table is empty\n");
    EXPECT_EQ(requests().size(), 1u);  // neither status is retried
    EXPECT_EQ(readLengths(), (c.notReady ? std::vector<int>{70, 4} : std::vector<int>{70}));
    std::string last = c.notReady ? t.method + " The device database is not Ready" : t.empty;
    EXPECT_EQ(traceMessages(t.method), (Strings{t.entry, last}));
}

INSTANTIATE_TEST_SUITE_P(Dump, NotReadyAndEmpty, ::testing::ValuesIn(kReadyCases), RowName());

// A table that stops in the middle: each attempt fails, nothing is ever printed, and dump adds
// no "50" line of its own.
struct MiddleCase {
    std::string option;
    Bytes reply;
    std::vector<int> reads;
    std::string err;
    std::string name;
};

const MiddleCase kMiddleCases[] = {
    {"-l", replyHeader(5).raw(unhex(kLinkRecords).substr(0, 2 * 28 + 14)), records(3, 28),
     "reply ended after 14 of 28 bytes", "links"},
    {"-d", replyHeader(5).raw(unhex(kDeviceRecords).substr(0, 2 * 20 + 10)), records(3, 20),
     "reply ended after 10 of 20 bytes", "devices"},
    {"-n", replyHeader(120).raw(unhex(replies::kNetworkRecords).substr(0, 2 * 24 + 10)),
     records(3, 24), "reply ended after 10 of 24 bytes", "networks"},
};

using TableCutInTheMiddle = Rows<Dump, MiddleCase>;

TEST_P(TableCutInTheMiddle, FailsEveryAttemptAndPrintsNothing)
{
    const MiddleCase& c = GetParam();
    const TableInfo& t = table(c.option);
    startDaemonEveryAttempt(reply(c.reply));
    RunResult r = run({"dump", c.option});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kelvo: qord at localhost:9293: " + c.err + " (3 attempts)\n");
    EXPECT_EQ(sleeps(), 3);
    // a retry sends the last reply's header back with only the type and length set
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(hex(reqs[0].bytes), hex(firstRequest(t.msgtype)));
    std::string again = c.reply.b.substr(0, 70);
    again[46] = again[47] = 0;
    again[66] = static_cast<char>(t.msgtype);
    EXPECT_EQ(hex(reqs[1].bytes), hex(again));
    EXPECT_EQ(hex(reqs[2].bytes), hex(again));
    std::vector<int> reads;
    for (int i = 0; i < 3; ++i)
        reads.insert(reads.end(), c.reads.begin(), c.reads.end());
    EXPECT_EQ(readLengths(), reads);
    Strings attempt = {t.entry};
    if (t.traceDataFail)
        attempt.push_back(t.method + " Failed during read the data, errno = 0");
    Strings want;
    for (int i = 0; i < 3; ++i)
        want.insert(want.end(), attempt.begin(), attempt.end());
    EXPECT_EQ(traceMessages(t.method), want);
}

INSTANTIATE_TEST_SUITE_P(Dump, TableCutInTheMiddle, ::testing::ValuesIn(kMiddleCases), RowName());

TEST_F(Dump, RetryAfterACutTablePrintsItOnce)
{
    Row g = linkGolden();
    startDaemon({reply(Bytes().raw(g.reply.b.substr(0, 70 + 40))), reply(g.reply)});
    RunResult r = run({"dump", "-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kLinkLines);
    EXPECT_EQ(sleeps(), 1);
}

// Every early end of a golden reply (header, not-ready code, any record) is a communication
// failure with nothing printed; half of the cuts arrive one byte at a time.
TEST_F(Dump, EveryEarlyEndIsACommunicationFailure)
{
    struct Cut {
        std::string option;
        std::string full;
        size_t at;
    };
    std::vector<Cut> cuts;
    Bytes notReady = replyHeader(4).le32(52);
    for (const Row& g : {linkGolden(), deviceGolden(), networkGolden()}) {
        size_t rec = g.option == "-l" ? 28 : g.option == "-d" ? 20 : 24;
        for (size_t at : {size_t(0), size_t(1), size_t(69), size_t(70), size_t(71), 70 + rec - 1,
                          70 + rec, 70 + rec + 1, g.reply.size() - 1})
            cuts.push_back({g.option, g.reply.b, at});
        for (size_t at : {size_t(70), size_t(73)})
            cuts.push_back({g.option, notReady.b, at});
    }
    // lying lengths: more records announced than sent, and the largest length
    cuts.push_back({"-l", replyHeader(5).raw(unhex(kLinkRecords)).b, 70 + 84});
    cuts.push_back({"-d", replyHeader(65535).raw(unhex(kDeviceRecords)).b, 70 + 13 * 20});
    cuts.push_back({"-n", replyHeader(65535).raw(unhex(replies::kNetworkRecords)).b, 70 + 72});

    Strings steps;
    for (size_t i = 0; i < cuts.size(); ++i) {
        Bytes part = Bytes().raw(cuts[i].full.substr(0, cuts[i].at));
        for (int attempt = 0; attempt < 3; ++attempt)
            steps.push_back(i % 2 ? bytewise(part) : reply(part));
    }
    startDaemon(steps);
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.option + " cut at " + std::to_string(c.at));
        RunResult r = run({"dump", c.option});
        EXPECT_EQ(r.status, 50);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("reply ended after"), std::string::npos) << r.err;
    }
    EXPECT_EQ(requests().size(), 3 * cuts.size());
}

// The largest tables a 16-bit length can announce, in one pass.
struct LargestCase {
    std::string name;
    std::string option;
    size_t lines;
    int recordSize, reads;
    std::vector<std::pair<size_t, std::string>> samples;
};

const LargestCase kLargestCases[] = {
    {"links",
     "-l",
     65535,
     28,
     65535,
     {{0, "0 0 0 0 0 0 0 0 0 0 0x0"},
      {4097, "1 0 0 4097 1 0 0 0 0 4097 0x1001"},
      {65534, "4094 0 0 65534 254 0 0 0 0 65534 0xfffe"}}},
    {"devices",
     "-d",
     65535,
     20,
     65535,
     {{0, "0 0 SW_CHIP 0 0x0 0 0 0 0x0"},
      {4097, "1 0 SMA 0 0x1001 0 4097 0 0x0"},
      {65534, "4094 0 SW_CHIP 0 0xfffe 0 65534 0 0x0"}}},
    {"networks",
     "-n",
     1365,
     24,
     2730,
     {{0, "0 2 0 1 2 3 1365 1 2 3 "}, {1364, "1364 2 1364 1 2 3 2729 1 2 3 "}}},
};

// The largest reply of each table.
Bytes largestTable(const std::string& option)
{
    Bytes b = replyHeader(65535);
    if (option == "-l") {
        // link record i: frame i % 4096, port i, riser i % 256, status i, error bits i
        for (uint32_t i = 0; i < 65535; ++i)
            b.le32((i % 4096) << 12).le32(i).zeros(8).u8(i).zeros(3).le32(i).le32(i);
    } else if (option == "-d") {
        // device record i: frame i % 4096, type i % 8, network 0, pid i, plane_id i
        for (uint32_t i = 0; i < 65535; ++i)
            b.le32(((i % 8) << 24) | ((i % 4096) << 12)).le32(i).zeros(8).le32(i);
    } else {
        // 2730 network records and 15 bytes left over; record i is on network i % 1365, so
        // each line joins an entry with the one 1365 places later
        for (uint32_t i = 0; i < 2730; ++i)
            b.le32(i % 1365).le32(2).le32(i).le32(1).le32(2).le32(3);
        b.zeros(15);
    }
    return b;
}

using LargestTables = Rows<Dump, LargestCase>;

TEST_P(LargestTables, PrintEveryRecord)
{
    const LargestCase& c = GetParam();
    startDaemon({reply(largestTable(c.option))});
    RunResult r = run({"dump", c.option});
    EXPECT_EQ(r.status, 0);
    Strings got = lines(r.out);
    ASSERT_EQ(got.size(), c.lines);
    for (const auto& s : c.samples)
        EXPECT_EQ(got[s.first], s.second) << s.first;
    // every line in order, against the pattern the records were made from
    for (size_t i = 0; i < got.size(); ++i) {
        char want[96];
        unsigned n = static_cast<unsigned>(i);
        if (c.option == "-l")
            std::snprintf(want, sizeof want, "%u 0 0 %u %u 0 0 0 0 %u 0x%x", n % 4096, n, n % 256,
                          n, n);
        else if (c.option == "-d")
            std::snprintf(want, sizeof want, "%u 0 %s0 0x%x 0 %u 0 0x0", n % 4096,
                          n % 8 == 1 ? "SMA " : "SW_CHIP ", n, n);
        else
            std::snprintf(want, sizeof want, "%u 2 %u 1 2 3 %u 1 2 3 ", n, n, n + 1365);
        if (got[i] != want) {
            ADD_FAILURE() << "line " << i << ": " << got[i] << " != " << want;
            break;
        }
    }
    EXPECT_EQ(requests().size(), 1u);
    std::string length = ", length = " + std::to_string(c.recordSize) + "\n";
    EXPECT_EQ(countOf(traceText(), length), static_cast<size_t>(c.reads));
}

INSTANTIATE_TEST_SUITE_P(Dump, LargestTables, ::testing::ValuesIn(kLargestCases), RowName());

// dump -H: three consoles, the second without a host name.
TEST_F(Dump, ConsoleListAsksEachNamedConsoleForItsVersion)
{
    addConsoleNames();
    Bytes list =
        replyHeader(36, 7, 231)
            .raw(unhex(
                "0b 00 00 7f  e8 03 00 00  05 00 00 00"     // 127.0.0.11, 1000 s, 5 us
                "0c 00 00 7f  00 f1 53 65  3f 42 0f 00"     // 127.0.0.12, 1700000000 s, 999999 us
                "0d 00 00 7f  00 00 00 00  00 00 00 00"));  // 127.0.0.13, 0 s, 0 us
    // the text ends at the first NUL; the header's length is never consulted
    Bytes versionA = replyHeader(0, 0, 241).raw("kelvo-1.4.2-7\n").zeros(1).raw("junkjunkjunkjun");
    // 30 characters without a NUL, then bytes that are not part of the text
    Bytes versionC = replyHeader(99, 0, 241).raw("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123").raw("tail");
    startDaemon({reply(list), reply(versionA), reply(versionC)},
                {"127.0.0.1", "127.0.0.11", "127.0.0.12", "127.0.0.13"});

    RunResult r = run({"dump", "-H"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "2130706443 1000 5 kelvo-1.4.2-7\n"
                     "2130706444 1700000000 999999 "
                     "2130706445 0 0 ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
    EXPECT_EQ(r.err, "");

    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].host, "127.0.0.1");
    EXPECT_EQ(hex(reqs[0].bytes), hex(firstRequest(231)));
    // each version request is the last reply's header with only the type and length set
    const Bytes* before[] = {&list, &versionA};
    for (size_t i = 1; i < 3; ++i) {
        std::string want = before[i - 1]->b.substr(0, 70);
        want[46] = want[47] = 0;
        want[66] = static_cast<char>(241);
        EXPECT_EQ(hex(reqs[i].bytes), hex(want)) << i;
    }
    EXPECT_EQ(reqs[1].host, "127.0.0.11");
    EXPECT_EQ(reqs[2].host, "127.0.0.13");

    EXPECT_EQ(traceMessages("kelvo::processDUMP"), Strings{"Got command to dump the list of VRXs"});
    EXPECT_EQ(traceMessages("ExtClnt::dumpListVRX"), Strings{"ExtClnt::dumpListVRX \\n"});
    EXPECT_EQ(traceMessages("ExtClnt::printRPMversion"),
              (Strings{"ExtClnt::printRPMversion for hostname con-a.example",
                       "ExtClnt::printRPMversion for hostname con-c.example"}));
    Strings hosts;
    for (const std::string& m : traceMessages("ExtClnt::connectToServer"))
        if (m.rfind("EXTClnt connect to server with hostname ", 0) == 0)
            hosts.push_back(m.substr(40));
    EXPECT_EQ(hosts, (Strings{"localhost", "con-a.example", "con-c.example"}));
    EXPECT_EQ(readLengths(), (std::vector<int>{70, 12, 12, 12, 70, 30, 70, 30}));
}

// A console whose version request fails keeps its numbers and the listing goes on.
TEST_F(Dump, FailedVersionRequestDoesNotStopTheListing)
{
    addConsoleNames();
    addHost("127.0.0.14", "con-d.example");  // named, but no daemon listens there
    Bytes list = replyHeader(36).raw(unhex("0b 00 00 7f  01 00 00 00  02 00 00 00"
                                           "0e 00 00 7f  03 00 00 00  04 00 00 00"
                                           "0d 00 00 7f  05 00 00 00  06 00 00 00"));
    Bytes cutVersion = replyHeader(0).raw("1.0.0");  // 5 of the 30 bytes
    Bytes version = replyHeader(0).raw("v2").zeros(28);
    startDaemon({reply(list), reply(cutVersion), reply(version)},
                {"127.0.0.1", "127.0.0.11", "127.0.0.13"});

    RunResult r = run({"dump", "-H"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "2130706443 1 2 2130706446 3 4 2130706445 5 6 v2");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(requests().size(), 3u);
    auto msgs = traceMessages("ExtClnt::printRPMversion");
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(msgs[1], "ExtClnt::printRPMversion Failed during read the header,  errno = 0");
    EXPECT_EQ(msgs[2], "ExtClnt::printRPMversion for hostname con-d.example");
    EXPECT_EQ(msgs[3], "ExtClnt::printRPMversion for hostname con-c.example");
}

// The longest list a 16-bit length can announce, far more than one frame's payload; no console
// has a name, so no version is asked for.
TEST_F(Dump, LongestConsoleList)
{
    Bytes list = replyHeader(65535);  // 5461 records and 3 bytes left over
    for (uint32_t i = 0; i < 5461; ++i)
        list.le32(0x0a000000 + i).le32(i).le32(999999 - i);
    list.zeros(3);
    startDaemon({reply(list)});
    RunResult r = run({"dump", "-H"});
    EXPECT_EQ(r.status, 0);
    std::string want;
    for (uint32_t i = 0; i < 5461; ++i) {
        char item[48];
        std::snprintf(item, sizeof item, "%u %u %u ", 0x0a000000 + i, i, 999999 - i);
        want += item;
    }
    const std::string head = "167772160 0 999999 167772161 1 999998 ";  // 10.0.0.0, 10.0.0.1
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_EQ(countOf(traceText(), ", length = 12\n"), 5461u);
}

struct ListCase {
    std::string name;
    Bytes reply;
    int status;
    std::string out;
    std::string lastTrace;  // last dumpListVRX message of each attempt
};

const ListCase kListCases[] = {
    {"empty", replyHeader(0, 5), 56, "", "ExtClnt::dumpListVRX VRXs list is empty"},
    // length 4 is no not-ready reply for this list, and 11 bytes hold no record
    {"4 bytes", replyHeader(4).zeros(4), 0, "", "ExtClnt::dumpListVRX \\n"},
    {"11 bytes", replyHeader(11).zeros(11), 0, "", "ExtClnt::dumpListVRX \\n"},
    // 200.1.2.3 has no name; the address prints unsigned, the seconds signed; the 5
    // bytes past the record stay unread
    {"one console and surplus",
     replyHeader(17).raw(unhex("03 02 01 c8  00 00 00 80  05 00 00 00  ee ee ee ee ee")), 0,
     "3355509251 -2147483648 5 ", "ExtClnt::dumpListVRX \\n"},
    {"header cut", Bytes().zeros(69), 50, "",
     "ExtClnt::dumpListVRX Failed during read the header, errno = 0"},
    {"record cut", replyHeader(24).zeros(18), 50, "",
     "ExtClnt::dumpListVRX Failed during read the msg, errno = 0"},
};

using ConsoleList = Rows<Dump, ListCase>;

TEST_P(ConsoleList, Replies)
{
    const ListCase& c = GetParam();
    startDaemonEveryAttempt(reply(c.reply));
    RunResult r = run({"dump", "-H"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    size_t attempts = c.status == 50 ? 3 : 1;
    auto reqs = requests();
    EXPECT_EQ(reqs.size(), attempts);  // no version request in any case
    for (const Request& q : reqs)
        EXPECT_EQ(q.msgtype(), 231u);
    auto msgs = traceMessages("ExtClnt::dumpListVRX");
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back(), c.lastTrace);
    EXPECT_EQ(msgs.size(), attempts * (c.lastTrace == "ExtClnt::dumpListVRX \\n" ? 1 : 2));
}

INSTANTIATE_TEST_SUITE_P(Dump, ConsoleList, ::testing::ValuesIn(kListCases), RowName());

}  // namespace
