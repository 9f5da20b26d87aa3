// SPDX-License-Identifier: Apache-2.0
// What a run found, said once in the format chosen on the command line: the commands' text
// (TextReport) or the --json document (JsonReport). The request methods and the handlers hand
// each result over as it comes, with one typed call per kind of result, and never ask which
// format is chosen. Standard error is the same whatever the format.
#ifndef QOR_EXT_REPORT_H
#define QOR_EXT_REPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DeviceRecord.h"
#include "UcodeUpdate.h"
#include "msg.h"
#include "reply_layouts.h"

// The symbolic name of a return code or diagnostic result of the daemon, or null for a code
// without one (0, success, among them).
const char* returnCodeName(int rc);

// "qord at HOST:PORT", naming an empty host so that the line still reads.
std::string daemonAt(const std::string& host, int port);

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
    virtual void command(const char* word) = 0;
    virtual void asked(const Asked& a) = 0;
    void attempt();

    // Tables and lists, each once the whole of it has arrived.
    virtual void links(const std::vector<LinkRecord>& links) = 0;
    virtual void devices(const std::vector<DeviceRecord>& devices) = 0;
    virtual void networks(const std::vector<NetworkRecord>& records) = 0;
    virtual void levels(const std::vector<ucodeInfo>& levels) = 0;

    // The registered consoles: the list starts; each console as it is listed, then its version
    // text from its host, or why it has none (host null: its address has no name, so none was
    // asked).
    virtual void consoles() = 0;
    virtual void console(const HsRegisterItem& c) = 0;
    virtual void consoleVersion(const std::string& host, const char* text, size_t n) = 0;
    virtual void consoleUnread(const char* host, const std::string& why) = 0;

    // A daemon's code that the command prints and that its status does not carry: power on and
    // off, an invalid frame for the environment query, a microcode change, an indicator
    // request's failure. lineEnd: the printed code ends its line.
    void daemonCode(const std::string& host, int32_t rc, bool lineEnd);
    virtual void environment(const PowerEnvBuffer& env) = 0;
    // An indicator request, by the name that matched, and its reply after a code of 0: the
    // status word, with the location code list (GetIdentifyList) or the state byte (the set and
    // get state requests) as the message type has it.
    virtual void ledCommand(const char* name) = 0;
    virtual void ledReply(int msgType, uint32_t status, const char* list, size_t n,
                          uint8_t state) = 0;

    // The master console of diag and of the microcode change; the other consoles diag asked, in
    // order, with their codes; the master's answer, the status of diag.
    virtual void master(const std::string& host) = 0;
    virtual void others() = 0;
    virtual void other(const std::string& host, int rc) = 0;
    virtual void diagResult(int rc) = 0;

    // The daemon control requests that were answered, in order.
    virtual void requests() = 0;
    void exitAnswered(const std::string& host, int32_t rc);
    virtual void scriptDone() = 0;
    virtual void internalDone() = 0;

    // The microcode image that was checked, and why it cannot be used; the change's status when
    // it is not the daemon's (55).
    virtual void image(const std::string& path) = 0;
    virtual void imageRefused(const char* why) = 0;
    virtual void changeStatus(int rc) = 0;
    // A status of the command's own that prints nothing: 52 (not ready) or 56 (empty).
    virtual void emptyOrNotReady(int rc) = 0;

    // The usage path: the usage text, then the code that the usage routine returned (its "0"),
    // with or without a line end.
    virtual void usage(const std::string& text) = 0;
    virtual void usageCode(int code, bool lineEnd) = 0;
    // Why the command line was refused (status 1).
    virtual void usageError(const std::string& cause) = 0;
    // The failure that ended the command with 50 after its attempts; code50: the command prints
    // "50" (all but dump).
    virtual void commError(const std::string& host, int port, const std::string& cause,
                           int attempts, bool code50) = 0;
    virtual void help(const std::string& text) = 0;
    virtual void version(const char* version, const char* commit, const char* build) = 0;

    // --strict: the status of a command that ended with rc. A run that would end with 0 after
    // the daemon answered a non-zero code ends with that code instead (255 when it is outside
    // 1-255), and the report names it as the failure.
    int strictStatus(int rc);
    // At the end of the process, with the exit status: the lines on standard error for the
    // daemon's codes that the status does not show, then what the format still has to write.
    void finish(int status);

protected:
    int port() const { return port_; }
    virtual void newAttempt() = 0;
    virtual void showDaemonCode(int32_t rc, bool lineEnd) = 0;
    virtual void showExit(int32_t rc) = 0;
    virtual void daemonFailure(const std::string& host, int port, const std::string& cause) = 0;
    virtual void end(int status) = 0;

private:
    void note(const std::string& host, int32_t rc);
    int port_;
    std::vector<std::string> notes_;
    int daemonRc_ = 0;  // the last non-zero code of note(), and its host
    std::string daemonHost_;
    bool notesDecideStatus_ = false;  // strictStatus() made daemonRc_ the status
};

// The report of this run: the text until the command line chooses another.
Report& report();
void setReport(Report* r);

// For a fatal signal's last step: whether standard output can be started again from nothing (a
// temporary file that --output has not handed over yet), done when it can, so that a report that
// had begun to go out can still be written whole. rewind is the front end's; async-signal-safe.
void setOutputRewind(bool (*rewind)());
bool rewindOutput();

#endif
