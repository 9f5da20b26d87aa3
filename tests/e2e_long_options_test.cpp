// SPDX-License-Identifier: Apache-2.0
// End to end: the long options. --json on every kind of command and failure (each document is
// checked against doc/kelvo-json.schema.json), --help and --version, the connection controls,
// --verbose, and the standard-error line for a daemon code that the exit status cannot show.
// That nothing changes without them is what the rest of the suite shows.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "replies.h"

namespace {

using ::operator<<;  // rows print as their names

using json = nlohmann::json;

const uint32_t kIpZ = 0x7f000014;  // con-z.example, where nothing listens
const Strings kAddrs = {"127.0.0.1", "127.0.0.11", "127.0.0.12", "127.0.0.13"};

const char* const kImageDir = "/var/vsk/correctiveservice/adapter";

// Reads the request, then closes the connection without a byte of answer.
const std::string kNoAnswer = reply(Bytes());

// An indicator reply after a zero return code: the big-endian status word and what follows.
Bytes led(uint32_t status, const std::string& rest = "")
{
    return code(0).be32(status).raw(rest);
}

Strings ledArgs(const char* name, const Strings& more = {})
{
    Strings a = {"led", "-C", name, "-f", "2", "-c", "1"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// Two links: the worked example (frame 1 cage 2 chip 3 port 4, riser 0, to frame 5 cage 6 chip
// 7 port 8, status 1, error bits 26), and one with every location bit set.
const char* const kLinks =
    "23 10 00 00  04 00 00 00  67 50 00 00  08 00 00 00  00 ee ee ee  01 00 00 00  1a 00 00 00"
    "ff ff ff ff  ff ff ff ff  00 00 00 00  00 00 00 00  ff 00 00 00  00 00 00 00  ff 00 00 00";

// Two devices: the worked SMA example (frame 1, cage 12, chip 0, network 0, pid 42, plane_id 1,
// status 3), and an ISB on network 1, plane bit 1, frame 2, cage 3, chip 4, whose plane_id 7 is
// not shown.
const char* const kDevices = "c0 10 00 01  2a 00 00 00  03 00 00 00  00 00 00 00  01 00 00 00"
                             "34 20 00 32  bc 0a 00 00  00 00 00 00  ff 00 00 00  07 00 00 00";

// Every member of `want` must be in `got` with the same value; objects are compared the same
// way member by member, everything else exactly.
void expectSubset(const json& want, const json& got, const std::string& where = "")
{
    if (!want.is_object() || !got.is_object()) {
        EXPECT_EQ(want, got) << "at " << (where.empty() ? "(top)" : where);
        return;
    }
    for (auto it = want.begin(); it != want.end(); ++it) {
        if (!got.contains(it.key())) {
            ADD_FAILURE() << "missing " << where << "/" << it.key() << " in " << got.dump();
            continue;
        }
        expectSubset(it.value(), got[it.key()], where + "/" + it.key());
    }
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The usage text as the text path prints it, without the "0" after it.
std::string usagePrefix()
{
    return "\nUsage options: \n";
}

class LongOpt : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        addConsoleNames();
        addHost("127.0.0.20", "con-z.example");  // nothing ever listens there
    }

    void TearDown() override
    {
        checkSchema();
        E2E::TearDown();
    }

    // Runs kelvo with --json: standard output must be exactly one JSON document on one line,
    // whose status is the exit status. The document is kept for the schema check.
    json runJson(const Strings& args, RunResult* result = nullptr)
    {
        RunResult r = run(args);
        if (result)
            *result = r;
        EXPECT_EQ(r.signal, 0);
        EXPECT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "not one line: " << r.out;
        json doc = json::parse(r.out, nullptr, false);  // rejects anything after the document
        if (doc.is_discarded()) {
            ADD_FAILURE() << "not one JSON document: " << r.out;
            return json::object();
        }
        EXPECT_EQ(doc.value("status", -1), r.status) << r.out;
        docs_.push_back(r.out);
        return doc;
    }

    // Every document of the test against the published schema, in one run of the validator.
    void checkSchema()
    {
        if (docs_.empty())
            return;
        std::string file = dir_ + "/docs.jsonl";
        std::ofstream(file) << [this] {
            std::string all;
            for (const auto& d : docs_)
                all += d;
            return all;
        }();
        std::string out;
        EXPECT_EQ(
            runShell(std::string(PYTHON3) + " " + SCHEMA_CHECK + " " + JSON_SCHEMA + " " + file,
                     &out),
            0)
            << "schema check of " << docs_.size() << " documents:\n"
            << out;
    }

    std::vector<std::string> docs_;
};

// ---------------------------------------------------------------------------------------------
// --json: one document for every kind of command, answer and failure.

struct DocCase {
    const char* name;
    Strings args;  // --json is added at the end
    Strings steps;
    int status;
    const char* want;  // members the document must hold
    const char* err;   // a text standard error must hold ("" for an empty standard error)
};

const DocCase kDocCases[] = {
    {"dump_l",
     {"dump", "-l"},
     {reply(replyHeader(2).raw(unhex(kLinks)))},
     0,
     R"j({"command":"dump","table":"link","links":[
          {"frame":1,"cage":2,"chip":3,"port":4,"riser":0,"neighbor_port":8,"neighbor_chip":7,
           "neighbor_frame":5,"neighbor_cage":6,"status":1,"link_errbits":26},
          {"frame":4095,"cage":255,"chip":15,"port":4294967295,"riser":255,"neighbor_port":0,
           "neighbor_chip":0,"neighbor_frame":0,"neighbor_cage":0,"status":0,"link_errbits":255}]})j",
     ""},
    {"dump_d",
     {"dump", "-d"},
     {reply(replyHeader(2).raw(unhex(kDevices)))},
     0,
     R"j({"table":"device","devices":[
          {"frame":1,"cage":12,"type":1,"type_name":"SMA","chip":0,"pid":42,"network":0,
           "plane":1,"status":3,"dev_errbits":0},
          {"frame":2,"cage":3,"type":2,"type_name":"ISB","chip":4,"pid":2748,"network":1,
           "plane":1,"status":0,"dev_errbits":255}]})j",
     ""},
    {"dump_n",
     {"dump", "-n"},
     {reply(replyHeader(72).raw(unhex(replies::kNetworkRecords)))},
     0,
     R"j({"table":"network","networks":[
          {"network":0,"num_planes":2,"planes":[
             {"plane_id":0,"num_ISBs":4,"num_NSBs":8,"num_endpoints":16},
             {"plane_id":1,"num_ISBs":4,"num_NSBs":8,"num_endpoints":16}]},
          {"network":1,"num_planes":1,"planes":[
             {"plane_id":0,"num_ISBs":2,"num_NSBs":2,"num_endpoints":4}]}]})j",
     ""},
    {"dump_H",
     {"dump", "-H"},
     {reply(consoleList({kIpA, kIpB, kIpC})), reply(versionReply("qor-1.2")),
      reply(versionReply("x"))},
     0,
     R"j({"table":"consoles","consoles":[
          {"ip":2130706443,"address":"127.0.0.11","start_sec":1000,"start_usec":5,
           "host":"con-a.example","version":"qor-1.2"},
          {"ip":2130706444,"address":"127.0.0.12","start_sec":1000,"start_usec":5,
           "host":null,"version":null},
          {"ip":2130706445,"address":"127.0.0.13","start_sec":1000,"start_usec":5,
           "host":"con-c.example","version":"x"}]})j",
     ""},
    {"dump_l_not_ready",
     {"dump", "-l"},
     {reply(replyHeader(4).le32(52))},
     52,
     R"j({"table":"link","return_code":52,"return_name":"DB_NOT_READY"})j",
     "answered 52 (DB_NOT_READY): the device database is not ready"},
    {"dump_n_empty",
     {"dump", "-n"},
     {reply(replyHeader(0))},
     56,
     R"j({"table":"network","return_code":56,"return_name":"DB_EMPTY"})j",
     "answered 56 (DB_EMPTY): the table is empty"},
    {"dump_H_empty",
     {"dump", "-H"},
     {reply(replyHeader(0))},
     56,
     R"j({"table":"consoles","return_code":56,"return_name":"DB_EMPTY"})j",
     "answered 56 (DB_EMPTY): no console is registered"},
    {"pwr_on",
     {"pwr", "-S", "1", "-f", "3", "-c", "2"},
     {reply(code(0))},
     0,
     R"j({"command":"pwr","action":"power_on","frame":3,"cage":2,"return_code":0,
         "return_name":null})j",
     ""},
    {"pwr_off_frame_down",
     {"pwr", "-S", "0", "-f", "3", "-c", "2"},
     {reply(code(53))},
     0,
     R"j({"action":"power_off","return_code":53,"return_name":"FRAME_DOWN"})j",
     "kelvo: qord at localhost:9293 answered 53 (FRAME_DOWN)\n"},
    {"pwr_env",
     {"pwr", "-E", "-f", "3", "-c", "2"},
     {reply(replyHeader(22).raw(unhex(replies::kPowerEnv)))},
     0,
     R"j({"action":"environment","environment":{
          "DCA1_cur1":16,"DCA2_cur1":32,"DCA1_cur3":48,"DCA2_cur3":64,"DCA1_vol1":256,
          "DCA2_vol1":512,"DCA1_vol3":768,"DCA2_vol3":1024,"DCA1_temp":25,"DCA2_temp":26,
          "switch_temp1":27,"switch_temp2":28,"switch_temp3":29,"switch_temp4":30}})j",
     ""},
    {"pwr_env_invalid",
     {"pwr", "-E", "-f", "3", "-c", "2"},
     {reply(replyHeader(4, 51))},
     0,
     R"j({"action":"environment","return_code":51,"return_name":"FRAME_OR_CAGE_INVALID"})j",
     "kelvo: qord at localhost:9293 answered 51 (FRAME_OR_CAGE_INVALID)\n"},
    {"diag",
     {"diag", "-t", "1", "-f", "1", "-c", "2", "-h", "3", "-p", "4"},
     {reply(consoleList({kIpA, kIpB, kIpC})), reply(code(0)), reply(code(24))},
     24,
     R"j({"command":"diag","test_type":1,"frame":1,"cage":2,"chip":3,"port":4,
         "master":"con-a.example",
         "others":[{"host":"con-c.example","return_code":0,"return_name":null}],
         "return_code":24,"return_name":"RC_DIAG_LINK_SYNC_ERROR"})j",
     ""},
    {"diag_no_consoles",
     {"diag", "-f", "1", "-c", "2", "-h", "3", "-p", "4"},
     {reply(replyHeader(0))},
     56,
     R"j({"return_code":56,"return_name":"DB_EMPTY"})j",
     "answered 56 (DB_EMPTY)"},
    {"qor_k",
     {"qor", "-k"},
     {reply(code(-2))},
     0,
     R"j({"command":"qor","requests":[{"request":"exit","return_code":-2,"return_name":null}]})j",
     "kelvo: qord at localhost:9293 answered -2\n"},
    {"qor_s",
     {"qor", "-s"},
     {reply(replyHeader(0, 9))},
     0,
     R"j({"requests":[{"request":"script"}]})j",
     ""},
    {"qor_I",
     {"qor", "-I", "-w", "1", "-f", "5"},
     {reply(replyHeader(0))},
     0,
     R"j({"requests":[{"request":"internal"}]})j",
     ""},
    {"qor_all",
     {"qor", "-I", "-s", "-k"},
     {reply(code(0)), reply(replyHeader(0)), reply(replyHeader(0))},
     0,
     R"j({"requests":[{"request":"exit","return_code":0,"return_name":null},
                     {"request":"script"},{"request":"internal"}]})j",
     ""},
    {"qor_nothing", {"qor", "-w", "1"}, {}, 0, R"j({"command":"qor","requests":[]})j", ""},
    {"led_attention_supported",
     ledArgs("IsSystemAttentionSupported"),
     {reply(led(0x100))},
     0,
     R"j({"command":"led","led_command":"IsSystemAttentionSupported","frame":2,"cage":1,
         "return_code":0,"return_name":null,"led_status":256})j",
     ""},
    {"led_attention_list",
     ledArgs("GetSystemAttentionList"),
     {reply(led(0))},
     0,
     R"j({"led_command":"GetSystemAttentionList","led_status":0})j",
     ""},
    {"led_attention_set",
     ledArgs("SetSystemAttentionState", {"-S", "1"}),
     {reply(led(1, "\x01"))},
     0,
     R"j({"led_command":"SetSystemAttentionState","led_status":1,"led_state":1})j",
     ""},
    {"led_attention_get",
     ledArgs("GetSystemAttentionStateNow"),
     {reply(led(2, "\xff"))},
     0,
     R"j({"led_command":"GetSystemAttentionState","led_status":2,"led_state":255})j",
     ""},
    {"led_identify_supported",
     ledArgs("IsIdentifySupported"),
     {reply(led(0x100))},
     0,
     R"j({"led_command":"IsIdentifySupported","led_status":256})j",
     ""},
    {"led_identify_list",
     ledArgs("GetIdentifyList", {"-R", "3"}),
     {reply(led(0xab, std::string("U1,U2") + std::string(111, '\0')))},
     0,
     R"j({"led_command":"GetIdentifyList","led_status":171,"location_codes":["U1","U2"]})j",
     ""},
    {"led_identify_set",
     ledArgs("SetIdentifyState", {"-S", "0", "-L", "ABC123"}),
     {reply(led(1, std::string(1, '\0')))},
     0,
     R"j({"led_command":"SetIdentifyState","led_status":1,"led_state":0})j",
     ""},
    {"led_identify_get",
     ledArgs("GetIdentifyState", {"-L", "ABC123"}),
     {reply(led(1, "\x01"))},
     0,
     R"j({"led_command":"GetIdentifyState","led_status":1,"led_state":1})j",
     ""},
    {"led_return_code",
     ledArgs("GetIdentifyState", {"-L", "ABC123"}),
     {reply(code(7))},
     0,
     R"j({"led_command":"GetIdentifyState","return_code":7,"return_name":null})j",
     "kelvo: qord at localhost:9293 answered 7\n"},
    {"adptucode_P",
     {"adptucode", "-P"},
     {reply(replyHeader(32)
                .le32(1)
                .le32(2)
                .raw("20260101")
                .le32(3)
                .le32(4)
                .raw(std::string("A1") + std::string(6, '\0')))},
     0,
     R"j({"command":"adptucode","action":"levels","levels":[
          {"frame":1,"cage":2,"timestamp":"20260101"},{"frame":3,"cage":4,"timestamp":"A1"}]})j",
     ""},
    {"adptucode_P_empty",
     {"adptucode", "-P"},
     {reply(replyHeader(0))},
     0,
     R"j({"action":"levels","levels":[]})j",
     ""},
    // No image of that name: the client's own 55, after connecting to the master console.
    {"adptucode_missing_image",
     {"adptucode", "-D", "1,2", "-T", "kv-no-such-image"},
     {reply(consoleList({kIpA})), reply(code(0))},
     55,
     R"j({"action":"change","cec_list":"1,2","timestamp":"kv-no-such-image",
         "master":"con-a.example",
         "image":"/var/vsk/correctiveservice/adapter/kv-no-such-image.ucode",
         "image_error":"No such file or directory",
         "return_code":55,"return_name":"UCODE_FILE_NOT_EXIST"})j",
     "kelvo: microcode image /var/vsk/correctiveservice/adapter/kv-no-such-image.ucode: "},
    // Failures: nothing answers at con-z.example; a daemon that stays silent.
    {"comm_failure",
     {"--host", "con-z.example", "pwr", "-S", "1", "-f", "1", "-c", "2"},
     {},
     50,
     R"j({"command":"pwr","action":"power_on",
         "error":{"kind":"communication","host":"con-z.example","port":9293,"attempts":3}})j",
     "kelvo: qord at con-z.example:9293: connect: "},
    {"timeout",
     {"qor", "-s", "--timeout", "1", "--attempts", "1"},
     {"silent"},
     50,
     R"j({"error":{"kind":"communication","host":"localhost","port":9293,
                  "cause":"read: timed out after 1 s","attempts":1}})j",
     "(1 attempt)"},
    {"master_without_name",
     {"diag", "-f", "1", "-c", "2", "-h", "3", "-p", "4"},
     {reply(consoleList({kIpB})), reply(consoleList({kIpB})), reply(consoleList({kIpB}))},
     50,
     R"j({"error":{"kind":"communication","host":"127.0.0.12",
         "cause":"the master console's address has no host name","attempts":3}})j",
     "kelvo: qord at 127.0.0.12:9293: the master console's address has no host name (3 "
     "attempts)\n"},
    // Refused command lines: the usage text goes to standard error.
    {"usage_no_selector",
     {"pwr", "-f", "1", "-c", "2"},
     {},
     1,
     R"j({"command":"pwr","error":{"kind":"usage",
         "cause":"pwr: give -S 0 (power off), -S 1 (power on) or -E (environmentals)"}})j",
     "Usage options: "},
    {"usage_too_few",
     {"dump"},
     {},
     1,
     R"j({"command":null,"error":{"kind":"usage","cause":"give a command word and its options"}})j",
     "Usage options: "},
    {"usage_command_word",
     {"bogus", "-l"},
     {},
     1,
     R"j({"command":null,"error":{"kind":"usage","cause":"unknown command word 'bogus'"}})j",
     "Usage options: "},
    {"usage_short_option",
     {"dump", "-x"},
     {},
     1,
     R"j({"command":"dump","error":{"kind":"usage","cause":"unknown option -x"}})j",
     "invalid option"},
    {"usage_long_option",
     {"dump", "-l", "--bogus"},
     {},
     1,
     R"j({"error":{"kind":"usage","cause":"unrecognized option '--bogus'"}})j",
     "unrecognized option"},
    {"usage_number",
     {"pwr", "-S", "1", "-f", "x", "-c", "2"},
     {},
     1,
     R"j({"error":{"kind":"usage","cause":"option -f: 'x' is not a whole number within 32 bits"}})j",
     "Usage options: "},
    {"usage_long_value",
     {"dump", "-l", "--port", "0"},
     {},
     1,
     R"j({"error":{"kind":"usage",
         "cause":"option --port: '0' is not a whole number from 1 to 65535"}})j",
     "Usage options: "},
};

class JsonDocs : public LongOpt, public ::testing::WithParamInterface<DocCase> {};

TEST_P(JsonDocs, OneDocumentWithNamedFields)
{
    const DocCase& c = GetParam();
    startDaemon(c.steps, kAddrs);
    Strings args = c.args;
    args.push_back("--json");
    RunResult r;
    json doc = runJson(args, &r);
    EXPECT_EQ(r.status, c.status);
    expectSubset(json::parse(c.want), doc);
    if (c.err[0] == '\0') {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_TRUE(has(r.err, c.err)) << r.err;
    }
    // Under --json the usage text goes to standard error, and no "0" follows it anywhere.
    if (r.status == 1) {
        EXPECT_TRUE(has(r.err, usagePrefix())) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, JsonDocs, ::testing::ValuesIn(kDocCases),
                         [](const ::testing::TestParamInfo<DocCase>& i) { return i.param.name; });

// Daemon texts may hold any byte: each byte becomes the character of the same code point, so
// the document stays valid and a reader gets the bytes back.
TEST_F(LongOpt, JsonDaemonTextsOfAnyBytes)
{
    std::string text = "v\"\\\x01\n\x7f\xc3\xa9\xff";
    startDaemon({reply(consoleList({kIpA, kIpZ})), reply(versionReply(text))}, kAddrs);
    RunResult r;
    json doc = runJson({"--json", "dump", "-H"}, &r);
    EXPECT_TRUE(has(r.out, R"j("version":"v\"\\\u0001\u000a\u007f\u00c3\u00a9\u00ff")j")) << r.out;
    // nlohmann gives the characters as UTF-8: decode them back to code points.
    std::string utf8 = doc["consoles"][0]["version"].get<std::string>();
    std::string bytes;
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            bytes += static_cast<char>(b);
        } else {
            ASSERT_LT(i + 1, utf8.size());
            bytes += static_cast<char>(((b & 0x03) << 6) | (utf8[++i] & 0x3f));
        }
    }
    EXPECT_EQ(bytes, text);
    // A console whose daemon cannot be reached has no version, and the document says why.
    EXPECT_EQ(doc["consoles"][1]["version"], nullptr);
    EXPECT_EQ(doc["consoles"][1]["version_error"].get<std::string>().rfind("connect: ", 0), 0u)
        << r.out;
}

// A reply that was not read whole lends nothing to the document: no return code of 0 from an
// indicator reply that ended before its status word, its list or its state.
TEST_F(LongOpt, JsonCutRepliesLendNoFields)
{
    struct Case {
        const char* name;
        Strings args;
        Bytes reply;
    } cases[] = {
        {"status word cut", ledArgs("GetSystemAttentionList"), code(0).raw("\x01\x02")},
        {"location list cut", ledArgs("GetIdentifyList"), led(1, "U1,U2")},
        {"state byte missing", ledArgs("GetIdentifyState", {"-L", "U1"}), led(1)},
        {"environment cut", {"pwr", "-E", "-f", "1", "-c", "2"}, replyHeader(24).raw("\x01")},
    };
    Strings steps;
    for (const Case& c : cases)
        steps.push_back(reply(c.reply));
    startDaemon(steps, kAddrs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strings args = c.args;
        args.insert(args.end(), {"--json", "--attempts", "1"});
        RunResult r;
        json doc = runJson(args, &r);
        EXPECT_EQ(r.status, 50);
        for (const char* member : {"return_code", "return_name", "led_status", "led_state",
                                   "location_codes", "environment"})
            EXPECT_FALSE(doc.contains(member)) << member << " in " << r.out;
        EXPECT_EQ(doc["error"]["kind"], "communication") << r.out;
    }
}

// A run ended by a signal while it waits still writes its document (status 128 + the signal,
// an error of the kind "signal"), and then dies of that signal. Besides the four that scripts
// send most, signals that kelvo does not use otherwise, a real-time one among them.
using JsonOnSignal = Rows<LongOpt, int>;

std::string signalName(int sig)
{
    if (sig >= SIGRTMIN)
        return sig == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
    return std::string("SIG") + sigabbrev_np(sig);
}

TEST_P(JsonOnSignal, WritesTheDocumentThenDies)
{
    const int sig = GetParam();
    startDaemon({"silent"}, kAddrs);
    watchdog_ = 30;
    pid_t pid = start({"--json", "dump", "-l"});
    ASSERT_TRUE(awaitRequests(1));
    usleep(100000);  // into the wait for the reply
    kill(pid, sig);
    RunResult r = finish(pid);
    EXPECT_EQ(r.signal, sig);
    json doc = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    std::string name = signalName(sig);
    expectSubset(json::parse(R"j({"format_version":2,"command":"dump","table":"link"})j"), doc);
    EXPECT_EQ(doc["status"], 128 + sig);
    EXPECT_EQ(doc["error"],
              json({{"kind", "signal"}, {"signal", name}, {"cause", "ended by " + name}}));
    EXPECT_FALSE(doc.contains("links"));
    docs_.push_back(r.out);  // checked against the schema with the others
}

INSTANTIATE_TEST_SUITE_P(LongOpt, JsonOnSignal,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGUSR1, SIGALRM,
                                           SIGRTMIN + 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return caseName(signalName(i.param));
                         });

// --strict: a failure code that the daemon answered is the status too (255 for one that no
// status carries), named on standard error; standard output stays the same.
TEST_F(LongOpt, StrictMakesTheDaemonsCodeTheStatus)
{
    struct Case {
        const char* name;
        Strings args;
        Bytes reply;
        std::string out;
        int status;
        std::string err;
    } cases[] = {
        {"power on, frame down",
         {"pwr", "-S", "1", "-f", "1", "-c", "2"},
         code(53),
         "53",
         53,
         "kelvo: qord at localhost:9293 answered 53 (FRAME_DOWN)\n"},
        {"environment, invalid frame",
         {"pwr", "-E", "-f", "1", "-c", "2"},
         replyHeader(4, 51).le32(51),
         "51",
         51,
         "kelvo: qord at localhost:9293 answered 51 (FRAME_OR_CAGE_INVALID)\n"},
        {"indicator, code 300", ledArgs("GetSystemAttentionList"), code(300), "300\n", 255,
         "kelvo: qord at localhost:9293 answered 300\n"},
        {"daemon exit, code 7",
         {"qor", "-k"},
         code(7),
         "7\n",
         7,
         "kelvo: qord at localhost:9293 answered 7\n"},
        // The edges: the least failure code, the greatest that a status carries, the first
        // beyond it and one below 0 that would both wrap to 0, and -1.
        {"power on, code 1",
         {"pwr", "-S", "1", "-f", "1", "-c", "2"},
         code(1),
         "1",
         1,
         "kelvo: qord at localhost:9293 answered 1\n"},
        {"daemon exit, code 255",
         {"qor", "-k"},
         code(255),
         "255\n",
         255,
         "kelvo: qord at localhost:9293 answered 255\n"},
        {"daemon exit, code 256",
         {"qor", "-k"},
         code(256),
         "256\n",
         255,
         "kelvo: qord at localhost:9293 answered 256\n"},
        {"power on, code -1",
         {"pwr", "-S", "1", "-f", "1", "-c", "2"},
         code(-1),
         "-1",
         255,
         "kelvo: qord at localhost:9293 answered -1\n"},
        {"power on, code -256",
         {"pwr", "-S", "1", "-f", "1", "-c", "2"},
         code(-256),
         "-256",
         255,
         "kelvo: qord at localhost:9293 answered -256\n"},
        {"power on, success", {"pwr", "-S", "1", "-f", "1", "-c", "2"}, code(0), "0", 0, ""},
    };
    Strings steps;
    for (const Case& c : cases)
        steps.insert(steps.end(), 3, reply(c.reply));  // without --strict, with it, with --json
    startDaemon(steps, kAddrs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strings args = c.args;
        RunResult plain = run(args);
        EXPECT_EQ(plain.status, 0);
        args.push_back("--strict");
        RunResult r = run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        args.push_back("--json");
        json doc = runJson(args);
        EXPECT_EQ(doc["status"], c.status);
        if (c.status != 0) {
            EXPECT_EQ(doc["error"]["kind"], "daemon") << doc;
        }
    }
}

// --strict: a console listing with versions that could not be read is printed whole, names each
// such console on standard error and fails with 50, without another attempt.
TEST_F(LongOpt, StrictListingWithMissingVersionsFails)
{
    const Strings listing = {reply(consoleList({kIpA, kIpB, kIpZ})),
                             reply(versionReply("qor-1.2"))};
    Strings steps;
    for (int run = 0; run < 3; ++run)  // without --strict, with it, with --json
        steps.insert(steps.end(), listing.begin(), listing.end());
    startDaemon(steps, kAddrs);
    RunResult plain = run({"dump", "-H"});
    EXPECT_EQ(plain.status, 0);
    RunResult r = run({"dump", "-H", "--strict"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(sleeps(), 0);
    Strings lines;
    std::istringstream in(r.err);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0],
              "kelvo: console 127.0.0.12: the address has no host name (version not read)");
    EXPECT_TRUE(has(lines[1], "kelvo: qord at con-z.example:9293: connect: ")) << lines[1];
    EXPECT_TRUE(has(lines[1], " (version not read)")) << lines[1];
    RunResult j;
    json doc = runJson({"dump", "-H", "--strict", "--json"}, &j);
    EXPECT_EQ(j.status, 50);
    EXPECT_EQ(doc["consoles"].size(), 3u);
    expectSubset(json::parse(R"j({"error":{"kind":"communication","host":"127.0.0.12",
                                 "cause":"the versions of 2 consoles were not read",
                                 "attempts":1}})j"),
                 doc);
}

// A retried command's document is that of its last attempt.
TEST_F(LongOpt, JsonHoldsTheLastAttemptOnly)
{
    // Attempt 1: C answers, then the master's reply ends early; attempt 2 asks the master only.
    startDaemon({reply(consoleList({kIpA, kIpC})), reply(code(0)), kNoAnswer,
                 reply(consoleList({kIpA})), reply(code(0))},
                kAddrs);
    RunResult r;
    json doc = runJson({"diag", "-f", "1", "-c", "2", "-h", "3", "-p", "4", "--json"}, &r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(doc["others"], json::array());
    EXPECT_EQ(doc["return_code"], 0);
    EXPECT_EQ(sleeps(), 1);
}

TEST_F(LongOpt, JsonMicrocodeChange)
{
    std::error_code ec;
    std::filesystem::create_directories(kImageDir, ec);
    if (access(kImageDir, W_OK) != 0)
        GTEST_SKIP() << "cannot write " << kImageDir;
    std::string stamp = "kvj" + std::to_string(getpid());
    std::string image = std::string(kImageDir) + "/" + stamp + ".ucode";
    std::ofstream(image) << "U";
    startDaemon({reply(consoleList({kIpA})), reply(code(4))}, kAddrs);
    RunResult r;
    json doc = runJson({"adptucode", "-D", "7", "-T", stamp, "--json"}, &r);
    unlink(image.c_str());
    EXPECT_EQ(r.status, 0);
    expectSubset({{"action", "change"},
                  {"master", "con-a.example"},
                  {"image", image},
                  {"return_code", 4},
                  {"return_name", nullptr}},
                 doc);
    EXPECT_EQ(r.err, "kelvo: qord at con-a.example:9293 answered 4\n");
}

// ---------------------------------------------------------------------------------------------
// --help and --version

TEST_F(LongOpt, HelpAndVersion)
{
    std::string usage = run({"dump"}).out;  // the usage path: the usage text, then "0"
    ASSERT_EQ(usage.substr(usage.size() - 2), "0\n");
    usage.resize(usage.size() - 2);
    struct Case {
        Strings args;
        std::string startsWith, has;
    } cases[] = {
        {{"--help"}, usage, "\nThe full description: man kelvo\n"},
        {{"dump", "-l", "--help"}, usage, "--retry-delay SEC"},
        {{"bogus", "--help", "-f", "x"}, usage, "man kelvo"},
        {{"--version"}, "kelvo 1.0.0\ncommit: ", " build, "},
        {{"pwr", "--vers"}, "kelvo 1.0.0\n", "build: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(c.startsWith, 0), 0u) << r.out;
        EXPECT_TRUE(has(r.out, c.has)) << r.out;
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_FALSE(has(r.out, "\n0\n"));
        EXPECT_EQ(r.err, "");
    }
    json help = runJson({"--json", "--help"});
    EXPECT_EQ(help["help"].get<std::string>().rfind(usage, 0), 0u);
    json version = runJson({"--version", "--json"});
    EXPECT_EQ(version["version"], "1.0.0");
    // a checkout names its commit; the build names a real type, never an empty or "None" one
    EXPECT_TRUE(
        std::regex_match(version["commit"].get<std::string>(), std::regex("[0-9a-f]{12}|unknown")))
        << version;
    std::string schema = JSON_SCHEMA, head;
    std::string source = schema.substr(0, schema.rfind("/doc/"));
    if (runShell("git -C '" + source + "' rev-parse --short=12 HEAD", &head) == 0) {
        EXPECT_EQ(version["commit"], head.substr(0, head.find('\n')));
    }
    EXPECT_TRUE(std::regex_search(version["build"].get<std::string>(),
                                  std::regex("^(Release|RelWithDebInfo|Debug|MinSizeRel)")))
        << version;
}

// ---------------------------------------------------------------------------------------------
// --host / QORD_HOST, --port, --timeout, --attempts, --retry-delay

TEST_F(LongOpt, HostAndPortChooseTheDaemon)
{
    // The daemon listens on 9400: the rows without a port of their own get "--port 9400".
    struct Case {
        const char* what;
        Strings args;
        Strings env;
        std::string host;   // where the request went; empty: refused, nothing sent
        std::string err{};  // the standard-error line of a refusal
        bool portOption = true;
    } cases[] = {
        {"--host", {"--host", "con-a.example", "dump", "-l"}, {}, "127.0.0.11"},
        {"QORD_HOST", {"dump", "-l"}, {"QORD_HOST=con-c.example"}, "127.0.0.13"},
        {"--host over QORD_HOST",
         {"dump", "-l", "--host=con-a.example"},
         {"QORD_HOST=con-c.example"},
         "127.0.0.11"},
        {"empty QORD_HOST", {"dump", "-l"}, {"QORD_HOST="}, "127.0.0.1"},
        {"QORD_PORT", {"dump", "-l"}, {"QORD_PORT=9400"}, "127.0.0.1", "", false},
        {"QORD_HOST and QORD_PORT",
         {"dump", "-l"},
         {"QORD_HOST=con-c.example", "QORD_PORT=9400"},
         "127.0.0.13",
         "",
         false},
        {"--port over QORD_PORT", {"dump", "-l"}, {"QORD_PORT=9293"}, "127.0.0.1"},
        {"--port over an invalid QORD_PORT", {"dump", "-l"}, {"QORD_PORT=0"}, "127.0.0.1"},
        {"empty QORD_PORT", {"dump", "-l"}, {"QORD_PORT="}, "127.0.0.1"},
        {"QORD_PORT 0",
         {"dump", "-l"},
         {"QORD_PORT=0"},
         "",
         "kelvo: environment variable QORD_PORT: '0' is not a whole number from 1 to 65535\n",
         false},
        {"QORD_PORT 65536",
         {"dump", "-l"},
         {"QORD_PORT=65536"},
         "",
         "kelvo: environment variable QORD_PORT: '65536' is not a whole number from 1 to 65535\n",
         false},
        {"QORD_PORT 94x",
         {"dump", "-l"},
         {"QORD_PORT=94x"},
         "",
         "kelvo: environment variable QORD_PORT: '94x' is not a whole number from 1 to 65535\n",
         false},
    };
    Strings steps(std::size(cases), reply(replyHeader(2).raw(unhex(kLinks))));
    daemonPort_ = 9400;
    startDaemon(steps, kAddrs);
    std::string usage = run({"dump"}).out;
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        extraEnv_ = c.env;
        Strings args = c.args;
        if (c.portOption) {
            args.push_back("--port");
            args.push_back("9400");
        }
        RunResult r = run(args);
        if (c.host.empty()) {
            // refused as an invalid --port is: the usage text, one line naming the variable
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, usage);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(requests().size(), n);
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "1 2 3 4 0 8 7 5 6 1 0x1a\n4095 255 15 4294967295 255 0 0 0 0 0 0xff\n");
        auto reqs = requests();
        ASSERT_EQ(reqs.size(), ++n);
        EXPECT_EQ(reqs.back().host, c.host);
        EXPECT_EQ(reqs.back().msgtype(), 225u);
    }
    // Without --port the same daemon is not found: 9293 is the port of every connection, also
    // when QORD_PORT is empty.
    for (const char* env : {"", "QORD_PORT="}) {
        SCOPED_TRACE(env);
        extraEnv_.clear();
        if (*env)
            extraEnv_.push_back(env);
        RunResult r = run({"dump", "-l", "--attempts", "1"});
        EXPECT_EQ(r.status, 50);
        EXPECT_TRUE(has(r.err, "kelvo: qord at localhost:9293: connect: ")) << r.err;
    }
    EXPECT_EQ(requests().size(), n);
}

// The commands that walk the console list start from --host and then go where the list says,
// on the chosen port.
TEST_F(LongOpt, ConsoleWalkStartsFromTheChosenHost)
{
    daemonPort_ = 9500;
    startDaemon({reply(consoleList({kIpC, kIpA})), reply(code(0)), reply(code(0))}, kAddrs);
    RunResult r = run({"diag", "-f", "1", "-c", "2", "-h", "3", "-p", "4", "--host",
                       "con-a.example", "--port", "9500"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0");
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].host + ":" + std::to_string(reqs[0].msgtype()), "127.0.0.11:231");
    EXPECT_EQ(reqs[1].host + ":" + std::to_string(reqs[1].msgtype()), "127.0.0.11:232");
    EXPECT_EQ(reqs[2].host + ":" + std::to_string(reqs[2].msgtype()), "127.0.0.13:232");
}

TEST_F(LongOpt, AttemptsAndRetryDelay)
{
    struct Case {
        Strings options;
        std::vector<unsigned> sleeps;
        const char* tries;
    } cases[] = {
        {{}, {2, 2, 2}, "(3 attempts)"},
        {{"--attempts", "1"}, {2}, "(1 attempt)"},
        {{"--attempts=5", "--retry-delay=0"}, {0, 0, 0, 0, 0}, "(5 attempts)"},
        {{"--retry-delay", "7", "--attempts", "2"}, {7, 7}, "(2 attempts)"},
    };
    startDaemon({}, kAddrs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tries);
        std::ofstream(dir_ + "/sleeps", std::ios::trunc);
        std::ofstream(dir_ + "/trace", std::ios::trunc);
        Strings args = {"pwr", "-S", "1", "-f", "1", "-c", "2", "--host", "con-z.example"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = run(args);
        EXPECT_EQ(r.status, 50);
        EXPECT_EQ(r.out, "50\n");
        EXPECT_EQ(sleepArgs(), c.sleeps);
        EXPECT_TRUE(has(r.err, std::string("kelvo: qord at con-z.example:9293: connect: ")));
        EXPECT_TRUE(has(r.err, std::string(c.tries) + "\n")) << r.err;
        size_t connects = 0;
        for (const std::string& m : traceMessages("ExtClnt::connectToServer"))
            connects += m == "EXTClnt connect to server with hostname con-z.example";
        EXPECT_EQ(connects, c.sleeps.size());
    }
}

// A silent daemon costs --timeout seconds per attempt instead of a minute.
TEST_F(LongOpt, TimeoutBoundsTheWait)
{
    startDaemon({"silent", "silent"}, kAddrs);
    RunResult r = run({"dump", "-d", "--timeout", "1", "--attempts", "2"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "read: timed out after 1 s (2 attempts)")) << r.err;
    size_t timeouts = 0;
    for (const std::string& m : traceMessages("ExtClnt::readn"))
        timeouts += m == "ExtClnt::readn: Failed to read from server, errno = 11";
    EXPECT_EQ(timeouts, 2u);
}

// A value that is not taken goes the usage path of a refused argument: usage text and "0" on
// standard output, one line naming the option on standard error, status 1, nothing sent.
TEST_F(LongOpt, RefusedValues)
{
    struct Case {
        Strings args;
        std::string err;
        bool alsoBefore = true;
    } cases[] = {
        {{"--port", "0"}, "kelvo: option --port: '0' is not a whole number from 1 to 65535\n"},
        {{"--port", "65536"}, "option --port: '65536' is not a whole number from 1 to 65535"},
        {{"--port", "9x"}, "option --port: '9x' is not"},
        {{"--timeout", "0"}, "option --timeout: '0' is not a whole number from 1 to 86400"},
        {{"--attempts", "0"}, "option --attempts: '0' is not a whole number from 1 to 1000"},
        {{"--attempts", "1001"}, "option --attempts: '1001'"},
        {{"--retry-delay", "-1"},
         "option --retry-delay: '-1' is not a whole number from 0 to 3600"},
        {{"--host", ""}, "kelvo: option --host: the host name is empty\n"},
        {{"--port"}, "option '--port' requires an argument", false},
        {{"--bogus"}, "kelvo: unrecognized option '--bogus'\n"},
        {{"--bogus=1"}, "kelvo: unrecognized option '--bogus'\n"},
        {{"--ver"}, "option '--ver' is ambiguous; possibilities: '--version' '--verbose'"},
        {{"--json=yes"}, "option '--json' doesn't allow an argument"},
    };
    startDaemon({}, kAddrs);
    std::string usage = run({"dump"}).out;
    for (const Case& c : cases) {
        // after the command's options, and (where the option has its value) before the command
        // word, where it must not be taken for one
        for (bool before : {false, true}) {
            if (before && !c.alsoBefore)
                continue;
            SCOPED_TRACE(c.args[0] + (before ? " before the command word" : ""));
            Strings args = {"dump", "-l"};
            args.insert(before ? args.begin() : args.end(), c.args.begin(), c.args.end());
            RunResult r = run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, usage);
            EXPECT_TRUE(has(r.err, c.err)) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
    EXPECT_TRUE(requests().empty());
}

// Two formats are refused alike in either order: the later of --json, --metrics, --dot and
// --table writes the refusal (a document, an exposition, nothing, the usage text).
TEST_F(LongOpt, TwoFormatsRefusedAlikeInEitherOrder)
{
    struct Case {
        const char* first;
        const char* second;
        const char* outStart;  // standard output begins so
    } cases[] = {
        {"--json", "--metrics", "# HELP qor_up "},  {"--json", "--dot", ""},
        {"--json", "--table", "\nUsage options: "}, {"--metrics", "--dot", ""},
        {"--dot", "--table", "\nUsage options: "},
    };
    auto untimed = [](const std::string& out) {  // the exposition's times differ run to run
        std::istringstream lines(out);
        std::string kept;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("qor_run_", 0) != 0)
                kept += line + "\n";
        return kept;
    };
    startDaemon({}, kAddrs);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + c.second);
        RunResult inOrder = run({c.first, c.second, "dump", "-l"});
        RunResult reversed = run({"dump", c.second, "-l", c.first});
        EXPECT_EQ(inOrder.status, 1);
        EXPECT_EQ(inOrder.out.rfind(c.outStart, 0), 0u) << inOrder.out;
        EXPECT_EQ(inOrder.out.empty(), c.outStart[0] == '\0');
        EXPECT_TRUE(has(inOrder.err, std::string("kelvo: options ") + c.first + " and " + c.second +
                                         " exclude each other\n"))
            << inOrder.err;
        EXPECT_EQ(reversed.status, inOrder.status);
        EXPECT_EQ(untimed(reversed.out), untimed(inOrder.out));
        EXPECT_EQ(reversed.err, inOrder.err);
    }
    EXPECT_TRUE(requests().empty());
}

// Long options may stand anywhere, also before the command word; the command line then reads as
// it would without them.
TEST_F(LongOpt, LongOptionsAnywhere)
{
    Strings steps(4, reply(replyHeader(2).raw(unhex(kLinks))));
    startDaemon(steps, kAddrs);
    std::string want = "1 2 3 4 0 8 7 5 6 1 0x1a\n4095 255 15 4294967295 255 0 0 0 0 0 0xff\n";
    for (const Strings& args : {Strings{"--timeout", "5", "dump", "-l"},
                                Strings{"--attempts=2", "dumpster", "--port", "9293", "-l"},
                                Strings{"dump", "--verbose", "-l", "--retry-delay", "0"},
                                Strings{"--host", "localhost", "dump", "-l"}}) {
        SCOPED_TRACE(args[0]);
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want);
    }
    // Without them the first argument is still the command word, and an option's argument is
    // still its argument.
    RunResult r = run({"--host", "localhost", "-l", "dump"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind(usagePrefix(), 0), 0u);
    r = run({"led", "-C", "--json", "-f", "2", "-c", "1"});
    EXPECT_EQ(r.status, 1);  // "--json" is the name of the LED command here, and no name
    EXPECT_EQ(r.out.rfind(usagePrefix(), 0), 0u);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n0");
    EXPECT_EQ(requests().size(), 4u);
}

// ---------------------------------------------------------------------------------------------
// --verbose

TEST_F(LongOpt, VerboseTellsEachStep)
{
    struct Case {
        const char* what;
        Strings args;
        Strings steps;
        Strings lines;  // standard-error lines that must be there, in this order
    } cases[] = {
        {"retries",
         {"pwr", "-S", "1", "-f", "1", "-c", "2", "--attempts", "2", "--host", "con-z.example"},
         {},
         {"kelvo: attempt 1 of 2", "kelvo: connecting to qord at con-z.example:9293",
          "kelvo: qord at con-z.example:9293: connect: ",
          "kelvo: attempt 1 failed; the next one in 2 s", "kelvo: attempt 2 of 2",
          "kelvo: connecting to qord at con-z.example:9293",
          "kelvo: qord at con-z.example:9293: connect: "}},
        {"consoles",
         {"diag", "-f", "1", "-c", "2", "-h", "3", "-p", "4"},
         {reply(consoleList({kIpA, kIpB, kIpC})), reply(code(0)), reply(code(0))},
         {"kelvo: attempt 1 of 3", "kelvo: connecting to qord at localhost:9293",
          "kelvo: connected to qord at localhost:9293 (127.0.0.1)",
          "kelvo: master console: con-a.example (127.0.0.11)",
          "kelvo: skipping console 127.0.0.12: its address has no host name",
          "kelvo: connected to qord at con-c.example:9293 (127.0.0.13)",
          "kelvo: connected to qord at con-a.example:9293 (127.0.0.11)"}},
        {"console listing",
         {"dump", "-H"},
         {reply(consoleList({kIpB, kIpA})), reply(versionReply("v1"))},
         {"kelvo: console 127.0.0.12 has no host name: no version asked",
          "kelvo: connecting to qord at con-a.example:9293"}},
        {"image",
         {"adptucode", "-D", "1", "-T", "kv-no-such-image"},
         {reply(consoleList({kIpA})), reply(code(0))},
         {"kelvo: master console: con-a.example (127.0.0.11)",
          "kelvo: connected to qord at con-a.example:9293 (127.0.0.11)",
          "kelvo: checking the microcode image "
          "/var/vsk/correctiveservice/adapter/kv-no-such-image.ucode"}},
    };
    Strings steps;
    for (const Case& c : cases)
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    // the same again without --verbose: standard output must not change
    for (const Case& c : cases)
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    startDaemon(steps, kAddrs);
    std::vector<RunResult> verbose;
    for (const Case& c : cases) {
        Strings args = c.args;
        args.push_back("--verbose");
        verbose.push_back(run(args));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        RunResult plain = run(c.args);
        EXPECT_EQ(verbose[i].out, plain.out);
        EXPECT_EQ(verbose[i].status, plain.status);
        size_t at = 0;
        for (const std::string& line : c.lines) {
            size_t found = verbose[i].err.find(line, at);
            EXPECT_NE(found, std::string::npos)
                << "no '" << line << "' after offset " << at << " in\n"
                << verbose[i].err;
            if (found != std::string::npos)
                at = found + line.size();
        }
        std::istringstream lines(verbose[i].err);
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(line.rfind("kelvo: ", 0), 0u) << line;
    }
}

// Given twice, --verbose also copies every trace record to standard error, also when the trace
// file is off.
TEST_F(LongOpt, VerboseTwiceCopiesTheTraceRecords)
{
    startDaemon({reply(code(0)), reply(code(0))}, kAddrs);
    RunResult r = run({"pwr", "-S", "1", "-f", "1", "-c", "2", "--verbose", "--verbose"});
    EXPECT_EQ(r.status, 0);
    std::string traced = slurp(dir_ + "/trace");
    ASSERT_FALSE(traced.empty());
    std::istringstream lines(traced);
    size_t records = 0;
    for (std::string line; std::getline(lines, line); ++records)
        EXPECT_TRUE(has(r.err, line + "\n")) << line;
    EXPECT_GE(records, 8u);
    EXPECT_TRUE(has(r.err, "kelvo: connecting to qord at localhost:9293\n"));

    traceFile_ = "off";
    r = run({"pwr", "-S", "1", "-f", "1", "-c", "2", "--verbose", "--verbose"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.err, " QOR_Ext[")) << r.err;
    EXPECT_TRUE(has(r.err, "ExtClnt::powerOnSwitch for frame 1, cage 2\n")) << r.err;
}

// ---------------------------------------------------------------------------------------------
// A daemon code printed with status 0 is named on standard error, with or without --verbose;
// only when the command ends with that status.

TEST_F(LongOpt, DaemonCodeLine)
{
    struct Case {
        Strings args;
        Strings steps;
        int status;
        std::string out, err;
    } cases[] = {
        {{"pwr", "-S", "1", "-f", "3", "-c", "2"},
         {reply(code(53))},
         0,
         "53",
         "kelvo: qord at localhost:9293 answered 53 (FRAME_DOWN)\n"},
        {{"pwr", "-S", "1", "-f", "3", "-c", "2"}, {reply(code(0))}, 0, "0", ""},
        {{"pwr", "-E", "-f", "3", "-c", "2"},
         {reply(replyHeader(4, 51))},
         0,
         "51",
         "kelvo: qord at localhost:9293 answered 51 (FRAME_OR_CAGE_INVALID)\n"},
        {ledArgs("IsIdentifySupported"),
         {reply(code(-9))},
         0,
         "-9\n",
         "kelvo: qord at localhost:9293 answered -9\n"},
        {{"qor", "-k"},
         {reply(code(54))},
         0,
         "54\n",
         "kelvo: qord at localhost:9293 answered 54 (HDR_SW_COMM_ERR)\n"},
        // the script request fails every time: the exit request's code is not the outcome
        {{"qor", "-k", "-s", "--attempts", "2"},
         {reply(code(5)), kNoAnswer, reply(code(5)), kNoAnswer},
         50,
         "5\n5\n50\n",
         "kelvo: qord at localhost:9293: reply ended after 0 of 70 bytes (2 attempts)\n"},
        // a diagnostic result is the exit status itself
        {{"diag", "-f", "1", "-c", "2", "-h", "3", "-p", "4"},
         {reply(consoleList({kIpA})), reply(code(24))},
         24,
         "24",
         ""},
    };
    Strings steps;
    for (const Case& c : cases)
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    startDaemon(steps, kAddrs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " -> " + c.out);
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
