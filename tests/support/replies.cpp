// SPDX-License-Identifier: Apache-2.0
#include "replies.h"

namespace replies {

// Appears once, in the arguments of the "adptucode -D -T" golden below.
const char* const kStamp = "@STAMP@";

// Link records, 28 bytes: lnk_id, port, neighbor_id, neighbor_port, riser + 3 padding, status,
// link_errbits.
const char* const kLinkRecords =
    "23100000 04000000 67500000 08000000 00000000 01000000 1a000000"   // 1/2/3:4 to 5/6/7:8
    "00000000 07000000 10200000 00000000 09000000 00000000 ff000000";  // riser 9, far end 2/1/0
// Device records, 20 bytes: dev_id, pid, status, dev_errbits, plane_id.
const char* const kDeviceRecords =
    "c0100001 2a000000 03000000 00000000 01000000"   // SMA 1/12/0, network 0: plane_id 1
    "45300032 34120000 07000000 10000000 09000000";  // ISB 3/4/5, network 1, plane bit 1
// Network records, 24 bytes: network, num_planes, plane_id, num_ISBs, num_NSBs, num_endpoints.
const char* const kNetworkRecords = "00000000 02000000 00000000 04000000 08000000 10000000"
                                    "01000000 01000000 00000000 02000000 02000000 04000000"
                                    "00000000 02000000 01000000 04000000 08000000 10000000";
// Consoles, 12 bytes: ip (127.0.0.11, 127.0.0.12), start seconds, start microseconds.
const char* const kConsoleRecords = "0b00007f e8030000 05000000"
                                    "0c00007f d0070000 06000000";
// The power environment buffer: eight big-endian readings, six temperature bytes.
const char* const kPowerEnv = "00 10 00 20 00 30 00 40 01 00 02 00 03 00 04 00 19 1a 1b 1c 1d 1e";
// Records one and three both belong to network 0, so they share the first line: "0 2" (network,
// planes), then plane 0's "0 4 8 16" and plane 1's "1 4 8 16" (0x10 is 16 endpoints). Network 1's
// single record gets the second line. Every number is followed by a blank.
const char* const kNetworkLines = "0 2 0 4 8 16 1 4 8 16 \n1 1 0 2 2 4 \n";
// The readings are big-endian, so 00 10 is 16 and 01 00 is 256. The first line takes readings one,
// five, three and seven (16 256 48 768), then the first temperature byte, 0x19 = 25. The last line
// holds the four remaining temperature bytes and has no line end.
const char* const kPowerEnvLines = "16 256 48 768 25\n32 512 64 1024 26\n27 28 29 30";
// Microcode level records, 16 bytes: frame, cage, 8 bytes of timestamp.
const char* const kLevelRecords = "01000000 02000000 3230323630313031"   // "20260101", no NUL
                                  "03000000 04000000 4131000000000000";  // "A1"

// resize both pads and cuts, so a text longer than size keeps only its first size bytes.
std::string padded(const std::string& text, size_t size)
{
    std::string b = text;
    b.resize(size, '\0');
    return b;
}

namespace {

// Standard error of a database that is not ready, and of an empty table.
const char* const kNotReady =
    "kelvo: qord at localhost:9293 answered 52 (DB_NOT_READY): the device database is not ready\n";
// Used with status 56 and nothing on standard output.
const char* const kEmptyTable =
    "kelvo: qord at localhost:9293 answered 56 (DB_EMPTY): the table is empty\n";

// The neighbor's fields print as port, chip, frame, cage: 1/2/3:4 to 5/6/7:8 becomes "... 8 7 5
// 6", followed by status 1 and error bits 0x1a.
const char* const kLinkLines = "1 2 3 4 0 8 7 5 6 1 0x1a\n0 0 0 7 9 0 0 2 1 0 0xff\n";
// The second device is an ISB but prints as SW_CHIP. Its pid bytes 34120000 are read little-endian
// as 0x1234, and it shows plane 1 from its location bit, not its plane_id of 9.
const char* const kDeviceLines = "1 12 SMA 0 0x2a 0 1 3 0x0\n3 4 SW_CHIP 5 0x1234 1 1 7 0x10\n";

// An indicator reply after a zero return code: the big-endian status word and what follows.
std::string led(const char* statusAndMore)
{
    // The status word prints in hex before the colon: "000000ab" gives "ab:".
    return code(0).b + unhex(statusAndMore);
}

// The frame and cage options come first and any extra options (-S, -L, -R) go after them.
std::vector<std::string> ledArgs(const char* name, std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"led", "-C", name, "-f", "2", "-c", "1"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// Each initializer fills Golden's fields in declaration order: name, args, replies, out, status,
// then optionally isExit and err.
std::vector<Golden> build()
{
    // A version reply is a 30-byte header count followed by the version text padded with NULs to
    // exactly 30 bytes.
    const std::string version = replyHeader(30).b + padded("qord-1.2.3\n", 30);
    const std::string versionB = replyHeader(30).b + padded("qord-1.2.4\n", 30);
    const std::string listAB = replyHeader(24).b + unhex(kConsoleRecords);
    const std::string listA = replyHeader(12).b + unhex(kConsoleRecords).substr(0, 12);
    return {
        {"dump -l", {"dump", "-l"}, {{replyHeader(2).b + unhex(kLinkRecords)}}, kLinkLines, 0},
        {"dump -l not ready",
         {"dump", "-l"},
         {{replyHeader(4).le32(52).b}},
         "",
         52,
         false,
         kNotReady},
        {"dump -l empty", {"dump", "-l"}, {{replyHeader(0).b}}, "", 56, false, kEmptyTable},
        {"dump -d", {"dump", "-d"}, {{replyHeader(2).b + unhex(kDeviceRecords)}}, kDeviceLines, 0},
        {"dump -n",
         {"dump", "-n"},
         {{replyHeader(72).b + unhex(kNetworkRecords)}},
         kNetworkLines,
         0},
        {"dump -H",
         {"dump", "-H"},
         {{listAB},
          {version, "2130706443 1000 5 2130706444 2000 6 qord-1.2.4\n"},
          {versionB, "2130706443 1000 5 qord-1.2.3\n2130706444 2000 6 "}},
         "2130706443 1000 5 qord-1.2.3\n2130706444 2000 6 qord-1.2.4\n",
         0},
        {"pwr -S 1",
         {"pwr", "-S", "1", "-f", "3", "-c", "2"},
         {{code(53).b}},
         "53",
         0,
         false,
         "kelvo: qord at localhost:9293 answered 53 (FRAME_DOWN)\n"},
        {"pwr -S 0", {"pwr", "-S", "0", "-f", "3", "-c", "2"}, {{code(0).b}}, "0", 0},
        {"pwr -E",
         {"pwr", "-E", "-f", "3", "-c", "2"},
         {{replyHeader(22).b + unhex(kPowerEnv)}},
         kPowerEnvLines,
         0},
        {"pwr -E invalid",
         {"pwr", "-E", "-f", "3", "-c", "2"},
         {{replyHeader(4, 51).b}},
         "51",
         0,
         false,
         "kelvo: qord at localhost:9293 answered 51 (FRAME_OR_CAGE_INVALID)\n"},
        // the other console is asked first and its answer does not count
        {"diag",
         {"diag", "-t", "1", "-f", "1", "-c", "2", "-h", "3", "-p", "4"},
         {{listAB}, {code(0).b, "24"}, {code(24).b}},
         "24",
         24},
        {"qor -k",
         {"qor", "-k"},
         {{replyHeader(0).b + unhex("04030201")}},
         "16909060\n",
         0,
         true,
         "kelvo: qord at localhost:9293 answered 16909060\n"},
        {"qor -s", {"qor", "-s"}, {{replyHeader(0, 9).b}}, "0\n", 0},
        {"qor -I",
         {"qor", "-I", "-w", "1",  "-e", "0",  "-y", "3",  "-f", "5",  "-c",
          "2",   "-h", "1",  "-p", "4",  "-q", "2",  "-r", "1",  "-i", "9"},
         {{replyHeader(0).b}},
         "0\n",
         0},
        {"led IsSystemAttentionSupported",
         ledArgs("IsSystemAttentionSupported"),
         {{led("00000005")}},
         "5:2\n",
         0},
        {"led GetSystemAttentionList",
         ledArgs("GetSystemAttentionList"),
         {{led("00000000")}},
         "0:0\n",
         0},
        {"led SetSystemAttentionState",
         ledArgs("SetSystemAttentionState", {"-S", "1"}),
         {{led("00000001 01")}},
         "1:1\n",
         0},
        {"led GetSystemAttentionState",
         ledArgs("GetSystemAttentionState"),
         {{led("00000002 ff")}},
         "2:ff\n",
         0},
        {"led IsIdentifySupported",
         ledArgs("IsIdentifySupported"),
         {{led("00000100")}},
         "100:2\n",
         0},
        {"led GetIdentifyList",
         ledArgs("GetIdentifyList", {"-R", "3"}),
         {{led("000000ab") + padded("U1,U2", 116)}},
         "ab:U1,U2\n",
         0},
        {"led SetIdentifyState",
         ledArgs("SetIdentifyState", {"-S", "0", "-L", "ABC123"}),
         {{led("00000001 00")}},
         "1:0\n",
         0},
        {"led GetIdentifyState",
         ledArgs("GetIdentifyState", {"-L", "ABC123"}),
         {{led("00000001 01")}},
         "1:1\n",
         0},
        {"led return code 7",
         ledArgs("GetIdentifyState", {"-L", "ABC123"}),
         {{code(7).b}},
         "7\n",
         0,
         false,
         "kelvo: qord at localhost:9293 answered 7\n"},
        {"adptucode -D -T",
         {"adptucode", "-D", "1,2", "-T", kStamp},
         {{listA}, {code(3).b}},
         "3\n",
         0,
         false,
         "kelvo: qord at con-a.example:9293 answered 3\n"},
        {"adptucode -P",
         {"adptucode", "-P"},
         {{replyHeader(32).b + unhex(kLevelRecords)}},
         "1 2 20260101\n3 4 A1\n",
         0},
    };
}

}  // namespace

const std::vector<Golden>& all()
{
    // Built once on the first call, as a function-local static; every later call returns the same
    // vector.
    static const std::vector<Golden> goldens = build();
    return goldens;
}

// Several goldens share one argument vector: "dump -l" appears three times (well-formed, not
// ready, empty) and contributes a single entry.
std::vector<std::vector<std::string>> commands()
{
    std::vector<std::vector<std::string>> out;
    for (const Golden& g : all()) {
        bool seen = false;
        // A linear scan over the vectors kept so far. The first occurrence keeps its place, so the
        // output follows the order of all().
        for (const auto& c : out)
            seen |= c == g.args;
        if (!seen)
            out.push_back(g.args);
    }
    return out;
}

}  // namespace replies
