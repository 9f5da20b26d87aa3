// SPDX-License-Identifier: Apache-2.0
// The trace library's record format and buffering: time stamps worked out by hand, records that
// cross the buffer or exceed it, errno kept for the caller, records written when a signal ends
// the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// A fatal signal writes the records still in the buffer, and the process dies of it all the same;
// one that was ignored before stays ignored.
TEST_F(TraceFile, FatalSignalWritesTheBufferedRecordsAndStillKills)
{
    struct Case {
        int sig;
        bool ignoredBefore;
    } cases[] = {
        {SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGPIPE, false}, {SIGHUP, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.sig) + std::string(c.ignoredBefore ? ", ignored before" : ""));
        std::remove(path_.c_str());
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(c.sig, c.ignoredBefore ? SIG_IGN : SIG_DFL);
            Traceit* t = new Traceit;  // never destroyed: only the handler may write the rest
            t->flushOnFatalSignals();
            record(*t, {5, 0}, "written before the wait");
            t->flush();
            record(*t, {6, 0}, "still in the buffer");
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
        ASSERT_EQ(got.size(), 2u);
        EXPECT_NE(got[0].find("): written before the wait"), std::string::npos);
        EXPECT_NE(got[1].find("): still in the buffer"), std::string::npos);
    }
}

}  // namespace
