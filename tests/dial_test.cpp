// SPDX-License-Identifier: Apache-2.0
// The look-ups of a console listing (LookAhead) against a resolver of the test's own, which
// names 127.0.0.N con-N.example and records every look-up in the order it is made.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dial.h"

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

void startFresh(const std::string& hold = "")
{
    std::lock_guard<std::mutex> h(m);
    lookUps.clear();
    heldAddress = hold;
    held = !hold.empty();
}

const DialLimits kLimits{5000, 0};

// A connection to console n's name through ahead (nothing listens: only the look-ups matter).
DialResult connectTo(int n, LookAhead* ahead)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    DialResult r = dialConnect(fd, "con-" + std::to_string(n) + ".example", 9, kLimits, ahead);
    close(fd);
    return r;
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
    }
    int n = 0;
    *result = nullptr;
    if (buflen < 64 || std::sscanf(name, "con-%d.example", &n) != 1)
        return 0;
    auto* addr = reinterpret_cast<struct in_addr*>(buf);
    addr->s_addr = htonl(console(n));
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
    LookAhead a, b;
    const uint32_t next[] = {console(11), console(12)};
    a.startAhead(next, 2);
    std::string name;
    EXPECT_EQ(b.hostName(console(12), kLimits, &name), NameLookup::found);
    EXPECT_EQ(name, "con-12.example");
    EXPECT_EQ(a.hostName(console(11), kLimits, &name), NameLookup::found);
    EXPECT_EQ(name, "con-11.example");
    EXPECT_EQ(ntohl(connectTo(11, &b).addr.s_addr), console(11));
    EXPECT_EQ(ntohl(connectTo(11, &a).addr.s_addr), console(11));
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
    {
        LookAhead a;
        const uint32_t next[] = {console(21), console(22), console(23)};
        a.startAhead(next, 3);
        std::unique_lock<std::mutex> hold(m);
        ASSERT_TRUE(cv.wait_for(hold, std::chrono::seconds(5), [] { return !lookUps.empty(); }));
    }
    {
        std::lock_guard<std::mutex> hold(m);
        held = false;
        cv.notify_all();
    }
    LookAhead b;
    std::string name;
    EXPECT_EQ(b.hostName(console(24), kLimits, &name), NameLookup::found);
    EXPECT_EQ(ntohl(connectTo(24, &b).addr.s_addr), console(24));  // its forward look-up ended
    EXPECT_EQ(made(), (std::vector<std::string>{"reverse 127.0.0.21", "forward con-21.example",
                                                "reverse 127.0.0.24", "forward con-24.example"}));
}
