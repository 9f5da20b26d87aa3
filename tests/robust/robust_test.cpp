// SPDX-License-Identifier: Apache-2.0
// Replies a broken or foreign daemon can send, run through kelvo's main in this process: every
// well-formed reply cut after every byte count (whole and one byte per read), and announced
// lengths that do not match the data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "inproc.h"
#include "replies.h"

namespace {

using replies::Golden;
using Strings = std::vector<std::string>;

const char* const kEarlyEnd = "ExtClnt::readn: the server closed the stream after ";

// The files of a run: the trace file, and the image that adptucode -D -T checks, which lives in
// a fixed directory.
class Files : public ::testing::Environment {
public:
    static std::string stamp;
    void SetUp() override
    {
        const std::string dir = "/var/vsk/correctiveservice/adapter";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::string s = "robust" + std::to_string(getpid());
        file_ = dir + "/" + s + ".ucode";
        std::ofstream(file_) << "U";
        if (std::ifstream(file_).good())
            stamp = s;
        else
            std::printf("cannot store an image in %s: the change request is not swept\n",
                        dir.c_str());
        char trace[] = "/tmp/robust-trace.XXXXXX";
        int fd = mkstemp(trace);
        close(fd);
        trace_ = trace;
        inproc::traceTo(trace_);
    }
    void TearDown() override
    {
        unlink(file_.c_str());
        unlink(trace_.c_str());
    }

private:
    std::string file_, trace_;
};
std::string Files::stamp;
const auto* const kFiles = ::testing::AddGlobalTestEnvironment(new Files);

bool usable(const Golden& g)
{
    for (const auto& a : g.args)
        if (a == replies::kStamp)
            return !Files::stamp.empty();
    return true;
}

Strings argsOf(const Golden& g)
{
    Strings a = g.args;
    for (auto& s : a)
        if (s == replies::kStamp)
            s = Files::stamp;
    return a;
}

// One attempt's connections: the replies before `cut` whole, that one cut after `at` bytes
// and nothing after it. cut == replies.size() gives every reply whole.
std::vector<inproc::Conn> script(const Golden& g, size_t cut, size_t at, bool bytewise)
{
    std::vector<inproc::Conn> s;
    for (size_t i = 0; i < g.replies.size(); ++i) {
        const std::string& b = g.replies[i].bytes;
        s.push_back({i == cut ? b.substr(0, at) : b, bytewise});
        if (i == cut && !g.replies[i].outIfCut)
            break;
    }
    return s;
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Counts the cases and reports the first few that went wrong in full.
class Failures {
public:
    void count() { ++cases_; }
    void fail(const std::string& what)
    {
        if (++failed_ <= 10)
            ADD_FAILURE() << what;
    }
    ~Failures()
    {
        if (failed_ > 10)
            ADD_FAILURE() << failed_ << " of " << cases_ << " cases failed; the first 10 are shown";
    }
    int cases() const { return cases_; }

private:
    int cases_ = 0, failed_ = 0;
};

std::string describe(const inproc::Result& r, const std::string& trace)
{
    return "status " + std::to_string(r.status) + ", " + std::to_string(r.sleeps) + " pauses, " +
           std::to_string(r.connections) + " connections\n--- stdout\n" + r.out + "\n--- stderr\n" +
           r.err + "--- trace\n" + trace;
}

// ---------------------------------------------------------------------------------------------

// The sweep below means something only if the whole replies give the expected result.
TEST(Truncation, WholeRepliesGiveTheirResult)
{
    for (const Golden& g : replies::all()) {
        if (!usable(g))
            continue;
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(g.name) + (bytewise ? ", one byte per read" : ""));
            inproc::Result r = inproc::run(argsOf(g), script(g, g.replies.size(), 0, bytewise));
            std::string trace = inproc::takeTrace();
            EXPECT_EQ(r.status, g.status);
            EXPECT_EQ(r.out, g.out);
            EXPECT_EQ(r.err, g.err);
            EXPECT_EQ(r.sleeps, 0);
            EXPECT_EQ(r.connections, static_cast<int>(g.replies.size()));
            EXPECT_FALSE(has(trace, kEarlyEnd)) << trace;
        }
    }
}

// Every reply of every command (qor -k aside) cut after 0 to its length minus one bytes: the
// command fails with status 50 after three attempts, prints nothing of the reply, traces the
// early end, and asks nothing more of the daemon in that attempt. A version text or a diagnostic
// answer from a console other than the master is the exception: the command goes on without it.
TEST(Truncation, EveryCutOfEveryReplyFailsWithNothingPrinted)
{
    Failures f;
    for (const Golden& g : replies::all()) {
        if (g.isExit || !usable(g))
            continue;
        const bool dump = g.args[0] == "dump";
        for (size_t cut = 0; cut < g.replies.size(); ++cut) {
            const replies::Reply& rep = g.replies[cut];
            for (size_t at = 0; at < rep.bytes.size(); ++at) {
                for (bool bytewise : {false, true}) {
                    inproc::Result r = inproc::run(argsOf(g), script(g, cut, at, bytewise));
                    std::string trace = inproc::takeTrace();
                    bool ok = has(trace, kEarlyEnd);
                    if (rep.outIfCut) {
                        ok = ok && r.status == g.status && r.out == rep.outIfCut && r.sleeps == 0 &&
                             r.connections == static_cast<int>(g.replies.size());
                    } else {
                        ok = ok && r.status == 50 && r.out == (dump ? "" : "50\n") &&
                             r.sleeps == 3 && has(r.err, "reply ended after") &&
                             r.connections == 3 * static_cast<int>(cut + 1);
                    }
                    f.count();
                    if (!ok)
                        f.fail(std::string(g.name) + ": reply " + std::to_string(cut + 1) +
                               " cut after " + std::to_string(at) + " of " +
                               std::to_string(rep.bytes.size()) + " bytes" +
                               (bytewise ? ", one byte per read" : "") + ": " + describe(r, trace));
                }
            }
        }
    }
    std::printf("truncation sweep: %d cases\n", f.cases());
}

// qor -k: the daemon may exit before it answers, so a reply that ends early is no failure; the
// bytes of the return code that did not arrive read as zero.
TEST(Truncation, ExitReplyEndingEarlyReadsAsZeros)
{
    const std::string full = replyHeader(0).b + unhex("04030201");
    struct {
        size_t at;
        const char* out;
    } rows[] = {{0, "0\n"},  {1, "0\n"},    {69, "0\n"},     {70, "0\n"},
                {71, "4\n"}, {72, "772\n"}, {73, "131844\n"}};
    for (const auto& row : rows) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE("cut after " + std::to_string(row.at) + (bytewise ? ", bytewise" : ""));
            inproc::Result r = inproc::run({"qor", "-k"}, {{full.substr(0, row.at), bytewise}});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, row.out);
            EXPECT_EQ(r.sleeps, 0);
            EXPECT_TRUE(has(inproc::takeTrace(), kEarlyEnd));
        }
    }
    // every other cut in between reads the partial header and prints 0
    for (size_t at = 2; at < 69; ++at) {
        inproc::Result r = inproc::run({"qor", "-k"}, {{full.substr(0, at)}});
        inproc::takeTrace();
        EXPECT_EQ(r.out, "0\n") << "cut after " << at;
    }
}

// The dump that readn traces after a reply item covers the whole item, also the bytes that never
// arrived: those show what the buffer held, zeros for a fresh one, never stack garbage (found
// by valgrind: the record buffers were left uninitialised).
TEST(Truncation, ItemCutShortIsDumpedWithWhatItsBufferHeld)
{
    const std::string consoleA = replyHeader(12).b + unhex(replies::kConsoleRecords).substr(0, 12);
    struct {
        Strings args;
        Strings replies;
        const char* dump;
    } rows[] = {
        {{"dump", "-l"},
         {replyHeader(2).b + unhex("23100000 04000000 6750")},
         "23100000 04000000 67500000 00000000 00000000 00000000 00000000 "},
        {{"dump", "-d"},
         {replyHeader(2).b + unhex("c0100001 2a00")},
         "c0100001 2a000000 00000000 00000000 00000000 "},
        {{"dump", "-n"},
         {replyHeader(72).b + unhex("00000000 02")},
         "00000000 02000000 00000000 00000000 00000000 00000000 "},
        {{"dump", "-H"}, {replyHeader(24).b + unhex("0b00007f e8")}, "0b00007f e8000000 00000000 "},
        {{"dump", "-H"},
         {consoleA, replyHeader(30).b + "qor"},
         "716f7200 00000000 00000000 00000000 00000000 00000000 00000000 0000"},
        {{"adptucode", "-P"}, {replyHeader(32).b + unhex("01000000")}, "01000000 00000000 "},
        {{"adptucode", "-P"},
         {replyHeader(32).b + unhex("01000000 02000000 323032")},
         "32303200 00000000 "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1] + ", " +
                     std::to_string(row.replies.back().size()) + " bytes");
        std::vector<inproc::Conn> s;
        for (const std::string& b : row.replies)
            s.push_back({b});
        inproc::run(row.args, s);
        // the record after the last "data read" record of readn is the dump of that read
        std::string trace = inproc::takeTrace(), dump;
        size_t read = trace.rfind("ExtClnt::readn: the data read from server");
        ASSERT_NE(read, std::string::npos);
        size_t line = trace.find('\n', read) + 1;
        size_t msg = trace.find("): ", line) + 3;
        EXPECT_EQ(trace.substr(msg, trace.find('\n', msg) - msg), row.dump);
    }
}

// ---------------------------------------------------------------------------------------------

// Replies whose announced length does not match the data: more than sent (the stream ends),
// less (the rest stays unread), the largest 16-bit value, and not a multiple of the record.
TEST(LyingLength, EveryCommandThatReadsALength)
{
    using replies::kConsoleRecords;
    using replies::kDeviceRecords;
    using replies::kLevelRecords;
    using replies::kLinkRecords;
    using replies::kNetworkRecords;
    using replies::kPowerEnv;
    const std::string links = unhex(kLinkRecords), devices = unhex(kDeviceRecords),
                      networks = unhex(kNetworkRecords), consoles = unhex(kConsoleRecords),
                      levels = unhex(kLevelRecords), env = unhex(kPowerEnv);
    const std::string versionA = replyHeader(30).b + replies::padded("qord-1.2.3\n", 30);
    const std::string code24 = code(24).b;
    const char* const envOut = replies::kPowerEnvLines;
    const char* const firstNetworks = "0 2 0 4 8 16 \n1 1 0 2 2 4 \n";
    const char* const consoleA = "2130706443 1000 5 qord-1.2.3\n";
    const Strings linkCmd = {"dump", "-l"}, deviceCmd = {"dump", "-d"}, networkCmd = {"dump", "-n"},
                  consoleCmd = {"dump", "-H"},
                  diagCmd = {"diag", "-f", "1", "-c", "2", "-h", "3", "-p", "4"},
                  levelCmd = {"adptucode", "-P"}, envCmd = {"pwr", "-E", "-f", "3", "-c", "2"};
    struct Row {
        const char* what;
        Strings args;
        Strings replies;
        std::string out;
        int status;
    } rows[] = {
        // the link and device replies count records
        {"link: 3 announced, 2 sent", linkCmd, {replyHeader(3).b + links}, "", 50},
        {"link: 1 announced, 2 sent",
         linkCmd,
         {replyHeader(1).b + links},
         "1 2 3 4 0 8 7 5 6 1 0x1a\n",
         0},
        {"link: 65535 announced", linkCmd, {replyHeader(65535).b + links}, "", 50},
        {"link: 4 records are the not-ready reply",
         linkCmd,
         {replyHeader(4).b + links + links},
         "",
         52},
        {"device: 3 announced, 2 sent", deviceCmd, {replyHeader(3).b + devices}, "", 50},
        {"device: 1 announced, 2 sent",
         deviceCmd,
         {replyHeader(1).b + devices},
         "1 12 SMA 0 0x2a 0 1 3 0x0\n",
         0},
        {"device: 65535 announced", deviceCmd, {replyHeader(65535).b + devices}, "", 50},
        // the network reply counts bytes
        {"network: 96 bytes announced, 72 sent",
         networkCmd,
         {replyHeader(96).b + networks},
         "",
         50},
        {"network: 48 bytes announced, 72 sent",
         networkCmd,
         {replyHeader(48).b + networks},
         firstNetworks,
         0},
        {"network: 65535 bytes announced", networkCmd, {replyHeader(65535).b + networks}, "", 50},
        {"network: 50 bytes, two records and 2 bytes",
         networkCmd,
         {replyHeader(50).b + networks},
         firstNetworks,
         0},
        {"network: 23 bytes, no record", networkCmd, {replyHeader(23).b + networks}, "", 0},
        // the console list counts bytes, 12 per console
        {"consoles: 36 bytes announced, 24 sent",
         consoleCmd,
         {replyHeader(36).b + consoles},
         "",
         50},
        {"consoles: 12 bytes announced, 24 sent",
         consoleCmd,
         {replyHeader(12).b + consoles, versionA},
         consoleA,
         0},
        {"consoles: 65535 bytes announced", consoleCmd, {replyHeader(65535).b + consoles}, "", 50},
        {"consoles: 13 bytes, one console and 1 byte",
         consoleCmd,
         {replyHeader(13).b + consoles, versionA},
         consoleA,
         0},
        {"consoles: 11 bytes, no console", consoleCmd, {replyHeader(11).b + consoles}, "", 0},
        {"version: its length is not consulted",
         consoleCmd,
         {replyHeader(12).b + consoles, replyHeader(65535).b + versionA.substr(70)},
         consoleA,
         0},
        {"diag consoles: 65535 bytes announced",
         diagCmd,
         {replyHeader(65535).b + consoles},
         "50\n",
         50},
        {"diag consoles: 13 bytes, the master alone",
         diagCmd,
         {replyHeader(13).b + consoles, code24},
         "24",
         24},
        // no console: the request goes to an empty host name, which does not resolve
        {"diag consoles: 5 bytes, no master", diagCmd, {replyHeader(5).b + consoles}, "50\n", 50},
        // microcode levels count bytes, 16 per record
        {"levels: 48 bytes announced, 32 sent", levelCmd, {replyHeader(48).b + levels}, "50\n", 50},
        {"levels: 16 bytes announced, 32 sent",
         levelCmd,
         {replyHeader(16).b + levels},
         "1 2 20260101\n",
         0},
        {"levels: 65535 bytes announced", levelCmd, {replyHeader(65535).b + levels}, "50\n", 50},
        {"levels: 20 bytes, one record and 4 bytes",
         levelCmd,
         {replyHeader(20).b + levels},
         "1 2 20260101\n",
         0},
        {"levels: 15 bytes, no record", levelCmd, {replyHeader(15).b + levels}, "", 0},
        // the power environment looks at the length only together with return code 51
        {"power: 4 and 51, the buffer that follows is not read",
         envCmd,
         {replyHeader(4, 51).b + env},
         "51",
         0},
        {"power: 4 without 51 reads the buffer", envCmd, {replyHeader(4).b + env}, envOut, 0},
        {"power: 51 without 4 reads the buffer",
         envCmd,
         {replyHeader(65535, 51).b + env},
         envOut,
         0},
    };
    for (const Row& row : rows) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (bytewise ? ", one byte per read" : ""));
            std::vector<inproc::Conn> s;
            for (const std::string& b : row.replies)
                s.push_back({b, bytewise});
            inproc::Result r = inproc::run(row.args, s);
            inproc::takeTrace();
            EXPECT_EQ(r.status, row.status);
            EXPECT_EQ(r.out, row.out);
            EXPECT_EQ(r.sleeps, row.status == 50 ? 3 : 0);
        }
    }
}

// The change request's console list, with the image in place.
TEST(LyingLength, ConsoleListOfTheMicrocodeChange)
{
    if (Files::stamp.empty())
        GTEST_SKIP() << "no image stored";
    const std::string consoles = unhex(replies::kConsoleRecords);
    const Strings args = {"adptucode", "-D", "1,2", "-T", Files::stamp};
    inproc::Result more = inproc::run(args, {{replyHeader(36).b + consoles}});
    EXPECT_EQ(more.status, 50);
    EXPECT_EQ(more.out, "50\n");
    // a list of one console and 1 byte: the change goes to that console
    inproc::Result odd = inproc::run(args, {{replyHeader(13).b + consoles}, {code(3).b}});
    EXPECT_EQ(odd.status, 0);
    EXPECT_EQ(odd.out, "3\n");
    // no console: the change goes to an empty host name, which does not resolve
    inproc::Result none = inproc::run(args, {{replyHeader(11).b + consoles}});
    EXPECT_EQ(none.status, 50);
    EXPECT_EQ(none.out, "50\n");
    inproc::takeTrace();
}

}  // namespace
