// SPDX-License-Identifier: Apache-2.0
// The untraced system steps beneath ExtClnt::connectToServer and the console listings: a socket,
// the name look-ups and the connect. Nothing here traces or reports: the callers do, so that every
// build writes the same records. The in-process test and fuzz builds link their own dial unit
// that hands the client a prepared reply stream instead of a network connection.
#ifndef QOR_EXT_DIAL_H
#define QOR_EXT_DIAL_H

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "client_options.h"

// The step of dialConnect that failed.
enum class DialStep { done, lookup, setsockopt, connect };

struct DialResult {
    DialStep step = DialStep::done;
    int err = 0;            // errno after the failed step (ETIMEDOUT for one that ran out)
    bool timedOut = false;  // a look-up that did not answer in time
    std::string why;        // a failed look-up's reason, in words
    struct in_addr addr;    // the address connected to
};

// How long each step may wait: timeoutMs from the step's start, and never past untilMs
// (monotonicMs() time; 0: no such end).
struct DialLimits {
    long long timeoutMs = 0;
    long long untilMs = 0;
    // Milliseconds that a step starting now may take (0 when the end has passed).
    long long leftMs() const
    {
        long long left = timeoutMs;
        if (untilMs != 0 && untilMs - monotonicMs() < left)
            left = untilMs - monotonicMs();
        return left > 0 ? left : 0;
    }
};

// A new stream socket for the next connection, or -1 with errno.
int dialSocket();

// What the reverse look-up of a console's address found; failed: no look-up could be made.
enum class NameLookup { found, none, timedOut, failed };

// Runs the look-ups of whoever owns it on a thread of its own, one at a time, so that a look-up
// that does not answer in time can be given up: that thread is left to finish it alone, and the
// next look-up starts another. The first look-up starts one (a name that needs no look-up starts
// none). Whoever dials owns one and uses it from one thread only: a client owns its own, and the
// look-ups of a listing go to the resolver of the client that asks its consoles.
class Resolver {
public:
    Resolver();
    // Its thread ends, at once when idle; a look-up still running on it (given up, or made ahead
    // and never waited for) is left to finish alone, and nothing queued behind it starts.
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // Its thread, and why none could be started: the dial unit's own.
    struct State;
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// The look-ups of the consoles that one thread asks, in the order it asks them: the host name of
// each (its reverse look-up, which goes on at once to the forward look-up of the name found), the
// next consoles' started ahead while one is asked, and the address of the name last found, for
// the connection to it. A listing (or a command that asks its consoles one after another) owns
// one, made with the resolver of the client that asks the consoles (which outlives it), and
// passes it to the requests that connect to them.
class LookAhead {
public:
    explicit LookAhead(Resolver& resolver);
    // The look-ups queued ahead that have not started never will.
    ~LookAhead();
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

    // The consoles asked about next, in that order: their look-ups start, behind those started
    // before, unless they are started already, and run while the thread does other work. Each
    // is still bounded from when it is asked for.
    void startAhead(const uint32_t* ips, size_t n);
    // The host name of ip (first octet in the most significant byte) into *name, within limits;
    // when failed, *name says why. The address of the name found is kept for the connection
    // that follows.
    NameLookup hostName(uint32_t ip, const DialLimits& limits, std::string* name);

private:
    friend DialResult dialConnect(int, const std::string&, int, const DialLimits&, Resolver&,
                                  LookAhead*);
    struct Looks;
    std::unique_ptr<Looks> looks_;
};

// Looks up host on resolver (IPv4: localhost and names ending in .localhost are 127.0.0.1 without
// a look-up) and connects fd to its first address on port; the look-up and the connect each
// within limits. When ahead (may be null; made with resolver) holds the address of host, found
// with its name, that address is taken instead of a look-up; either way ahead keeps no address
// after it.
DialResult dialConnect(int fd, const std::string& host, int port, const DialLimits& limits,
                       Resolver& resolver, LookAhead* ahead);

// At the process's end, on the main thread: no resolver thread starts another look-up (those
// queued are dropped), and whether one is still running (one that was given up, or one made
// ahead that nobody waited for). The process must then end without running the libraries'
// destructors, which may not expect a call still in progress.
bool lookUpsStillRunning();

#endif
