// SPDX-License-Identifier: Apache-2.0
// The look-ups of a console listing (LookAhead) and of the resolver that runs them, and the
// client that passes them down to its connections, against a name service of the test's own,
// which names 127.0.0.N con-N.example and records every look-up in the order it is made.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dial.h"
#include "ext_clnt.h"
#include "ext_trace.h"

namespace {

std::mutex m;
std::condition_variable cv;
std::vector<std::string> lookUps;
std::string heldAddress;  // its reverse look-up waits until released
bool held = false;

uint32_t console(int n)
{
    return 0x7f000000u + static_cast<uint32_t>(n);
}

std::vector<std::string> made()
{
    std::lock_guard<std::mutex> hold(m);
    return lookUps;
}

// Look-ups are recorded afresh; the reverse look-up of the address hold (if any) waits until
// release().
void startFresh(const std::string& hold = "")
{
    std::lock_guard<std::mutex> h(m);
    lookUps.clear();
    heldAddress = hold;
    held = !hold.empty();
}

void release()
{
    std::lock_guard<std::mutex> hold(m);
    held = false;
    cv.notify_all();
}

// Waits until the look-up `which` ("reverse 127.0.0.N", "forward con-N.example") has been made.
bool madeSoon(const std::string& which)
{
    std::unique_lock<std::mutex> hold(m);
    return cv.wait_for(hold, std::chrono::seconds(10), [&] {
        return std::find(lookUps.begin(), lookUps.end(), which) != lookUps.end();
    });
}

const DialLimits kLimits{5000, 0};
// For a look-up that is meant not to answer: it is given up after this.
const DialLimits kShort{200, 0};

// A connection to console n's name on resolver through ahead (nothing listens: only the look-ups
// matter).
DialResult connectTo(int n, Resolver& resolver, LookAhead* ahead)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    DialResult r =
        dialConnect(fd, "con-" + std::to_string(n) + ".example", 9, kLimits, resolver, ahead);
    close(fd);
    return r;
}

// A port of 127.0.0.1 on which nothing listens: connections to it are refused.
int refusingPort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<struct sockaddr*>(&a), &len) != 0)
        return -1;
    // Kept bound, never listening, for the rest of the process: the port stays refused.
    return ntohs(a.sin_port);
}

std::string slurp(FILE* f)
{
    std::string out;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;)
        out += static_cast<char>(c);
    return out;
}

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

}  // namespace

extern "C" int gethostbyaddr_r(const void* addr, socklen_t, int, struct hostent* ret, char* buf,
                               size_t buflen, struct hostent** result, int*)
{
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, addr, dotted, sizeof dotted);
    std::unique_lock<std::mutex> hold(m);
    lookUps.push_back(std::string("reverse ") + dotted);
    cv.notify_all();
    cv.wait(hold, [&] { return !(held && heldAddress == dotted); });
    std::memset(ret, 0, sizeof *ret);
    std::snprintf(buf, buflen, "con-%s.example", std::strrchr(dotted, '.') + 1);
    ret->h_name = buf;
    *result = ret;
    return 0;
}

extern "C" int gethostbyname_r(const char* name, struct hostent* ret, char* buf, size_t buflen,
                               struct hostent** result, int*)
{
    {
        std::lock_guard<std::mutex> hold(m);
        lookUps.push_back(std::string("forward ") + name);
        cv.notify_all();
    }
    int n = 0;
    *result = nullptr;
    if (buflen < 64 || std::sscanf(name, "con-%d.example", &n) != 1)
        return 0;
    auto* addr = reinterpret_cast<struct in_addr*>(buf);
    // con-61.example stands for a console on this host: its daemon's connections are refused.
    addr->s_addr = htonl(n == 61 ? INADDR_LOOPBACK : console(n));
    auto** list = reinterpret_cast<char**>(buf + 8);
    list[0] = buf;
    list[1] = nullptr;
    std::memset(ret, 0, sizeof *ret);
    ret->h_addrtype = AF_INET;
    ret->h_length = 4;
    ret->h_addr_list = list;
    *result = ret;
    return 0;
}

// Two listings on one thread: each answers from its own look-ups, and the address found with a
// name serves only the connections of the listing that found it.
TEST(LookAhead, ListingsOnOneThreadKeepTheirOwnLookUps)
{
    startFresh();
    Resolver resolver;
    LookAhead a(resolver), b(resolver);
    const uint32_t next[] = {console(11), console(12)};
    a.startAhead(next, 2);
    std::string name;
    EXPECT_EQ(b.hostName(console(12), kLimits, &name), NameLookup::found);
    EXPECT_EQ(name, "con-12.example");
    EXPECT_EQ(a.hostName(console(11), kLimits, &name), NameLookup::found);
    EXPECT_EQ(name, "con-11.example");
    EXPECT_EQ(ntohl(connectTo(11, resolver, &b).addr.s_addr), console(11));
    EXPECT_EQ(ntohl(connectTo(11, resolver, &a).addr.s_addr), console(11));
    EXPECT_EQ(made(), (std::vector<std::string>{
                          "reverse 127.0.0.11", "forward con-11.example",  // a's, ahead
                          "reverse 127.0.0.12", "forward con-12.example",  // a's, ahead
                          "reverse 127.0.0.12", "forward con-12.example",  // b's own
                          "forward con-11.example",  // b's connection; a's takes a's address
                      }));
}

// A listing that ends drops the look-ups it started ahead that have not started yet.
TEST(LookAhead, AnEndedListingDropsWhatHasNotStarted)
{
    startFresh("127.0.0.21");
    Resolver resolver;
    {
        LookAhead a(resolver);
        const uint32_t next[] = {console(21), console(22), console(23)};
        a.startAhead(next, 3);
        ASSERT_TRUE(madeSoon("reverse 127.0.0.21"));
    }
    release();
    LookAhead b(resolver);
    std::string name;
    EXPECT_EQ(b.hostName(console(24), kLimits, &name), NameLookup::found);
    EXPECT_EQ(ntohl(connectTo(24, resolver, &b).addr.s_addr), console(24));  // its forward ended
    EXPECT_EQ(made(), (std::vector<std::string>{"reverse 127.0.0.21", "forward con-21.example",
                                                "reverse 127.0.0.24", "forward con-24.example"}));
}

// A look-up that does not answer in time gives its thread up: the next look-ups on the same
// resolver run on another, and those a listing had queued behind it are made again there.
TEST(Resolver, ALookUpGivenUpLeavesTheNextToAnotherThread)
{
    startFresh("127.0.0.31");
    Resolver resolver;
    LookAhead a(resolver);
    const uint32_t next[] = {console(31), console(32)};
    a.startAhead(next, 2);
    std::string name;
    EXPECT_EQ(a.hostName(console(31), kShort, &name), NameLookup::timedOut);
    EXPECT_EQ(a.hostName(console(32), kLimits, &name), NameLookup::found);
    EXPECT_EQ(name, "con-32.example");
    EXPECT_EQ(ntohl(connectTo(33, resolver, nullptr).addr.s_addr), console(33));
    release();  // the given-up thread ends its look-up alone, and nothing queued behind it
    ASSERT_TRUE(madeSoon("forward con-31.example"));
    EXPECT_EQ(made(), (std::vector<std::string>{
                          "reverse 127.0.0.31",                            // given up
                          "reverse 127.0.0.32", "forward con-32.example",  // made again
                          "forward con-33.example",
                          "forward con-31.example",  // once released, on the given-up thread
                      }));
}

// Look-ups belong to the resolver they are made on, not to the thread that makes them: one
// resolver's look-up that hangs holds up nobody else's on the same thread.
TEST(Resolver, EachOwnerWaitsOnlyForItsOwnLookUps)
{
    startFresh("127.0.0.41");
    Resolver first, second;
    LookAhead a(first);
    a.startAhead(std::vector<uint32_t>{console(41)}.data(), 1);
    ASSERT_TRUE(madeSoon("reverse 127.0.0.41"));
    LookAhead b(second);
    std::string name;
    EXPECT_EQ(b.hostName(console(42), kLimits, &name), NameLookup::found);
    EXPECT_EQ(ntohl(connectTo(43, second, nullptr).addr.s_addr), console(43));
    release();
    EXPECT_EQ(a.hostName(console(41), kLimits, &name), NameLookup::found);
    EXPECT_EQ(name, "con-41.example");
    ASSERT_TRUE(madeSoon("forward con-41.example"));
    EXPECT_EQ(made(), (std::vector<std::string>{"reverse 127.0.0.41", "reverse 127.0.0.42",
                                                "forward con-42.example", "forward con-43.example",
                                                "forward con-41.example"}));
}

// A client writes its records into the trace it was given, not the process's, and a request to
// a console connects to the address found with the console's name through the look-ups passed
// to it; without them, it looks the name up itself.
TEST(Client, TracesIntoItsOwnTraceAndConnectsThroughTheLookUpsPassedDown)
{
    setenv("QOR_TRACE_FILE", "off", 1);  // the records go to the copies below only
    startFresh();
    FILE* own = std::tmpfile();
    FILE* process = std::tmpfile();
    ASSERT_TRUE(own && process);
    Traceit trace;
    trace.copyTo(fileno(own));
    ExtTR_clnt.copyTo(fileno(process));
    int port = refusingPort();
    ASSERT_GT(port, 0);
    {
        ExtClnt client(trace);
        ClientOptions options;
        options.port = port;
        client.setOptions(options);
        LookAhead ahead(client.resolver());
        std::string name;
        ASSERT_EQ(ahead.hostName(console(61), kLimits, &name), NameLookup::found);
        char version[VERSION_TEXT_SIZE];
        EXPECT_EQ(client.printRPMversion(name, version, &ahead), QORD_SW_COMM_ERR);
        EXPECT_EQ(client.lastFailure(), "connect: Connection refused");
        EXPECT_EQ(client.printRPMversion(name, version, nullptr), QORD_SW_COMM_ERR);
        loc_id_t loc;
        EXPECT_EQ(ahead.hostName(console(61), kLimits, &name), NameLookup::found);
        EXPECT_EQ(client.diagTests(loc, 1, EXT_LINK_TEST, name, &ahead), QORD_SW_COMM_ERR);
        EXPECT_EQ(client.failureHost(), "con-61.example");
    }
    ExtTR_clnt.copyTo(-1);
    trace.copyTo(-1);
    EXPECT_EQ(made(), (std::vector<std::string>{
                          "reverse 127.0.0.61", "forward con-61.example",  // ahead
                          "forward con-61.example",  // the request without the look-ups
                          "reverse 127.0.0.61", "forward con-61.example",  // ahead, for diag
                      }));
    std::string records = slurp(own);
    EXPECT_EQ(count(records, "EXTClnt connect to server with hostname con-61.example\n"), 3u)
        << records;
    EXPECT_EQ(count(records, "Failed during connect(), errno = 111\n"), 3u) << records;
    EXPECT_EQ(slurp(process), "");
    std::fclose(own);
    std::fclose(process);
}

// In a process of its own: at the process's end no resolver starts another look-up (the one
// queued never answers), while one already running is counted, so that the process ends without
// the libraries' destructors under it.
void endWhileALookUpRuns()
{
    startFresh("127.0.0.51");
    Resolver resolver;
    LookAhead a(resolver);
    const uint32_t next[] = {console(51), console(52)};
    a.startAhead(next, 2);
    bool started = madeSoon("reverse 127.0.0.51");
    bool counted = lookUpsStillRunning();
    release();
    std::string name;
    NameLookup first = a.hostName(console(51), kLimits, &name);
    NameLookup second = a.hostName(console(52), kShort, &name);
    std::vector<std::string> m = made();
    bool queuedStarted = std::find(m.begin(), m.end(), "reverse 127.0.0.52") != m.end();
    std::fprintf(stderr, "started %d counted %d first %d second %d queued started %d\n", started,
                 counted, static_cast<int>(first), static_cast<int>(second), queuedStarted);
    std::fflush(stderr);
    std::_Exit(started && counted && first == NameLookup::found && second == NameLookup::timedOut &&
                       !queuedStarted
                   ? 0
                   : 1);
}

TEST(ProcessEnd, NoQueuedLookUpStartsAndOneRunningIsCounted)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileALookUpRuns(), ::testing::ExitedWithCode(0), "");
}
