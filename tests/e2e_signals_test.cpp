// SPDX-License-Identifier: Apache-2.0
// End to end: the signals that end a run. SIGTERM ends it promptly whatever its parent blocked;
// every signal whose default action ends a process gets the same last steps (the document,
// --output's temporary file put away) before kelvo dies of it; a fault of kelvo's own runs no
// step; and a signal that comes before a byte of the document went out still leaves a document.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

using ::operator<<;  // rows print as their names

// What `--json dump -l` writes when the signal sig, named name, ends it before its table came.
std::string signalDocument(int sig, const std::string& name)
{
    return R"({"format_version":2,"command":"dump","table":"link","status":)" +
           std::to_string(128 + sig) + R"(,"error":{"kind":"signal","signal":")" + name +
           R"(","cause":"ended by )" + name + "\"}}\n";
}

// A link table of n records.
std::string linkTable(unsigned n)
{
    Bytes b = replyHeader(n);
    for (unsigned i = 0; i < n; ++i)
        b.le32(i).le32(1).le32(0).le32(i).le32(2).le32(0).le32(0);
    return reply(b);
}

class Signals : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        watchdog_ = 20;  // a signal that does not end the run shows as a kill by the watchdog
        cwd_ = dir_;     // where a core file would go, if a tool wrote one despite the limit
    }
    // Starts kelvo with args, sends it sig once the daemon has its request, and waits for its end.
    RunResult killedWhileWaiting(const Strings& args, int sig)
    {
        pid_t pid = start(args);
        bool asked = awaitRequests(1);
        kill(pid, sig);
        RunResult r = finish(pid);
        EXPECT_TRUE(asked) << "the daemon never had the request";
        return r;
    }
};

// --- A mask inherited from the parent ----------------------------------------------------------

struct MaskRow {
    std::string name;
    std::vector<int> blocked;
    bool fullPipe;  // standard output a pipe that is full before kelvo starts
};

std::vector<int> everySignal()
{
    std::vector<int> all;
    for (int sig = 1; sig <= SIGRTMAX; ++sig)
        all.push_back(sig);
    return all;
}

// Fills the pipe that fd writes to; how many bytes it took.
size_t fill(int fd)
{
    fcntl(fd, F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    size_t n = 0;
    for (ssize_t w; (w = write(fd, block.data(), block.size())) > 0;)
        n += static_cast<size_t>(w);
    fcntl(fd, F_SETFL, 0);  // kelvo writes as to any pipe, and waits for room
    return n;
}

std::string drain(int fd)
{
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        all.append(buf, static_cast<size_t>(n));
    return all;
}

using InheritedMask = Rows<Signals, MaskRow>;

// A parent that blocks signals before it starts kelvo (one that waits for them in sigwait does)
// never keeps SIGTERM from ending the run, also when the document cannot be written because
// nobody reads the pipe: the watchdog's SIGALRM then cuts that write short.
TEST_P(InheritedMask, SigtermEndsTheRunPromptly)
{
    const MaskRow& row = GetParam();
    blocked_ = row.blocked;
    startDaemon({"silent"});
    int p[2] = {-1, -1};
    size_t filled = 0;
    if (row.fullPipe) {
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        filled = fill(p[1]);
        outFd_ = p[1];
    }
    RunResult r = killedWhileWaiting({"--json", "dump", "-l"}, SIGTERM);
    EXPECT_EQ(r.signal, SIGTERM) << "status " << r.status << " after " << r.seconds << " s";
    if (row.fullPipe) {
        close(p[1]);
        std::string got = drain(p[0]);
        close(p[0]);
        EXPECT_EQ(got.size(), filled);  // nothing of kelvo's got in
        EXPECT_EQ(got.find_first_not_of('x'), std::string::npos);
    } else {
        EXPECT_EQ(r.out, signalDocument(SIGTERM, "SIGTERM"));
    }
}

const MaskRow kMaskRows[] = {
    {"SIGALRM blocked, output a full pipe", {SIGALRM}, true},
    {"SIGTERM blocked", {SIGTERM}, false},
    {"every signal blocked, output a full pipe", everySignal(), true},
};

INSTANTIATE_TEST_SUITE_P(Signals, InheritedMask, ::testing::ValuesIn(kMaskRows), RowName());

// --- Every signal that ends a process -----------------------------------------------------------

struct OutputRow {
    std::string name;
    int sig;
    std::string signalName;  // as the document names it
    bool json;
};

// Signals that kelvo does not use otherwise, SIGALRM among them while no ending has begun, a
// real-time one, and a fault signal sent by another process; with the text output and --json.
std::vector<OutputRow> outputRows()
{
    const std::pair<int, std::string> sigs[] = {
        {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"},         {SIGUSR2, "SIGUSR2"},
        {SIGQUIT, "SIGQUIT"}, {SIGRTMIN + 2, "SIGRTMIN+2"}, {SIGTERM, "SIGTERM"},
        {SIGILL, "SIGILL"},
    };
    std::vector<OutputRow> rows;
    for (const auto& s : sigs)
        for (bool json : {false, true})
            rows.push_back({s.second + (json ? " json" : " text"), s.first, s.second, json});
    return rows;
}

using OutputFile = Rows<Signals, OutputRow>;

// The run dies of the signal, leaves no temporary file, and FILE is what the format asks: as it
// was under the text output, the signal's document whole under --json.
TEST_P(OutputFile, LeavesNoTemporaryFile)
{
    const OutputRow& row = GetParam();
    if (row.sig == SIGILL && std::getenv("KELVO_TEST_WRAPPER"))
        GTEST_SKIP() << "valgrind holds a fault signal sent with kill until the call it "
                        "interrupts returns";
    const std::string outDir = dir_ + "/out", file = outDir + "/links";
    ASSERT_EQ(mkdir(outDir.c_str(), 0755), 0);
    std::ofstream(file) << "what an earlier run wrote\n";
    startDaemon({"silent"});
    Strings args = {"--output", file, "dump", "-l"};
    if (row.json)
        args.insert(args.begin(), "--json");
    RunResult r = killedWhileWaiting(args, row.sig);
    EXPECT_EQ(r.signal, row.sig) << "status " << r.status;
    EXPECT_EQ(r.out, "");
    Strings left;
    if (DIR* d = opendir(outDir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                left.push_back(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(left, Strings{"links"});
    EXPECT_EQ(slurp(file),
              row.json ? signalDocument(row.sig, row.signalName) : "what an earlier run wrote\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, OutputFile, ::testing::ValuesIn(outputRows()), RowName());

// A fault of kelvo's own (an invalid instruction, SIGILL from the kernel) ends it at once with
// no last step, unlike a fault signal sent with kill: no document is written.
TEST_F(Signals, AFaultOfItsOwnRunsNoStep)
{
    startDaemon({linkTable(2)});
    preload_ = WRITESHIM_LIB;
    extraEnv_.push_back("WRITE_SHIM_TRAP=1");
    RunResult r = run({"--json", "dump", "-l"});
    EXPECT_EQ(r.signal, SIGILL) << "status " << r.status;
    EXPECT_EQ(r.out, "");
}

// --- A document that has not gone out yet ------------------------------------------------------

struct WriteRow {
    std::string name;
    const char* format;
    unsigned links;
    const char* at;  // the write to standard output at which SIGTERM comes
};

using SignalAtAWrite = Rows<Signals, WriteRow>;

// SIGTERM just before a write to standard output: at the first, the whole document or
// exposition is in the buffer but nothing has gone out, and the signal's own is written whole;
// at a later one, what went out stays as it is, cut. Never nothing, never two.
TEST_P(SignalAtAWrite, LeavesOneWholeReportOrACutOne)
{
    const WriteRow& row = GetParam();
    startDaemon({linkTable(row.links)});
    preload_ = WRITESHIM_LIB;
    extraEnv_.push_back("WRITE_SHIM_SIGNAL=" + std::to_string(SIGTERM));
    extraEnv_.push_back(std::string("WRITE_SHIM_AT=") + row.at);
    RunResult r = run({row.format, "dump", "-l"});
    EXPECT_EQ(r.signal, SIGTERM) << "status " << r.status;
    const std::string labels = R"({host="localhost",command="dump",table="link"})";
    if (std::string(row.at) != "1") {
        const std::string start =
            R"({"format_version":2,"command":"dump","table":"link","links":[)";
        ASSERT_GT(r.out.size(), start.size());
        EXPECT_EQ(r.out.substr(0, start.size()), start);
        EXPECT_EQ(r.out.find("{\"format_version\"", 1), std::string::npos) << "a second document";
        EXPECT_NE(r.out.back(), '\n') << "a whole document";
    } else if (std::string(row.format) == "--json") {
        EXPECT_EQ(r.out, signalDocument(SIGTERM, "SIGTERM"));
    } else {
        EXPECT_EQ(r.out.rfind("# HELP qor_up ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("\nqor_up" + labels + " 0\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nqor_exit_status" + labels + " 143\n"), std::string::npos);
        EXPECT_EQ(r.out.find("qor_link_"), std::string::npos) << "the table's own exposition";
        EXPECT_EQ(r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 6)), "# EOF\n");
    }
}

const WriteRow kWriteRows[] = {
    {"json at the first write", "--json", 2, "1"},
    {"metrics at the first write", "--metrics", 2, "1"},
    {"json at the second write", "--json", 2000, "2"},
};

INSTANTIATE_TEST_SUITE_P(Signals, SignalAtAWrite, ::testing::ValuesIn(kWriteRows), RowName());

}  // namespace
