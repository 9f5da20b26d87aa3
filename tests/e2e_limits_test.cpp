// SPDX-License-Identifier: Apache-2.0
// End to end: what bounds kelvo's use of the process and the file system. One socket at a time
// however many consoles it asks; trace records on disk when a signal ends it during a wait; a
// trace path that is not the user's regular file turns tracing off instead of hanging it, and
// --verbose says why.
// (The time bounds of connect and of a reply item take real minutes: e2e_slow_test.)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

using ::operator<<;  // rows print as their names

// The most consoles a list can hold, asked one after another by a kelvo that may open 64
// descriptors: every console must still be answered. The consoles cycle over 31 addresses,
// each with a name and a daemon (nss_wrapper's hosts table holds about fifty lines).
const unsigned kConsoles = 5461, kAddrs = 31;
uint32_t ipOf(unsigned i)
{
    return 0x7f000002u + i % kAddrs;
}

struct MostCase {
    std::string name;
    Strings args;
    Bytes answer;  // every console's reply
    bool listing;  // prints every console with its version, else only the master's code "0"
};

const MostCase kMostCases[] = {
    {"dump -H", {"dump", "-H"}, replyHeader(0, 0, 241).raw("v1").zeros(28), true},
    // every other console first, the master (the first) last; its code decides
    {"diag", {"diag", "-t", "0", "-f", "1", "-c", "2", "-h", "3", "-p", "4"}, code(0), false},
};

using MostConsoles = Rows<E2E, MostCase>;

TEST_P(MostConsoles, AreEveryOneAskedUnderALowDescriptorLimit)
{
    const MostCase& c = GetParam();
    std::vector<std::string> listen = {"127.0.0.1"};
    for (unsigned a = 2; a < 2 + kAddrs; ++a)
        listen.push_back("127.0.0." + std::to_string(a));
    Bytes list = replyHeader(kConsoles * 12);
    std::string out = c.listing ? "" : "0";
    for (unsigned i = 0; i < kConsoles; ++i) {
        list.le32(ipOf(i)).le32(i).le32(kConsoles - i);
        if (c.listing)
            out += std::to_string(ipOf(i)) + " " + std::to_string(i) + " " +
                   std::to_string(kConsoles - i) + " v1";
    }
    for (unsigned a = 2; a < 2 + kAddrs; ++a)
        addHost("127.0.0." + std::to_string(a), "con" + std::to_string(a) + ".example");
    Strings steps = {reply(list)};
    steps.insert(steps.end(), kConsoles, reply(c.answer));
    startDaemon(steps, listen);
    fdLimit_ = 64;
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == out) << "first bytes: " << r.out.substr(0, 200);
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), kConsoles + 1);
    if (c.name == "diag") {
        EXPECT_EQ(reqs.back().host, "127.0.0.2");  // the master
    }
    Strings failures;
    for (const std::string& m : traceMessages("ExtClnt::connectToServer"))
        if (m.find("Failed") != std::string::npos)
            failures.push_back(m);
    EXPECT_EQ(failures, Strings{});
}

INSTANTIATE_TEST_SUITE_P(Limits, MostConsoles, ::testing::ValuesIn(kMostCases), RowName());

// A signal that ends kelvo while it waits on a daemon that never answers: it still dies of that
// signal, and every record written before the wait is in the file.
using SignalDuringAWait = Rows<E2E, int>;

TEST_P(SignalDuringAWait, LeavesTheTraceRecordsOnDisk)
{
    const int sig = GetParam();
    startDaemon({"silent"});
    watchdog_ = 30;
    pid_t pid = start({"pwr", "-S", "1", "-f", "1", "-c", "2"});
    ASSERT_TRUE(awaitRequests(1));
    usleep(100000);  // into the wait for the reply
    kill(pid, sig);
    RunResult r = finish(pid);
    EXPECT_EQ(r.signal, sig);
    EXPECT_EQ(r.out, "");
    Strings msgs = traceMessages();
    ASSERT_EQ(msgs.size(), 6u);
    EXPECT_EQ(msgs[0], "Got command to power on the switch for frame 1, cage 2");
    EXPECT_EQ(msgs[1], "ExtClnt::powerOnSwitch for frame 1, cage 2");
    EXPECT_EQ(msgs[2], "EXTClnt connect to server with hostname localhost");
    const std::string success = "ExtClnt::connectToServer:SUCCESS with fd = ";
    ASSERT_EQ(msgs[3].substr(0, success.size()), success);
    std::string fd = msgs[3].substr(success.size());
    EXPECT_EQ(msgs[4], "ExtClnt::writen: the data write to server, fd = " + fd + ", length = 70");
    EXPECT_EQ(msgs[5].substr(0, 18), "78563412 01000000 ");
}

INSTANTIATE_TEST_SUITE_P(Limits, SignalDuringAWait,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGPIPE),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return caseName(sigabbrev_np(i.param));
                         });

// A trace path that is a FIFO (with or without a reader) or another user's file: the command
// runs as usual and writes no record there.
enum PathKind { fifoAlone, fifoWithReader, othersFile };
using TracePath = Rows<E2E, PathKind>;

TEST_P(TracePath, ThatIsNotTheUsersRegularFileTurnsTracingOff)
{
    const PathKind kind = GetParam();
    traceFile_ = dir_ + "/planted";
    int reader = -1;
    if (kind == othersFile) {
        ASSERT_EQ(close(open(traceFile_.c_str(), O_WRONLY | O_CREAT, 0666)), 0);
        if (geteuid() != 0 || chown(traceFile_.c_str(), 65534, 65534) != 0) {
            GTEST_SKIP() << "not root: no file of another user to plant";
        }
        chmod(traceFile_.c_str(), 0666);
    } else {
        ASSERT_EQ(mkfifo(traceFile_.c_str(), 0600), 0);
        if (kind == fifoWithReader)
            reader = open(traceFile_.c_str(), O_RDONLY | O_NONBLOCK);
    }
    startDaemon({reply(replyHeader(0).le32(0))});
    watchdog_ = 30;
    RunResult r = run({"pwr", "-S", "1", "-f", "1", "-c", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(requests().size(), 1u);
    if (reader >= 0) {
        char b;
        EXPECT_EQ(read(reader, &b, 1), 0);  // no writer left, nothing written
        close(reader);
    }
    struct stat st;
    ASSERT_EQ(lstat(traceFile_.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

std::string pathKindName(const ::testing::TestParamInfo<PathKind>& i)
{
    return i.param == fifoAlone        ? "fifo_alone"
           : i.param == fifoWithReader ? "fifo_with_reader"
                                       : "others_file";
}

INSTANTIATE_TEST_SUITE_P(Limits, TracePath,
                         ::testing::Values(fifoAlone, fifoWithReader, othersFile), pathKindName);

// Why tracing is off, one standard-error line under --verbose: for a trace file that cannot be
// used and for a default directory refused, but not when QOR_TRACE_FILE=off asked for it, and
// never without --verbose. @ stands for the test's directory.
enum OffPlant { offFifo, offOthersFile, offMissingDir, offOthersHome, offNoHome, offAsked };

struct OffCase {
    std::string name;
    OffPlant plant;
    bool verbose;
    std::string line;  // the line, or empty for none
};

const OffCase kOffCases[] = {
    {"fifo", offFifo, true, "kelvo: tracing is off: @/trace: not a regular file"},
    {"another user's file", offOthersFile, true,
     "kelvo: tracing is off: @/trace: owned by another user"},
    {"missing directory", offMissingDir, true,
     "kelvo: tracing is off: @/no/such/dir/trace: No such file or directory"},
    {"another user's home", offOthersHome, true,
     "kelvo: tracing is off: @/home: owned by another user"},
    {"no HOME", offNoHome, true,
     "kelvo: tracing is off: /var/log/qor cannot be written and HOME is not set"},
    {"QOR_TRACE_FILE=off", offAsked, true, ""},
    {"fifo, not verbose", offFifo, false, ""},
};

using TracingOff = Rows<E2E, OffCase>;

TEST_P(TracingOff, IsToldUnderVerbose)
{
    const OffCase& c = GetParam();
    const bool defaultPlace = c.plant == offOthersHome || c.plant == offNoHome;
    if ((c.plant == offOthersFile || c.plant == offOthersHome) && geteuid() != 0)
        GTEST_SKIP() << "not root: nothing of another user to plant";
    struct stat st;
    if (defaultPlace && stat("/var/log/qor", &st) == 0 && S_ISDIR(st.st_mode) &&
        access("/var/log/qor", W_OK) == 0)
        GTEST_SKIP() << "/var/log/qor can be written: the default file goes there";
    traceFile_ = dir_ + "/trace";
    switch (c.plant) {
    case offFifo:
        ASSERT_EQ(mkfifo(traceFile_.c_str(), 0600), 0);
        break;
    case offOthersFile:
        ASSERT_EQ(close(open(traceFile_.c_str(), O_WRONLY | O_CREAT, 0666)), 0);
        ASSERT_EQ(chown(traceFile_.c_str(), 65534, 65534), 0);
        break;
    case offMissingDir:
        traceFile_ = dir_ + "/no/such/dir/trace";
        break;
    case offOthersHome:
        ASSERT_EQ(mkdir((dir_ + "/home").c_str(), 0755), 0);
        ASSERT_EQ(chown((dir_ + "/home").c_str(), 4242, 4242), 0);
        extraEnv_ = {"QOR_TRACE_FILE", "XDG_STATE_HOME", "HOME=" + dir_ + "/home"};
        break;
    case offNoHome:
        extraEnv_ = {"QOR_TRACE_FILE", "XDG_STATE_HOME", "HOME"};
        break;
    case offAsked:
        traceFile_ = "off";
        break;
    }
    startDaemon({reply(replyHeader(0).le32(0))});
    watchdog_ = 30;
    Strings args = {"pwr", "-S", "1", "-f", "1", "-c", "2"};
    if (c.verbose)
        args.push_back("--verbose");
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0");
    Strings told;
    std::istringstream err(r.err);
    for (std::string l; std::getline(err, l);)
        if (l.find("tracing") != std::string::npos)
            told.push_back(l);
    std::string want = c.line;
    if (want.find('@') != std::string::npos)
        want.replace(want.find('@'), 1, dir_);
    EXPECT_EQ(told, want.empty() ? Strings{} : Strings{want}) << r.err;
    if (!c.verbose) {
        EXPECT_EQ(r.err, "");
    }
    if (c.plant == offOthersHome) {
        EXPECT_NE(access((dir_ + "/home/.local").c_str(), F_OK), 0);  // nothing made there
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, TracingOff, ::testing::ValuesIn(kOffCases), RowName());

}  // namespace
