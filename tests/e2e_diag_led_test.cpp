// SPDX-License-Identifier: Apache-2.0
// End to end: link diagnostics (diag) across the registered consoles, and the indicator
// commands (led).
#include <algorithm>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

using ::operator<<;  // rows print as their names

std::string prefix(const Bytes& b, size_t n)
{
    return "reply " + hex(b.b.substr(0, n));
}

// "host:msgtype" of every exchange, in the order the daemon accepted them.
Strings exchanges(const std::vector<Request>& reqs)
{
    Strings out;
    for (const Request& r : reqs)
        out.push_back(r.host + ":" + std::to_string(r.msgtype()));
    return out;
}

bool contains(const Strings& all, const std::string& s)
{
    return std::find(all.begin(), all.end(), s) != all.end();
}

class DiagLed : public E2E {
protected:
    // The usage text as the usage path prints it, without the "0" that follows.
    std::string usageText()
    {
        RunResult r = run({"diag"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.substr(0, 17), "\nUsage options: \n");
        EXPECT_EQ(r.out.substr(r.out.size() - 2), "0\n");
        return r.out.substr(0, r.out.size() - 2);
    }

    // Each row's words after `command` take the usage path: the usage text, then `zero`, and one
    // line on standard error that holds the row's word; no request and no trace record.
    struct Refusal {
        Strings args;
        std::string err;  // a word that the one standard-error line must hold
    };
    void expectRefused(const std::string& command, const std::vector<Refusal>& rows,
                       const std::string& zero)
    {
        std::string usage = usageText();
        startDaemon({});
        for (const Refusal& c : rows) {
            Strings args = c.args;
            args.insert(args.begin(), command);
            SCOPED_TRACE(joined(args));
            RunResult r = run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, usage + zero);
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_TRUE(requests().empty());
        EXPECT_TRUE(trace().empty());
    }
};

// ---------------------------------------------------------------------------------------------
// diag

TEST_F(DiagLed, DiagWorkedExampleBytesOutputAndTraces)
{
    addConsoleNames();
    startDaemon({reply(consoleList({kIpA})), reply(code(24))}, {"127.0.0.1", kHostA});
    RunResult r = run({"diag", "-f", "1", "-c", "2", "-h", "3", "-p", "4"});
    EXPECT_EQ(r.status, 24);  // the daemon's diagnostic code is the exit status
    EXPECT_EQ(r.out, "24");   // no line end
    EXPECT_EQ(r.err, "");
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].host, "127.0.0.1");
    EXPECT_EQ(reqs[0].msgtype(), 231u);
    EXPECT_EQ(reqs[1].host, kHostA);
    // The second request of the process: what it does not set comes from the list reply header.
    EXPECT_EQ(hex(reqs[1].bytes),
              hex(unhex("78 56 34 12 01 00 02 00"  // msgstart, opcode, msgstate 2
                        "00 00 00 00 00 00 00 00"  // tid, tseq, tnum
                        "ff ff ff ff"              // clientfd
                        "00 00 00 00 00 00 00 00"  // user1, retry, busytry
                        "00 00 00 00 00 00 00 00"  // life
                        "00 00 00 00"              // returncode
                        "ab ab ab ab 00 00"        // hw.start, major, minor
                        "00 00"                    // hw.length 0
                        "00 00 00 00 00 00"        // vport, cageid, reserved1
                        "00 00 00 00"              // seqnum
                        "23 10 00 00"              // loc: frame 1, uid 2, chip 3
                        "00 00 00 00"              // ip
                        "e8 00 00 04")));          // EXT_LINK_TEST, id, user1, port 4
    Strings want = {
        "kelvo::processDiag|Got diags command to verify link for frame 1, cage 2, chip 3, port 4",
        "ExtClnt::dumpListVRX|ExtClnt::dumpListVRX \\n",  // the line feed as the trace writes it
        "ExtClnt::diagTests|ExtClnt::diagTests for frame 1, cage 2, chip 3, port 4, msg_type 232 "
        "and host con-a.example",
    };
    Strings got;
    for (const TraceRecord& t : trace()) {
        if (t.entity == "kelvo::processDiag") {
            EXPECT_EQ(t.file + " " + t.version, "kelvo/kelvo 1.12");
        }
        if (t.entity == "ExtClnt::diagTests") {
            EXPECT_EQ(t.file + " " + t.version, "qord/qor_ext/ext_clnt 1.29");
        }
        if (t.entity == "kelvo::processDiag" || t.entity == "ExtClnt::dumpListVRX" ||
            t.entity == "ExtClnt::diagTests")
            got.push_back(t.entity + "|" + t.message);
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(contains(traceMessages("ExtClnt::connectToServer"),
                         "EXTClnt connect to server with hostname con-a.example"));
}

TEST_F(DiagLed, DiagEachTestTypeSendsItsMessageTypeAndEntryText)
{
    static const char* const texts[8] = {
        "Got diags command to verify link for frame 4095, cage 255, chip 7, port 7",
        "Got diags command to do line test for frame 4095, cage 255, chip 7, port 7",
        "Got diags command to wrap tool assembly for frame 4095, cage 255, chip 7, port 7",
        "Got diags command to wrap plug on cable for frame 4095, cage 255, chip 7, port 7",
        "Got diags command to wrap plug on adapter for frame 4095, cage 255, chip 7, port 7",
        "Got diags command to wrap riser card for frame 4095, cage 255, chip 7, port 7",
        "Got diags command to start wrap test for frame 4095, cage 255, chip 7, port 7",
        "Got diags command to cancel wrap test for frame 4095, cage 255, chip 7, port 7",
    };
    // A list reply whose header holds a location of all ones and user fields: the diagnostic
    // request must set its location whole, so none of those bits may leak into it.
    Bytes dirty = consoleList({kIpA});
    for (int i = 58; i < 62; ++i)
        dirty.b[i] = '\xff';
    dirty.b[68] = 0x5a;
    dirty.b[69] = 0x77;
    addConsoleNames();
    Strings steps;
    for (int t = 0; t < 8; ++t) {
        steps.push_back(reply(dirty));
        steps.push_back(reply(code(t)));
    }
    startDaemon(steps, {"127.0.0.1", kHostA});
    for (int t = 0; t < 8; ++t) {
        SCOPED_TRACE(t);
        RunResult r =
            run({"diag", "-t", std::to_string(t), "-f", "4095", "-c", "255", "-h", "7", "-p", "7"});
        EXPECT_EQ(r.status, t);
        EXPECT_EQ(r.out, std::to_string(t));
    }
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 16u);
    for (int t = 0; t < 8; ++t) {
        SCOPED_TRACE(t);
        const Request& d = reqs[2 * t + 1];
        EXPECT_EQ(d.msgtype(), 232u + t);
        EXPECT_EQ(d.bytes.size(), 70u);
        EXPECT_EQ(d.length(), 0u);
        EXPECT_EQ(d.loc(), 0xfffff7u);  // frame 4095, cage 255, chip 7; nothing above them
        EXPECT_EQ(hex(d.bytes.substr(68, 2)), "5a07");  // user1 as the reply left it, port 7
    }
    EXPECT_EQ(traceMessages("kelvo::processDiag"), Strings(texts, texts + 8));
    EXPECT_TRUE(contains(traceMessages("ExtClnt::diagTests"),
                         "ExtClnt::diagTests for frame 4095, cage 255, chip 7, port 7, "
                         "msg_type 239 and host con-a.example"));
}

TEST_F(DiagLed, DiagRefusedArgumentsTakeTheUsagePath)
{
    expectRefused("diag",
                  {
                      {{"-f", "1", "-c", "2", "-h", "8", "-p", "4"}, "chip"},
                      {{"-f", "1", "-c", "2", "-h", "3", "-p", "8"}, "port"},
                      {{"-f", "1", "-c", "2", "-h", "3", "-p", "4", "-t", "8"}, "test type"},
                      {{"-f", "1", "-c", "2", "-h", "3", "-p", "4", "-t", "-1"}, "test type"},
                      {{"-f", "-5", "-c", "2", "-h", "3", "-p", "4"}, "frame"},
                      {{"-c", "2", "-h", "3", "-p", "4"}, "frame"},
                      {{"-f", "1", "-h", "3", "-p", "4"}, "cage"},
                      {{"-f", "1", "-c", "2", "-p", "4"}, "chip"},
                      {{"-f", "1", "-c", "2", "-h", "3"}, "port"},
                      {{"-f", "1", "-c", "2", "-h", "-1", "-p", "4"}, "chip"},
                  },
                  "0\n");
}

TEST_F(DiagLed, DiagExitStatusIsTheMasterConsolesCode)
{
    struct Case {
        int32_t rc;
        std::string out;
        int status;
    } cases[] = {
        {0, "0", 0},
        {19, "19", 19},   // RC_DIAG_STATE_NOT_SET
        {28, "28", 28},   // RC_DIAG_WRAP_PLUG_INSTALLED
        {56, "56", 56},   // the daemon's own answer, printed, unlike an empty console list
        {-1, "-1", 255},  // no exit status carries it: 255
        {255, "255", 255},
        {256, "256", 255},    // would have exited 0
        {-256, "-256", 255},  // would have exited 0
        {306, "306", 255},    // would have exited 50 and never been retried
        {-2147483647 - 1, "-2147483648", 255},
    };
    addConsoleNames();
    Strings steps;
    for (const Case& c : cases) {
        steps.push_back(reply(consoleList({kIpA})));
        steps.push_back(reply(code(c.rc)));
    }
    startDaemon(steps, {"127.0.0.1", kHostA});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rc);
        RunResult r = run({"diag", "-t", "1", "-f", "1", "-c", "2", "-h", "3", "-p", "4"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        // the one code of the table that is a status of its own gets its line
        EXPECT_EQ(r.err,
                  c.rc == 56 ? "kelvo: qord at con-a.example:9293 answered 56 (DB_EMPTY)\n" : "");
    }
    EXPECT_EQ(sleeps(), 0);
    EXPECT_EQ(requests().size(), 2 * (sizeof cases / sizeof cases[0]));
}

// Consoles A, B, C: B has no name, so C is asked first, then the master A; only A's code counts,
// whatever became of C.
struct WalkCase {
    std::string name;
    std::string cStep;
};

const WalkCase kWalkCases[] = {
    {"C answers its own code", reply(code(23))},
    {"C answers 50", reply(code(50))},
    {"C hangs up", "hangup"},
    {"C's code ends early", prefix(code(23), 72)},
};

using DiagWalk = Rows<DiagLed, WalkCase>;

TEST_P(DiagWalk, AsksTheConsolesAndServesTheMasterLast)
{
    const WalkCase& c = GetParam();
    addConsoleNames();
    startDaemon({reply(consoleList({kIpA, kIpB, kIpC})), c.cStep, reply(code(24))},
                {"127.0.0.1", kHostA, "127.0.0.12", kHostC});
    RunResult r = run({"diag", "-t", "2", "-f", "1", "-c", "2", "-h", "3", "-p", "4"});
    EXPECT_EQ(r.status, 24);
    EXPECT_EQ(r.out, "24");
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].host + " " + reqs[1].host + " " + reqs[2].host,
              std::string("127.0.0.1 ") + kHostC + " " + kHostA);
    if (!reqs[1].bytes.empty()) {  // a hang-up leaves nothing read
        EXPECT_EQ(reqs[1].msgtype(), 234u);
    }
    EXPECT_EQ(reqs[2].msgtype(), 234u);
    EXPECT_EQ(sleeps(), 0);
    Strings hosts;
    for (const auto& m : traceMessages("ExtClnt::diagTests"))
        if (m.rfind("ExtClnt::diagTests for ", 0) == 0)
            hosts.push_back(m.substr(m.rfind(' ') + 1));
    EXPECT_EQ(hosts, Strings({"con-c.example", "con-a.example"}));
}

INSTANTIATE_TEST_SUITE_P(DiagLed, DiagWalk, ::testing::ValuesIn(kWalkCases), RowName());

// A failed attempt leaves the master's host as the current host, so the retry asks it, not the
// local host, for the console list.
struct OutcomeCase {
    std::string name;
    Strings steps;
    std::string out;
    int status;
    Strings exchanges;
    int sleeps;
};

const std::string kA = kHostA;  // the master
const OutcomeCase kOutcomeCases[] = {
    {"master answers 50, then 7",
     {reply(consoleList({kIpA})), reply(code(50)), reply(consoleList({kIpA})), reply(code(7))},
     "7",
     7,
     {"127.0.0.1:231", kA + ":232", kA + ":231", kA + ":232"},
     1},
    {"master answers 50 every time",
     {reply(consoleList({kIpA})), reply(code(50)), reply(consoleList({kIpA})), reply(code(50)),
      reply(consoleList({kIpA})), reply(code(50))},
     "50\n",
     50,
     {"127.0.0.1:231", kA + ":232", kA + ":231", kA + ":232", kA + ":231", kA + ":232"},
     3},
    {"empty console list", {reply(replyHeader(0))}, "", 56, {"127.0.0.1:231"}, 0},
    // the master console's address has no name: no diagnostic request is ever sent
    {"first console without a name",
     {reply(consoleList({kIpB, kIpA})), reply(consoleList({kIpB, kIpA})),
      reply(consoleList({kIpB, kIpA}))},
     "50\n",
     50,
     {"127.0.0.1:231", "127.0.0.1:231", "127.0.0.1:231"},
     3},
    // 5 bytes hold no console: the request goes to an empty host name, which stays current
    {"list too short for one console",
     {reply(replyHeader(5).zeros(5))},
     "50\n",
     50,
     {"127.0.0.1:231"},
     3},
};

using DiagOutcome = Rows<DiagLed, OutcomeCase>;

TEST_P(DiagOutcome, AndTheRetryThatGoesToTheMastersHost)
{
    const OutcomeCase& c = GetParam();
    addConsoleNames();
    startDaemon(c.steps, {"127.0.0.1", kHostA, "127.0.0.12"});
    RunResult r = run({"diag", "-f", "1", "-c", "2", "-h", "3", "-p", "4"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(exchanges(requests()), c.exchanges);
    EXPECT_EQ(sleeps(), c.sleeps);
    // a failure, an empty list and a database not ready each get their line
    EXPECT_EQ(r.err.empty(), c.status != 50 && c.status != 52 && c.status != 56) << r.err;
}

INSTANTIATE_TEST_SUITE_P(DiagLed, DiagOutcome, ::testing::ValuesIn(kOutcomeCases), RowName());

TEST_F(DiagLed, DiagNoMasterNameIsNotTracedAsARequest)
{
    addConsoleNames();
    startDaemon(
        {reply(consoleList({kIpB})), reply(consoleList({kIpB})), reply(consoleList({kIpB}))});
    RunResult r = run({"diag", "-f", "1", "-c", "2", "-h", "3", "-p", "4"});
    EXPECT_EQ(r.status, 50);
    EXPECT_TRUE(traceMessages("ExtClnt::diagTests").empty());
    EXPECT_NE(r.err.find("127.0.0.12"), std::string::npos) << r.err;
}

struct DiagCutCase {
    std::string name;
    std::string listStep, diagStep;  // diagStep empty: the list itself is cut
    std::string failText;
};

const Bytes kListA = consoleList({kIpA}), kCode24 = code(24);
const DiagCutCase kDiagCutCases[] = {
    {"list header", prefix(kListA, 69), "",
     "ExtClnt::dumpListVRX Failed during read the header, errno = 0"},
    {"list record", prefix(kListA, 81), "",
     "ExtClnt::dumpListVRX Failed during read the msg, errno = 0"},
    {"no diag header", reply(kListA), prefix(kCode24, 0),
     "ExtClnt::diagTests Failed during read the header, errno = 0"},
    {"diag header", reply(kListA), prefix(kCode24, 69),
     "ExtClnt::diagTests Failed during read the header, errno = 0"},
    {"no return code", reply(kListA), prefix(kCode24, 70),
     "ExtClnt::diagTests Failed during read the returncodes,  errno = 0"},
    {"return code", reply(kListA), prefix(kCode24, 73),
     "ExtClnt::diagTests Failed during read the returncodes,  errno = 0"},
};

using DiagReplyCutShort = Rows<DiagLed, DiagCutCase>;

TEST_P(DiagReplyCutShort, IsACommunicationFailure)
{
    const DiagCutCase& c = GetParam();
    addConsoleNames();
    Strings steps;
    for (int i = 0; i < 3; ++i) {
        steps.push_back(c.listStep);
        if (!c.diagStep.empty())
            steps.push_back(c.diagStep);
    }
    startDaemon(steps, {"127.0.0.1", kHostA});
    RunResult r = run({"diag", "-f", "1", "-c", "2", "-h", "3", "-p", "4"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "50\n");  // only main's line: nothing of the reply
    EXPECT_NE(r.err.find("reply ended after"), std::string::npos) << r.err;
    EXPECT_TRUE(contains(traceMessages(), c.failText));
    EXPECT_EQ(requests().size(), steps.size());
}

INSTANTIATE_TEST_SUITE_P(DiagLed, DiagReplyCutShort, ::testing::ValuesIn(kDiagCutCases), RowName());

// ---------------------------------------------------------------------------------------------
// led

TEST_F(DiagLed, LedWorkedExampleBytesOutputAndTraces)
{
    startDaemon({reply(replyHeader(0).le32(0).raw(unhex("00 00 00 01")).u8(1))});
    RunResult r = run({"led", "-C", "GetIdentifyState", "-f", "2", "-c", "1", "-L", "ABC123"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1:1\n");
    EXPECT_EQ(r.err, "");
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    // DCA_LEDGETSTATE, frame 2 and uid 1 in the location, 30 bytes: ABC123 and NUL padding
    EXPECT_EQ(hex(reqs[0].bytes),
              hex(firstRequest(56, 0x2010, 30) + "ABC123" + std::string(24, '\0')));
    // processLed writes no record of its own
    for (const TraceRecord& t : trace())
        EXPECT_EQ(t.entity.rfind("kelvo::", 0), std::string::npos) << t.entity;
    auto own = traceMessages("ExtClnt::ledCommands");
    EXPECT_EQ(own, Strings({"ExtClnt::ledCommands "}));
    auto connect = traceMessages("ExtClnt::connectToServer");
    ASSERT_EQ(connect.size(), 2u);
    std::string fd = connect[1].substr(connect[1].rfind(' ') + 1);
    EXPECT_TRUE(
        contains(traceMessages("ExtClnt::writen"),
                 "ExtClnt::writen: the data write to server, fd = " + fd + ", length = 100"));
}

// An indicator reply after a zero return code: the status word and what follows, as hex.
Bytes ledOk(const std::string& status)
{
    return replyHeader(0).le32(0).raw(unhex(status));
}

// 116 letters, no NUL: a location code list that fills its field.
std::string full116()
{
    std::string s;
    for (int i = 0; i < 116; ++i)
        s += static_cast<char>('A' + i % 26);
    return s;
}

struct LedCase {
    std::string name;
    Strings args;  // after "led"; -f 2 -c 1 unless the row gives its own
    unsigned msgtype;
    uint32_t loc;
    unsigned user1, user2;
    std::string payload;  // the 30 bytes after the header, or empty for none
    Bytes reply;
    std::string out;
};

const std::string kCode30 = std::string("U7-P1-C3") + std::string(22, '\0');
const std::string kLong40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
const std::string kList = std::string("U1,U2") + std::string(111, '\0');
const LedCase kLedCases[] = {
    {"IsSystemAttentionSupported",
     {"-C", "IsSystemAttentionSupported"},
     49,
     0x2010,
     0,
     0,
     "",
     ledOk("00 00 00 05"),
     "5:2\n"},
    {"GetSystemAttentionList",
     {"-C", "GetSystemAttentionList"},
     50,
     0x2010,
     0,
     0,
     "",
     ledOk("00 00 00 00"),
     "0:0\n"},
    {"SetSystemAttentionState",
     {"-C", "SetSystemAttentionState"},
     51,
     0x2010,
     7,
     0,
     "",
     ledOk("00 00 ab cd 01"),
     "abcd:1\n"},
    {"GetSystemAttentionState",
     {"-C", "GetSystemAttentionState"},
     52,
     0x2010,
     0,
     0,
     "",
     ledOk("12 34 56 78 ff"),
     "12345678:ff\n"},
    {"IsIdentifySupported",
     {"-C", "IsIdentifySupported"},
     53,
     0x2010,
     0,
     0,
     "",
     ledOk("00 00 01 00"),
     "100:2\n"},
    {"GetIdentifyList",
     {"-C", "GetIdentifyList"},
     54,
     0x2010,
     0,
     3,
     "",
     ledOk("00 00 00 02").raw(kList),
     "2:U1,U2\n"},
    {"SetIdentifyState",
     {"-C", "SetIdentifyState", "-L", "U7-P1-C3"},
     55,
     0x2010,
     7,
     0,
     kCode30,
     ledOk("00 00 00 00 00"),
     "0:0\n"},
    // without -L the location code is 30 zero bytes
    {"GetIdentifyState without L",
     {"-C", "GetIdentifyState"},
     56,
     0x2010,
     0,
     0,
     std::string(30, '\0'),
     ledOk("ff ff ff ff 80"),
     "ffffffff:80\n"},
    // a code of 30 characters or more travels as its first 30, with no terminator
    {"GetIdentifyState long code",
     {"-C", "GetIdentifyState", "-L", kLong40},
     56,
     0x2010,
     0,
     0,
     kLong40.substr(0, 30),
     ledOk("00 00 00 00 00"),
     "0:0\n"},
    // a list with no NUL prints all 116 characters
    {"GetIdentifyList full",
     {"-C", "GetIdentifyList"},
     54,
     0x2010,
     0,
     3,
     "",
     ledOk("00 00 00 00").raw(full116()),
     "0:" + full116() + "\n"},
    // the name is matched by its prefix; whatever follows is ignored
    {"GetIdentifyStateNow",
     {"-C", "GetIdentifyStateNow"},
     56,
     0x2010,
     0,
     0,
     std::string(30, '\0'),
     ledOk("00 00 00 01 01"),
     "1:1\n"},
    {"IsSystemAttentionSupportedToo",
     {"-C", "IsSystemAttentionSupportedToo"},
     49,
     0x2010,
     0,
     0,
     "",
     ledOk("00 00 00 00"),
     "0:2\n"},
    // the daemon's own code is printed in decimal and is no failure; nothing more is read
    {"GetIdentifyList code 7", {"-C", "GetIdentifyList"}, 54, 0x2010, 0, 3, "", code(7), "7\n"},
    {"SetIdentifyState code -2",
     {"-C", "SetIdentifyState"},
     55,
     0x2010,
     7,
     0,
     std::string(30, '\0'),
     code(-2),
     "-2\n"},
    {"GetSystemAttentionState code 50",
     {"-C", "GetSystemAttentionState"},
     52,
     0x2010,
     0,
     0,
     "",
     code(50),
     "50\n"},
    // the largest frame and cage fill their fields
    {"IsIdentifySupported largest frame and cage",
     {"-C", "IsIdentifySupported", "-f", "4095", "-c", "255"},
     53,
     0xfffff0,
     0,
     0,
     "",
     ledOk("00 00 00 01"),
     "1:2\n"},
};

using LedCommands = Rows<DiagLed, LedCase>;

TEST_P(LedCommands, SendTheirFieldsAndPrintTheReply)
{
    const LedCase& c = GetParam();
    // a bytewise reply checks that every item is gathered from short reads
    startDaemon({c.msgtype == 54 ? bytewise(c.reply) : reply(c.reply)});
    Strings args = {"led", "-f", "2", "-c", "1", "-S", "7", "-R", "3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(sleeps(), 0);
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    const Request& q = reqs[0];
    EXPECT_EQ(q.msgtype(), c.msgtype);
    EXPECT_EQ(q.loc(), c.loc);
    EXPECT_EQ(q.length(), c.payload.size());
    EXPECT_EQ(q.bytes.size(), 70 + c.payload.size());
    EXPECT_EQ(static_cast<unsigned char>(q.bytes[68]), c.user1);
    EXPECT_EQ(static_cast<unsigned char>(q.bytes[69]), c.user2);
    EXPECT_EQ(hex(q.bytes.substr(70)), hex(c.payload));
}

INSTANTIATE_TEST_SUITE_P(DiagLed, LedCommands, ::testing::ValuesIn(kLedCases), RowName());

TEST_F(DiagLed, LedAbsentStateSendsAllOnes)
{
    startDaemon({reply(replyHeader(0).le32(0).raw(unhex("00 00 00 00 01")))});
    RunResult r = run({"led", "-C", "SetSystemAttentionState", "-f", "2", "-c", "1"});
    EXPECT_EQ(r.out, "0:1\n");
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(hex(reqs[0].bytes.substr(66, 4)), "3300ff00");  // msgtype 51, id, user1 255, user2
}

TEST_F(DiagLed, LedListDumpStaysWithinTheTraceBuffer)
{
    std::string list(116, 'Z');
    startDaemon({reply(replyHeader(0).le32(0).le32(0).raw(list))});
    RunResult r = run({"led", "-C", "GetIdentifyList", "-f", "2", "-c", "1"});
    EXPECT_EQ(r.out, "0:" + list + "\n");
    auto msgs = traceMessages("ExtClnt::readn");
    auto at = std::find_if(msgs.begin(), msgs.end(), [](const std::string& m) {
        const std::string tail = ", length = 116";
        return m.size() > tail.size() && m.compare(m.size() - tail.size(), tail.size(), tail) == 0;
    });
    ASSERT_NE(at, msgs.end());
    ASSERT_NE(at + 1, msgs.end());
    // 113 bytes fit the 255 characters: 226 digits and a blank after every fourth byte
    EXPECT_EQ((at + 1)->size(), 254u);
    EXPECT_EQ((at + 1)->substr(0, 9), "5a5a5a5a ");
}

TEST_F(DiagLed, LedRefusedArgumentsPrintZeroWithoutLineEnd)
{
    expectRefused(
        "led",
        {
            {{"-C", "GetIdentifyState", "-c", "1"}, "frame"},
            {{"-C", "GetIdentifyState", "-f", "2"}, "cage"},
            {{"-C", "GetIdentifyState", "-f", "-1", "-c", "1"}, "frame"},  // -1 reads as absent
            {{"-f", "2", "-c", "1"}, "-C"},
            {{"-C", "GetIdentify", "-f", "2", "-c", "1"}, "GetIdentify"},
            {{"-C", "getidentifystate", "-f", "2", "-c", "1"}, "getidentifystate"},
            {{"-C", "", "-f", "2", "-c", "1"}, "led"},
            {{"-C", "XGetIdentifyState", "-f", "2", "-c", "1"}, "XGetIdentifyState"},
        },
        "0");
}

// Replies of the indicator commands that end early; the golden replies are 79, 194 and 78
// bytes long.
struct LedCutCase {
    std::string name;
    const char* command;
    Bytes golden;
    size_t cut;
    std::string failText;
};

const Bytes kState = replyHeader(0).le32(0).raw(unhex("00 00 00 01")).u8(1);
const Bytes kIdList = replyHeader(0).le32(0).le32(2).raw("U1,U2").zeros(111);
const Bytes kSupport = replyHeader(0).le32(0).raw(unhex("00 00 01 00"));
const std::string kRead = "ExtClnt::ledCommands Failed during read the ";
const LedCutCase kLedCutCases[] = {
    {"GetIdentifyState at 0", "GetIdentifyState", kState, 0, kRead + "header,  errno = 0"},
    {"GetIdentifyState at 69", "GetIdentifyState", kState, 69, kRead + "header,  errno = 0"},
    {"GetIdentifyState at 70", "GetIdentifyState", kState, 70, kRead + "returncodes,  errno = 0"},
    {"GetIdentifyState at 73", "GetIdentifyState", kState, 73, kRead + "returncodes,  errno = 0"},
    {"GetIdentifyState at 74", "GetIdentifyState", kState, 74, kRead + "status,  errno = 0"},
    {"GetIdentifyState at 77", "GetIdentifyState", kState, 77, kRead + "status,  errno = 0"},
    {"GetIdentifyState at 78", "GetIdentifyState", kState, 78, kRead + "led state,  errno = 0"},
    {"SetSystemAttentionState at 78", "SetSystemAttentionState", kState, 78,
     kRead + "led state,  errno = 0"},
    {"GetIdentifyList at 78", "GetIdentifyList", kIdList, 78,
     kRead + "location code list,  errno = 0"},
    {"GetIdentifyList at 193", "GetIdentifyList", kIdList, 193,
     kRead + "location code list,  errno = 0"},
    {"IsIdentifySupported at 77", "IsIdentifySupported", kSupport, 77,
     kRead + "status,  errno = 0"},
};

using LedReplyCutShort = Rows<DiagLed, LedCutCase>;

TEST_P(LedReplyCutShort, IsACommunicationFailure)
{
    const LedCutCase& c = GetParam();
    std::string step = prefix(c.golden, c.cut);
    startDaemonEveryAttempt(step);
    RunResult r = run({"led", "-C", c.command, "-f", "2", "-c", "1"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "50\n");  // only main's line: nothing of the reply
    EXPECT_EQ(sleeps(), 3);
    EXPECT_EQ(requests().size(), 3u);
    auto msgs = traceMessages("ExtClnt::ledCommands");
    EXPECT_EQ(std::count(msgs.begin(), msgs.end(), c.failText), 3) << c.failText;
}

INSTANTIATE_TEST_SUITE_P(DiagLed, LedReplyCutShort, ::testing::ValuesIn(kLedCutCases), RowName());

// A retry builds its request in the frame that the last reply header left behind: only the
// frame and cage of the location and the row's own fields are set again.
TEST_F(DiagLed, LedRetryKeepsTheLastReplyHeaderFields)
{
    Bytes cut = replyHeader(0);
    for (int i = 58; i < 62; ++i)
        cut.b[i] = '\xff';  // loc all ones
    cut.b[68] = 0x11;       // hw.user1
    cut.b[69] = 0x22;       // hw.user2
    startDaemon({reply(cut), reply(replyHeader(0).le32(0).raw(unhex("00 00 00 03")))});
    RunResult r = run({"led", "-C", "GetSystemAttentionList", "-f", "2", "-c", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "3:0\n");
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].loc(), 0x2010u);
    EXPECT_EQ(reqs[1].loc(), 0xff00201fu);  // chip, type, plane and network kept
    EXPECT_EQ(hex(reqs[1].bytes.substr(66, 4)), "32001122");
}

}  // namespace
