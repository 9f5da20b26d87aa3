// SPDX-License-Identifier: Apache-2.0
// A scripted stand-in for the daemon, for end-to-end tests.
//
//   fake_qord --script FILE --log FILE --ready FILE [--port N] --listen ADDR [--listen ADDR]...
//             [--full-backlog SECONDS]
//
// Listens on port 9293 (or N) of each address. Every accepted connection is one exchange: it reads
// the request (70-byte header, then hw.length payload bytes), appends "<local address> <request
// hex>" to the log, and then acts on the next line of the script:
//
//   reply HEX          send the bytes, then close
//   bytewise HEX       send the bytes one at a time, then close
//   replyread HEX      send the bytes, then read what the client sends until it closes; the log
//                      line, written then, holds the request followed by those bytes
//   drip SECONDS HEX   send one byte every SECONDS seconds (0.25 is a quarter), then close; stop
//                      early when the client closes (nothing else is served meanwhile). A HEX
//                      of pieces split by '/' is sent a piece, not a byte, at a time
//   silent             send nothing and keep the connection open
//   hangup             close at once, before reading the request
//   at ADDR STEP       STEP, for the first connection that arrives at ADDR from here on; the
//                      lines without "at" go to the other connections, in order (for consoles
//                      asked at once, which arrive in any order)
//
// --full-backlog: every listen queue is kept full (a queue of one, taken by a connection of the
// fake daemon's own) for that many seconds before anything is accepted, so that a client's
// connect waits as one to a console whose SYNs are dropped.
//
// A connection beyond the end of the script is logged with the request and closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bytes.h"

namespace {

volatile sig_atomic_t stopping = 0;
void onSignal(int)
{
    stopping = 1;
}

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "fake_qord: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

// Reads up to n bytes, giving up after a few seconds of silence.
std::string readSome(int fd, size_t n)
{
    std::string out;
    while (out.size() < n) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            break;
        char buf[4096];
        ssize_t r = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (r <= 0)
            break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

void sendAll(int fd, const std::string& bytes, bool bytewise)
{
    for (size_t off = 0; off < bytes.size();) {
        size_t want = bytewise ? 1 : bytes.size() - off;
        ssize_t n = send(fd, bytes.data() + off, want, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
        if (bytewise)
            usleep(200);
    }
}

// Sends one piece every everyMs milliseconds; a client that closes (or sends anything) ends it.
void drip(int fd, const std::vector<std::string>& pieces, int everyMs)
{
    for (const std::string& piece : pieces) {
        if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(piece.size()))
            return;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, everyMs) != 0)
            return;
    }
}

// The pieces of a drip step's HEX: split at '/', or else one byte each.
std::vector<std::string> dripPieces(const std::string& hexText)
{
    std::vector<std::string> pieces;
    if (hexText.find('/') == std::string::npos) {
        for (char b : unhex(hexText))
            pieces.emplace_back(1, b);
        return pieces;
    }
    for (size_t from = 0; from <= hexText.size();) {
        size_t end = std::min(hexText.find('/', from), hexText.size());
        pieces.push_back(unhex(hexText.substr(from, end - from)));
        from = end + 1;
    }
    return pieces;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string script, logPath, ready;
    std::vector<std::string> addrs;
    int port = 9293;
    int fullBacklog = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        if (k == "--script")
            script = argv[i + 1];
        else if (k == "--log")
            logPath = argv[i + 1];
        else if (k == "--ready")
            ready = argv[i + 1];
        else if (k == "--listen")
            addrs.push_back(argv[i + 1]);
        else if (k == "--port")
            port = std::atoi(argv[i + 1]);
        else if (k == "--full-backlog")
            fullBacklog = std::atoi(argv[i + 1]);
    }
    std::vector<std::string> steps;
    std::ifstream in(script);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            steps.push_back(line);

    signal(SIGTERM, onSignal);
    signal(SIGPIPE, SIG_IGN);
    std::vector<struct pollfd> listeners;
    std::vector<int> fillers;
    for (const std::string& a : addrs) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, a.c_str(), &sa.sin_addr) != 1)
            die("bad address " + a);
        if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            listen(s, fullBacklog > 0 ? 0 : 64) != 0)
            die("listen on " + a);
        listeners.push_back({s, POLLIN, 0});
        if (fullBacklog > 0) {
            int filler = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
                die("fill the listen queue of " + a);
            fillers.push_back(filler);
        }
    }
    FILE* log = std::fopen(logPath.c_str(), "a");
    if (!log)
        die("open log");
    std::ofstream(ready) << "ready\n";

    if (fullBacklog > 0) {
        for (int i = 0; i < fullBacklog * 10 && !stopping; ++i)
            usleep(100000);
        // The fillers were queued first: take them out, and the queues have room again.
        for (const struct pollfd& l : listeners)
            close(accept(l.fd, nullptr, nullptr));
        for (int f : fillers)
            close(f);
    }

    std::vector<int> held;  // connections kept open on purpose
    std::vector<bool> used(steps.size(), false);
    // The first step not used yet that is for a connection at addr.
    auto takeStep = [&](const std::string& addr) -> std::string {
        const std::string mine = "at " + addr + " ";
        for (size_t i = 0; i < steps.size(); ++i) {
            if (used[i])
                continue;
            bool addressed = steps[i].rfind("at ", 0) == 0;
            if (addressed && steps[i].rfind(mine, 0) != 0)
                continue;
            used[i] = true;
            return addressed ? steps[i].substr(mine.size()) : steps[i];
        }
        return "end";
    };
    while (!stopping) {
        if (poll(listeners.data(), listeners.size(), 200) <= 0)
            continue;
        for (struct pollfd& l : listeners) {
            if (!(l.revents & POLLIN))
                continue;
            int c = accept(l.fd, nullptr, nullptr);
            if (c < 0)
                continue;
            struct sockaddr_in local = {};
            socklen_t len = sizeof local;
            getsockname(c, reinterpret_cast<sockaddr*>(&local), &len);
            char addr[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &local.sin_addr, addr, sizeof addr);
            std::string step = takeStep(addr);
            if (step == "hangup") {
                std::fprintf(log, "%s -\n", addr);
                std::fflush(log);
                close(c);
                continue;
            }
            std::string req = readSome(c, 70);
            if (req.size() == 70) {
                unsigned length = static_cast<unsigned char>(req[46]) |
                                  (static_cast<unsigned char>(req[47]) << 8);
                req += readSome(c, length);
            }
            if (step.rfind("replyread ", 0) == 0) {
                sendAll(c, unhex(step.substr(10)), false);
                shutdown(c, SHUT_WR);
                req += readSome(c, 1 << 20);
            }
            std::fprintf(log, "%s %s\n", addr, req.empty() ? "-" : hex(req).c_str());
            std::fflush(log);
            if (step == "silent") {
                held.push_back(c);
                continue;
            }
            if (step.rfind("reply ", 0) == 0)
                sendAll(c, unhex(step.substr(6)), false);
            else if (step.rfind("drip ", 0) == 0) {
                size_t blank = step.find(' ', 5);
                drip(c, dripPieces(step.substr(blank + 1)),
                     static_cast<int>(std::atof(step.c_str() + 5) * 1000));
            } else if (step.rfind("bytewise ", 0) == 0)
                sendAll(c, unhex(step.substr(9)), true);
            close(c);
        }
    }
    return 0;
}
