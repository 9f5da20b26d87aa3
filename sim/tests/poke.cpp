// SPDX-License-Identifier: Apache-2.0
// sim_poke: a misbehaving client for the simulator's robustness tests.
//
// ADDR is a dotted IPv4 address, with ":PORT" when the port is not 9293.
//
//   sim_poke ADDR garbage            bad input of every kind, each on its own connection
//   sim_poke ADDR hold N SECS FILE   open N connections, get one reply on each, write FILE,
//                                    keep them all open SECS seconds
//   sim_poke ADDR silent TYPE        send one request of TYPE; succeed if no reply comes in 300 ms
//                                    and the connection stays open
//   sim_poke ADDR across TYPE FILE   send a request of TYPE, print the reply's size; once FILE
//                                    exists, the same again on the same connection
//
// Exit status 0 when every step went as expected; otherwise a line "expected X, got Y".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
std::string g_addr;
uint16_t g_port = 9293;

int fail(const std::string& what)
{
    fprintf(stderr, "sim_poke: %s\n", what.c_str());
    return 1;
}

int dial()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(g_port);
    inet_pton(AF_INET, g_addr.c_str(), &sa.sin_addr);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        perror("sim_poke: connect");
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// A request header as the client's first request builds it.
Bytes request(uint8_t type, uint16_t length)
{
    const std::string h = firstRequest(type, 0, length);
    return Bytes(h.begin(), h.end());
}

bool sendAll(int fd, const Bytes& b)
{
    size_t off = 0;
    while (off < b.size()) {
        ssize_t n = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Bytes that arrive within ms milliseconds; -1 on error, and *closed set on end of stream.
long readFor(int fd, int ms, bool* closed)
{
    long total = 0;
    *closed = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return total;
        uint8_t buf[8192];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0)
            return errno == ECONNRESET ? (*closed = true, total) : -1;
        if (n == 0) {
            *closed = true;
            return total;
        }
        total += n;
        ms = 50;  // the rest of a reply follows quickly
    }
}

// Reads exactly n bytes within ms milliseconds.
bool readExact(int fd, uint8_t* p, size_t n, int ms)
{
    size_t got = 0;
    while (got < n) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, ms) <= 0)
            return false;
        ssize_t r = recv(fd, p + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// One whole reply: the header, then the hw.length bytes it announces.
bool readReply(int fd)
{
    uint8_t h[70];
    if (!readExact(fd, h, sizeof h, 5000))
        return false;
    std::vector<uint8_t> body(static_cast<size_t>(h[46] | h[47] << 8));
    return body.empty() || readExact(fd, body.data(), body.size(), 5000);
}

int garbage()
{
    std::mt19937 rng(9293);
    struct Case {
        const char* name;
        Bytes bytes;
        bool expect_close;  // the simulator must drop the connection
    };
    std::vector<Case> cases;
    Bytes oversized = request(225, 5000);
    cases.push_back({"oversized hw.length", oversized, true});
    Bytes huge = request(225, 0xffff);
    cases.push_back({"hw.length 65535", huge, true});
    cases.push_back({"all 0xff", Bytes(4000, 0xff), true});
    Bytes shortHeader = request(225, 0);
    shortHeader.resize(30);
    cases.push_back({"truncated header", shortHeader, false});
    Bytes shortPayload = request(242, 100);
    shortPayload.resize(90);
    cases.push_back({"truncated payload", shortPayload, false});
    for (int i = 0; i < 20; ++i) {
        Bytes r(1 + rng() % 9000);
        for (auto& b : r)
            b = static_cast<uint8_t>(rng());
        cases.push_back({"random bytes", r, false});
    }
    for (const auto& c : cases) {
        int fd = dial();
        if (fd < 0)
            return fail(std::string(c.name) + ": expected a connection, got none");
        sendAll(fd, c.bytes);
        shutdown(fd, SHUT_WR);
        bool closed = false;
        long n = readFor(fd, 2000, &closed);
        close(fd);
        if (n < 0)
            return fail(std::string(c.name) + ": read error " + std::strerror(errno));
        if (c.expect_close && !closed)
            return fail(std::string(c.name) + ": expected the connection closed, got it open");
    }
    // A header with bad start markers is still framed and answered.
    int fd = dial();
    Bytes bad = request(225, 0);
    bad[0] = bad[40] = 0;
    if (fd < 0 || !sendAll(fd, bad) || !readReply(fd))
        return fail("bad markers: expected a reply, got none");
    close(fd);
    printf("garbage: %zu cases survived\n", cases.size());
    return 0;
}

int hold(long n, int secs, const char* file)
{
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    std::vector<int> fds;
    for (long i = 0; i < n; ++i) {
        int fd = dial();
        if (fd < 0)
            return fail("connection " + std::to_string(i) + ": expected a connection, got none");
        if (!sendAll(fd, request(231, 0)) || !readReply(fd))
            return fail("connection " + std::to_string(i) + ": expected a reply, got none");
        fds.push_back(fd);
    }
    std::ofstream(file) << "held " << n << "\n";
    sleep(static_cast<unsigned>(secs));
    return 0;
}

int silent(int type)
{
    int fd = dial();
    bool closed = false;
    if (fd < 0 || !sendAll(fd, request(static_cast<uint8_t>(type), 0)))
        return fail("expected to send, got an error");
    long n = readFor(fd, 300, &closed);
    if (n != 0 || closed)
        return fail("expected silence on an open connection, got " + std::to_string(n) + " bytes" +
                    (closed ? " and a close" : ""));
    return 0;
}

// Two requests on one connection, the second once FILE exists: shows what a client that stays
// connected gets after the simulator has changed under it. Prints the bytes of each reply.
int across(int type, const char* file)
{
    int fd = dial();
    bool closed = false;
    if (fd < 0 || !sendAll(fd, request(static_cast<uint8_t>(type), 0)))
        return fail("first request: expected to send, got an error");
    long n = readFor(fd, 5000, &closed);
    if (n <= 0 || closed)
        return fail("first request: expected a reply on an open connection, got none");
    printf("reply of %ld bytes\n", n);
    fflush(stdout);
    for (int i = 0; access(file, F_OK) != 0; ++i) {
        if (i == 300)
            return fail(std::string("expected ") + file + " within 30 s, got nothing");
        usleep(100000);
    }
    if (!sendAll(fd, request(static_cast<uint8_t>(type), 0)))
        return fail("second request on the same connection: expected to send, got an error");
    n = readFor(fd, 5000, &closed);
    if (n <= 0)
        return fail("second request on the same connection: expected a reply, got none");
    printf("reply of %ld bytes\n", n);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return fail(
            "usage: sim_poke ADDR garbage | hold N SECS FILE | silent TYPE | across TYPE FILE");
    g_addr = argv[1];
    if (auto colon = g_addr.find(':'); colon != std::string::npos) {
        g_port = static_cast<uint16_t>(std::atoi(g_addr.c_str() + colon + 1));
        g_addr.resize(colon);
    }
    std::string mode = argv[2];
    if (mode == "garbage")
        return garbage();
    if (mode == "hold" && argc == 6)
        return hold(std::atol(argv[3]), std::atoi(argv[4]), argv[5]);
    if (mode == "silent" && argc == 4)
        return silent(std::atoi(argv[3]));
    if (mode == "across" && argc == 5)
        return across(std::atoi(argv[3]), argv[4]);
    return fail("unknown mode " + mode);
}
