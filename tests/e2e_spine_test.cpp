// SPDX-License-Identifier: Apache-2.0
// End to end: command line, request cycle, switch power, daemon control, retries and traces.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "replies.h"

namespace {

using ::operator<<;  // rows print as their names

const char* const kUsage =
    "\n"
    "Usage options: \n"
    "\n"
    "    1) kelvo dump -d: dump the device table entries \n"
    "\n"
    "    2) kelvo dump -l: dump the link table entries \n"
    "\n"
    "    3) kelvo dump -n: dump the network table entries \n"
    "\n"
    "    4) kelvo dump -H: Lists all the VRXs registered to manage the system \n"
    "\n"
    "    5) kelvo pwr -S <state> -f <frame> -c <cage>: used to power ON or OFF the switch boards \n"
    "                 <state>        0 - PowerOFF the switch \n"
    "                                1 - PowerON the switch \n"
    "\n"
    "    6) kelvo pwr -E -f <frame> -c <cage> : query switch board power environmentals \n"
    "\n"
    "    7) kelvo diag -t <test_type> -f <frame> -c <cage> -h <chip> -p <port>: run a diagnostic "
    "test on the requested link \n"
    "  \t          <test type>    0 - Verify link test \n"
    "                                1 - Line test \n"
    "                                2 - Wrap tool assembly \n"
    "                                3 - Wrap plug on cable \n"
    "                                4 - Wrap plug on adapter \n"
    "                                5 - Wrap riser card \n"
    "                                6 - Start the wrap test \n"
    "                                7 - Cancel the wrap test \n"
    "\n"
    "    8) kelvo qor -k :  exit the qor deamon \n"
    "\n"
    "    9) kelvo qor -I -w <network> -e <plane> -y <type> -f <frame> -c <cage> -h <chip> -p "
    "<port> -q <id > -r <read/write> -i <ep_id>:  used for qord internal component\n"
    "                 <type>         0 - NSB  \n"
    "                                1 - SMA  \n"
    "                                2 - ISB  \n"
    "                                3 - BPA  \n"
    "                                4 - DCA  \n"
    "                                5 - CHASSIS  \n"
    "                                6 - BOARD    \n"
    "                                7 - RISER \n"
    "                 <component id> 0 - OUTPUT_MSGQ  \n"
    "                                1 - INIT_MSGQ \n"
    "                                2 - RECOV_MSGQ  \n"
    "                                3 - ROUTE_MSGQ \n"
    "                                4 - DIAGS_MSGQ   \n"
    "                                5 - EXT_MSGQ \n"
    "                   (read/write> 1 - WRITE, 0 (default) - READ \n"
    "\n"
    "  10) kelvo qor -s:  run qor script\n"
    "\n"
    "  11) kelvo led -C <led command name> -f <frame> -c <cage> [-S<state>] [-R <ring select>] [-L "
    "<location code>] \n"
    "\n"
    "  12) kelvo adptucode -D <list of CEC ids> -T <timestamp> \n"
    "\n"
    "  13) kelvo adptucode -P \n"
    "\n"
    "*****************************************************************************\n"
    "NOTE: the valid chip and port number are between 0 to 7 \n"
    "******************************************************************************\n";

std::string usageThenZero()
{
    return std::string(kUsage) + "0\n";
}

// A single reply carrying code 0 is enough for one power-on. The result code goes to standard
// output with no line end. The request must equal the documented first request byte for byte. Its
// location 0x1020 is frame 1 shifted left 12 (0x1000) OR cage 2 shifted left 4 (0x20).
TEST_F(E2E, PowerOnSendsTheDocumentedFrameAndPrintsTheCodeWithoutLineEnd)
{
    startDaemon({reply(code(0))});
    RunResult r = run({"pwr", "-S", "1", "-f", "1", "-c", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0");
    EXPECT_EQ(r.err, "");
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(hex(reqs[0].bytes), hex(firstRequest(228, 0x1020)));  // power on frame 1, cage 2
}

TEST_F(E2E, PowerOnTraceTexts)
{
    startDaemon({reply(code(0))});
    run({"pwr", "-S", "1", "-f", "1", "-c", "2"});
    auto t = trace();
    ASSERT_GE(t.size(), 4u);
    // the socket number depends on what the test wrappers keep open; take it from the trace
    std::string fd = t[3].message.substr(t[3].message.rfind(' ') + 1);
    Strings got;
    for (const auto& rec : t) {
        std::string m = rec.message;
        for (size_t at; (at = m.find("fd = " + fd)) != std::string::npos;)
            m.replace(at, 5 + fd.size(), "fd = N");
        got.push_back(rec.entity + "|" + m);
    }
    Strings want = {
        "kelvo::processPwr|Got command to power on the switch for frame 1, cage 2",
        "ExtClnt::powerOnSwitch|ExtClnt::powerOnSwitch for frame 1, cage 2",
        "ExtClnt::connectToServer|EXTClnt connect to server with hostname localhost",
        "ExtClnt::connectToServer|ExtClnt::connectToServer:SUCCESS with fd = N",
        "ExtClnt::writen|ExtClnt::writen: the data write to server, fd = N, length = 70",
        "ExtClnt::writen|78563412 01000000 00000000 00000000 ffffffff 00000000 00000000 00000000 "
        "00000000 00000000 abababab 00000000 00000000 00000000 00002010 00000000 0000e400 0000",
        "ExtClnt::readn|ExtClnt::readn: the data read from server, fd = N, length = 70",
        "ExtClnt::readn|" + std::string(),  // the reply header's dump, checked below
        "ExtClnt::readn|ExtClnt::readn: the data read from server, fd = N, length = 4",
        "ExtClnt::readn|00000000 ",
    };
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        // Record 7 dumps the reply header, so its text is compared only by length below.
        if (i != 7) {
            EXPECT_EQ(got[i], want[i]) << i;
        }
    }
    // A 70-byte dump is 17 groups of 4 bytes, each as 8 hex digits and a space (153 characters),
    // then 4 hex digits for the last 2 bytes: 157 in all.
    EXPECT_EQ(t[7].message.size(), 157u);
    EXPECT_EQ(t[0].file + " " + t[0].version, "kelvo/kelvo 1.12");
    // every record of the client class, the connection routine's included, names its unit
    for (size_t i = 1; i < t.size(); ++i)
        EXPECT_EQ(t[i].file + " " + t[i].version, "qord/qor_ext/ext_clnt 1.29") << i;
}

// One row of the power table. The name labels the row, args is the command line, msgtype and loc
// are the expected request fields, reply is what the daemon sends back, and out is the expected
// standard output.
struct PowerCase {
    std::string name;
    Strings args;
    unsigned msgtype;
    uint32_t loc;
    Bytes reply;
    std::string out;
};

// Locations put the frame at bit 12 and the cage at bit 4: frame 3, cage 2 gives 0x3020. Frame
// 4095 and cage 255 give 0xfff000 | 0xff0 = 0xfffff0. The msgtype is 228 for on, 229 for off and
// 230 for -E.
const PowerCase kPowerCases[] = {
    {"off", {"pwr", "-S", "0", "-f", "3", "-c", "2"}, 229, 0x3020, code(53), "53"},
    {"on", {"pwr", "-S", "1", "-f", "3", "-c", "2"}, 228, 0x3020, code(-7), "-7"},
    // the largest frame and cage fill their fields
    {"on largest frame and cage",
     {"pwr", "-S", "1", "-f", "4095", "-c", "255"},
     228,
     0xfffff0,
     code(0),
     "0"},
    // the later of -E and -S decides
    {"E then S", {"pwr", "-E", "-S", "1", "-f", "1", "-c", "2"}, 228, 0x1020, code(0), "0"},
    {"S then E",
     {"pwr", "-f", "1", "-S", "1", "-c", "2", "-E"},
     230,
     0x1020,
     replyHeader(4, 51),
     "51"},
    // the environment buffer of the worked example
    {"environment",
     {"pwr", "-E", "-f", "1", "-c", "2"},
     230,
     0x1020,
     replyHeader(22).raw(unhex(replies::kPowerEnv)),
     replies::kPowerEnvLines},
    // length 4 with another code still reads the buffer
    {"environment length 4 code 50",
     {"pwr", "-E", "-f", "1", "-c", "2"},
     230,
     0x1020,
     replyHeader(4, 50).raw(unhex("00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 "
                                  "09 0a 0b 0c 0d 0e")),
     "1 5 3 7 9\n2 6 4 8 10\n11 12 13 14"},
};

using PowerCommands = Rows<E2E, PowerCase>;

// Every row sends one 70-byte request with a zero payload length, whichever power action it is.
// Each row ends with status 0, even when the daemon's code is nonzero.
TEST_P(PowerCommands, SendTheirTypeAndLocationAndPrintTheReply)
{
    const PowerCase& c = GetParam();
    startDaemon({reply(c.reply)});
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].msgtype(), c.msgtype);
    EXPECT_EQ(reqs[0].length(), 0u);
    EXPECT_EQ(reqs[0].bytes.size(), 70u);
    EXPECT_EQ(reqs[0].loc(), c.loc);
}

INSTANTIATE_TEST_SUITE_P(E2E, PowerCommands, ::testing::ValuesIn(kPowerCases), RowName());

// Each refused command line must exit 1, print the full usage text followed by "0\n", and write at
// most one line to standard error. No request may be sent and no trace record written, so refusal
// happens before any connection or trace file is opened.
TEST_F(E2E, UsagePathIsByteIdenticalAndMakesNoConnection)
{
    struct Case {
        Strings args;
        std::string err;  // a word that standard error must hold, or empty for none
    } cases[] = {
        {{"dump"}, "command word and its options"},
        {{}, "command word and its options"},
        {{"-d", "dump"}, "unknown command word '-d'"},  // the command word comes first
        {{"du", "-d"}, "unknown command word 'du'"},
        {{"pwr", "-x"}, "invalid option"},
        {{"pwr", "-f"}, "requires an argument"},
        {{"dump", "-f", "1"}, "dump"},  // no table chosen
        {{"pwr", "-S", "2", "-f", "3", "-c", "2"}, "pwr"},
        {{"pwr", "-f", "3", "-c", "2"}, "pwr"},
        {{"pwr", "-S", "1", "-f", "-1", "-c", "2"}, "frame"},
        {{"pwr", "-S", "1", "-f", "3"}, "cage"},
        {{"pwr", "-S", "1", "-f", "abc", "-c", "2"}, "-f"},  // not a number: no silent frame 0
        {{"pwr", "-S", "1", "-f", "", "-c", "2"}, "-f"},
        {{"pwr", "-S", "1", "-f", "1", "-c", "2x"}, "-c"},
        {{"pwr", "-S", "1", "-f", "1", "-c", "4294967298"}, "-c"},
    };
    // The daemon listens but has nothing to answer, so the empty requests() check at the end shows
    // that no case connected.
    startDaemon({});
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usageThenZero());
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        // A case with an expected word must write exactly one line to standard error; a case
        // without one must write nothing there.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.err.empty() ? 0 : 1) << r.err;
    }
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(trace().empty());
}

// "pwrstuff" is accepted as pwr, and the stray words "x" and "y" do not stop option parsing. In
// the second run -f is given twice, so frame 5 gives 0x5020, and "-S1" carries its value attached.
TEST_F(E2E, CommandWordIsMatchedByPrefixAndOptionsAfterWordsAreRead)
{
    startDaemon({reply(code(0)), reply(code(0))});
    RunResult r = run({"pwrstuff", "-S", "1", "x", "-f", "1", "y", "-c", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0");
    r = run({"pwr", "-f", "1", "-f", "5", "-c", "2", "-S1"});  // the last value of -f holds
    EXPECT_EQ(r.status, 0);
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].loc(), 0x1020u);
    EXPECT_EQ(reqs[1].loc(), 0x5020u);
}

// One row of the qor table. replies are the daemon's answers in order, out is the whole standard
// output, and msgtypes lists the expected request types in the order they were sent.
struct QorCase {
    std::string name;
    Strings args;
    Strings replies;
    std::string out;
    std::vector<unsigned> msgtypes;
};

// -k sends type 227 and -s sends 183. The "script and exit" row passes -s before -k, yet its
// requests arrive as 227 then 183, so the exit is sent first whatever the option order.
const QorCase kQorCases[] = {
    {"exit", {"qor", "-k"}, {reply(code(0))}, "0\n", {227}},
    {"exit code 9", {"qor", "-k"}, {reply(code(9))}, "9\n", {227}},
    // the script answer is never looked at
    {"script", {"qor", "-s"}, {reply(replyHeader(0, 77))}, "0\n", {183}},
    // exit, then script: the status is the script's
    {"script and exit",
     {"qor", "-s", "-k"},
     {reply(code(3)), reply(replyHeader(0))},
     "3\n0\n",
     {227, 183}},
    // none of -k, -s, -I: nothing runs
    {"nothing chosen", {"qor", "-w", "1"}, {}, "", {}},
    // a daemon that exits before it answers: what did not arrive reads as 0
    {"exit code cut",
     {"qor", "-k"},
     {reply(replyHeader(0).raw(std::string("\x05\x00", 2)))},
     "5\n",
     {227}},
    {"exit header cut", {"qor", "-k"}, {reply(Bytes().zeros(10))}, "0\n", {227}},
};

using QorCommands = Rows<E2E, QorCase>;

// Every row exits 0, including rows whose reply was cut short or not sent at all.
TEST_P(QorCommands, ExitScriptAndInternal)
{
    const QorCase& c = GetParam();
    startDaemon(c.replies);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), c.msgtypes.size());
    for (size_t i = 0; i < reqs.size(); ++i)
        EXPECT_EQ(reqs[i].msgtype(), c.msgtypes[i]);
}

INSTANTIATE_TEST_SUITE_P(E2E, QorCommands, ::testing::ValuesIn(kQorCases), RowName());

// The location packs network at bit 29, plane at 28, type at 24, frame at 12, cage at 4 and chip
// in the low bits. For this run that is 0x23005021. The port is not in it. Bytes 66..69 hold 0xa0,
// then -q, -r and -p: a0 02 01 04.
TEST_F(E2E, QorInternalFillsEveryField)
{
    startDaemon({reply(replyHeader(0)), reply(replyHeader(0))});
    RunResult r = run({"qor", "-I", "-w", "1",  "-e", "0",  "-y", "3",  "-f", "5",  "-c",
                       "2",   "-h", "1",  "-p", "4",  "-q", "2",  "-r", "1",  "-i", "9"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0\n");
    r = run({"qor", "-I"});  // every absent option is all ones; read/write defaults to 0
    EXPECT_EQ(r.out, "0\n");
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    // vport at 48, loc at 58, msgtype/id/user1/user2 at 66..69
    EXPECT_EQ(hex(reqs[0].bytes.substr(48, 4)), "09000000");
    EXPECT_EQ(reqs[0].loc(), (1u << 29) | (0u << 28) | (3u << 24) | (5u << 12) | (2u << 4) | 1u);
    EXPECT_EQ(hex(reqs[0].bytes.substr(66, 4)), "a0020104");
    // With every option absent, -q and -p read as 0xff and -r as 0, which gives a0 ff 00 ff.
    EXPECT_EQ(hex(reqs[1].bytes.substr(48, 4)), "ffffffff");
    EXPECT_EQ(reqs[1].loc(), 0xffffffffu);
    EXPECT_EQ(hex(reqs[1].bytes.substr(66, 4)), "a0ff00ff");
}

// The first reply's header has returncode 7, tid 0x11 and 0x01 at byte 40, followed by a code of
// 0. The second request is built on that header: those bytes reappear in it, while the printed
// result is the appended code 0, not the header's 7.
TEST_F(E2E, LaterRequestsCarryTheLastReplyHeader)
{
    Bytes first = replyHeader(0, 7);
    first.b[8] = 0x11;   // tid
    first.b[40] = 0x01;  // hw.start
    startDaemon({reply(first.le32(0)), reply(replyHeader(0))});
    RunResult r = run({"qor", "-k", "-s"});
    EXPECT_EQ(r.out, "0\n0\n");
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(hex(reqs[1].bytes.substr(36, 4)), "07000000");  // returncode of the first reply
    EXPECT_EQ(static_cast<unsigned char>(reqs[1].bytes[8]), 0x11);
    EXPECT_EQ(hex(reqs[1].bytes.substr(40, 4)), "01ababab");
    EXPECT_EQ(reqs[1].msgtype(), 183u);
}

// With no daemon started, every connect fails. The connect routine logs two records per attempt,
// so three attempts give six, and record 1 is the first attempt's failure. The final result is 50
// on both the status and standard output.
TEST_F(E2E, NoDaemonGivesThreeAttemptsThen50)
{
    RunResult r = run({"pwr", "-S", "1", "-f", "1", "-c", "2"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "50\n");
    EXPECT_EQ(sleeps(), 3);  // the pause also follows the third attempt
    EXPECT_NE(r.err.find("kelvo: qord at localhost:9293: connect: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(3 attempts)\n"), std::string::npos);
    auto msgs = traceMessages("ExtClnt::connectToServer");
    ASSERT_EQ(msgs.size(), 6u);
    EXPECT_TRUE(msgs[1].rfind("ExtClnt::connectToServer Failed during connect(), errno = ", 0) == 0)
        << msgs[1];
}

// Unlike pwr, a failed dump leaves standard output empty; only standard error reports the three
// attempts.
TEST_F(E2E, DumpPrintsNothingAfterItsLastFailedAttempt)
{
    RunResult r = run({"dump", "-l"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("(3 attempts)"), std::string::npos);
}

// A name that cannot be resolved ends the same way as a refused connect, with status and output
// 50. The trace names the resolver call instead of connect().
TEST_F(E2E, UnknownHostIsAResolverFailure)
{
    RunResult r = run({"--host", "nosuch.example", "qor", "-s"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "50\n");
    EXPECT_NE(r.err.find("nosuch.example:9293: host name look-up failed: Unknown host"),
              std::string::npos)
        << r.err;
    auto msgs = traceMessages("ExtClnt::connectToServer");
    ASSERT_FALSE(msgs.empty());
    EXPECT_TRUE(
        msgs[1].rfind("ExtClnt::connectToServer Failed during gethostbyname_r, errno = ", 0) == 0)
        << msgs[1];
}

// The "hangup" step closes the first connection without answering, and the second attempt is
// answered. That takes exactly one pause between the two.
TEST_F(E2E, RetryAfterAFailedAttemptSucceeds)
{
    startDaemon({"hangup", reply(code(0))});
    RunResult r = run({"pwr", "-S", "0", "-f", "1", "-c", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0");
    EXPECT_EQ(sleeps(), 1);
    EXPECT_EQ(r.signal, 0);  // a closed connection is no SIGPIPE
}

struct CutCase {
    std::string name;
    Strings args;
    Bytes cut;
    std::string failText;
};

// The first cut is a whole header with no return code after it. The second announces 22 bytes but
// sends 21. The third sends 69 bytes, one short of the 70-byte header.
const CutCase kCutCases[] = {
    {"power no return code",
     {"pwr", "-S", "1", "-f", "1", "-c", "2"},
     replyHeader(0).zeros(0),
     "ExtClnt::powerOnSwitch Failed during read the returncodes,  errno = 0"},
    {"environment",
     {"pwr", "-E", "-f", "1", "-c", "2"},
     replyHeader(22).zeros(21),
     "ExtClnt::powerEnvironment Failed during read the power environment buffer,  errno = 0"},
    {"script header",
     {"qor", "-s"},
     Bytes().zeros(69),
     "ExtClnt::qorScript Failed during read the header,  errno = 0"},
};

using ReplyCutShort = Rows<E2E, CutCase>;

// Every attempt gets the same cut reply, so all retries fail and the command ends with 50. The
// trace must hold both the command's read failure and the reader's early-end record.
TEST_P(ReplyCutShort, IsACommunicationFailure)
{
    const CutCase& c = GetParam();
    startDaemonEveryAttempt(reply(c.cut));
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "50\n");  // nothing of the reply is printed
    EXPECT_NE(r.err.find("reply ended after"), std::string::npos) << r.err;
    auto msgs = traceMessages();
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), c.failText), msgs.end());
    bool earlyEnd = false;
    for (const auto& m : msgs)
        earlyEnd |= m.find("ExtClnt::readn: the server closed the stream after") == 0;
    EXPECT_TRUE(earlyEnd);
}

INSTANTIATE_TEST_SUITE_P(E2E, ReplyCutShort, ::testing::ValuesIn(kCutCases), RowName());

// Only 10 of the 70 header bytes arrive. The data record that follows still reports length 70, and
// its dump is the 157-character form of a full 70-byte buffer.
TEST_F(E2E, ShortHeaderDumpCoversTheWholeBuffer)
{
    startDaemonEveryAttempt(reply(Bytes().zeros(10)));
    run({"qor", "-s"});
    auto msgs = traceMessages("ExtClnt::readn");
    ASSERT_GE(msgs.size(), 3u);
    EXPECT_EQ(msgs[0], "ExtClnt::readn: the server closed the stream after 10 of 70 bytes");
    EXPECT_EQ(msgs[1].rfind("ExtClnt::readn: the data read from server, fd = ", 0), 0u);
    EXPECT_EQ(msgs[1].substr(msgs[1].size() - 13), ", length = 70");
    EXPECT_EQ(msgs[2].size(), 157u);
}

// No daemon is started, so all three attempts fail, and each is followed by a real pause.
TEST_F(E2E, RealPauseBetweenAttempts)
{
    realSleep_ = true;
    auto start = std::chrono::steady_clock::now();
    RunResult r = run({"qor", "-k"});
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 50);
    EXPECT_GE(secs, 5.9);  // three pauses of two seconds
}

// Everything under dir, links not followed.
Strings treeOf(const std::string& dir)
{
    // Iteration order is unspecified; the results are only compared against an empty list.
    Strings out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        out.push_back(e.path().string());
    return out;
}

TEST_F(E2E, TraceCanBeTurnedOffAndNeverChangesTheResult)
{
    startDaemon({reply(code(0)), reply(code(0))});
    // off: no file anywhere, neither one named "off" in the working directory nor one in the
    // default places (under HOME and XDG_STATE_HOME, or /var/log/qor)
    const std::string work = dir_ + "/work", home = dir_ + "/home", state = dir_ + "/state";
    // Fresh directories stand in for the working directory, HOME and XDG_STATE_HOME. Any file the
    // run creates there would make treeOf non-empty.
    for (const std::string& d : {work, home, state})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    const char* systemFile = "/var/log/qor/kelvo.trace";
    struct stat before = {}, after = {};
    // The system trace file's size and modification time are captured beforehand. If the file is
    // absent, both stat buffers stay zeroed and the later comparisons hold trivially.
    bool systemFileThere = stat(systemFile, &before) == 0;
    traceFile_ = "off";
    cwd_ = work;
    extraEnv_ = {"HOME=" + home, "XDG_STATE_HOME=" + state};
    RunResult r = run({"pwr", "-S", "1", "-f", "1", "-c", "2"});
    // The working directory and extra environment are reset here so the second run below uses the
    // fixture's defaults.
    cwd_.clear();
    extraEnv_.clear();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0");
    EXPECT_EQ(treeOf(work), Strings{});
    EXPECT_EQ(treeOf(home), Strings{});
    EXPECT_EQ(treeOf(state), Strings{});
    ASSERT_EQ(stat(systemFile, &after) == 0, systemFileThere);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // a trace file that cannot be opened: records are dropped, the command works
    traceFile_ = dir_ + "/no/such/dir/trace";
    r = run({"pwr", "-S", "1", "-f", "1", "-c", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0");
    // One request from each of the two runs shows that both commands reached the daemon.
    EXPECT_EQ(requests().size(), 2u);
}

}  // namespace
