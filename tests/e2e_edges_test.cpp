// SPDX-License-Identifier: Apache-2.0
// End to end: the edges where a command could hit the wrong target or report a failure as
// success: numbers too wide for their field, diagnostic codes that no exit status carries,
// standard output that cannot be written, is closed or is a non-blocking pipe, microcode images
// that are not regular files, daemon text shown on a terminal, and what standard error names.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

namespace {

using ::operator<<;  // rows print as their names

const char* const kImageDir = "/var/vsk/correctiveservice/adapter";

// A link table of one record: frame 1, cage 2, chip 3, port 4, ... error bits 0x1a.
const Bytes kLinkTable = replyHeader(1).raw(unhex("23 10 00 00  04 00 00 00  00 00 00 00"
                                                  "00 00 00 00  05 06 00 00  01 00 00 00"
                                                  "1a 00 00 00"));
const char* const kLinkLine = "1 2 3 4 5 0 0 0 0 1 0x1a\n";

// What arrives at a descriptor until it has been quiet for a fifth of a second (a terminal
// hands on what was written to it a moment later).
std::string drain(int fd)
{
    std::string out;
    char buf[4096];
    struct pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 200) > 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

class Edges : public E2E {
protected:
    void TearDown() override
    {
        for (const std::string& f : images_)
            std::filesystem::remove_all(f);
        images_.clear();
        for (int fd : fds_)
            close(fd);
        fds_.clear();
        outFd_ = -1;
        E2E::TearDown();
    }

    // The usage text and the "0" after it, as a refusal of `command` prints them.
    std::string usageThenZero(const std::string& command)
    {
        RunResult r = run({command});
        EXPECT_EQ(r.status, 1);
        bool lineEnd = command != "led" && command != "adptucode";
        return r.out.substr(0, r.out.size() - 2) + (lineEnd ? "0\n" : "0");
    }

    // The requests the daemon logged; those of "replyread" steps are logged once the client
    // has closed the connection, so wait for the count expected.
    std::vector<Request> requestsWhenLogged(size_t expected)
    {
        std::vector<Request> got;
        waitUntil([&] { return (got = requests()).size() >= expected; });
        return got;
    }

    // Runs with standard output on writeFd and returns what arrived at readFd.
    std::string runInto(int writeFd, int readFd, const Strings& args, int* status)
    {
        outFd_ = writeFd;
        RunResult r = run(args);
        outFd_ = -1;
        *status = r.status;
        EXPECT_EQ(r.err, "");
        return drain(readFd);
    }

    // A pseudo-terminal in raw mode (no line-end translation): {master, slave}.
    std::pair<int, int> openTerminal()
    {
        int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(m, 0) << std::strerror(errno);
        EXPECT_EQ(grantpt(m), 0);
        EXPECT_EQ(unlockpt(m), 0);
        int s = open(ptsname(m), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(s, 0) << std::strerror(errno);
        struct termios t;
        EXPECT_EQ(tcgetattr(s, &t), 0);
        cfmakeraw(&t);
        EXPECT_EQ(tcsetattr(s, TCSANOW, &t), 0);
        fcntl(m, F_SETFL, O_NONBLOCK);
        fds_.push_back(m);
        fds_.push_back(s);
        return {m, s};
    }

    std::pair<int, int> openPipe()
    {
        int p[2];
        EXPECT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
        fds_.push_back(p[0]);
        fds_.push_back(p[1]);
        return {p[0], p[1]};
    }

    static bool imageDirWritable()
    {
        std::error_code ec;
        std::filesystem::create_directories(kImageDir, ec);
        return access(kImageDir, W_OK) == 0;
    }

    // An image path under a timestamp that no other run uses; removed when the test ends.
    std::string imagePath(std::string* stamp)
    {
        char b[24];
        std::snprintf(b, sizeof b, "edge%08x%02x", static_cast<unsigned>(getpid()),
                      serial_++ & 0xff);
        *stamp = b;
        std::string path = std::string(kImageDir) + "/" + b + ".ucode";
        images_.push_back(path);
        return path;
    }

    std::vector<std::string> images_;
    std::vector<int> fds_;
    unsigned serial_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Numbers that name a target must fit the field that carries them.

TEST_F(Edges, OutOfRangeTargetsAreRefusedBeforeAnyConnection)
{
    struct Case {
        Strings args;
        std::string err;  // the one standard-error line, after "kelvo: "
    } cases[] = {
        // frame 4097, cage 258 would have powered off frame 1, cage 2
        {{"pwr", "-S", "0", "-f", "4097", "-c", "258"},
         "pwr: frame (-f) must be between 0 and 4095, not 4097"},
        {{"pwr", "-S", "1", "-f", "1", "-c", "256"},
         "pwr: cage (-c) must be between 0 and 255, not 256"},
        {{"pwr", "-E", "-f", "-2", "-c", "1"},
         "pwr: frame (-f) must be between 0 and 4095, not -2"},
        {{"pwr", "-E", "-f", "1", "-c", "-1"}, "pwr: cage (-c) must be given, between 0 and 255"},
        {{"diag", "-f", "4096", "-c", "0", "-h", "0", "-p", "0"},
         "diag: frame (-f) must be between 0 and 4095, not 4096"},
        {{"diag", "-f", "0", "-c", "256", "-h", "0", "-p", "0"},
         "diag: cage (-c) must be between 0 and 255, not 256"},
        {{"diag", "-f", "0", "-c", "0", "-h", "8", "-p", "0"},
         "diag: chip (-h) must be between 0 and 7, not 8"},
        {{"diag", "-f", "0", "-c", "0", "-h", "0", "-p", "-3"},
         "diag: port (-p) must be between 0 and 7, not -3"},
        // -2 would have addressed frame 4094; -1 is a frame not given
        {{"led", "-C", "GetIdentifyState", "-f", "-2", "-c", "1"},
         "led: frame (-f) must be between 0 and 4095, not -2"},
        {{"led", "-C", "GetIdentifyState", "-f", "-1", "-c", "1"},
         "led: frame (-f) must be given, between 0 and 4095"},
        {{"led", "-C", "IsIdentifySupported", "-f", "1", "-c", "257"},
         "led: cage (-c) must be between 0 and 255, not 257"},
        {{"led", "-C", "GetIdentifyList", "-f", "1", "-c", "1", "-R", "256"},
         "led: ring select (-R) must be -1 (all ones) or between 0 and 255, not 256"},
        {{"qor", "-I", "-w", "8"},
         "qor -I: network (-w) must be -1 (all ones) or between 0 and 7, not 8"},
        {{"qor", "-I", "-e", "2"},
         "qor -I: plane (-e) must be -1 (all ones) or between 0 and 1, not 2"},
        {{"qor", "-I", "-y", "-2"},
         "qor -I: type (-y) must be -1 (all ones) or between 0 and 15, not -2"},
        {{"qor", "-I", "-f", "4096"},
         "qor -I: frame (-f) must be -1 (all ones) or between 0 and 4095, not 4096"},
        {{"qor", "-I", "-c", "256"},
         "qor -I: cage (-c) must be -1 (all ones) or between 0 and 255, not 256"},
        {{"qor", "-I", "-h", "16"},
         "qor -I: chip (-h) must be -1 (all ones) or between 0 and 15, not 16"},
        {{"qor", "-I", "-p", "256"},
         "qor -I: port (-p) must be -1 (all ones) or between 0 and 255, not 256"},
        {{"qor", "-I", "-q", "300"},
         "qor -I: component id (-q) must be -1 (all ones) or between 0 and 255, not 300"},
        {{"qor", "-I", "-r", "256"},
         "qor -I: read/write (-r) must be -1 (all ones) or between 0 and 255, not 256"},
        // refused before the exit request that runs first is sent
        {{"qor", "-k", "-I", "-f", "5000"},
         "qor -I: frame (-f) must be -1 (all ones) or between 0 and 4095, not 5000"},
        // a word that is not a number ends like that handler's own usage path
        {{"led", "-C", "GetIdentifyState", "-f", "x", "-c", "1"},
         "option -f: 'x' is not a whole number within 32 bits"},
        {{"adptucode", "-P", "-c", "1y"}, "option -c: '1y' is not a whole number within 32 bits"},
        {{"diag", "-f", "1", "-c", "1", "-h", "1", "-p", ""},
         "option -p: '' is not a whole number within 32 bits"},
    };
    startDaemon({});
    const std::string usageLineEnd = usageThenZero("pwr"), usageNoLineEnd = usageThenZero("led");
    ASSERT_EQ(usageThenZero("adptucode"), usageNoLineEnd);
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        bool lineEnd = c.args[0] != "led" && c.args[0] != "adptucode";
        EXPECT_EQ(r.out, lineEnd ? usageLineEnd : usageNoLineEnd);
        EXPECT_EQ(r.err, "kelvo: " + c.err + "\n");
    }
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(trace().empty());
}

// The largest values fill their fields, and -1 keeps its "not given" meaning where a command
// sends it as all ones.
TEST_F(Edges, LargestValuesAndMinusOneGoOutWhole)
{
    struct Case {
        Strings args;
        Bytes reply;
        uint32_t loc;
        std::string fields;  // hw.msgtype, hw.id, hw.user1, hw.user2 in hex
    } cases[] = {
        {{"pwr", "-S", "0", "-f", "4095", "-c", "255"}, code(0), 0x00fffff0, "e5000000"},
        {{"led", "-C", "GetIdentifyList", "-f", "0", "-c", "0", "-R", "255"},
         code(1),
         0x00000000,
         "360000ff"},
        {{"led", "-C", "GetIdentifyList", "-f", "4095", "-c", "255", "-R", "-1"},
         code(1),
         0x00fffff0,
         "360000ff"},
        // -r not given is 0, the others all ones
        {{"qor", "-I"}, replyHeader(0), 0xffffffff, "a0ff00ff"},
        {{"qor", "-I",  "-w", "7",  "-e", "1",   "-y", "15",  "-f", "4095",
          "-c",  "255", "-h", "15", "-p", "255", "-q", "255", "-r", "255"},
         replyHeader(0),
         0xffffffff,
         "a0ffffff"},
        {{"qor", "-I", "-w", "-1", "-e", "0", "-y", "0", "-f", "0",
          "-c",  "0",  "-h", "0",  "-p", "0", "-q", "0", "-r", "-1"},
         replyHeader(0),
         0xe0000000,
         "a000ff00"},
    };
    Strings steps;
    for (const Case& c : cases)
        steps.push_back(reply(c.reply));
    startDaemon(steps);
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, 0);
        // the indicator's daemon answers 1, which the status cannot show
        EXPECT_EQ(r.err, c.args[0] == "led" ? "kelvo: qord at localhost:9293 answered 1\n" : "");
    }
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), std::size(cases));
    for (size_t i = 0; i < reqs.size(); ++i) {
        SCOPED_TRACE(joined(cases[i].args));
        EXPECT_EQ(reqs[i].loc(), cases[i].loc);
        EXPECT_EQ(hex(reqs[i].bytes.substr(66, 4)), cases[i].fields);
    }
}

// The cause on standard error comes from the exchange that decided the status: the master's
// 50, not the other console's hang-up that diag ignored.
TEST_F(Edges, DiagErrorLineNamesTheMastersResultNotAnIgnoredConsole)
{
    addConsoleNames();
    Strings steps;
    for (int attempt = 0; attempt < 3; ++attempt)
        steps.insert(steps.end(), {reply(consoleList({kIpA, kIpC})), "hangup", reply(code(50))});
    startDaemon(steps, {"127.0.0.1", kHostA, kHostC});
    RunResult r = run({"diag", "-f", "1", "-c", "2", "-h", "3", "-p", "4"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "50\n");
    EXPECT_EQ(r.err, "kelvo: qord at con-a.example:9293 answered 50 (3 attempts)\n");
    EXPECT_EQ(requests().size(), 9u);
}

// ---------------------------------------------------------------------------------------------
// The command line.

TEST_F(Edges, OptionsArePermutedEvenWithPosixlyCorrect)
{
    startDaemon({reply(kLinkTable), reply(code(0))});
    setenv("POSIXLY_CORRECT", "1", 1);
    RunResult dump = run({"dump", "-l"});
    RunResult pwr = run({"pwr", "-S", "1", "word", "-f", "1", "-c", "2"});
    unsetenv("POSIXLY_CORRECT");
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.out, kLinkLine);
    EXPECT_EQ(pwr.status, 0);
    EXPECT_EQ(pwr.out, "0");
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].msgtype(), 225u);
    EXPECT_EQ(reqs[1].loc(), 0x1020u);
}

// ---------------------------------------------------------------------------------------------
// Standard output that cannot be written.

struct FullCase {
    std::string name;
    Strings args;
    std::string step;  // the daemon's answer to each attempt
    int status;
    std::string errFirst;  // the line before the one about standard output, if any
};

const FullCase kFullCases[] = {
    {"dump", {"dump", "-l"}, reply(kLinkTable), 74, ""},
    {"pwr", {"pwr", "-S", "1", "-f", "1", "-c", "2"}, reply(code(0)), 74, ""},
    {"adptucode",
     {"adptucode", "-P"},
     reply(replyHeader(16).le32(1).le32(2).raw("20240115")),
     74,
     ""},
    // a status that is already a failure stands
    {"usage", {"pwr", "-S", "2", "-f", "1", "-c", "2"}, "", 1, "kelvo: pwr: give -S 0"},
    {"communication failure",
     {"pwr", "-S", "1", "-f", "1", "-c", "2"},
     "reply " + hex(code(0).b.substr(0, 10)),
     50,
     "kelvo: qord at localhost:9293: "},
};

using FullStandardOutput = Rows<Edges, FullCase>;

TEST_P(FullStandardOutput, IsAFailure)
{
    const std::string full = "kelvo: standard output: No space left on device\n";
    const FullCase& c = GetParam();
    outFd_ = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(outFd_, 0);
    fds_.push_back(outFd_);
    if (!c.step.empty())
        startDaemonEveryAttempt(c.step);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    ASSERT_GE(r.err.size(), full.size());
    EXPECT_EQ(r.err.substr(r.err.size() - full.size()), full);
    EXPECT_EQ(r.err.rfind(c.errFirst, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.errFirst.empty() ? 1 : 2);
    // the command did its work; only its output was lost
    EXPECT_EQ(requests().size(), c.status == 50 ? 3u : c.status == 1 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Edges, FullStandardOutput, ::testing::ValuesIn(kFullCases), RowName());

// A non-blocking pipe as standard output (the caller's), read only after a pause and then slowly
// in small pieces: a write that would block waits for the reader, and every byte arrives, as
// into a file.
TEST_F(Edges, NonBlockingPipeWithASlowReaderGetsEveryByte)
{
    Bytes table = replyHeader(5000);
    for (uint32_t i = 0; i < 5000; ++i)
        table.le32((i % 4096) << 12).le32(i).zeros(8).u8(i).zeros(3).le32(i).le32(i);
    startDaemon({reply(table), reply(table)});
    RunResult inFile = run({"dump", "-l"});
    ASSERT_EQ(inFile.status, 0);
    ASSERT_GT(inFile.out.size(), 140000u);  // more than a pipe holds

    auto [readFd, writeFd] = openPipe();
    ASSERT_TRUE(fcntl(writeFd, F_GETFL) & O_NONBLOCK);
    outFd_ = writeFd;
    watchdog_ = 60;
    pid_t pid = start({"dump", "-l"});
    outFd_ = -1;
    close(writeFd);  // kelvo holds the only writer: its exit ends the stream
    fds_.erase(std::find(fds_.begin(), fds_.end(), writeFd));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string got;
    char piece[512];
    for (;;) {
        struct pollfd p = {readFd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 30000), 0) << "nothing more after " << got.size() << " bytes";
        ssize_t n = read(readFd, piece, sizeof piece);
        if (n == 0)
            break;
        ASSERT_GT(n, 0) << std::strerror(errno);
        got.append(piece, static_cast<size_t>(n));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    RunResult r = finish(pid);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(got.size(), inFile.out.size());
    EXPECT_TRUE(got == inFile.out);
}

// With standard output closed, nothing of ours may take descriptor 1: the table once went into
// the daemon's connection (or the trace file) instead.
struct ClosedCase {
    std::string name;
    Strings args;
    Bytes reply;
    std::vector<int> closed;
    bool tracing;
    std::string err;
};

const std::string kBadFd = "kelvo: standard output: Bad file descriptor\n";
const ClosedCase kClosedCases[] = {
    {"dump", {"dump", "-l"}, kLinkTable, {1}, false, kBadFd},
    {"pwr", {"pwr", "-S", "1", "-f", "1", "-c", "2"}, code(0), {1}, false, kBadFd},
    {"dump tracing", {"dump", "-l"}, kLinkTable, {1}, true, kBadFd},
    // standard error closed too: the line goes nowhere, the status still tells
    {"pwr all closed", {"pwr", "-S", "1", "-f", "1", "-c", "2"}, code(0), {0, 1, 2}, false, ""},
};

using ClosedStandardDescriptors = Rows<Edges, ClosedCase>;

TEST_P(ClosedStandardDescriptors, AreNeverTakenBySocketsOrFiles)
{
    // A tool that runs kelvo under it (valgrind) opens descriptors of its own before kelvo
    // starts, so the closed ones would not be closed any more when kelvo sees them.
    if (std::getenv("KELVO_TEST_WRAPPER"))
        GTEST_SKIP() << "kelvo runs under a wrapper that holds descriptors of its own";
    const ClosedCase& c = GetParam();
    traceFile_ = c.tracing ? "" : "off";
    closedFds_ = c.closed;
    startDaemon({"replyread " + hex(c.reply.b)});
    RunResult r = run(c.args);
    closedFds_.clear();
    EXPECT_EQ(r.status, 74);
    EXPECT_EQ(r.err, c.err);
    // the daemon received the request and nothing after it
    auto reqs = requestsWhenLogged(1);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].bytes.size(), 70u) << hex(reqs[0].bytes);
    if (c.tracing) {
        EXPECT_FALSE(trace().empty());  // and every line of the trace file is a record
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, ClosedStandardDescriptors, ::testing::ValuesIn(kClosedCases),
                         RowName());

// ---------------------------------------------------------------------------------------------
// The microcode image must be a regular, non-empty file; checking it never blocks.

enum ImageKind { Missing, Empty, Directory, Fifo, LinkToImage, LinkToFifo };
struct ImageCase {
    std::string name;
    ImageKind kind;
    const char* cause;  // after the image path on standard error; null: no line, status 0
};

const ImageCase kImageCases[] = {
    {"missing", Missing, "No such file or directory"},
    {"empty", Empty, "empty file"},
    {"directory", Directory, "not a regular file"},
    {"FIFO", Fifo, "not a regular file"},
    {"symlink to an image", LinkToImage, nullptr},
    {"symlink to a FIFO", LinkToFifo, "not a regular file"},
};

using MicrocodeImage = Rows<Edges, ImageCase>;

TEST_P(MicrocodeImage, MustBeARegularFile)
{
    if (!imageDirWritable())
        GTEST_SKIP() << "cannot write " << kImageDir << " (the image directory is fixed)";
    const ImageCase& c = GetParam();
    watchdog_ = 20;  // a check that blocks on the FIFO fails instead of hanging the suite
    std::string stamp, path = imagePath(&stamp);
    std::string target = path + ".target";
    images_.push_back(target);
    switch (c.kind) {
    case Missing:
        break;
    case Empty:
        std::ofstream(path).close();
        break;
    case Directory:
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        break;
    case Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        break;
    case LinkToImage:
        std::ofstream(target) << "U";
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        break;
    case LinkToFifo:
        ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        break;
    }
    addConsoleNames();
    startDaemon({reply(consoleList({kIpA})), reply(code(0))}, {"127.0.0.1", kHostA});
    RunResult r = run({"adptucode", "-D", "1,2", "-T", stamp});
    EXPECT_EQ(r.signal, 0) << "kelvo hung checking the image";
    auto reqs = requestsWhenLogged(2);
    ASSERT_EQ(reqs.size(), 2u);
    std::string changeTrace = "ExtClnt::changeAdapterUcode: the ucode file with timestamp " +
                              stamp + (c.kind == Empty ? " is empty" : " is not exist ");
    if (c.cause == nullptr) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "0\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(reqs[1].bytes.substr(70), "1,2|" + stamp + "|");
        return;
    }
    EXPECT_EQ(r.status, 55);
    EXPECT_EQ(r.out, "55\n");
    EXPECT_EQ(r.err, "kelvo: microcode image " + path + ": " + c.cause + "\n");
    EXPECT_EQ(reqs[1].bytes, "");  // the master was connected to; nothing was sent
    EXPECT_EQ(traceMessages("ExtClnt::changeAdapterUcode"),
              (Strings{"ExtClnt::changeAdapterUcode ", changeTrace}));
}

INSTANTIATE_TEST_SUITE_P(Edges, MicrocodeImage, ::testing::ValuesIn(kImageCases), RowName());

// ---------------------------------------------------------------------------------------------
// Text from other machines: escaped on a terminal, byte for byte elsewhere.

TEST_F(Edges, DaemonTextIsEscapedOnATerminalOnly)
{
    // a title, a bell, a screen clear, a carriage return that forges a line, DEL, UTF-8, a tab
    const std::string version = "v1\x1b]0;x\x07\x1b[2J\rok\x7f\xc3\xa9\tY\n";
    const std::string list = "U1\x1b[31mU2\x9b";
    const std::string stamp = "\x1b[H\x1b[2J";  // 7 bytes and a NUL
    struct Case {
        Strings args;
        Strings steps;  // for one run
        std::string raw, shown;
    } cases[] = {
        {{"dump", "-H"},
         {reply(consoleList({kIpA})),
          reply(replyHeader(0).raw(version).zeros(30 - version.size()))},
         "2130706443 1000 5 " + version,
         "2130706443 1000 5 v1\\x1b]0;x\\x07\\x1b[2J\\x0dok\\x7f\\xc3\\xa9\tY\n"},
        {{"led", "-C", "GetIdentifyList", "-f", "1", "-c", "2"},
         {reply(replyHeader(0).le32(0).be32(2).raw(list).zeros(116 - list.size()))},
         "2:" + list + "\n",
         "2:U1\\x1b[31mU2\\x9b\n"},
        {{"adptucode", "-P"},
         {reply(replyHeader(16).le32(1).le32(2).raw(stamp).zeros(1))},
         "1 2 " + stamp + "\n",
         "1 2 \\x1b[H\\x1b[2J\n"},
    };
    addConsoleNames();
    Strings steps;
    for (const Case& c : cases)
        for (int output = 0; output < 2; ++output)
            steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    startDaemon(steps, {"127.0.0.1", kHostA});
    auto [master, slave] = openTerminal();
    auto [readEnd, writeEnd] = openPipe();
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        int status = -1;
        EXPECT_EQ(runInto(slave, master, c.args, &status), c.shown);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(runInto(writeEnd, readEnd, c.args, &status), c.raw);
        EXPECT_EQ(status, 0);
    }
}

}  // namespace
