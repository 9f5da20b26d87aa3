// SPDX-License-Identifier: Apache-2.0
#include "e2e.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

// The process's own environment, which environment() walks to build the child's.
extern char** environ;

// Reads the announced payload length as a little-endian 16-bit field at bytes 46 and 47; for
// example 0x2c, 0x01 gives 300. A request shorter than 48 bytes yields 0.
unsigned Request::length() const
{
    if (bytes.size() < 48)
        return 0;
    return static_cast<unsigned char>(bytes[46]) | (static_cast<unsigned char>(bytes[47]) << 8);
}

// Copies the 4 bytes at offset 58 with memcpy, so the word is in host byte order; 0 when the
// request has fewer than 62 bytes.
uint32_t Request::loc() const
{
    uint32_t w = 0;
    if (bytes.size() >= 62)
        std::memcpy(&w, bytes.data() + 58, 4);
    return w;
}

// An ASSERT failure here ends SetUp, and gtest then skips the test body.
void E2E::SetUp()
{
    // socket paths must fit sun_path: keep the directory short
    char tmpl[] = "/tmp/kv.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The "sw" directory is the SOCKET_WRAPPER_DIR that environment() hands to every child.
    ASSERT_EQ(mkdir(path("sw").c_str(), 0700), 0);
    hosts_ = "127.0.0.1 localhost\n";
    std::ofstream(path("hosts")) << hosts_;
}

// The daemon is killed and reaped before the directory goes. The directory is removed only when
// the test passed.
void E2E::TearDown()
{
    if (daemon_ > 0) {
        kill(daemon_, SIGKILL);
        waitpid(daemon_, nullptr, 0);
    }
    if (!HasFailure() && !dir_.empty())
        std::system(("rm -rf " + dir_).c_str());
    else if (!dir_.empty())
        std::printf("kept %s for inspection\n", dir_.c_str());
}

// The whole hosts file is rewritten from hosts_ on each call, so names accumulate and the file
// NSS_WRAPPER_HOSTS points to always holds all of them.
void E2E::addHost(const std::string& ip, const std::string& name)
{
    hosts_ += ip + " " + name + "\n";
    std::ofstream(path("hosts")) << hosts_;
}

void E2E::addConsoleNames()
{
    addHost(kHostA, "con-a.example");
    addHost(kHostC, "con-c.example");
}

// Copies the runner's environment without the preload, wrapper, trace, ASAN and
// QORD_HOST/QORD_PORT variables, so neither inherited values nor duplicates reach the child. The
// child's own values are then appended. LD_PRELOAD is added later by spawn.
std::vector<std::string> E2E::environment() const
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (v.rfind("LD_PRELOAD=", 0) == 0 || v.rfind("SOCKET_WRAPPER", 0) == 0 ||
            v.rfind("NSS_WRAPPER", 0) == 0 || v.rfind("QOR_TRACE_FILE=", 0) == 0 ||
            v.rfind("ASAN_OPTIONS=", 0) == 0 || v.rfind("QORD_HOST=", 0) == 0 ||
            v.rfind("QORD_PORT=", 0) == 0)
            continue;
        env.push_back(v);
    }
    env.push_back("SOCKET_WRAPPER_DIR=" + path("sw"));
    env.push_back("SOCKET_WRAPPER_DEFAULT_IFACE=1");
    env.push_back("SOCKET_WRAPPER_DISABLE_DEEPBIND=1");
    env.push_back("NSS_WRAPPER_HOSTS=" + path("hosts"));
    // The host name is the one timedTrace's pattern requires in every trace line.
    env.push_back("NSS_WRAPPER_HOSTNAME=mgmt01");
    env.push_back("QOR_TRACE_FILE=" + (traceFile_.empty() ? path("trace") : traceFile_));
    env.push_back("SLEEP_SHIM_LOG=" + path("sleeps"));
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    return env;
}

namespace {

// env is taken by value because LD_PRELOAD is appended to it. The argv and envp pointer arrays are
// built before fork, so the child only calls dup2, close, the signal and limit calls, chdir and
// execve. execve does not search PATH, so argv[0] must be a path.
pid_t spawn(const std::vector<std::string>& argv, std::vector<std::string> env,
            const std::string& preload, int outFd, int errFd, const std::vector<int>& closed = {},
            int fdLimit = 0, const std::string& cwd = "", long fileSizeLimit = 0,
            const std::vector<int>& blocked = {})
{
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : blocked)
        sigaddset(&mask, sig);
    env.push_back("LD_PRELOAD=" + preload);
    std::vector<char*> a, e;
    for (const auto& s : argv)
        a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env)
        e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        // A negative descriptor leaves the runner's stdout or stderr in place.
        if (outFd >= 0)
            dup2(outFd, 1);
        if (errFd >= 0)
            dup2(errFd, 2);
        for (int fd : closed)
            close(fd);
        // The signals that end kelvo do so whatever the test runner ignores or blocks, and a
        // run that one of them ends leaves no core file.
        for (int sig = 1; sig <= SIGRTMAX; ++sig)
            signal(sig, SIG_DFL);
        // The mask is built before fork from blocked; with the default empty list the child starts
        // with no signal blocked.
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // Only the soft limit is lowered; the hard limit read back by getrlimit stays, so the
        // child could raise it again.
        if (fdLimit > 0) {
            struct rlimit rl;
            getrlimit(RLIMIT_NOFILE, &rl);
            rl.rlim_cur = static_cast<rlim_t>(fdLimit);
            setrlimit(RLIMIT_NOFILE, &rl);
        }
        // Soft and hard limits are both set. With SIGXFSZ back at its default, a write past the
        // limit ends the child.
        if (fileSizeLimit > 0) {
            struct rlimit rl = {static_cast<rlim_t>(fileSizeLimit),
                                static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        // Exit codes 126 for a failed chdir and 127 for a failed execve let the parent tell these
        // apart from kelvo's own statuses.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    return pid;
}

// LD_PRELOAD accepts blank-separated libraries, so start prepends shims to this string.
const char* kWrappers = "libsocket_wrapper.so libnss_wrapper.so";

}  // namespace

// Output is appended to *out, not stored in place of it, with stderr merged in. Returns -1 when
// popen fails or the shell did not exit normally.
int runShell(const std::string& cmd, std::string* out)
{
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each word is followed by a blank, so the result ends in one; an empty list gives "".
std::string joined(const Strings& words)
{
    std::string s;
    for (const auto& w : words)
        s += w + " ";
    return s;
}

// The steps go one per line into the script file that the fake daemon replays. The daemon gets one
// --listen per address and runs under the socket and NSS wrappers. Its output is not redirected.
// The call waits for the ready file; an ASSERT failure returns only from this method.
void E2E::startDaemon(const std::vector<std::string>& steps, const std::vector<std::string>& addrs)
{
    std::ofstream script(path("script"));
    for (const auto& s : steps)
        script << s << "\n";
    script.close();
    std::vector<std::string> argv = {FAKE_QORD_BIN, "--script",       path("script"),
                                     "--log",       path("requests"), "--ready",
                                     path("ready"), "--port",         std::to_string(daemonPort_)};
    for (const auto& a : addrs) {
        argv.push_back("--listen");
        argv.push_back(a);
    }
    if (fullBacklog_ > 0) {
        argv.push_back("--full-backlog");
        argv.push_back(std::to_string(fullBacklog_));
    }
    daemon_ = spawn(argv, environment(), kWrappers, -1, -1);
    const std::string ready = path("ready");
    ASSERT_TRUE(waitUntil([&] { return access(ready.c_str(), F_OK) == 0; }))
        << "fake daemon did not start";
}

RunResult E2E::run(const std::vector<std::string>& args)
{
    return finish(start(args));
}

// Each addition below goes in front, so the final preload order is preload_, the thread shim, the
// lookup shim, the sleep shim unless realSleep_ is set, and then the two wrappers.
pid_t E2E::start(const std::vector<std::string>& args)
{
    // KELVO_TEST_WRAPPER, when set, runs kelvo under a tool such as valgrind: blank-separated
    // words, the first an absolute path.
    std::vector<std::string> argv = launcher_;
    if (const char* wrapper = std::getenv("KELVO_TEST_WRAPPER")) {
        std::istringstream words(wrapper);
        for (std::string w; words >> w;)
            argv.push_back(w);
    }
    argv.push_back(KELVO_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = path("stdout"), err = path("stderr");
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string preload = kWrappers;
    if (!realSleep_)
        preload = std::string(SLEEPSHIM_LIB) + " " + preload;
    // Every run's look-ups go through the stand-in resolver, which hands them on one at a time.
    preload = std::string(LOOKUPSHIM_LIB) + " " + preload;
    if (!threadsFail_.empty())
        preload = std::string(THREADSHIM_LIB) + " " + preload;
    if (!preload_.empty())
        preload = preload_ + " " + preload;
    // An extraEnv_ entry replaces any variable of the same name. An entry without '=' only removes
    // that variable, since the second loop skips it.
    std::vector<std::string> env;
    auto nameOf = [](const std::string& v) { return v.substr(0, v.find('=')); };
    for (const std::string& v : environment()) {
        bool replaced = false;
        for (const std::string& x : extraEnv_)
            replaced = replaced || nameOf(x) == nameOf(v);
        if (!replaced)
            env.push_back(v);
    }
    for (const std::string& x : extraEnv_)
        if (x.find('=') != std::string::npos)
            env.push_back(x);
    if (!hangLookups_.empty())
        env.push_back("HANG_LOOKUP=" + hangLookups_);
    if (!lateLookups_.empty())
        env.push_back("LATE_LOOKUP=" + lateLookups_);
    if (!threadsFail_.empty())
        env.push_back("THREAD_SHIM_FAIL=" + threadsFail_);
    // Taken just before fork, so finish's seconds include start-up and exec.
    started_ = std::chrono::steady_clock::now();
    // When outFd_ is set, the stdout file is still truncated but stays empty, and finish then
    // returns an empty out. The parent closes its copies of o and e once the child holds its own.
    pid_t pid = spawn(argv, env, preload, outFd_ >= 0 ? outFd_ : o, e, closedFds_, fdLimit_, cwd_,
                      fileSizeLimit_, blocked_);
    close(o);
    close(e);
    return pid;
}

// With watchdog_ above zero the child is polled every 20 ms. At the deadline a failure is recorded
// and the child is killed with SIGKILL, so the result shows signal 9. Otherwise this waits without
// limit.
RunResult E2E::finish(pid_t pid)
{
    int wstatus = 0;
    auto killAt = std::chrono::steady_clock::now() + std::chrono::seconds(watchdog_);
    if (watchdog_ > 0) {
        while (waitpid(pid, &wstatus, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= killAt) {
                ADD_FAILURE() << "kelvo still ran after " << watchdog_ << " s: killed";
                kill(pid, SIGKILL);
                waitpid(pid, &wstatus, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } else {
        waitpid(pid, &wstatus, 0);
    }
    RunResult r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    r.out = slurp(path("stdout"));
    r.err = slurp(path("stderr"));
    return r;
}

// ready is checked before the deadline, so it runs at least once even with a zero ceiling; the
// poll interval is 10 ms.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds ceiling)
{
    const auto end = std::chrono::steady_clock::now() + ceiling;
    for (;;) {
        if (ready())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool E2E::awaitRequests(size_t n) const
{
    return waitUntil([&] { return requests().size() >= n; });
}

// The log holds whitespace-separated pairs of host and hex data, where "-" stands for an empty
// request. It is reread on every call, so the result grows while the daemon runs.
std::vector<Request> E2E::requests() const
{
    std::vector<Request> out;
    std::ifstream in(path("requests"));
    for (std::string host, data; in >> host >> data;)
        out.push_back({host, data == "-" ? "" : unhex(data)});
    return out;
}

std::vector<TraceRecord> E2E::trace() const
{
    std::vector<TraceRecord> out;
    for (TimedRecord& r : timedTrace())
        out.push_back(std::move(r.record));
    return out;
}

std::vector<std::string> E2E::traceMessages(const std::string& entity) const
{
    std::vector<std::string> out;
    for (const auto& r : trace())
        if (entity.empty() || r.entity == entity)
            out.push_back(r.message);
    return out;
}

std::vector<unsigned> E2E::sleepArgs() const
{
    std::ifstream in(path("sleeps"));
    std::vector<unsigned> out;
    for (unsigned s; in >> s;)
        out.push_back(s);
    return out;
}

// Counts only lines that are exactly "2". For a log of "2\n5\n2\n" this gives 2, while sleepArgs
// gives {2, 5, 2}.
int E2E::sleeps() const
{
    std::ifstream in(path("sleeps"));
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line == "2";
    return n;
}

// A line that does not match adds a failure and is skipped, so later lines are still returned.
// timegm reads the stamp as UTC, as its Z says, and the six-digit fraction adds microseconds:
// "00:00:01.500000Z" is 1.5 s past midnight. Group 10 is the number stored last.
std::vector<TimedRecord> E2E::timedTrace() const
{
    // <yyyy>-<mm>-<dd>T<hh>:<mm>:<ss>.<micro>Z <host> QOR_Ext[<pid>] <entity> (...): <message>
    static const std::regex re(
        R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{6})Z mgmt01 QOR_Ext\[\d+\] (\S+) \(([^:]+):(\d+) (\S+)\): (.*)$)");
    std::vector<TimedRecord> out;
    std::ifstream in(path("trace"));
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, re)) {
            ADD_FAILURE() << "malformed trace line: " << line;
            continue;
        }
        struct tm t = {};
        t.tm_year = std::stoi(m[1]) - 1900;
        t.tm_mon = std::stoi(m[2]) - 1;
        t.tm_mday = std::stoi(m[3]);
        t.tm_hour = std::stoi(m[4]);
        t.tm_min = std::stoi(m[5]);
        t.tm_sec = std::stoi(m[6]);
        double time = static_cast<double>(timegm(&t)) + std::stoi(m[7]) / 1e6;
        out.push_back({time, {m[8], m[9], m[11], m[12], static_cast<unsigned>(std::stoul(m[10]))}});
    }
    return out;
}

// Returns the times of the records whose message starts with prefix, in file order; an empty
// prefix matches every record.
std::vector<double> E2E::traceTimes(const std::string& prefix) const
{
    std::vector<double> out;
    for (const auto& r : timedTrace())
        if (r.record.message.rfind(prefix, 0) == 0)
            out.push_back(r.time);
    return out;
}
