// SPDX-License-Identifier: Apache-2.0
#include "inproc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#include "cli_out.h"
#include "dial.h"
#include "ext_clnt.h"
#include "ext_trace.h"
#include "format.h"
#include "output_file.h"
#include "process.h"

namespace {

const std::vector<inproc::Conn>* script = nullptr;
size_t nextConn = 0;
int sleeps = 0;
int connections = 0;
std::vector<int> openFds;
std::string tracePath;  // empty until the first run: then a scratch file, emptied after each
bool scratchTrace = false;
bool traceStarted = false;

[[noreturn]] void harnessFault(const char* what)
{
    std::fprintf(stderr, "inproc: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// A socket pair whose far side already holds the whole reply and is shut for writing, so that
// the client reads the reply and then the end of the stream. A bytewise reply travels as
// one-byte packets, so every read returns one byte.
int prepare(const inproc::Conn& c)
{
    int sv[2];
    if (socketpair(AF_UNIX, c.bytewise ? SOCK_SEQPACKET : SOCK_STREAM, 0, sv) != 0)
        harnessFault("socketpair");
    openFds.push_back(sv[0]);
    openFds.push_back(sv[1]);
    int big = 1 << 22;  // the system caps it; enough for every scripted reply
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    size_t step = c.bytewise ? 1 : std::max<size_t>(c.bytes.size(), 1);
    for (size_t off = 0; off < c.bytes.size(); off += step) {
        size_t n = std::min(step, c.bytes.size() - off);
        if (send(sv[1], c.bytes.data() + off, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
            harnessFault("the scripted reply does not fit the socket buffer");
    }
    shutdown(sv[1], SHUT_WR);
    return sv[0];
}

bool resolves(const std::string& host)
{
    return host == "localhost" || host == "con-a.example" || host == "con-b.example";
}

void removeScratchTrace()
{
    unlink(tracePath.c_str());
}

// The trace goes to a regular file of our own (nothing else is traced to), so that every run
// formats and writes its records as kelvo does.
void startTrace()
{
    if (traceStarted)
        return;
    if (tracePath.empty()) {
        char name[] = "/tmp/kelvo-inproc-trace.XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0)
            harnessFault("create a scratch trace file");
        close(fd);
        tracePath = name;
        scratchTrace = true;
        std::atexit(removeScratchTrace);
    }
    setenv("QOR_TRACE_FILE", tracePath.c_str(), 1);
    traceStarted = true;
}

}  // namespace

// The dial step's stand-in: the "daemon" is the script. The socket is a placeholder until the
// connect, which puts the scripted reply stream in its place under the same number.
int dialSocket()
{
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    if (s >= 0)
        openFds.push_back(s);
    return s;
}

DialResult dialConnect(int fd, const std::string& host, int, const DialLimits&, Resolver&,
                       LookAhead*)
{
    DialResult r;
    std::memset(&r.addr, 0, sizeof r.addr);
    if (!resolves(host)) {
        r.step = DialStep::lookup;
        r.why = "Unknown host";
        return r;
    }
    if (script == nullptr || nextConn >= script->size() || (*script)[nextConn].refused) {
        ++nextConn;
        r.step = DialStep::connect;
        r.err = ECONNREFUSED;
        return r;
    }
    int stream = prepare((*script)[nextConn++]);
    if (dup2(stream, fd) != fd)
        harnessFault("dup2");
    ++connections;
    r.addr.s_addr = htonl(INADDR_LOOPBACK);
    return r;
}

// --output: the output stays where the harness captures it.
bool startOutputFile(const std::string&, const char*)
{
    return true;
}

// The process's end, less the end: main returns the status to the harness.
bool rewindOutputFile()
{
    return false;
}

int endProcess(Format& out, int status)
{
    out.end(status);
    return status;
}

int endBeforeStart(int status)
{
    return status;
}

// The pause between attempts: none, and the next attempt meets the script from its start.
extern "C" unsigned int sleep(unsigned int)
{
    ++sleeps;
    nextConn = 0;
    return 0;
}

// The scripted consoles are named at once: nothing is looked up, ahead or not, and no resolver
// thread is started.
struct Resolver::State {};

Resolver::Resolver() {}

Resolver::~Resolver() {}

struct LookAhead::Looks {};

LookAhead::LookAhead(Resolver&) {}

LookAhead::~LookAhead() {}

void LookAhead::startAhead(const uint32_t*, size_t) {}

// Reverse look-up of the scripted consoles.
NameLookup LookAhead::hostName(uint32_t ip, const DialLimits&, std::string* name)
{
    if (ip != inproc::kConA && ip != inproc::kConB)
        return NameLookup::none;
    *name = ip == inproc::kConA ? "con-a.example" : "con-b.example";
    return NameLookup::found;
}

namespace inproc {

void traceTo(const std::string& path)
{
    tracePath = path;
}

std::string takeTrace()
{
    ExtTR_clnt.flush();
    std::ifstream in(tracePath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    if (truncate(tracePath.c_str(), 0) != 0)
        harnessFault("truncate the trace file");
    return ss.str();
}

Result run(const std::vector<std::string>& args, const std::vector<Conn>& s)
{
    startTrace();
    // A fresh process: getopt from the start.
    optind = 0;
    script = &s;
    nextConn = 0;
    sleeps = 0;
    connections = 0;

    std::vector<std::string> storage = {"kelvo"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : storage)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    std::string out, err;
    cliOut.captureInto(&out);
    captureErrInto(&err);
    Result r;
    r.status = kelvo_main(static_cast<int>(argv.size() - 1), argv.data());
    cliOut.captureInto(nullptr);
    captureErrInto(nullptr);

    for (int fd : openFds)
        close(fd);
    openFds.clear();
    script = nullptr;
    r.out = out;
    r.err = err;
    r.sleeps = sleeps;
    r.connections = connections;
    if (scratchTrace) {
        ExtTR_clnt.flush();
        if (truncate(tracePath.c_str(), 0) != 0)
            harnessFault("empty the scratch trace file");
    }
    return r;
}

}  // namespace inproc
