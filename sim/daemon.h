// SPDX-License-Identifier: Apache-2.0
// The daemon's side of each request: decode it, act on the fabric state, pick the reply, and
// apply the fault rules of its message type. No sockets here; server.cpp delivers the answer.
#ifndef QORD_SIM_DAEMON_H
#define QORD_SIM_DAEMON_H

#include <nlohmann/json.hpp>
#include <string>

#include "fabric.h"
#include "wire.h"

namespace sim {

struct Request {
    Header hdr;
    Bytes payload;      // hw.length bytes
    std::string local;  // listen address the request came in on, dotted IPv4
};

struct Answer {
    Bytes reply;
    bool silent = false;            // send nothing; keep the connection
    long delay_ms = 0;              // send after this long
    long close_after = -1;          // send at most this many bytes, then close
    bool stop = false;              // the exit request: stop serving once the reply is out
    std::string summary;            // request and outcome in a few words, for the log
    nlohmann::ordered_json fields;  // decoded request fields, for the record
    std::string fault;              // the fault rule applied, empty if none
};

class Daemon {
public:
    explicit Daemon(Fabric f) : f_(std::move(f)) {}

    Answer handle(const Request& req);
    const Fabric& fabric() const { return f_; }
    // A reloaded file: its state replaces the running one, fault counts start again.
    void replace(Fabric f) { f_ = std::move(f); }

    // Version text that the daemon listening on this address reports.
    std::string versionFor(const std::string& local) const;
    // Whether the console at this address takes no connection (its fault is "refuse").
    bool refuses(const std::string& local) const;

private:
    Bytes act(const Request& req, Answer& a);  // the normal answer; may change state
    Bytes faulted(const Request& req, const FaultRule& rule, Answer& a);
    Bytes diag(const Request& req, Answer& a);
    Bytes led(const Request& req, Answer& a);
    Bytes changeUcode(const Request& req, Answer& a);
    std::vector<LinkRecord> linksNow() const;
    ConsoleFault* faultAt(const std::string& local);

    Fabric f_;
};

const char* const kDefaultVersion = "qord-sim 1.0.0\n";

}  // namespace sim

#endif
