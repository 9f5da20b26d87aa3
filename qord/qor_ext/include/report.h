// SPDX-License-Identifier: Apache-2.0
// What a run found, said once in the format chosen on the command line (a row of the front end's
// format table): the commands' text (TextReport), the --json document (JsonReport), the
// --metrics exposition (MetricsReport). The front end hands each result over as it comes, with
// one typed call per kind of result, and never asks which format is chosen. Every call shows
// nothing unless a format overrides it, so a format overrides only what it shows. Standard error
// is the same whatever the format.
#ifndef QOR_EXT_REPORT_H
#define QOR_EXT_REPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DeviceRecord.h"
#include "UcodeUpdate.h"
#include "client_options.h"
#include "msg.h"
#include "reply_layouts.h"

// The symbolic name of a return code or diagnostic result of the daemon, or null for a code
// without one (0, success, among them).
const char* returnCodeName(int rc);

// A console's address word (HsRegisterItem::ip, in host order) in dotted form.
std::string consoleAddress(uint32_t ip);

// What was asked, as the command line gave it. What does not apply to the command stays unset.
struct Asked {
    const char* table = nullptr;   // dump: "link", "device", "network" or "consoles"
    const char* action = nullptr;  // pwr and adptucode: "power_on", ..., "levels", "change"
    bool testType = false;         // diag
    bool target = false;           // pwr, diag, led: frame and cage
    bool link = false;             // diag: chip and port
    int test = 0, frame = 0, cage = 0, chip = 0, port = 0;
    const char* cecList = nullptr;    // adptucode -D
    const char* timestamp = nullptr;  // adptucode -T
};

class Report {
public:
    // port: the daemons' port, for the lines that name a daemon.
    explicit Report(int port) : port_(port) {}
    virtual ~Report() = default;

    // The run: the command word (null without one), what was asked, and each attempt's start
    // (a retried command reports its last attempt only).
    virtual void command(const char* /*word*/) {}
    virtual void asked(const Asked& /*a*/) {}
    virtual void attempt() {}

    // Tables and lists, each once the whole of it has arrived.
    virtual void links(const std::vector<LinkRecord>& /*links*/) {}
    virtual void devices(const std::vector<DeviceRecord>& /*devices*/) {}
    virtual void networks(const std::vector<NetworkRecord>& /*records*/) {}
    virtual void levels(const std::vector<ucodeInfo>& /*levels*/) {}

    // The registered consoles: the list starts; each console as it is listed, then its version
    // text from its host, or why it has none (host null: its address has no name, so none was
    // asked; why says so, or why the look-up failed).
    virtual void consoles() {}
    virtual void console(const HsRegisterItem& /*c*/) {}
    virtual void consoleVersion(const std::string& /*host*/, const char* /*text*/, size_t /*n*/) {}
    virtual void consoleUnread(const char* /*host*/, const std::string& /*why*/) {}

    // A daemon's code that the command prints and that its status does not carry: power on and
    // off, an invalid frame for the environment query, a microcode change, an indicator
    // request's failure. lineEnd: the printed code ends its line.
    virtual void daemonCode(int32_t /*rc*/, bool /*lineEnd*/) {}
    virtual void environment(const PowerEnvBuffer& /*env*/) {}
    // An indicator request, by the name that matched, and its reply after a code of 0: the
    // status word, with the location code list (GetIdentifyList) or the state byte (the set and
    // get state requests) as the message type has it.
    virtual void ledCommand(const char* /*name*/) {}
    virtual void ledReply(int /*msgType*/, uint32_t /*status*/, const char* /*list*/, size_t /*n*/,
                          uint8_t /*state*/)
    {
    }

    // The master console of diag and of the microcode change; the other consoles diag asked, in
    // order, with their codes; the master's answer, the status of diag.
    virtual void master(const std::string& /*host*/) {}
    virtual void others() {}
    virtual void other(const std::string& /*host*/, int /*rc*/) {}
    virtual void diagResult(int /*rc*/) {}

    // The daemon control requests that were answered, in order.
    virtual void requests() {}
    virtual void exitAnswered(int32_t /*rc*/) {}
    virtual void scriptDone() {}
    virtual void internalDone() {}

    // The microcode image that was checked, and why it cannot be used; the change's status when
    // it is not the daemon's (55).
    virtual void image(const std::string& /*path*/) {}
    virtual void imageRefused(const char* /*why*/) {}
    virtual void changeStatus(int /*rc*/) {}
    // A status of the command's own that prints nothing: 52 (not ready) or 56 (empty).
    virtual void emptyOrNotReady(int /*rc*/) {}

    // The usage path: the usage text, then the code that the usage routine returned (its "0"),
    // with or without a line end.
    virtual void usage(const std::string& /*text*/) {}
    virtual void usageCode(int /*code*/, bool /*lineEnd*/) {}
    // Why the command line was refused (status 1).
    virtual void usageError(const std::string& /*cause*/) {}
    // The failure that ended the command with 50 after its attempts; code50: the command prints
    // "50" (all but dump).
    virtual void commError(const std::string& /*host*/, int /*port*/, const std::string& /*cause*/,
                           int /*attempts*/, bool /*code50*/)
    {
    }
    virtual void help(const std::string& /*text*/) {}
    virtual void version(const char* /*version*/, const char* /*commit*/, const char* /*build*/) {}

    // --strict: the daemon's failure code that became the status, as the failure of the run.
    virtual void daemonFailure(const std::string& /*host*/, int /*port*/,
                               const std::string& /*cause*/)
    {
    }
    // At the end of the process, with the exit status: what the format still has to write.
    virtual void finish(int /*status*/) {}

protected:
    int port() const { return port_; }

private:
    int port_;
};

// For a fatal signal's last step: whether standard output can be started again from nothing (a
// temporary file that --output has not handed over yet), done when it can, so that a report that
// had begun to go out can still be written whole. rewind is the front end's; async-signal-safe.
void setOutputRewind(bool (*rewind)());
bool rewindOutput();

#endif
