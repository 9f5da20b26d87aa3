// SPDX-License-Identifier: Apache-2.0
// The process under conditions it does not choose: threads that cannot be had, a fatal signal
// while nobody reads its output, a file-size limit, root replacing another user's file, a
// sandbox that denies chown, a look-up still running when the process ends, and a name that
// needs no look-up.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e.h"

namespace {

using ::operator<<;

// Two named consoles and one without a name (B), each registered with its own times.
Bytes threeConsoles()
{
    return replyHeader(36).raw(unhex("0b 00 00 7f  01 00 00 00  02 00 00 00"
                                     "0c 00 00 7f  03 00 00 00  04 00 00 00"
                                     "0d 00 00 7f  05 00 00 00  06 00 00 00"));
}
const char* const kListing = "2130706443 1 2 a-1.0\n2130706444 3 4 2130706445 5 6 c-1.0\n";

// The largest link table: far more output than a pipe holds.
Bytes largestLinkTable()
{
    Bytes b = replyHeader(65535);
    for (unsigned i = 0; i < 65535; ++i)
        b.le32(i).le32(1).le32(0).le32(i).le32(2).le32(0).le32(0);
    return b;
}

class Process : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        addConsoleNames();
        // A daemon host that is looked up, for the rows that count threads from it.
        addHost("127.0.0.1", "qord.example");
        watchdog_ = 20;
        cwd_ = dir_;  // the files that the tests name
    }
    void startConsoles()
    {
        // Workers may reach the two consoles in either order.
        startDaemon({reply(threeConsoles()),
                     std::string("at ") + kHostA + " " + reply(versionReply("a-1.0\n")),
                     std::string("at ") + kHostC + " " + reply(versionReply("c-1.0\n"))},
                    {"127.0.0.1", kHostA, kHostB, kHostC});
    }
    // Files left in the test's directory whose name starts with prefix.
    std::vector<std::string> filesStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            std::string name = e.path().filename().string();
            if (name.rfind(prefix, 0) == 0)
                out.push_back(name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// --- Threads that cannot be had ---------------------------------------------------------------

struct ThreadRow {
    const char* name;
    const char* fail;  // the main thread's calls of pthread_create that fail: the first starts
                       // the daemon host's look-up thread, the next ones the pool's workers
    Strings args;
};

using Threads = Rows<Process, ThreadRow>;

// A pool runs with the workers it could start, down to none, and prints what all of them would.
TEST_P(Threads, AListingRunsWithTheThreadsItCouldStart)
{
    const ThreadRow& row = GetParam();
    threadsFail_ = row.fail;
    startConsoles();
    RunResult r = run(row.args);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    if (std::find(row.args.begin(), row.args.end(), "--json") == row.args.end()) {
        EXPECT_EQ(r.out, kListing);
    } else {
        EXPECT_EQ(r.out, "");
        std::string doc = slurp(dir_ + "/doc.json");
        EXPECT_NE(doc.find("\"version\":\"c-1.0\\u000a\""), std::string::npos) << doc;
        EXPECT_EQ(doc.substr(doc.size() - 13), ",\"status\":0}\n");
        EXPECT_EQ(filesStartingWith("doc.json"), Strings{"doc.json"});
    }
}

const ThreadRow kThreadRows[] = {
    {"two workers of eight", "4", {"--host", "qord.example", "--jobs", "8", "dump", "-H"}},
    {"no worker at all", "2", {"--host", "qord.example", "--jobs", "8", "dump", "-H"}},
    {"no worker, into a document",
     "2",
     {"--host", "qord.example", "--json", "--jobs", "8", "--output", "doc.json", "dump", "-H"}},
};

INSTANTIATE_TEST_SUITE_P(Process, Threads, ::testing::ValuesIn(kThreadRows), RowName());

// Without a thread for it no look-up is made: each fails at once, naming why, instead of
// waiting on the caller past every bound.
TEST_F(Process, ALookUpWithoutAThreadFailsAtOnce)
{
    threadsFail_ = "1-";
    startConsoles();
    RunResult r = run({"--strict", "dump", "-H"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "2130706443 1 2 2130706444 3 4 2130706445 5 6 ");
    const std::string cause =
        "host name look-up failed: cannot start a look-up thread: Resource temporarily unavailable";
    // Not even whether B has a name can be found out.
    EXPECT_EQ(r.err, "kelvo: console 127.0.0.11: " + cause + " (version not read)\n" +
                         "kelvo: console 127.0.0.12: " + cause + " (version not read)\n" +
                         "kelvo: console 127.0.0.13: " + cause + " (version not read)\n");

    r = run({"--host", "qord.example", "--attempts", "1", "pwr", "-S", "1", "-f", "1", "-c", "2"});
    EXPECT_EQ(r.status, 50);
    EXPECT_EQ(r.out, "50\n");
    EXPECT_EQ(r.err, "kelvo: qord at qord.example:9293: " + cause + " (1 attempt)\n");
}

// --- Fatal signals ----------------------------------------------------------------------------

struct StallRow {
    const char* name;
    const char* format;  // the long option of the output, or "" for the text
    int sig;
};

using Stall = Rows<Process, StallRow>;

// A reader that stopped reading holds kelvo in a write of its output: a fatal signal still ends
// it, by that signal, at once.
TEST_P(Stall, AFatalSignalEndsARunWhoseReaderStoppedReading)
{
    const StallRow& row = GetParam();
    startDaemon({reply(largestLinkTable())});
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    outFd_ = p[1];
    Strings args = {"dump", "-l"};
    if (row.format[0] != '\0')
        args.insert(args.begin(), row.format);
    pid_t pid = start(args);
    close(p[1]);
    // The pipe is full once kelvo has written as much as it holds.
    int size = fcntl(p[0], F_GETPIPE_SZ);
    int queued = 0;
    ASSERT_TRUE(waitUntil([&] {
        ioctl(p[0], FIONREAD, &queued);
        return queued >= size - 4096;
    })) << "kelvo never filled the pipe";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, row.sig);
    watchdog_ = 5;  // a signal that is held back shows as a kill by the watchdog
    RunResult r = finish(pid);
    close(p[0]);
    EXPECT_EQ(r.signal, row.sig) << "status " << r.status;
}

const StallRow kStallRows[] = {
    {"json SIGTERM", "--json", SIGTERM},
    {"text SIGINT", "", SIGINT},
    {"metrics SIGHUP", "--metrics", SIGHUP},
};

INSTANTIATE_TEST_SUITE_P(Process, Stall, ::testing::ValuesIn(kStallRows), RowName());

// A run of --metrics that a signal ends still leaves an exposition, of a run that failed: a
// collection that ends so must not keep the last one's qor_up 1 in the file.
TEST_F(Process, ASignalLeavesAnExpositionOfAFailedRun)
{
    startDaemon({"silent"});
    std::ofstream(dir_ + "/links.prom") << "qor_up{host=\"localhost\"} 1\n# EOF\n";
    pid_t pid = start({"--metrics", "--output", "links.prom", "dump", "-l"});
    ASSERT_TRUE(awaitRequests(1));
    kill(pid, SIGTERM);
    RunResult r = finish(pid);
    EXPECT_EQ(r.signal, SIGTERM);
    const std::string labels = "{host=\"localhost\",command=\"dump\",table=\"link\"}";
    std::string prom = slurp(dir_ + "/links.prom");
    EXPECT_NE(prom.find("\nqor_up" + labels + " 0\n"), std::string::npos) << prom;
    EXPECT_NE(prom.find("\nqor_exit_status" + labels + " 143\n"), std::string::npos) << prom;
    EXPECT_NE(prom.find("\nqor_run_timestamp_seconds" + labels + " 1"), std::string::npos);
    EXPECT_NE(prom.find("\nqor_records_dropped" + labels.substr(0, labels.size() - 1) +
                        ",reason=\"duplicate\"} 0\n# EOF\n"),
              std::string::npos)
        << prom;
    EXPECT_EQ(prom.substr(prom.size() - 6), "# EOF\n");
    EXPECT_EQ(filesStartingWith("links.prom"), Strings{"links.prom"});
}

// A file-size limit is a failed write: the cause, status 74, FILE as it was, no temporary file;
// never a death by SIGXFSZ.
TEST_F(Process, AFileSizeLimitIsAFailedWrite)
{
    struct Case {
        Strings args;
        const char* err;
    } cases[] = {
        {{"dump", "-l"}, "kelvo: standard output: File too large\n"},
        {{"--output", "links.txt", "dump", "-l"}, "kelvo: standard output: File too large\n"},
    };
    std::string table = reply(largestLinkTable());
    startDaemon({table, table});
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        std::ofstream(dir_ + "/links.txt") << "before\n";
        fileSizeLimit_ = 100000;
        RunResult r = run(c.args);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 74);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(slurp(dir_ + "/links.txt"), "before\n");
        EXPECT_EQ(filesStartingWith("links.txt"), Strings{"links.txt"});
    }
}

// --- --output as root -------------------------------------------------------------------------

struct OwnerRow {
    const char* name;
    const char* owner;  // the user that owns FILE before
    mode_t mode;        // FILE's mode before
    mode_t after;       // FILE's mode after
};

using Owner = Rows<Process, OwnerRow>;

// Root replacing a user's file in a directory anyone can write leaves it that user's, with no
// setuid, setgid or sticky bit, whatever the old file had; also root holding CAP_CHOWN alone, as
// the metrics service does.
TEST_P(Owner, RootReplacingAUsersFileLeavesItTheirs)
{
    const OwnerRow& row = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "not root";
    struct passwd* pw = getpwnam(row.owner);
    ASSERT_NE(pw, nullptr) << row.owner;
    std::string shared = dir_ + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    std::string file = shared + "/links.txt";
    std::string links = reply(replyHeader(1).raw(unhex("01000000 02000000 03000000 04000000"
                                                       "05000000 06000000 07000000")));
    startDaemon({links, links});
    const Strings kServiceCaps = {"/usr/bin/setpriv", "--bounding-set", "-all,+chown",
                                  "--inh-caps=-all", "--"};
    for (const Strings& launcher : {Strings{}, kServiceCaps}) {
        SCOPED_TRACE(launcher.empty() ? "root" : "root with CAP_CHOWN alone");
        std::ofstream(file) << "before\n";
        ASSERT_EQ(chown(file.c_str(), pw->pw_uid, pw->pw_gid), 0);
        ASSERT_EQ(chmod(file.c_str(), row.mode), 0);
        launcher_ = launcher;
        RunResult r = run({"--output", "shared/links.txt", "dump", "-l"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(slurp(file), "0 0 1 2 5 4 3 0 0 6 0x7\n");
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, pw->pw_uid);
        EXPECT_EQ(st.st_gid, pw->pw_gid);
        EXPECT_EQ(st.st_mode & 07777, row.after);
    }
}

const OwnerRow kOwnerRows[] = {
    {"nobody's setuid setgid file", "nobody", 06777, 0777},
    {"a user's private file", "daemon", 0600, 0600},
    {"root's own setuid file", "root", 04755, 0755},
};

INSTANTIATE_TEST_SUITE_P(Process, Owner, ::testing::ValuesIn(kOwnerRows), RowName());

// --- --output in a sandbox that denies chown ---------------------------------------------------

struct SandboxRow {
    const char* name;
    const char* owner;  // FILE's owner and group before; null: there is no FILE yet
    const char* group;
    bool replaced;  // else the run ends with status 74 and FILE as it was
};

using Sandbox = Rows<Process, SandboxRow>;

// A service whose system call filter denies the chown calls with EPERM (never with SIGSYS): a
// file whose owner or group must be kept is left as it was, with the cause, status 74 and no
// temporary file, before anything is sent; where no chown is needed, the run succeeds.
TEST_P(Sandbox, AChownThatIsDeniedLeavesFileAsItWas)
{
    const SandboxRow& row = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "not root: only root can give FILE another owner or group";
    if (slurp("/proc/self/status").find("\nSeccomp:") == std::string::npos)
        GTEST_SKIP() << "this kernel has no system call filters";
    std::string textfiles = dir_ + "/textfiles";
    ASSERT_EQ(mkdir(textfiles.c_str(), 0755), 0);
    std::string file = textfiles + "/qor_links.prom";
    const std::string old = "qor_up{host=\"localhost\",command=\"dump\",table=\"link\"} 1\n# EOF\n";
    struct stat before = {};
    if (row.owner != nullptr) {
        struct passwd* pw = getpwnam(row.owner);
        struct group* gr = getgrnam(row.group);
        ASSERT_NE(pw, nullptr) << row.owner;
        ASSERT_NE(gr, nullptr) << row.group;
        std::ofstream(file) << old;
        ASSERT_EQ(chown(file.c_str(), pw->pw_uid, gr->gr_gid), 0);
        ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        ASSERT_EQ(stat(file.c_str(), &before), 0);
    }
    startDaemon({reply(replyHeader(1).raw(unhex("01000000 02000000 03000000 04000000"
                                                "05000000 06000000 07000000")))});
    launcher_ = {NOCHOWN_BIN};
    RunResult r = run({"--metrics", "--output", "textfiles/qor_links.prom", "dump", "-l"});
    EXPECT_EQ(r.signal, 0);
    std::string now = slurp(file);
    struct stat after = {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    if (row.replaced) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(now.find("\nqor_up{host=\"localhost\",command=\"dump\",table=\"link\"} 1\n"),
                  std::string::npos)
            << now;
        EXPECT_EQ(after.st_uid, 0u);
        EXPECT_EQ(after.st_gid, 0u);
    } else {
        EXPECT_EQ(r.status, 74);
        EXPECT_EQ(r.err,
                  "kelvo: standard output: textfiles/qor_links.prom: Operation not permitted\n");
        EXPECT_EQ(now, old);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_TRUE(requests().empty());
    }
    EXPECT_EQ(r.out, "");
    for (const auto& e : std::filesystem::directory_iterator(textfiles))
        EXPECT_EQ(e.path().filename(), "qor_links.prom");
}

const SandboxRow kSandboxRows[] = {
    {"another user's file of their group", "nobody", "nogroup", false},
    {"root's file of a collector's group", "root", "nogroup", false},
    {"root's own file", "root", "root", true},
    {"no file yet", nullptr, nullptr, true},
};

INSTANTIATE_TEST_SUITE_P(Process, Sandbox, ::testing::ValuesIn(kSandboxRows), RowName());

// --- The end of the process -------------------------------------------------------------------

// A console's look-up that was given up at the time-out answers only after the listing ended:
// the process ends without tearing the resolver library down under it.
TEST_F(Process, ALookUpStillRunningAtTheEndIsLeftAlone)
{
    lateLookups_ = "127.0.0.11@4000";
    std::string list = reply(threeConsoles()), version = reply(versionReply("c-1.0\n"));
    startDaemon({list, version, list, version}, {"127.0.0.1", kHostC});
    for (const Strings& args :
         {Strings{"--timeout", "1", "dump", "-H"},
          Strings{"--host", "qord.example", "--timeout", "1", "--jobs", "3", "dump", "-H"}}) {
        SCOPED_TRACE(joined(args));
        RunResult r = run(args);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "2130706443 1 2 2130706444 3 4 2130706445 5 6 c-1.0\n");
    }
}

// localhost, a name below it and the loopback address are connected to without asking a name
// server, even one that never answers.
TEST_F(Process, LocalhostNeedsNoLookUp)
{
    hangLookups_ = "localhost,LOCALHOST,qord.localhost,localhost.";
    const char* const hosts[] = {"", "localhost", "LOCALHOST", "qord.localhost", "localhost."};
    startDaemon(std::vector<std::string>(std::size(hosts), reply(code(0))));
    size_t asked = 0;
    for (const char* host : hosts) {
        SCOPED_TRACE(host);
        Strings args = {"--timeout", "30", "pwr", "-S", "1", "-f", "1", "-c", "2"};
        if (host[0] != '\0')
            args.insert(args.begin(), {"--host", host});
        watchdog_ = 10;  // a look-up would hold it for the whole time-out
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "0");
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(requests().size(), ++asked);
        EXPECT_EQ(requests().back().host, "127.0.0.1");
    }
}

}  // namespace
