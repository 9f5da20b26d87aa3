// SPDX-License-Identifier: Apache-2.0
// kelvo: command-line client of the fabric manager daemon qord.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli_out.h"
#include "client_options.h"
#include "command_line.h"
#include "console_pool.h"
#include "dial.h"
#include "ext_clnt.h"
#include "ext_trace.h"
#include "fatal_signals.h"
#include "formats.h"
#include "long_options.h"
#include "output_file.h"
#include "process.h"
#include "report.h"
#include "usage.h"

namespace {

// The consoles of the last listing whose version was not read: the host (or the address of a
// console without a name) and why, for --strict.
struct UnreadVersion {
    std::string host, why;
};

// The daemon's codes of an attempt that the command printed and that its status does not carry
// (power on and off, an indicator request's failure, ...): at the end of a run that succeeds, a
// line for each on standard error; under --strict the last one that is not 0 is the status.
class DaemonCodes {
public:
    void clear()
    {
        lines_.clear();
        last_ = 0;
    }
    void note(const std::string& host, int port, int32_t rc)
    {
        if (rc == 0)
            return;
        last_ = rc;
        lastHost_ = host;
        lines_.push_back("kelvo: " + daemonAt(host, port) + " " + answered(rc));
    }
    // --strict: a run that would end with 0 after the daemon answered a code that is not 0 ends
    // with that code instead (255 when it is outside 1-255), and the format names it as the
    // failure.
    int strictStatus(Report& out, int port, int rc)
    {
        if (rc != 0 || last_ == 0)
            return rc;
        decided_ = true;
        out.daemonFailure(lastHost_, port, answered(last_));
        return last_ > 0 && last_ <= 255 ? last_ : 255;
    }
    // At the end, with the exit status: the lines that the status does not show.
    void tell(int status) const
    {
        if (status == 0 || decided_)
            for (const std::string& l : lines_)
                errLine(l);
    }

private:
    static std::string answered(int32_t rc)
    {
        const char* name = returnCodeName(rc);
        return "answered " + std::to_string(rc) + (name ? std::string(" (") + name + ")" : "");
    }
    std::vector<std::string> lines_;
    int32_t last_ = 0;
    std::string lastHost_;
    bool decided_ = false;  // strictStatus() made last_ the status
};

// What the handlers of one run share: the client, the chosen format, --jobs, what the last
// listing could not read, and the daemon's codes of the attempt.
struct Session {
    ExtClnt& client;
    Report& out;
    int jobs;
    std::vector<UnreadVersion> unread;
    DaemonCodes codes;
};

// A daemon's code that the command prints and its status does not carry.
void showDaemonCode(Session& s, int32_t rc, bool lineEnd)
{
    s.out.daemonCode(rc, lineEnd);
    s.codes.note(s.client.currentHost(), s.client.options().port, rc);
}

// The host name of a console's address into *name, looked up through ahead within the time-out.
NameLookup consoleName(Session& s, LookAhead& ahead, uint32_t ip, std::string* name)
{
    beforeNetworkWait(flushOut);  // the reverse look-up may wait on a name server
    return ahead.hostName(ip, s.client.limits(), name);
}

// Why a console has no name to ask: none, a look-up that could not be made (why), or one that
// did not answer in time.
std::string noNameCause(const ExtClnt& client, NameLookup found, const std::string& why)
{
    if (found == NameLookup::failed)
        return "host name look-up failed: " + why;
    if (found != NameLookup::timedOut)
        return "the address has no host name";
    return client.deadlinePassed() ? "host name look-up failed: deadline of " +
                                         std::to_string(client.options().deadlineSec) + " s passed"
                                   : "host name look-up failed: name look-up timed out";
}

// Takes the first console of the list as the master: its host name into *host. Without a host
// name the command fails (QORD_SW_COMM_ERR), and the error line names its address.
int takeMaster(Session& s, LookAhead& ahead, uint32_t ip, std::string* host)
{
    NameLookup found = consoleName(s, ahead, ip, host);
    if (found != NameLookup::found) {
        s.client.setFailure(consoleAddress(ip),
                            found != NameLookup::none
                                ? noNameCause(s.client, found, *host)
                                : "the master console's address has no host name");
        return QORD_SW_COMM_ERR;
    }
    verboseLine("master console: %s (%s)", host->c_str(), consoleAddress(ip).c_str());
    return 0;
}

// Hands one console's answer to the format, after the console itself. False when the run's
// deadline cut it: the listing ends there, as a failed attempt.
bool reportAnswer(Session& s, const HsRegisterItem& c, const ConsoleAnswer& a)
{
    const std::string address = consoleAddress(c.ip);
    if (a.name != NameLookup::found) {
        std::string cause = noNameCause(s.client, a.name, a.host);
        s.out.consoleUnread(nullptr, cause);
        if (a.name == NameLookup::none)
            verboseLine("console %s has no host name: no version asked", address.c_str());
        else
            verboseLine("console %s: %s: no version asked", address.c_str(), cause.c_str());
        s.unread.push_back({address, "console " + address + ": " + cause});
        if (a.cutByDeadline)
            s.client.setFailure(address, cause);
    } else if (a.rc == 0) {
        s.out.consoleVersion(a.host, a.version, strnlen(a.version, sizeof a.version));
    } else {
        s.out.consoleUnread(a.host.c_str(), a.failure);
        s.unread.push_back({a.host, daemonAt(a.host, s.client.options().port) + ": " + a.failure});
        if (a.cutByDeadline)
            s.client.setFailure(a.host, a.failure);
    }
    return !a.cutByDeadline;
}

// dump -H: the registered consoles, each with the version of its daemon, shown console by
// console as each is asked.
int getListVRX(Session& s)
{
    s.unread.clear();
    TableReply<HsRegisterItem> list = s.client.dumpListVRX();
    if (list.rc != 0)
        return list.rc;
    s.out.consoles();
    const std::vector<HsRegisterItem>& consoles = list.records;
    std::vector<uint32_t> ips;
    for (const HsRegisterItem& c : consoles)
        ips.push_back(c.ip);
    int jobs = jobsFor(s.jobs, consoles.size());
    if (jobs <= 1) {
        LookAhead ahead;  // the next consoles' names are looked up while one is asked
        for (size_t i = 0; i < consoles.size(); ++i) {
            ahead.startAhead(&ips[i], ips.size() - i);
            s.out.console(consoles[i]);
            ConsoleAnswer a;
            askConsole(s.client, consoles[i].ip, &ahead, &a);
            if (!reportAnswer(s, consoles[i], a))
                return QORD_SW_COMM_ERR;
        }
        return 0;
    }
    verboseLine("asking %zu consoles, %d at a time", consoles.size(), jobs);
    s.client.closeConnection();  // the list's exchange is complete
    ConsolePool pool(s.client, ips, jobs);
    if (pool.threads() < static_cast<size_t>(jobs))
        verboseLine("only %zu of %d threads could be started (%s): %s", pool.threads(), jobs,
                    std::strerror(pool.startFailure()),
                    pool.threads() == 0 ? "one console at a time" : "fewer at a time");
    for (size_t i = 0; i < consoles.size(); ++i) {
        s.out.console(consoles[i]);
        const ConsoleAnswer& a = pool.take(i);
        // Requests without a host of their own follow the last console asked, as in a listing
        // asked one console after another.
        if (a.name == NameLookup::found)
            s.client.setCurrentHost(a.host);
        if (!reportAnswer(s, consoles[i], a))
            return QORD_SW_COMM_ERR;
    }
    return 0;
}

// A table, shown once the whole of it has arrived.
template <class Rec>
int showTable(Session& s, TableReply<Rec> table, void (Report::*show)(const std::vector<Rec>&))
{
    if (table.rc == 0)
        (s.out.*show)(table.records);
    return table.rc;
}

int processDump(Session& s, int processdump)
{
    static const char* const entity = "kelvo::processDUMP";
    switch (processdump) {
    case 10:
        TRACE(kFrontUnit, entity, "Got command to dump the device table ");
        return showTable(s, s.client.dumpDeviceTable(), &Report::devices);
    case 11:
        TRACE(kFrontUnit, entity, "Got command to dump the link table ");
        return showTable(s, s.client.dumpLinkTable(), &Report::links);
    case 12:
        TRACE(kFrontUnit, entity, "Got command to dump the network table ");
        return showTable(s, s.client.dumpNetworkTable(), &Report::networks);
    case 13:
        TRACE(kFrontUnit, entity, "Got command to dump the list of VRXs");
        return getListVRX(s);
    default:
        return 1;  // refused before the attempts
    }
}

// A daemon's code that the command prints and its status does not carry.
int showCode(Session& s, CodeReply r, bool lineEnd)
{
    if (r.rc == 0)
        showDaemonCode(s, r.code, lineEnd);
    return r.rc;
}

int showEnvironment(Session& s, const EnvironmentReply& r)
{
    if (r.rc == 0 && r.invalidTarget)
        showDaemonCode(s, FRAME_OR_CAGE_INVALID, false);
    else if (r.rc == 0)
        s.out.environment(r.env);
    return r.rc;
}

int processPwr(Session& s, int frame, int cage, int processpwr)
{
    static const char* const entity = "kelvo::processPwr";
    switch (processpwr) {
    case 14:
        TRACE(kFrontUnit, entity, "Got command to power on the switch for frame %d, cage %d", frame,
              cage);
        return showCode(s, s.client.powerOnSwitch(frame, cage), false);
    case 15:
        TRACE(kFrontUnit, entity, "Got command to power off the switch for frame %d, cage %d",
              frame, cage);
        return showCode(s, s.client.powerOffSwitch(frame, cage), false);
    case 16:
        TRACE(kFrontUnit, entity, "Got command to query power environment for frame %d, cage %d",
              frame, cage);
        return showEnvironment(s, s.client.powerEnvironment(frame, cage));
    default:
        return 1;  // refused before the attempts
    }
}

int processDiag(Session& s, int frame, int cage, int chip, int port, int processdiag)
{
    static const char* const entryTexts[8] = {
        "Got diags command to verify link for frame %d, cage %d, chip %d, port %d",
        "Got diags command to do line test for frame %d, cage %d, chip %d, port %d",
        "Got diags command to wrap tool assembly for frame %d, cage %d, chip %d, port %d",
        "Got diags command to wrap plug on cable for frame %d, cage %d, chip %d, port %d",
        "Got diags command to wrap plug on adapter for frame %d, cage %d, chip %d, port %d",
        "Got diags command to wrap riser card for frame %d, cage %d, chip %d, port %d",
        "Got diags command to start wrap test for frame %d, cage %d, chip %d, port %d",
        "Got diags command to cancel wrap test for frame %d, cage %d, chip %d, port %d",
    };
    loc_id_t id;
    id.setFrame(frame);
    id.setCage(cage);
    id.setChip(chip);

    int msgType = EXT_LINK_TEST + processdiag;
    TRACE(kFrontUnit, "kelvo::processDiag", entryTexts[processdiag], frame, cage, chip, port);

    TableReply<HsRegisterItem> consoles = s.client.dumpListVRX();
    if (consoles.rc != 0)
        return consoles.rc;
    s.out.others();

    // The master console (the first) is asked last; only its answer counts.
    LookAhead ahead;  // each console's address, found with its name, for its connection
    LookAheadLent lent(s.client, &ahead);
    std::string master_host;
    for (size_t i = 0; i < consoles.records.size(); ++i) {
        uint32_t ip = consoles.records[i].ip;
        if (i == 0) {
            if (takeMaster(s, ahead, ip, &master_host) != 0)
                return QORD_SW_COMM_ERR;
            s.out.master(master_host);
            continue;
        }
        std::string other;
        NameLookup found = consoleName(s, ahead, ip, &other);
        if (found != NameLookup::found) {
            verboseLine("skipping console %s: %s", consoleAddress(ip).c_str(),
                        found == NameLookup::none ? "its address has no host name"
                                                  : noNameCause(s.client, found, other).c_str());
            continue;
        }
        s.out.other(other, s.client.diagTests(id, port, msgType, other));
    }
    // Only the master's answer decides the status, so only its failure may be reported.
    s.client.clearFailure();
    int rc = s.client.diagTests(id, port, msgType, master_host);
    if (rc != QORD_SW_COMM_ERR)
        s.out.diagResult(rc);
    return rc;
}

int showLed(Session& s, int msgType, const LedReply& r)
{
    if (r.rc == 0 && r.code != 0)
        showDaemonCode(s, r.code, true);
    else if (r.rc == 0)
        s.out.ledReply(msgType, r.status, r.list.data(), r.list.size(), r.state);
    return r.rc;
}

// The indicator requests by name; a name given that begins with one of them is that request.
struct LedCommand {
    const char* name;
    int msgType;
};

const LedCommand* ledCommandNamed(const char* given)
{
    static const LedCommand commands[] = {
        {"IsSystemAttentionSupported", DCA_ATTNSUPPORT},
        {"GetSystemAttentionList", DCA_ATTNLIST},
        {"SetSystemAttentionState", DCA_ATTNSETSTATE},
        {"GetSystemAttentionState", DCA_ATTNGETSTATE},
        {"IsIdentifySupported", DCA_LEDSUPPORT},
        {"GetIdentifyList", DCA_LEDLIST},
        {"SetIdentifyState", DCA_LEDSETSTATE},
        {"GetIdentifyState", DCA_LEDGETSTATE},
    };
    for (const LedCommand& c : commands)
        if (given != nullptr && std::strncmp(given, c.name, std::strlen(c.name)) == 0)
            return &c;
    return nullptr;
}

int processLed(Session& s, const char* led_command, int frame, int cage, int ring, int state,
               const char* location_code)
{
    const LedCommand* c = ledCommandNamed(led_command);
    s.out.ledCommand(c->name);
    return showLed(s, c->msgType,
                   s.client.ledCommands(c->msgType, frame, cage, ring, state, location_code));
}

// Why the microcode change cannot be asked as given; empty when it can.
Refusal checkUcodeChange(const char* fc_p, const char* timestamp)
{
    // The image path is a directory, the timestamp and ".ucode": a file name of at most 255.
    const size_t maxTimestamp = 249;
    const char* why = nullptr;
    if (fc_p == nullptr || timestamp == nullptr)
        why = "adptucode: give both -D <list of CEC ids> and -T <timestamp>, or -P";
    // The timestamp names a file in a fixed directory, and both texts travel between '|'.
    else if (timestamp[0] == '\0' || std::strpbrk(timestamp, "/|") != nullptr)
        why = "adptucode: the timestamp (-T) must be a non-empty name without '/' or '|'";
    else if (std::strlen(timestamp) > maxTimestamp)
        why = "adptucode: the timestamp (-T) is longer than 249 characters";
    else if (std::strchr(fc_p, '|') != nullptr)
        why = "adptucode: the list of CEC ids (-D) must not hold '|'";
    else if (std::strlen(fc_p) + std::strlen(timestamp) + 2 >
             static_cast<size_t>(MAX_HW_PACKET_SIZE))
        why = "adptucode: the list of CEC ids and the timestamp exceed the 4096-byte request";
    return why ? Refusal{why, false} : Refusal{};
}

int processAdapterUcode(Session& s, const char* fc_p, const char* timestamp)
{
    TRACE(kUcodeFrontUnit, "kelvo::processAdapterUcode",
          "Got command to process adapter ucode level ");

    TableReply<HsRegisterItem> consoles = s.client.dumpListVRX();
    if (consoles.rc != 0)
        return consoles.rc;
    std::string master_host;
    LookAhead ahead;  // the master's address, found with its name, for its connection
    LookAheadLent lent(s.client, &ahead);
    if (!consoles.records.empty() &&
        takeMaster(s, ahead, consoles.records[0].ip, &master_host) != 0)
        return QORD_SW_COMM_ERR;
    s.out.master(master_host);
    UcodeChangeReply r = s.client.changeAdapterUcode(fc_p, timestamp, master_host);
    if (!r.image.empty())
        s.out.image(r.image);
    if (r.imageFault) {
        errLine("kelvo: microcode image " + r.image + ": " + r.imageFault);
        s.out.imageRefused(r.imageFault);
    }
    if (r.rc == 0)
        showDaemonCode(s, r.code, true);
    else if (r.rc != QORD_SW_COMM_ERR)
        s.out.changeStatus(r.rc);
    return r.rc;
}

// One handler per command word: one attempt of the command.
int runLed(Session& s, const CommandLine& cl)
{
    return processLed(s, cl.led_command, cl.frame, cl.cage, cl.ring, cl.state, cl.location_code);
}

int runDump(Session& s, const CommandLine& cl)
{
    return processDump(s, cl.processdump);
}

int runPwr(Session& s, const CommandLine& cl)
{
    return processPwr(s, cl.frame, cl.cage, cl.processpwr);
}

int runDiag(Session& s, const CommandLine& cl)
{
    return processDiag(s, cl.frame, cl.cage, cl.chip, cl.port, cl.processdiag);
}

// qor takes -k, -s and -I together; the last request sent gives the status.
int runQor(Session& s, const CommandLine& cl)
{
    int rc = 0;
    s.out.requests();
    if (cl.qorExit) {
        CodeReply r = s.client.qorExit();
        if ((rc = r.rc) == 0) {
            s.out.exitAnswered(r.code);
            s.codes.note(s.client.currentHost(), s.client.options().port, r.code);
        }
    }
    if (cl.qorScript && (rc = s.client.qorScript()) == 0)
        s.out.scriptDone();
    if (cl.qorInternal) {
        loc_id_t lid;
        lid.setNetwork(cl.network);
        lid.setPlane(cl.plane);
        lid.setType(cl.type);
        lid.setFrame(cl.frame);
        lid.setCage(cl.cage);
        lid.setChip(cl.chip);
        rc = s.client.qorInternal(lid, cl.port, cl.component_id, cl.read_write, cl.ep_id);
        if (rc == 0)
            s.out.internalDone();
    }
    return rc;
}

int runUcode(Session& s, const CommandLine& cl)
{
    if (cl.doprint)
        return showTable(s, s.client.dumpUcodeLevel(), &Report::levels);
    return processAdapterUcode(s, cl.fc_p, cl.timestamp);
}

// The command's own checks of its options, made once before its attempts: a target missing or
// wider than its field, a request that is not one. A refusal names what was asked, as the
// attempt would have begun to show it.
Refusal checkDump(const CommandLine& cl, Report&)
{
    if (cl.processdump < 10 || cl.processdump > 13)
        return {"dump: give one of -d, -l, -n or -H"};
    return {};
}

Refusal checkPwr(const CommandLine& cl, Report&)
{
    if (Refusal r = checkField("pwr", kFrame, cl.frame))
        return r;
    if (Refusal r = checkField("pwr", kCage, cl.cage))
        return r;
    if (cl.processpwr < 14 || cl.processpwr > 16)
        return {"pwr: give -S 0 (power off), -S 1 (power on) or -E (environmentals)"};
    return {};
}

Refusal checkDiag(const CommandLine& cl, Report&)
{
    const struct {
        const Field& field;
        int value;
    } fields[] = {{kFrame, cl.frame}, {kCage, cl.cage}, {kDiagChip, cl.chip}, {kDiagPort, cl.port}};
    for (const auto& f : fields)
        if (Refusal r = checkField("diag", f.field, f.value))
            return r;
    if (cl.processdiag < 0 || cl.processdiag > 7)
        return {"diag: test type (-t) must be between 0 and 7"};
    return {};
}

Refusal checkLed(const CommandLine& cl, Report& out)
{
    if (Refusal r = checkField("led", kFrame, cl.frame, false, false))
        return r;
    if (Refusal r = checkField("led", kCage, cl.cage, false, false))
        return r;
    const LedCommand* c = ledCommandNamed(cl.led_command);
    if (c == nullptr)
        return {cl.led_command
                    ? std::string("led: unknown LED command name '") + cl.led_command + "'"
                    : std::string("led: give a LED command name with -C"),
                false};
    if (c->msgType != DCA_LEDLIST)  // the only request that carries the ring select
        return {};
    Refusal r = checkField("led", kRing, cl.ring, true, false);
    if (r)
        out.ledCommand(c->name);
    return r;
}

Refusal checkQor(const CommandLine& cl, Report& out)
{
    Refusal r = cl.qorInternal ? checkInternalRequest(cl) : Refusal{};
    if (r)
        out.requests();
    return r;
}

Refusal checkUcode(const CommandLine& cl, Report&)
{
    return cl.doprint ? Refusal{} : checkUcodeChange(cl.fc_p, cl.timestamp);
}

// Each command word's checks and its handler, which makes one attempt of the command.
struct Handler {
    Refusal (*check)(const CommandLine& cl, Report& out);
    int (*run)(Session& s, const CommandLine& cl);
};
const Handler kHandlers[] = {
    {nullptr, nullptr}, {checkDump, runDump}, {checkDiag, runDiag},   {checkPwr, runPwr},
    {checkQor, runQor}, {checkLed, runLed},   {checkUcode, runUcode},
};

const Handler& handlerOf(const CommandLine& cl)
{
    return kHandlers[static_cast<int>(cl.command)];
}

// --verbose: why the trace takes no records, once the trace finds it out (at the latest at exit).
void tellTracingOff(const char* why)
{
    errLine(std::string("kelvo: tracing is off: ") + why);
}

// What the long options give the client: one value, with the front end's hooks.
ClientOptions clientOptions(const LongOptions& lo)
{
    ClientOptions options;
    options.port = lo.port;
    options.timeoutSec = lo.timeout;
    options.verbose = lo.verbose;
    if (lo.deadline > 0) {
        options.deadlineSec = lo.deadline;
        options.runEndMs = monotonicMs() + lo.deadline * 1000LL;
    }
    options.tell = lo.verbose > 0 ? tellLine : nullptr;
    options.flushOutput = flushOut;
    return options;
}

// --deadline: whether the pause ends, and another attempt could start, before the run's
// deadline. When not, the run ends now, as after its last attempt.
bool timeForAnotherAttempt(const ExtClnt& client, int pauseSec)
{
    const ClientOptions& o = client.options();
    if (o.runEndMs == 0)
        return true;
    if (monotonicMs() + pauseSec * 1000LL < o.runEndMs)
        return true;
    verboseLine("no further attempt: the deadline of %d s %s", o.deadlineSec,
                client.deadlinePassed() ? "has passed" : "comes before the pause ends");
    return false;
}

// The end of a command that failed on every attempt: one line on standard error, and the
// format's failure ("50" in the text of every command but dump). Without a failure of its own the
// daemon itself answered 50 (diag's master): the line names the host that answered. Returns the
// status.
int reportFailure(Session& s, int attempts, bool code50)
{
    const ExtClnt& c = s.client;
    const int port = c.options().port;
    std::string tries =
        "(" + std::to_string(attempts) + (attempts == 1 ? " attempt)" : " attempts)");
    if (c.lastFailure().empty()) {
        std::string answered = "answered " + std::to_string(QORD_SW_COMM_ERR);
        errLine("kelvo: " + daemonAt(c.currentHost(), port) + " " + answered + " " + tries);
        s.out.commError(c.currentHost(), port, answered, attempts, code50);
    } else {
        errLine("kelvo: " + daemonAt(c.failureHost(), port) + ": " + c.lastFailure() + " " + tries);
        s.out.commError(c.failureHost(), port, c.lastFailure(), attempts, code50);
    }
    return QORD_SW_COMM_ERR;
}

// A database that is not ready or holds nothing ends the command without output: one line on
// standard error says which, and where.
void reportEmptyOrNotReady(Session& s, const CommandLine& cl, int rc)
{
    s.out.emptyOrNotReady(rc);
    // diag's master may answer either code to the test itself, where no more can be said
    const bool table = cl.dodump && cl.processdump != 13;
    const char* what = rc == DB_NOT_READY ? ": the device database is not ready"
                       : cl.dodiag        ? ""
                       : table            ? ": the table is empty"
                                          : ": no console is registered";
    errLine("kelvo: " + daemonAt(s.client.currentHost(), s.client.options().port) + " answered " +
            std::to_string(rc) + " (" + returnCodeName(rc) + ")" + what);
}

// The status that a result leaves to the caller: a code that no exit status can carry (below 0
// or above 255) must not wrap to 0 (success) or 50 (a failure to retry): it is 255.
int exitStatus(int rc)
{
    return rc < 0 || rc > 255 ? 255 : rc;
}

// The status of a command that ended with rc. --strict: a listing with versions that were not
// read fails as a whole, after it was printed and without another attempt; a daemon's failure
// code printed with status 0 becomes the status.
int decideStatus(Session& s, bool strict, int rc, int attempts)
{
    if (!strict)
        return exitStatus(rc);
    if (rc != 0 || s.unread.empty())
        return exitStatus(s.codes.strictStatus(s.out, s.client.options().port, rc));
    for (const UnreadVersion& u : s.unread)
        errLine("kelvo: " + u.why + " (version not read)");
    size_t n = s.unread.size();
    s.out.commError(s.unread.front().host, s.client.options().port,
                    (n == 1 ? "the version of 1 console was not read"
                            : "the versions of " + std::to_string(n) + " consoles were not read"),
                    attempts, false);
    return QORD_SW_COMM_ERR;
}

// The command's attempts, each after the pause that followed the last; the status.
int attempt(Session& s, const CommandLine& cl, const LongOptions& lo)
{
    for (int n = 1; n <= lo.attempts; ++n) {
        s.client.clearFailure();
        s.out.attempt();
        s.codes.clear();
        verboseLine("attempt %d of %d", n, lo.attempts);
        int rc = handlerOf(cl).run(s, cl);
        if (rc == DB_NOT_READY || rc == DB_EMPTY)
            reportEmptyOrNotReady(s, cl, rc);
        if (rc != QORD_SW_COMM_ERR)
            return decideStatus(s, lo.strict, rc, n);
        flushOut();
        ExtTR_clnt.flush();
        // The pause follows every failed attempt, the last one too, but never past a deadline.
        if (!timeForAnotherAttempt(s.client, lo.retryDelay))
            return reportFailure(s, n, !cl.dodump);
        if (n < lo.attempts)
            verboseLine("attempt %d failed; the next one in %d s", n, lo.retryDelay);
        sleep(static_cast<unsigned>(lo.retryDelay));
    }
    return reportFailure(s, lo.attempts, !cl.dodump);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!openStandardDescriptors())
        return endBeforeStart(kStatusOutputFailed);
    // Options are read after the command word, so the scan always permutes.
    unsetenv("POSIXLY_CORRECT");
    // The long options first: the signals' last steps, the trace, the format, the output file
    // and the client's options are in force before anything is printed or sent.
    const LongOptions lo = scanLongOptions(argc, argv);
    fatal_signals::own();
    fatal_signals::setStep(fatal_signals::kTraceRecords, Traceit::writeOnFatalSignal);
    ExtTR_clnt.holdSignalsWhileWriting();
    ExtTR_clnt.copyTo(lo.verbose > 1 ? STDERR_FILENO : -1);
    ExtTR_clnt.onOff(lo.verbose > 0 ? tellTracingOff : nullptr);
    setVerbosity(lo.verbose);

    const Format& format = kFormats[lo.format];
    std::unique_ptr<Report> out = format.make({lo.port, lo.hostGiven ? lo.host : kDefaultHost});
    if (!lo.output.empty() && !startOutputFile(lo.output, format.wholeEnding))
        return endBeforeStart(kStatusOutputFailed);
    ExtClnt client;
    client.setOptions(clientOptions(lo));
    if (lo.hostGiven)
        client.setCurrentHost(lo.host);
    if (lo.help)
        return endProcess(*out, presentHelp(*out));
    if (lo.version)
        return endProcess(*out, presentVersion(*out));
    if (!lo.refused.empty())
        return endProcess(*out, presentRefusal(*out, Refusal{lo.refused}));

    CommandLine cl;
    Refusal refused = readCommandLine(argc, argv, lo, cl);
    if (cl.word)
        out->command(cl.word);
    if (refused)
        return endProcess(*out, presentRefusal(*out, refused));
    const Asked asked = askedBy(cl);
    out->asked(asked);
    if (Refusal r = handlerOf(cl).check(cl, *out))
        return endProcess(*out, presentRefusal(*out, r));
    if (const char* why = format.refuses ? format.refuses(asked) : nullptr)
        return endProcess(*out, presentRefusal(*out, Refusal{why}));
    Session session{client, *out, lo.jobs, {}, {}};
    int status = attempt(session, cl, lo);
    session.codes.tell(status);
    return endProcess(*out, status);
}
