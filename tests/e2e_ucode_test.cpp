// SPDX-License-Identifier: Apache-2.0
// End to end: adapter microcode change (adptucode -D -T) and level list (adptucode -P).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

namespace {

using ::operator<<;  // rows print as their names

const char* const kImageDir = "/var/vsk/correctiveservice/adapter";

// One 16-byte level record; the timestamp field is taken as given, padded with NULs to 8.
Bytes level(int32_t frame, int32_t cage, const std::string& stamp)
{
    std::string field = stamp;
    field.resize(8, '\0');
    return Bytes().le32(static_cast<uint32_t>(frame)).le32(static_cast<uint32_t>(cage)).raw(field);
}

// The usage path of adptucode: the usage text, then its "0" without a line end.
void expectUsageThenZero(const std::string& out)
{
    const std::string tail = "  13) kelvo adptucode -P \n\n" + std::string(77, '*') +
                             "\nNOTE: the valid chip and port number are between 0 to 7 \n" +
                             std::string(78, '*') + "\n0";
    EXPECT_EQ(out.rfind("\nUsage options: \n", 0), 0u) << out;
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

size_t countOf(const Strings& v, const std::string& s)
{
    return std::count(v.begin(), v.end(), s);
}

class Ucode : public E2E {
protected:
    void TearDown() override
    {
        for (const std::string& f : images_)
            unlink(f.c_str());
        E2E::TearDown();
    }

    // A timestamp of 12 characters that no other test run uses.
    std::string uniqueStamp()
    {
        char b[16];
        std::snprintf(b, sizeof b, "kv%08x%02x", static_cast<unsigned>(getpid()), serial_++ & 0xff);
        return b;
    }

    // The images live in a fixed directory; tests that store one need to write there.
    static bool imageDirWritable()
    {
        std::error_code ec;
        std::filesystem::create_directories(kImageDir, ec);
        return access(kImageDir, W_OK) == 0;
    }

    // Stores an image of `size` bytes under the timestamp; it is removed when the test ends.
    void storeImage(const std::string& stamp, size_t size)
    {
        std::string file = std::string(kImageDir) + "/" + stamp + ".ucode";
        images_.push_back(file);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << std::string(size, 'U');
        out.close();
        ASSERT_TRUE(out) << "cannot write " << file;
    }

    // The local daemon on 127.0.0.1 and the master console con-a.example on 127.0.0.11.
    void startConsoles(const Strings& steps)
    {
        addHost(kHostA, "con-a.example");
        startDaemon(steps, {"127.0.0.1", kHostA});
    }

    // Every connection the fake daemon accepted, with what it received; a connection on which
    // nothing was sent has an empty request. The daemon logs such a connection only once the
    // client has gone, so wait for the count expected.
    std::vector<Request> connections(size_t expected) const
    {
        std::vector<Request> out;
        waitUntil([&] {
            out.clear();
            std::ifstream in(dir_ + "/requests");
            for (std::string line; std::getline(in, line);) {
                size_t blank = line.find(' ');
                out.push_back({line.substr(0, blank), unhex(line.substr(blank + 1))});
            }
            return out.size() >= expected;
        });
        return out;
    }

    void clearTrace() const { std::ofstream(dir_ + "/trace", std::ios::trunc); }

    static constexpr const char* kNoImageDir =
        "cannot write /var/vsk/correctiveservice/adapter (the image directory is fixed; run "
        "as a user who may create and write it)";

private:
    std::vector<std::string> images_;
    unsigned serial_ = 0;
};

// ---- adptucode -D -T ----

TEST_F(Ucode, ChangeGoesToTheMasterConsoleWithTheDocumentedBytes)
{
    if (!imageDirWritable())
        GTEST_SKIP() << kNoImageDir;
    std::string ts = uniqueStamp();
    storeImage(ts, 1);
    // the change reply arrives one byte at a time
    startConsoles({reply(consoleList({kIpA}, 9)), bytewise(code(7))});
    RunResult r = run({"adptucode", "-D", "1,2", "-T", ts});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "7\n");
    // the status cannot show the daemon's code: standard error names it
    EXPECT_EQ(r.err, "kelvo: qord at con-a.example:9293 answered 7\n");
    EXPECT_EQ(sleeps(), 0);

    auto reqs = connections(2);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].host, "127.0.0.1");
    EXPECT_EQ(hex(reqs[0].bytes), hex(firstRequest(231)));
    // The frame still holds the console list's reply header; only the type and length change.
    const std::string changeHeader = "78 56 34 12 01 00 02 00 00 00"  // state 2 from the reply
                                     "00 00 00 00 00 00 ff ff ff ff"
                                     "00 00 00 00 00 00 00 00 00 00"
                                     "00 00 00 00 00 00 09 00 00 00"  // returncode 9 kept
                                     "ab ab ab ab 00 00 11 00 00 00"  // length 3 + 12 + 2
                                     "00 00 00 00 00 00 00 00 00 00"
                                     "00 00 00 00 00 00 f2 00 00 00";  // msgtype 242
    EXPECT_EQ(reqs[1].host, "127.0.0.11");
    EXPECT_EQ(hex(reqs[1].bytes), hex(unhex(changeHeader + "31 2c 32 7c") + ts + "|"));

    auto front = trace();
    ASSERT_FALSE(front.empty());
    EXPECT_EQ(front[0].entity, "kelvo::processAdapterUcode");
    EXPECT_EQ(front[0].file + " " + front[0].version, "kelvo/kelvo 1.15");
    EXPECT_EQ(front[0].message, "Got command to process adapter ucode level ");
    EXPECT_EQ(traceMessages("ExtClnt::changeAdapterUcode"),
              (Strings{"ExtClnt::changeAdapterUcode ",
                       "ExtClnt::changeAdapterUcode: write 1,2|" + ts + "| to server"}));
    auto connects = traceMessages("ExtClnt::connectToServer");
    EXPECT_EQ(countOf(connects, "EXTClnt connect to server with hostname con-a.example"), 1u);
}

struct ImageCase {
    std::string name;
    bool store;
    const char* traceFmt;
};

const ImageCase kImageCases[] = {
    {"missing", false,
     "ExtClnt::changeAdapterUcode: the ucode file with timestamp %s is not exist "},
    {"empty", true, "ExtClnt::changeAdapterUcode: the ucode file with timestamp %s is empty"},
};

using MissingOrEmptyImage = Rows<Ucode, ImageCase>;

TEST_P(MissingOrEmptyImage, Is55AfterConnectingToTheMaster)
{
    if (!imageDirWritable())
        GTEST_SKIP() << kNoImageDir;
    const ImageCase& c = GetParam();
    std::string ts = uniqueStamp();
    if (c.store)
        storeImage(ts, 0);
    startConsoles({reply(consoleList({kIpA}))});
    RunResult r = run({"adptucode", "-D", "1", "-T", ts});
    EXPECT_EQ(r.status, 55);
    EXPECT_EQ(r.out, "55\n");
    EXPECT_EQ(sleeps(), 0);  // 55 is not retried
    // The master was connected to before the check, and nothing was sent on it.
    auto reqs = connections(2);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].host, "127.0.0.1");
    EXPECT_EQ(reqs[0].msgtype(), 231u);
    EXPECT_EQ(reqs[1].host, "127.0.0.11");
    EXPECT_EQ(hex(reqs[1].bytes), "");
    char text[256];
    std::snprintf(text, sizeof text, c.traceFmt, ts.c_str());
    EXPECT_EQ(traceMessages("ExtClnt::changeAdapterUcode"),
              (Strings{"ExtClnt::changeAdapterUcode ", text}));
}

INSTANTIATE_TEST_SUITE_P(Ucode, MissingOrEmptyImage, ::testing::ValuesIn(kImageCases), RowName());

TEST_F(Ucode, PayloadIsListBarTimestampBarAndTheDaemonCodeIsPrintedAsSent)
{
    if (!imageDirWritable())
        GTEST_SKIP() << kNoImageDir;
    struct Case {
        const char* what;
        std::string fc, ts;
        int32_t daemonCode;
        std::string out;
        std::string err;
    } cases[] = {
        {"empty list", "", uniqueStamp(), -3, "-3\n",
         "kelvo: qord at con-a.example:9293 answered -3\n"},
        // 4082 + 1 + 12 + 1: the payload area exactly full
        {"4096 bytes", "", uniqueStamp(), 0, "0\n", ""},
        // the longest timestamp: its image file name has 255 characters
        {"long timestamp", "7", uniqueStamp() + std::string(237, 't'), 50, "50\n",
         "kelvo: qord at con-a.example:9293 answered 50 (QORD_SW_COMM_ERR)\n"},
    };
    std::string cecs;
    while (cecs.size() < 4082)
        cecs += std::to_string(cecs.size() % 97) + ",";
    cases[1].fc = cecs.substr(0, 4082);
    ASSERT_EQ(cases[2].ts.size(), 249u);

    Strings steps;
    for (const Case& c : cases) {
        storeImage(c.ts, 3);
        steps.push_back(reply(consoleList({kIpA})));
        steps.push_back(reply(code(c.daemonCode)));
    }
    startConsoles(steps);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        RunResult r = run({"adptucode", "-D", c.fc, "-T", c.ts});
        // the daemon's code is printed, never taken as our own status (50 is not retried)
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        auto reqs = connections(2 * i + 2);
        ASSERT_EQ(reqs.size(), 2 * i + 2);
        const Request& change = reqs[2 * i + 1];
        std::string payload = c.fc + "|" + c.ts + "|";
        EXPECT_EQ(change.msgtype(), 242u);
        EXPECT_EQ(change.length(), payload.size());
        EXPECT_EQ(change.bytes.size(), 70 + payload.size());
        EXPECT_TRUE(change.bytes.substr(70) == payload);
    }
    EXPECT_EQ(sleeps(), 0);
}

TEST_F(Ucode, RefusedArgumentsTakeTheUsagePathBeforeAnyConnection)
{
    std::string ts = uniqueStamp();
    struct Case {
        Strings args;
        std::string err;  // a word that the one standard-error line must hold
    } cases[] = {
        {{"adptucode", "-D", "1"}, "-T"},
        {{"adptucode", "-T", ts}, "-D"},
        {{"adptucode", "-D", "1", "-T", ""}, "timestamp"},
        {{"adptucode", "-D", "1", "-T", "../" + ts}, "'/'"},
        {{"adptucode", "-D", "1", "-T", ts + "|x"}, "'|'"},
        {{"adptucode", "-D", "1|2", "-T", ts}, "-D"},
        {{"adptucode", "-D", "1", "-T", ts + std::string(238, 't')}, "249"},  // 250 characters
        {{"adptucode", "-D", std::string(4083, '1'), "-T", ts}, "4096"},      // 4097 bytes
    };
    startDaemon({reply(consoleList({kIpA})), reply(code(0))});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back().substr(0, 20));
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        expectUsageThenZero(r.out);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_TRUE(connections(0).empty());
    EXPECT_TRUE(trace().empty());
}

struct MasterCase {
    std::string name;
    Bytes list;
    int status;
    std::string out;
    Strings hosts;  // of the connections, in order
    std::string stderrHas;
};

const MasterCase kMasterCases[] = {
    {"empty list", replyHeader(0), 56, "", {"127.0.0.1"}, ""},
    // 5 bytes hold no console: the master's name stays empty and cannot be resolved, and
    // the retries ask that empty name too
    {"no whole console",
     replyHeader(5).zeros(5),
     50,
     "50\n",
     {"127.0.0.1"},
     "host name look-up failed"},
    // 127.0.0.13 has no name: nothing to connect to, the retries ask the local host again
    {"master without a name",
     replyHeader(24).le32(0x7f00000d).zeros(8).le32(0x7f00000b).zeros(8),
     50,
     "50\n",
     {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
     "qord at 127.0.0.13:9293: the master console's address has no host name"},
    // only the first console is used: the change goes to con-b (no image there: 55)
    {"two consoles",
     replyHeader(24).le32(0x7f00000c).zeros(8).le32(0x7f00000b).zeros(8),
     55,
     "55\n",
     {"127.0.0.1", "127.0.0.12"},
     ""},
};

using FirstConsole = Rows<Ucode, MasterCase>;

TEST_P(FirstConsole, OfTheListIsTheMaster)
{
    const MasterCase& c = GetParam();
    addHost("127.0.0.11", "con-a.example");
    addHost("127.0.0.12", "con-b.example");
    startDaemon({reply(c.list), reply(c.list), reply(c.list)},
                {"127.0.0.1", "127.0.0.11", "127.0.0.12"});
    RunResult r = run({"adptucode", "-D", "1", "-T", uniqueStamp()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
    auto reqs = connections(c.hosts.size());
    Strings hosts;
    for (const Request& q : reqs)
        hosts.push_back(q.host);
    EXPECT_EQ(hosts, c.hosts);
}

INSTANTIATE_TEST_SUITE_P(Ucode, FirstConsole, ::testing::ValuesIn(kMasterCases), RowName());

TEST_F(Ucode, ChangeReplyEndingEarlyIs50WithNothingPrinted)
{
    if (!imageDirWritable())
        GTEST_SKIP() << kNoImageDir;
    std::string ts = uniqueStamp();
    storeImage(ts, 1);
    const std::string full = code(7).b;
    Strings steps;
    for (size_t cut = 0; cut < full.size(); ++cut)
        for (int attempt = 0; attempt < 3; ++attempt) {
            steps.push_back(reply(consoleList({kIpA})));
            steps.push_back("reply " + hex(full.substr(0, cut)));
        }
    startConsoles(steps);
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE("reply cut after " + std::to_string(cut) + " bytes");
        clearTrace();
        RunResult r = run({"adptucode", "-D", "1", "-T", ts});
        EXPECT_EQ(r.status, 50);
        EXPECT_EQ(r.out, "50\n");
        EXPECT_NE(r.err.find("qord at con-a.example:9293: reply ended after"), std::string::npos)
            << r.err;
        const char* text =
            cut < 70 ? "ExtClnt::changeAdapterUcode Failed during read the header,  errno = 0"
                     : "ExtClnt::changeAdapterUcode Failed during read the returncodes,  "
                       "errno = 0";
        EXPECT_EQ(countOf(traceMessages("ExtClnt::changeAdapterUcode"), text), 3u);
    }
    // A failure after connecting to the master leaves it the current host: the retries ask
    // the master for the console list.
    auto reqs = connections(6 * full.size());
    ASSERT_EQ(reqs.size(), 6 * full.size());
    for (size_t i = 0; i < reqs.size(); ++i)
        EXPECT_EQ(reqs[i].host, i % 6 == 0 ? "127.0.0.1" : "127.0.0.11") << i;
}

TEST_F(Ucode, ConsoleListEndingEarlySendsNoChange)
{
    const std::string full = consoleList({kIpA}).b;
    const size_t cuts[] = {0, 69, 70, 81};
    Strings steps;
    for (size_t cut : cuts)
        for (int attempt = 0; attempt < 3; ++attempt)
            steps.push_back("reply " + hex(full.substr(0, cut)));
    startConsoles(steps);
    for (size_t cut : cuts) {
        SCOPED_TRACE("list cut after " + std::to_string(cut) + " bytes");
        RunResult r = run({"adptucode", "-D", "1", "-T", uniqueStamp()});
        EXPECT_EQ(r.status, 50);
        EXPECT_EQ(r.out, "50\n");
    }
    auto reqs = connections(3 * std::size(cuts));
    ASSERT_EQ(reqs.size(), 3 * std::size(cuts));
    for (const Request& q : reqs)
        EXPECT_EQ(q.msgtype(), 231u);
    EXPECT_TRUE(traceMessages("ExtClnt::changeAdapterUcode").empty());
}

// ---- adptucode -P ----

TEST_F(Ucode, LevelListRequestIgnoresDAndT)
{
    const Strings argForms[] = {
        {"adptucode", "-P"},
        // -P wins; -D and -T are not even checked
        {"adptucode", "-D", "1|2", "-T", "a/b", "-P"},
        {"adptucode", "-P", "-T", ""},
    };
    startDaemon({reply(replyHeader(0)), reply(replyHeader(0)), reply(replyHeader(0))});
    for (const Strings& args : argForms) {
        SCOPED_TRACE(args.size());
        clearTrace();
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0);  // an empty list is no error here
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        auto t = trace();
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t[0].entity, "dumpUcodeLevel");
        EXPECT_EQ(t[0].file + " " + t[0].version, "qord/qor_ext/ext_clnt 1.29");
        EXPECT_EQ(traceMessages("dumpUcodeLevel"),
                  (Strings{"dumpUcodeLevel ",
                           "dumpUcodeLevel: the list is empty for the adapter microcode for each "
                           "CEC in the cluster at the IPL ready state"}));
    }
    auto reqs = connections(3);
    ASSERT_EQ(reqs.size(), 3u);
    for (const Request& q : reqs) {
        EXPECT_EQ(q.host, "127.0.0.1");
        EXPECT_EQ(hex(q.bytes), hex(firstRequest(243)));
    }
}

struct LevelCase {
    std::string name;
    Bytes reply;
    int status;
    std::string out;
};

const LevelCase kLevelCases[] = {
    {"shorter than one record", replyHeader(15).zeros(15), 0, ""},
    {"one record, 8 characters", replyHeader(16).raw(level(-1, 65536, "20240115").b), 0,
     "-1 65536 20240115\n"},
    {"two records in order",
     replyHeader(32).raw(level(1, 2, std::string("v1\0junk", 7)).b).raw(level(3, 4, "").b), 0,
     "1 2 v1\n3 4 \n"},
    // the 8 bytes beyond the whole records are left unread
    {"length 40", replyHeader(40).raw(level(1, 2, "a").b).raw(level(3, 4, "b").b).zeros(8), 0,
     "1 2 a\n3 4 b\n"},
    // five announced, the stream ends in the third: nothing of the first two is printed
    {"failure in the middle",
     replyHeader(80).raw(level(1, 2, "a").b).raw(level(3, 4, "b").b).le32(5), 50, "50\n"},
};

using LevelList = Rows<Ucode, LevelCase>;

TEST_P(LevelList, PrintsEveryRecordOnceAllHaveArrived)
{
    const LevelCase& c = GetParam();
    startDaemonEveryAttempt(reply(c.reply));
    RunResult r = run({"adptucode", "-P"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    auto msgs = traceMessages("dumpUcodeLevel");
    EXPECT_EQ(std::count_if(msgs.begin(), msgs.end(),
                            [](const std::string& m) { return m.find("list is empty") != m.npos; }),
              0);
}

INSTANTIATE_TEST_SUITE_P(Ucode, LevelList, ::testing::ValuesIn(kLevelCases), RowName());

TEST_F(Ucode, LevelListEndingEarlyIs50WithNothingPrinted)
{
    const std::string full =
        replyHeader(32).raw(level(1, 2, "20240115").b).raw(level(3, 4, "20240116").b).b;
    Strings steps;
    for (size_t cut = 0; cut < full.size(); ++cut)
        for (int attempt = 0; attempt < 3; ++attempt)
            steps.push_back("reply " + hex(full.substr(0, cut)));
    // the whole reply one byte at a time, then cut inside the last timestamp the same way
    steps.push_back(bytewise(Bytes().raw(full)));
    for (int attempt = 0; attempt < 3; ++attempt)
        steps.push_back(bytewise(Bytes().raw(full.substr(0, full.size() - 1))));
    startDaemon(steps);

    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE("reply cut after " + std::to_string(cut) + " bytes");
        clearTrace();
        RunResult r = run({"adptucode", "-P"});
        EXPECT_EQ(r.status, 50);
        EXPECT_EQ(r.out, "50\n");
        const char* text =
            cut < 70 ? "dumpUcodeLevel Failed during read the header,  errno = 0"
            : (cut - 70) % 16 < 8
                ? "dumpUcodeLevel Failed during read the data (frame+cage),  errno = 0"
                : "dumpUcodeLevel Failed during read the data (timestamp),  errno = 0";
        EXPECT_EQ(countOf(traceMessages("dumpUcodeLevel"), text), 3u);
    }
    RunResult r = run({"adptucode", "-P"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1 2 20240115\n3 4 20240116\n");
    r = run({"adptucode", "-P"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "50\n");
}

}  // namespace
