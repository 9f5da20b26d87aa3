// SPDX-License-Identifier: Apache-2.0
// Unit tests of the --json document: string escaping, the members of a run's document across
// attempts and refusals, what reaches standard output and standard error at the end, and the
// document that a fatal signal leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "cli_out.h"
#include "fatal_signals.h"
#include "json_report.h"
#include "msg.h"

namespace {

using json = nlohmann::json;

// Each byte of a text is one character of the same code point: all 256 bytes survive a round
// trip through a JSON parser, and the JSON text itself is printable ASCII.
TEST(JsonString, EveryByteIsTheCharacterOfItsValue)
{
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    std::string text;
    appendJsonString(text, bytes.data(), bytes.size());
    for (char c : text)
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(static_cast<unsigned char>(c));
    std::string utf8 = json::parse(text).get<std::string>();
    std::string back;
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            back += static_cast<char>(c);
        } else {  // U+0080 to U+00FF: two bytes in UTF-8
            ASSERT_LT(i + 1, utf8.size());
            back += static_cast<char>(((c & 0x03) << 6) | (utf8[++i] & 0x3f));
        }
    }
    EXPECT_EQ(back, bytes);
    const char sample[] = "a\"b\\c\n\x7f\xe9";
    std::string some;
    appendJsonString(some, sample, sizeof sample - 1);
    EXPECT_EQ(some, R"("a\"b\\c\u000a\u007f\u00e9")");
}

TEST(JsonObject, MembersInOrder)
{
    std::string o = JsonObject()
                        .num("a", -5)
                        .text("b", "x")
                        .textOrNull("c", nullptr)
                        .boolean("d", true)
                        .raw("e", JsonArray().add("1").add("{}").str())
                        .str();
    EXPECT_EQ(o, R"({"a":-5,"b":"x","c":null,"d":true,"e":[1,{}]})");
    EXPECT_EQ(JsonObject().str(), "{}");
    EXPECT_EQ(JsonArray().str(), "[]");
}

// A request as the front end hands it over, its options read whole.
Request request(Command command, const char* word)
{
    Request r;
    r.command = command;
    r.word = word;
    r.complete = true;
    r.daemonPort = 9293;
    return r;
}

Failure refusal(const std::string& why, bool begun)
{
    Failure f(Failure::refused);
    f.cause = why;
    f.usage = "usage: kelvo ...\n";
    f.begun = begun;
    return f;
}

// The format writes through a sink of its own, not the process's standard output.
class Json : public ::testing::Test {
protected:
    void SetUp() override
    {
        out_.captureInto(&printed_);
        captureErrInto(&err_);
    }
    void TearDown() override { captureErrInto(nullptr); }
    // What went out since the last call.
    std::string printed()
    {
        out_.flush();
        std::string s = printed_;
        printed_.clear();
        return s;
    }
    // The document as the process writes it at its end, with the exit status `status`.
    std::string written(JsonReport& r, int status)
    {
        r.end(status);
        return printed();
    }
    CliOut out_;
    FormatSetup setup_{out_, nullptr};
    std::string printed_, err_;
};

// What describes the request stays; what an attempt found is that attempt's alone.
TEST_F(Json, MembersOfTheLastAttempt)
{
    JsonReport r(setup_);
    Request q = request(Command::diag, "diag");
    q.test = 3;
    q.frame = 1;
    q.cage = 0;
    q.chip = 4;
    q.port = 5;
    r.begin(q);
    const std::string conA = "con-a", conB = "con-b", conZ = "con-z";

    r.restart();
    r.listing({&conA});
    r.diagOther({conZ, 50});
    r.diag({50});

    r.restart();
    r.listing({});
    r.diag({24});
    r.listing({&conB});
    r.diag({0});  // set again: keeps its place
    EXPECT_EQ(written(r, 0),
              R"({"format_version":2,"command":"diag","test_type":3,"frame":1,"cage":0,"chip":4,)"
              R"("port":5,"others":[],"return_code":0,"return_name":null,"master":"con-b",)"
              R"("status":0})"
              "\n");
}

TEST_F(Json, ErrorsByStatus)
{
    JsonReport r(setup_);
    r.begin(Request{});
    EXPECT_EQ(r.document(1),
              R"({"format_version":2,"command":null,"status":1,"error":{"kind":"usage",)"
              R"("cause":"the command line was refused"}})"
              "\n");
    r.failure(refusal("pwr: frame", false));
    EXPECT_EQ(r.document(1),
              R"({"format_version":2,"command":null,"status":1,"error":{"kind":"usage",)"
              R"("cause":"pwr: frame"}})"
              "\n");
    Failure f(Failure::noAnswer);
    f.cause = "connect: refused";
    f.port = 9293;
    f.attempts = 3;
    r.failure(f);
    EXPECT_EQ(r.document(50), R"({"format_version":2,"command":null,"status":50,"error":{"kind":)"
                              R"("communication","host":"","port":9293,)"
                              R"("cause":"connect: refused","attempts":3}})"
                              "\n");
    // The document is standard output's only content; the usage text is not the document's (the
    // front end writes it to standard error).
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(err_, "");
}

// A table goes out as it is handed over, record by record; what follows it and the status come
// at the end.
TEST_F(Json, TablesStream)
{
    JsonReport r(setup_);
    Request q = request(Command::dump, "dump");
    q.table = DumpTable::networks;
    r.begin(q);
    r.restart();
    std::vector<NetworkRecord> records = {
        {0, 2, 0, 4, 8, 16}, {3, 1, 0, 1, 2, 3}, {0, 2, 1, 4, 8, 16}};
    TableResult t;
    t.networks = &records;
    r.table(t);
    EXPECT_EQ(printed(), R"({"format_version":2,"command":"dump","table":"network","networks":[)"
                         R"({"network":0,"num_planes":2,"planes":[)"
                         R"({"plane_id":0,"num_ISBs":4,"num_NSBs":8,"num_endpoints":16},)"
                         R"({"plane_id":1,"num_ISBs":4,"num_NSBs":8,"num_endpoints":16}]},)"
                         R"({"network":3,"num_planes":1,"planes":[)"
                         R"({"plane_id":0,"num_ISBs":1,"num_NSBs":2,"num_endpoints":3}]}])");
    Failure f(Failure::emptyOrNotReady);
    f.rc = 0;
    r.failure(f);
    EXPECT_EQ(written(r, 0), R"(,"return_code":0,"return_name":null,"status":0})"
                             "\n");
}

// The document holds the last code; the format writes nothing on standard error for it: what
// the status does not show is the front end's.
TEST_F(Json, DaemonCodeInTheDocument)
{
    JsonReport r(setup_);
    Request q = request(Command::pwr, "pwr");
    q.complete = false;
    r.begin(q);
    r.power({nullptr, 53});
    r.power({nullptr, 0});
    EXPECT_EQ(written(r, 0), R"({"format_version":2,"command":"pwr","return_code":0,)"
                             R"("return_name":null,"status":0})"
                             "\n");
    EXPECT_EQ(err_, "");
}

// The indicator request's name and qor's list of requests come right after what was asked, made
// again in each attempt; nothing that an earlier attempt found stays.
TEST_F(Json, RequestMembersInEachAttempt)
{
    JsonReport led(setup_);
    Request q = request(Command::led, "led");
    q.frame = 1;
    q.cage = 2;
    q.ledName = "GetIdentifyList";
    led.begin(q);
    led.restart();
    IndicatorResult list;
    list.msgType = DCA_LEDLIST;
    list.status = 7;
    list.list = "U1,U2";
    list.listSize = 5;
    led.indicator(list);
    EXPECT_EQ(led.document(0),
              R"({"format_version":2,"command":"led","frame":1,"cage":2,)"
              R"("led_command":"GetIdentifyList","return_code":0,"return_name":null,)"
              R"("led_status":7,"location_codes":["U1","U2"],"status":0})"
              "\n");
    led.restart();
    IndicatorResult failed;
    failed.code = 53;
    led.indicator(failed);
    EXPECT_EQ(written(led, 0),
              R"({"format_version":2,"command":"led","frame":1,"cage":2,)"
              R"("led_command":"GetIdentifyList","return_code":53,"return_name":"FRAME_DOWN",)"
              R"("status":0})"
              "\n");

    JsonReport qor(setup_);
    qor.begin(request(Command::qor, "qor"));
    qor.restart();
    qor.control({ControlRequest::exit, 5});
    qor.restart();
    qor.control({ControlRequest::script});
    qor.control({ControlRequest::internal});
    EXPECT_EQ(written(qor, 0), R"({"format_version":2,"command":"qor","requests":[)"
                               R"({"request":"script"},{"request":"internal"}],"status":0})"
                               "\n");
}

// A command refused after it had begun to show its request shows it as an attempt would.
TEST_F(Json, RefusalShowsWhatHadBegun)
{
    const struct {
        Command command;
        const char* word;
        bool begun;
        const char* members;
    } cases[] = {
        {Command::led, "led", true, R"("frame":1,"cage":2,"led_command":"GetIdentifyList",)"},
        {Command::led, "led", false, R"("frame":1,"cage":2,)"},
        {Command::qor, "qor", true, R"("requests":[],)"},
        {Command::pwr, "pwr", true, R"("frame":1,"cage":2,)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word) + (c.begun ? " begun" : ""));
        JsonReport r(setup_);
        Request q = request(c.command, c.word);
        q.frame = 1;
        q.cage = 2;
        q.ledName = c.command == Command::led ? "GetIdentifyList" : nullptr;
        r.begin(q);
        err_.clear();
        r.failure(refusal("why", c.begun));
        EXPECT_EQ(written(r, 1), std::string(R"({"format_version":2,"command":")") + c.word +
                                     "\"," + c.members +
                                     R"("status":1,"error":{"kind":"usage","cause":"why"}})"
                                     "\n");
        EXPECT_EQ(err_, "");
    }
}

// The microcode change: the master from the listing, the image, and a status that is the
// daemon's code after 0, the change's own status otherwise, and none for 50 (the attempts'
// failure tells it).
TEST_F(Json, MicrocodeChange)
{
    const std::string master = "con-a", image = "/lib/ucode/T1.ucode", none;
    Request q = request(Command::ucode, "adptucode");
    q.cecList = "1,2";
    q.timestamp = "T1";
    const std::string asked =
        R"({"format_version":2,"command":"adptucode","action":"change","cec_list":"1,2",)"
        R"("timestamp":"T1",)";

    JsonReport r(setup_);
    r.begin(q);
    r.restart();
    r.listing({&master});
    r.ucodeChange({image, "not a file", UCODE_FILE_NOT_EXIST, 0});
    EXPECT_EQ(r.document(0), asked + R"("master":"con-a","image":"/lib/ucode/T1.ucode",)"
                                     R"("image_error":"not a file","return_code":55,)"
                                     R"("return_name":"UCODE_FILE_NOT_EXIST","status":0})"
                                     "\n");
    r.restart();
    r.listing({});
    r.ucodeChange({none, nullptr, QORD_SW_COMM_ERR, 0});
    EXPECT_EQ(r.document(50), asked + R"("status":50})"
                                      "\n");
    r.restart();
    r.listing({&master});
    r.ucodeChange({none, nullptr, 0, 53});
    EXPECT_EQ(r.document(0), asked + R"("master":"con-a","return_code":53,)"
                                     R"("return_name":"FRAME_DOWN","status":0})"
                                     "\n");
}

// The fatal signal's document, in a child that the signal ends: standard output is a file there.
bool rewindFile()
{
    return ::ftruncate(STDOUT_FILENO, 0) == 0 && ::lseek(STDOUT_FILENO, 0, SEEK_SET) == 0;
}
bool cannotRewind()
{
    return false;
}

struct SignalCase {
    const char* name;
    bool complete;        // the options were read: the asked members are armed too
    bool begun;           // a write to standard output was made before the signal
    bool (*rewind)();     // how the output starts again
    const char* written;  // what standard output holds after the signal
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

const char kSigterm[] =
    R"("status":143,"error":{"kind":"signal","signal":"SIGTERM","cause":"ended by SIGTERM"}})"
    "\n";

class SignalDocument : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalDocument, WrittenUnlessCut)
{
    const SignalCase& c = GetParam();
    const std::string path = ::testing::TempDir() + "json_signal_" + c.name;
    ::unlink(path.c_str());
    EXPECT_EXIT(
        {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, STDOUT_FILENO);
            CliOut* out = new CliOut;
            if (c.begun) {
                out->text("cut");
                out->flush();
            }
            JsonReport r({*out, c.rewind});
            r.writeOnFatalSignals();
            fatal_signals::own();
            Request q = request(Command::diag, "diag");
            q.complete = c.complete;
            q.frame = 1;
            q.cage = 2;
            q.chip = 3;
            q.port = 4;
            r.begin(q);
            r.restart();
            r.listing({});
            r.diag({0});
            ::raise(SIGTERM);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    std::ifstream in(path);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), c.written);
    ::unlink(path.c_str());
}

const std::string kWordOnly = std::string(R"({"format_version":2,"command":"diag",)") + kSigterm;
const std::string kAsked =
    std::string(R"({"format_version":2,"command":"diag","test_type":0,"frame":1,"cage":2,)"
                R"("chip":3,"port":4,)") +
    kSigterm;

INSTANTIATE_TEST_SUITE_P(
    Json, SignalDocument,
    ::testing::Values(SignalCase{"word", false, false, nullptr, kWordOnly.c_str()},
                      SignalCase{"asked", true, false, nullptr, kAsked.c_str()},
                      SignalCase{"cut", true, true, nullptr, "cut"},
                      SignalCase{"not_rewound", true, true, cannotRewind, "cut"},
                      SignalCase{"rewound", true, true, rewindFile, kAsked.c_str()}),
    [](const ::testing::TestParamInfo<SignalCase>& i) { return std::string(i.param.name); });

}  // namespace
