// SPDX-License-Identifier: Apache-2.0
// End to end: --output FILE. Standard output replaces FILE whole (the text output only when the
// run succeeds, a JSON document whatever the status) or not at all, a reader never sees a part
// of it, and no temporary file is left beside it, whichever way the run ends: SIGKILL's is removed
// by the next run.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

namespace {

using ::operator<<;  // rows print as their names

const std::string kOld = "what an earlier run wrote\n";

// Two links: the worked example and one with every location bit set.
const char* const kLinks =
    "23 10 00 00  04 00 00 00  67 50 00 00  08 00 00 00  00 ee ee ee  01 00 00 00  1a 00 00 00"
    "ff ff ff ff  ff ff ff ff  00 00 00 00  00 00 00 00  ff 00 00 00  00 00 00 00  ff 00 00 00";

class Output : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        outDir_ = dir_ + "/out";
        ASSERT_EQ(mkdir(outDir_.c_str(), 0755), 0);
        file_ = outDir_ + "/table.txt";
    }
    // FILE as an earlier run left it; its inode.
    ino_t plantOld()
    {
        std::ofstream(file_) << kOld;
        return inode();
    }
    ino_t inode() const
    {
        struct stat st;
        return stat(file_.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // What the directory of FILE holds: FILE alone, or nothing, once the run has ended.
    Strings entries() const
    {
        Strings names;
        if (DIR* d = opendir(outDir_.c_str())) {
            while (struct dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    // args with "@" standing for FILE.
    Strings with(const Strings& args) const
    {
        Strings a = args;
        for (std::string& w : a) {
            size_t at = w.find('@');
            if (at != std::string::npos)
                w.replace(at, 1, file_);
        }
        return a;
    }

    std::string outDir_, file_;
};

// The same command without --output, then with it (with "@" for FILE): the output that the
// first run printed replaces FILE, or FILE stays as it was.
struct ReplaceCase {
    std::string name;
    Strings plain;       // the command without --output
    Strings withOutput;  // the same with --output
    std::string step;    // the daemon's answer to each run; empty: nothing listens
    int status;
    bool replaced;
};

const std::string kLinkReply = reply(replyHeader(2).raw(unhex(kLinks)));
const std::string kNotReady = reply(replyHeader(4).le32(52));

const ReplaceCase kReplaceCases[] = {
    {"text, --output FILE before the command word",
     {"dump", "-l"},
     {"--output", "@", "dump", "-l"},
     kLinkReply,
     0,
     true},
    {"text, --output=FILE after the command word",
     {"dump", "-l"},
     {"dump", "--output=@", "-l"},
     kLinkReply,
     0,
     true},
    {"text, --output FILE last",
     {"dump", "-l"},
     {"dump", "-l", "--output", "@"},
     kLinkReply,
     0,
     true},
    {"text, a communication failure",
     {"--attempts", "1", "dump", "-l"},
     {"--attempts", "1", "dump", "-l", "--output=@"},
     "",
     50,
     false},
    {"text, a database not ready",
     {"dump", "-l"},
     {"--output", "@", "dump", "-l"},
     kNotReady,
     52,
     false},
    {"text, a refused command line", {"dump", "-x"}, {"dump", "-x", "--output", "@"}, "", 1, false},
    {"json, a success",
     {"--json", "dump", "-l"},
     {"--json", "dump", "-l", "--output", "@"},
     kLinkReply,
     0,
     true},
    {"json, a communication failure",
     {"--json", "--attempts", "1", "dump", "-l"},
     {"--output=@", "--json", "--attempts", "1", "dump", "-l"},
     "",
     50,
     true},
    {"json, a database not ready",
     {"--json", "dump", "-l"},
     {"--json", "dump", "--output", "@", "-l"},
     kNotReady,
     52,
     true},
    {"json, a refused command line",
     {"--json", "dump", "-x"},
     {"--json", "dump", "-x", "--output=@"},
     "",
     1,
     true},
};

using ReplaceFile = Rows<Output, ReplaceCase>;

TEST_P(ReplaceFile, WholeOrNotAtAll)
{
    const ReplaceCase& c = GetParam();
    if (!c.step.empty())
        startDaemon({c.step, c.step});
    RunResult plain = run(c.plain);
    ASSERT_EQ(plain.status, c.status) << plain.err;
    ino_t before = plantOld();
    RunResult r = run(with(c.withOutput));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, plain.err);
    if (c.replaced) {
        EXPECT_EQ(slurp(file_), plain.out);
        EXPECT_NE(inode(), before);  // a new file took its name: never written in place
    } else {
        EXPECT_EQ(slurp(file_), kOld);
        EXPECT_EQ(inode(), before);
    }
    EXPECT_EQ(entries(), Strings{"table.txt"});
}

INSTANTIATE_TEST_SUITE_P(Output, ReplaceFile, ::testing::ValuesIn(kReplaceCases), RowName());

// New content that cannot be flushed to disk never takes FILE's name (after a crash it could be
// empty): status 74 with the cause, FILE as it was, no temporary file left; under --json too.
TEST_F(Output, AFlushThatFailsLeavesFileAsItWas)
{
    startDaemon({kLinkReply, kLinkReply});
    preload_ = FSYNCSHIM_LIB;
    extraEnv_.push_back("FSYNC_SHIM_FAIL_FD=1");
    ino_t before = plantOld();
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        RunResult r = run(json ? with({"--json", "--output", "@", "dump", "-l"})
                               : with({"--output", "@", "dump", "-l"}));
        EXPECT_EQ(r.status, 74);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kelvo: standard output: " + file_ + ": Input/output error\n");
        EXPECT_EQ(slurp(file_), kOld);
        EXPECT_EQ(inode(), before);
        EXPECT_EQ(entries(), Strings{"table.txt"});
    }
}

// A new FILE has the mode that a redirection would give it; a replaced one keeps its own.
TEST_F(Output, ModeOfANewFileAndOfAReplacedOne)
{
    startDaemon({kLinkReply, kLinkReply});
    mode_t saved = umask(027);
    RunResult fresh = run(with({"--output", "@", "dump", "-l"}));
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(chmod(file_.c_str(), 0604), 0);
    RunResult again = run(with({"--output", "@", "dump", "-l"}));
    umask(saved);
    ASSERT_EQ(again.status, 0) << again.err;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(entries(), Strings{"table.txt"});
}

// A FILE that cannot be replaced ends the run before anything is sent: status 74 and one line
// on standard error, under --json too; nothing is created or changed.
struct RefusedCase {
    std::string name;
    std::string file;   // below the test's directory for FILE
    std::string plant;  // "dir", "fifo", "link" or nothing
    std::string cause;
};

const RefusedCase kRefusedCases[] = {
    {"a directory that does not exist", "missing/table.txt", "", "No such file or directory"},
    {"a directory", "table.txt", "dir", "not a regular file"},
    {"a FIFO", "table.txt", "fifo", "not a regular file"},
    {"a symbolic link", "table.txt", "link", "not a regular file"},
};

using RefusedFile = Rows<Output, RefusedCase>;

TEST_P(RefusedFile, EndsTheRunWithStatus74)
{
    const RefusedCase& c = GetParam();
    file_ = outDir_ + "/" + c.file;
    if (c.plant == "dir") {
        ASSERT_EQ(mkdir(file_.c_str(), 0755), 0);
    } else if (c.plant == "fifo") {
        ASSERT_EQ(mkfifo(file_.c_str(), 0644), 0);
    } else if (c.plant == "link") {
        std::ofstream(outDir_ + "/target") << kOld;
        ASSERT_EQ(symlink("target", file_.c_str()), 0);
    }
    startDaemon({kLinkReply});
    Strings names = entries();
    for (bool json : {false, true}) {
        RunResult r = run(json ? with({"--json", "--output", "@", "dump", "-l"})
                               : with({"--output", "@", "dump", "-l"}));
        EXPECT_EQ(r.status, 74);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kelvo: standard output: " + file_ + ": " + c.cause + "\n");
        EXPECT_EQ(entries(), names);
    }
    EXPECT_TRUE(requests().empty());
    if (c.plant == "link") {
        EXPECT_EQ(slurp(outDir_ + "/target"), kOld);
    }
}

INSTANTIATE_TEST_SUITE_P(Output, RefusedFile, ::testing::ValuesIn(kRefusedCases), RowName());

// A signal that ends kelvo while it waits on a daemon that never answers: the text output
// leaves FILE as it was; the JSON document, which describes the signal, replaces it whole.
// Either way no temporary file is left.
struct SignalCase {
    int sig;
    bool json;
};

std::string signalCaseName(const ::testing::TestParamInfo<SignalCase>& i)
{
    return caseName(std::string(sigabbrev_np(i.param.sig)) + (i.param.json ? " json" : " text"));
}

using SignalDuringAWait = Rows<Output, SignalCase>;

TEST_P(SignalDuringAWait, LeavesFileOldOrWhole)
{
    const SignalCase c = GetParam();
    startDaemon({"silent"});
    watchdog_ = 30;
    ino_t before = plantOld();
    pid_t pid = start(c.json ? with({"--json", "--output", "@", "dump", "-l"})
                             : with({"--output", "@", "dump", "-l"}));
    ASSERT_TRUE(awaitRequests(1));
    usleep(100000);  // into the wait for the reply
    kill(pid, c.sig);
    RunResult r = finish(pid);
    EXPECT_EQ(r.signal, c.sig);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(), Strings{"table.txt"});
    if (c.json) {
        std::string name = std::string("SIG") + sigabbrev_np(c.sig);
        EXPECT_EQ(slurp(file_), R"({"format_version":2,"command":"dump","table":"link","status":)" +
                                    std::to_string(128 + c.sig) +
                                    R"(,"error":{"kind":"signal","signal":")" + name +
                                    R"(","cause":"ended by )" + name + "\"}}\n");
    } else {
        EXPECT_EQ(slurp(file_), kOld);
        EXPECT_EQ(inode(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Output, SignalDuringAWait,
                         ::testing::Values(SignalCase{SIGTERM, false}, SignalCase{SIGINT, false},
                                           SignalCase{SIGHUP, false}, SignalCase{SIGPIPE, false},
                                           SignalCase{SIGTERM, true}, SignalCase{SIGINT, true},
                                           SignalCase{SIGHUP, true}, SignalCase{SIGPIPE, true}),
                         signalCaseName);

// A run killed by SIGKILL leaves its temporary file behind; the next run with the same FILE
// removes it, and only such files: its own pattern, regular files of its own user, older than
// the run and not locked by a run still writing them.
TEST_F(Output, TheNextRunRemovesStaleTemporaryFilesOnly)
{
    startDaemon({"silent", "silent", kLinkReply, kLinkReply});
    watchdog_ = 30;
    auto sorted = [](Strings names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    plantOld();
    // Two runs wait on a daemon that never answers; the first is killed.
    pid_t first = start(with({"--output", "@", "dump", "-l"}));
    ASSERT_TRUE(awaitRequests(1));
    Strings one = sorted(entries());
    pid_t second = start(with({"--output", "@", "dump", "-l"}));
    ASSERT_TRUE(awaitRequests(2));
    Strings two = sorted(entries());
    one.erase(std::find(one.begin(), one.end(), "table.txt"));
    two.erase(std::find(two.begin(), two.end(), "table.txt"));
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(two.size(), 2u) << "a live run's temporary file was removed";
    const std::string killedTemp = one[0];
    const std::string liveTemp = two[0] == killedTemp ? two[1] : two[0];
    kill(first, SIGKILL);
    EXPECT_EQ(finish(first).signal, SIGKILL);

    // Files of the pattern and near it. All of them, the live run's temporary file too (which
    // only its lock then keeps), were last written an hour ago, but one, written an hour after
    // the next run's start.
    auto at = [&](const std::string& name) { return outDir_ + "/" + name; };
    for (const char* name :
         {"table.txt.Stale9", "table.txt.Fresh9", "target", "table.txt.abcde", "table.txt.abcdefg",
          "table.txt.abc-ef", "table.txt-abcdef", "other.txt.abcdef"})
        std::ofstream(at(name)) << kOld;
    ASSERT_EQ(symlink("target", at("table.txt.Link99").c_str()), 0);
    ASSERT_EQ(mkdir(at("table.txt.Dir999").c_str(), 0755), 0);
    if (geteuid() == 0) {  // another user's file, where the test can give one away
        struct passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        std::ofstream(at("table.txt.Other9")) << kOld;
        ASSERT_EQ(chown(at("table.txt.Other9").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    for (const std::string& name : entries()) {
        struct timespec t[2];
        clock_gettime(CLOCK_REALTIME, &t[0]);
        t[0].tv_sec += name == "table.txt.Fresh9" ? 3600 : -3600;
        t[1] = t[0];
        ASSERT_EQ(utimensat(AT_FDCWD, at(name).c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << name;
    }
    Strings kept = sorted(entries());
    for (const std::string& gone : {killedTemp, std::string("table.txt.Stale9")})
        kept.erase(std::find(kept.begin(), kept.end(), gone));
    RunResult r = run(with({"--output", "@", "dump", "-l"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sorted(entries()), kept);
    EXPECT_EQ(slurp(at("target")), kOld);

    // Once the second run is killed too, its lock goes with it and the next run removes its file.
    kill(second, SIGKILL);
    EXPECT_EQ(finish(second).signal, SIGKILL);
    kept.erase(std::find(kept.begin(), kept.end(), liveTemp));
    r = run(with({"--output", "@", "dump", "-l"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sorted(entries()), kept);
}

// The largest link table, about 2 MB of text: a reader that reads FILE over and over while
// kelvo writes it finds the old content or the whole new one, never a part, and never the old
// after the new. Some of its reads must fall wholly within the write (a temporary file beside
// FILE holding a part of the new content before and after the read), else it proves nothing: on
// a busy machine the reader may miss the write's few milliseconds, and the run is made again.
TEST_F(Output, AReaderNeverSeesAPartialFile)
{
    const int kRuns = 5;  // at most
    Bytes table = replyHeader(65535);
    for (uint32_t i = 0; i < 65535; ++i)
        table.le32((i % 4096) << 12).le32(i).zeros(8).u8(i).zeros(3).le32(i).le32(i);
    startDaemon(Strings(kRuns + 1, reply(table)));
    RunResult plain = run({"dump", "-l"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_GT(plain.out.size(), 1000000u);

    // The size of the file being written beside FILE, when it holds a part of the new content.
    auto partWritten = [&]() -> off_t {
        for (const std::string& name : entries()) {
            struct stat st;
            if (name != "table.txt" && stat((outDir_ + "/" + name).c_str(), &st) == 0 &&
                st.st_size > 0 && st.st_size < static_cast<off_t>(plain.out.size()))
                return st.st_size;
        }
        return 0;
    };
    size_t duringTheWrite = 0;  // reads that fell wholly within the write
    for (int n = 1; n <= kRuns && duringTheWrite == 0; ++n) {
        SCOPED_TRACE("run " + std::to_string(n));
        plantOld();
        std::atomic<bool> done{false};
        std::string seen;  // what the reads found, a letter for each change: o(ld), n(ew), p(art)
        size_t reads = 0;
        std::thread reader([&] {
            while (!done.load()) {
                off_t before = partWritten();
                std::string got = slurp(file_);
                off_t after = before > 0 ? partWritten() : 0;
                ++reads;
                duringTheWrite += before > 0 && after > 0;
                char kind = got == kOld ? 'o' : got == plain.out ? 'n' : 'p';
                if (seen.empty() || seen.back() != kind)
                    seen += kind;
            }
        });
        RunResult r = run(with({"dump", "-l", "--output", "@"}));
        done.store(true);
        reader.join();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(seen == "o" || seen == "on") << seen << " in " << reads << " reads";
        EXPECT_EQ(slurp(file_), plain.out);
        EXPECT_EQ(entries(), Strings{"table.txt"});
    }
    EXPECT_GT(duringTheWrite, 0u) << "no read fell within the write in " << kRuns << " runs";
}

}  // namespace
