// SPDX-License-Identifier: Apache-2.0
// The trace library's record format and buffering: time stamps worked out by hand, records that
// cross the buffer or exceed it, errno kept for the caller, records written when a signal ends
// the process; the default file under the user's home, and why tracing is off.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "fatal_signals.h"
#include "traceit.h"

namespace {

class TraceFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/trace_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/kelvo.trace";
        setenv("QOR_TRACE_FILE", path_.c_str(), 1);
    }
    void TearDown() override
    {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
        unsetenv("QOR_TRACE_FILE");
    }

    static void record(Traceit& t, struct timeval tv, const char* msg, const char* entity = "E::f")
    {
        t.Trace(TRACE_NOTIFY, FORMATTED_MESG, entity, loc_id_t(), 0, "QOR_Ext", "src/x", "1.29", 7,
                "host1", 0, tv, 0, 0, nullptr, msg);
    }

    std::vector<std::string> lines() const
    {
        std::ifstream in(path_);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    std::string contents() const
    {
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string dir_, path_;
};

TEST_F(TraceFile, RecordLayout)
{
    {
        Traceit t;
        record(t, {1765000000, 42},
               "ExtClnt::readn: the data read from server, fd = 3, length = 70");
    }
    std::string pid = "[" + std::to_string(getpid()) + "]";
    EXPECT_EQ(contents(), "2025-12-06T05:46:40.000042Z host1 QOR_Ext" + pid +
                              " E::f (src/x:7 1.29): ExtClnt::readn: the data read from server, "
                              "fd = 3, length = 70\n");
}

// The date is worked out once a second, by hand: leap days, centuries, times before 1970.
TEST_F(TraceFile, TimeStamps)
{
    struct Case {
        struct timeval tv;
        const char* stamp;
    } cases[] = {
        {{0, 0}, "1970-01-01T00:00:00.000000Z"},
        {{0, 1}, "1970-01-01T00:00:00.000001Z"},  // same second: the cached date
        {{-1, 999999}, "1969-12-31T23:59:59.999999Z"},
        {{68169600, 7}, "1972-02-29T00:00:00.000007Z"},
        {{951782400, 5}, "2000-02-29T00:00:00.000005Z"},
        {{4107542400, 123456}, "2100-03-01T00:00:00.123456Z"},
        {{253402300799, 1}, "9999-12-31T23:59:59.000001Z"},
        {{-62135596800, 0}, "0001-01-01T00:00:00.000000Z"},
        {{1765000000, 999999}, "2025-12-06T05:46:40.999999Z"},
        {{1765000001, 0}, "2025-12-06T05:46:41.000000Z"},
    };
    {
        Traceit t;
        for (const Case& c : cases)
            record(t, c.tv, "m");
    }
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].substr(0, got[i].find(' ')), cases[i].stamp) << "case " << i;
}

// Records of one moment and line (the two of a transfer) reuse the first one's prefix; any
// change of time, line or routine makes it anew.
TEST_F(TraceFile, RecordsOfOneMomentShareAPrefixOnlyWhileNothingChanges)
{
    struct Case {
        struct timeval tv;
        const char* entity;
        uint32_t line;
        const char* stamp;
    } cases[] = {
        {{1765000000, 42}, "E::f", 7, "2025-12-06T05:46:40.000042Z"},
        {{1765000000, 42}, "E::f", 7, "2025-12-06T05:46:40.000042Z"},  // the same prefix
        {{1765000000, 42}, "E::g", 7, "2025-12-06T05:46:40.000042Z"},
        {{1765000000, 42}, "E::g", 8, "2025-12-06T05:46:40.000042Z"},
        {{1765000000, 43}, "E::g", 8, "2025-12-06T05:46:40.000043Z"},
        {{1765000001, 43}, "E::g", 8, "2025-12-06T05:46:41.000043Z"},
        {{1765000001, 43}, "E::g", 8, "2025-12-06T05:46:41.000043Z"},
    };
    {
        Traceit t;
        for (const Case& c : cases)
            t.Trace(TRACE_NOTIFY, FORMATTED_MESG, c.entity, loc_id_t(), 0, "QOR_Ext", "src/x",
                    "1.29", c.line, "host1", 0, c.tv, 0, 0, nullptr, "m\tn");
    }
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), sizeof cases / sizeof cases[0]);
    std::string pid = "[" + std::to_string(getpid()) + "] ";
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], std::string(cases[i].stamp) + " host1 QOR_Ext" + pid + cases[i].entity +
                              " (src/x:" + std::to_string(cases[i].line) + " 1.29): m\\tn")
            << "case " << i;
}

// Records go out whole and in order across many buffer fills, and one larger than the buffer
// goes out on its own after the records before it.
TEST_F(TraceFile, BufferFillsAndOversizedRecordKeepOrder)
{
    std::string huge(100000, 'h');
    {
        Traceit t;
        for (int i = 0; i < 3000; ++i) {
            if (i == 1500)
                record(t, {100, 0}, "big", huge.c_str());
            record(t, {100, 0}, ("record " + std::to_string(i)).c_str());
        }
    }
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 3001u);
    size_t n = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (i == 1500) {
            EXPECT_NE(got[i].find(" " + huge + " (src/x:7 1.29): big"), std::string::npos);
            continue;
        }
        std::string tail = "): record " + std::to_string(n++);
        ASSERT_GE(got[i].size(), tail.size());
        EXPECT_EQ(got[i].substr(got[i].size() - tail.size()), tail) << "line " << i;
    }
}

TEST_F(TraceFile, FlushKeepsErrnoAndEscapesControlBytes)
{
    Traceit t;
    record(t, {5, 0}, "a\\b\nc\x01");
    errno = EAGAIN;
    t.flush();
    EXPECT_EQ(errno, EAGAIN);
    std::string text = contents();
    EXPECT_EQ(text.substr(text.find("): ")), "): a\\\\b\\nc\\x01\n");
}

TEST_F(TraceFile, OffWritesNothing)
{
    setenv("QOR_TRACE_FILE", "off", 1);
    {
        Traceit t;
        record(t, {5, 0}, "dropped");
    }
    EXPECT_NE(access("off", F_OK), 0);
    EXPECT_NE(access(path_.c_str(), F_OK), 0);
}

// A fatal signal writes the records still in the buffers, the main thread's and another
// thread's, and the process dies of it all the same (SIGALRM too, the watchdog's only once an
// ending has begun); one that was ignored before stays ignored.
TEST_F(TraceFile, FatalSignalWritesEveryThreadsBufferedRecordsAndStillKills)
{
    struct Case {
        int sig;
        bool ignoredBefore;
    } cases[] = {{SIGTERM, false}, {SIGINT, false},  {SIGHUP, false}, {SIGPIPE, false},
                 {SIGALRM, false}, {SIGUSR1, false}, {SIGHUP, true},  {SIGUSR2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.sig) + std::string(c.ignoredBefore ? ", ignored before" : ""));
        std::remove(path_.c_str());
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(c.sig, c.ignoredBefore ? SIG_IGN : SIG_DFL);
            fatal_signals::own();
            fatal_signals::setStep(fatal_signals::kTraceRecords, Traceit::writeOnFatalSignal);
            Traceit* t = new Traceit;  // never destroyed: only the handler may write the rest
            t->holdSignalsWhileWriting();
            record(*t, {5, 0}, "written before the wait");
            t->flush();
            record(*t, {6, 0}, "still in the buffer");
            // A worker's records, gathered on a thread that takes no signal and never flushes.
            Traceit* w = new Traceit;
            w->shareFileOf(*t);
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            std::thread([w] { record(*w, {7, 0}, "a worker's, in its buffer"); }).join();
            pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
            raise(c.sig);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::vector<std::string> got = lines();
        if (c.ignoredBefore) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(got.size(), 1u);
            continue;
        }
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.sig);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_NE(got[0].find("): written before the wait"), std::string::npos);
        EXPECT_NE(got[1].find("): still in the buffer"), std::string::npos);
        EXPECT_NE(got[2].find("): a worker's, in its buffer"), std::string::npos);
    }
}

// The default file under HOME or XDG_STATE_HOME, as root (who may plant other users' trees and
// act as one): it is written only through real directories of the effective user, walked from
// the base down; anything else turns tracing off, creates nothing, and says why once.
const uid_t kOther = 4242;  // a user that owns nothing on this machine

struct HomeCase {
    std::string name;
    // Builds the tree under the temporary directory t: HOME is t/home, XDG_STATE_HOME t/xdg
    // when xdg is given.
    void (*plant)(const std::string& t);
    const char* xdg;
    uid_t runAs;       // the effective user of the trace
    const char* file;  // the trace file made, relative to t; nullptr: tracing off
    const char* why;   // offReason() after t
};

void makeDir(const std::string& p, uid_t owner = 0)
{
    ASSERT_EQ(mkdir(p.c_str(), 0755), 0) << p;
    ASSERT_EQ(chown(p.c_str(), owner, owner), 0) << p;
}

const HomeCase kHomeCases[] = {
    {"own home, nothing below", [](const std::string& t) { makeDir(t + "/home"); }, nullptr, 0,
     "home/.local/state/qor/kelvo.trace", ""},
    {"the user's own home, as the user", [](const std::string& t) { makeDir(t + "/home", kOther); },
     nullptr, kOther, "home/.local/state/qor/kelvo.trace", ""},
    {"own state home",
     [](const std::string& t) {
         makeDir(t + "/home");
         makeDir(t + "/state");
     },
     "state", 0, "state/qor/kelvo.trace", ""},
    {"root with the user's home",  // sudo -E
     [](const std::string& t) { makeDir(t + "/home", kOther); }, nullptr, 0, nullptr,
     "/home: owned by another user"},
    {"qor a link elsewhere",
     [](const std::string& t) {
         makeDir(t + "/home");
         makeDir(t + "/home/.local");
         makeDir(t + "/home/.local/state");
         makeDir(t + "/elsewhere");
         ASSERT_EQ(symlink("../../../elsewhere", (t + "/home/.local/state/qor").c_str()), 0);
     },
     nullptr, 0, nullptr, "/home/.local/state/qor: a symbolic link"},
    {"home a link to an own directory",
     [](const std::string& t) {
         makeDir(t + "/elsewhere");
         ASSERT_EQ(symlink("elsewhere", (t + "/home").c_str()), 0);
     },
     nullptr, 0, nullptr, "/home: a symbolic link"},
    {"another user's directory below",
     [](const std::string& t) {
         makeDir(t + "/home");
         makeDir(t + "/home/.local", kOther);
     },
     nullptr, 0, nullptr, "/home/.local: owned by another user"},
    {"a file where a directory goes",
     [](const std::string& t) {
         makeDir(t + "/home");
         std::ofstream(t + "/home/.local") << "x";
     },
     nullptr, 0, nullptr, "/home/.local: not a directory"},
    {"state home missing", [](const std::string& t) { makeDir(t + "/home"); }, "state", 0,
     "state/qor/kelvo.trace", ""},
    {"state home missing two levels down", [](const std::string& t) { makeDir(t + "/home"); },
     "home/new/state", 0, "home/new/state/qor/kelvo.trace", ""},
    {"state home missing below another user's directory",
     [](const std::string& t) { makeDir(t + "/home", kOther); }, "home/new/state", 0, nullptr,
     "/home: owned by another user"},
};

std::ostream& operator<<(std::ostream& os, const HomeCase& c)
{
    return os << c.name;
}

class HomeTrace : public ::testing::TestWithParam<HomeCase> {
protected:
    void SetUp() override
    {
        struct stat st;
        if (geteuid() != 0)
            GTEST_SKIP() << "not root: no tree of another user to plant";
        if (stat("/var/log/qor", &st) == 0 && S_ISDIR(st.st_mode) &&
            access("/var/log/qor", W_OK) == 0)
            GTEST_SKIP() << "/var/log/qor can be written: the default file goes there";
        char tmpl[] = "/tmp/trace_home.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        chmod(tmpl, 0755);  // the other user walks through it
        unsetenv("QOR_TRACE_FILE");
        setenv("HOME", (dir_ + "/home").c_str(), 1);
        unsetenv("XDG_STATE_HOME");
    }
    void TearDown() override
    {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
        unsetenv("XDG_STATE_HOME");
    }
    // Every path under the directory, links not followed.
    std::vector<std::string> tree() const
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_))
            out.push_back(e.path().string().substr(dir_.size()));
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string dir_;
};

std::vector<std::string> notices;

TEST_P(HomeTrace, OnlyThroughTheUsersOwnDirectories)
{
    const HomeCase& c = GetParam();
    c.plant(dir_);
    if (c.xdg)
        setenv("XDG_STATE_HOME", (dir_ + "/" + c.xdg).c_str(), 1);
    std::vector<std::string> before = tree();
    notices.clear();
    std::string reason;
    ASSERT_EQ(seteuid(c.runAs), 0);
    {
        Traceit t;
        t.onOff([](const char* why) { notices.push_back(why); });
        t.Trace(TRACE_NOTIFY, FORMATTED_MESG, "E::f", loc_id_t(), 0, "QOR_Ext", "src/x", "1.29", 7,
                "host1", 0, {5, 0}, 0, 0, nullptr, "the record");
        t.flush();
        reason = t.offReason();
    }
    ASSERT_EQ(seteuid(0), 0);
    if (!c.file) {
        EXPECT_EQ(reason, dir_ + c.why);
        EXPECT_EQ(notices, std::vector<std::string>{reason});
        EXPECT_EQ(tree(), before);  // nothing made, nothing written through a link
        return;
    }
    EXPECT_EQ(reason, "");
    EXPECT_EQ(notices, std::vector<std::string>{});
    std::string file = dir_ + "/" + c.file;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_NE(line.find("): the record"), std::string::npos) << file;
    // The file and each directory made down to it are the effective user's; the directories
    // made above qor (XDG_STATE_HOME too, when it was missing) are the user's alone.
    for (std::string p = file; p != dir_; p = p.substr(0, p.rfind('/'))) {
        struct stat st;
        ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_uid, c.runAs) << p;
        std::string rel = p.substr(dir_.size());
        bool made = std::find(before.begin(), before.end(), rel) == before.end();
        if (made && p != file && rel.size() > 4 && rel.compare(rel.size() - 4, 4, "/qor") != 0) {
            EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Trace, HomeTrace, ::testing::ValuesIn(kHomeCases),
                         [](const ::testing::TestParamInfo<HomeCase>& i) {
                             return caseName(i.param.name);
                         });

// Where a notice is installed once tracing is known to be off, it is given at once; a trace
// turned off by QOR_TRACE_FILE=off has nothing to tell.
TEST_F(TraceFile, OffReasonReachesANoticeInstalledLate)
{
    static int told = 0;
    setenv("QOR_TRACE_FILE", (dir_ + "/no/such/dir/kelvo.trace").c_str(), 1);
    Traceit t;
    record(t, {5, 0}, "dropped");
    t.flush();
    EXPECT_EQ(t.offReason(), dir_ + "/no/such/dir/kelvo.trace: No such file or directory");
    t.onOff([](const char*) { ++told; });
    t.flush();
    EXPECT_EQ(told, 1);

    setenv("QOR_TRACE_FILE", "off", 1);
    Traceit off;
    off.onOff([](const char*) { ++told; });
    record(off, {5, 0}, "dropped");
    off.flush();
    EXPECT_EQ(off.offReason(), "");
    EXPECT_EQ(told, 1);
}

TEST(TraceEscape, ControlBytesCannotStartANewRecord)
{
    std::string out;
    traceEscape("a\\b\nc\td\re\x01\x7f"
                "f",
                out);
    EXPECT_EQ(out, "a\\\\b\\nc\\td\\re\\x01\\x7ff");
}

// Plain text is copied sixteen bytes at a time, the last sixteen overlapping the ones before: a
// byte to escape is found at every offset of a message of two such blocks and a tail, next to
// the plain bytes closest to it (0x20, 0x7e, 0x80, 0x5b, 0x5d).
TEST(TraceEscape, EveryOffsetWithinAWord)
{
    const struct {
        char byte;
        const char* escaped;
    } specials[] = {
        {'\x1f', "\\x1f"}, {'\x7f', "\\x7f"}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x01', "\\x01"}};
    const std::string plainBytes =
        std::string("\x20\x7e\x80\x5b\x5d\xff") + "abcdefghijklmnopqrstuvwxyz0123456789";
    for (const auto& sp : specials) {
        for (size_t at = 0; at < plainBytes.size(); ++at) {
            std::string msg = plainBytes, want = plainBytes;
            msg.insert(at, 1, sp.byte);
            want.insert(at, sp.escaped);
            std::string out;
            traceEscape(msg.c_str(), out);
            EXPECT_EQ(out, want) << "byte " << int(static_cast<unsigned char>(sp.byte)) << " at "
                                 << at;
        }
    }
    std::string out;
    traceEscape(plainBytes.c_str(), out);
    EXPECT_EQ(out, plainBytes);
}

}  // namespace
