// SPDX-License-Identifier: Apache-2.0
// kelvo: command-line client of the fabric manager daemon qord.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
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
#include "format.h"
#include "formats.h"
#include "long_options.h"
#include "output_file.h"
#include "process.h"
#include "request.h"
#include "return_codes.h"
#include "usage.h"

namespace {

// With standard output closed the first socket became descriptor 1 and the output went to the
// daemon.
bool openStandardDescriptors()
{
    // One poll tells all three: a closed descriptor comes back as POLLNVAL.
    struct pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    bool polled = poll(fds, 3, 0) >= 0;
    for (int fd = 0; fd <= 2; ++fd) {
        bool closed =
            polled ? (fds[fd].revents & POLLNVAL) != 0 : fcntl(fd, F_GETFD) == -1 && errno == EBADF;
        if (!closed)
            continue;
        // the lowest free descriptor: the lower ones are open by now
        if (open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY) != fd)
            return false;
    }
    return true;
}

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
    int strictStatus(Format& out, int port, int rc)
    {
        if (rc != 0 || last_ == 0)
            return rc;
        decided_ = true;
        Failure f{Failure::daemon};
        f.host = lastHost_;
        f.port = port;
        f.cause = answered(last_);
        out.failure(f);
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

}  // namespace

// What the handlers of one run share: the client, where the results go (the chosen format),
// --jobs, what the last listing could not read, and the daemon's codes of the attempt.
struct Session {
    ExtClnt& client;
    Format& results;
    int jobs;
    const char* entity;  // of the command's trace records
    std::vector<UnreadVersion> unread;
    DaemonCodes codes;
};

namespace {

// A daemon's code that the command printed and its status does not carry.
void noteCode(Session& s, int32_t rc)
{
    s.codes.note(s.client.currentHost(), s.client.options().port, rc);
}

// The host name of a console's address into *name, looked up through ahead within the time-out.
NameLookup consoleName(Session& s, LookAhead& ahead, uint32_t ip, std::string* name)
{
    beforeNetworkWait(ExtTR_clnt, flushOut);  // the reverse look-up may wait on a name server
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

// One console's answer as a result. False when the run's deadline cut it: the listing ends
// there, as a failed attempt.
bool reportAnswer(Session& s, const HsRegisterItem& item, const ConsoleAnswer& a)
{
    const std::string address = consoleAddress(item.ip);
    ConsoleResult c;
    c.item = item;
    if (a.name != NameLookup::found) {
        std::string cause = noNameCause(s.client, a.name, a.host);
        c.why = cause;
        s.results.console(c);
        if (a.name == NameLookup::none)
            verboseLine("console %s has no host name: no version asked", address.c_str());
        else
            verboseLine("console %s: %s: no version asked", address.c_str(), cause.c_str());
        s.unread.push_back({address, "console " + address + ": " + cause});
        if (a.cutByDeadline)
            s.client.setFailure(address, cause);
    } else if (a.rc == 0) {
        c.host = a.host.c_str();
        c.read = true;
        c.version = a.version;
        c.versionSize = strnlen(a.version, sizeof a.version);
        s.results.console(c);
    } else {
        c.host = a.host.c_str();
        c.why = a.failure;
        s.results.console(c);
        s.unread.push_back({a.host, daemonAt(a.host, s.client.options().port) + ": " + a.failure});
        if (a.cutByDeadline)
            s.client.setFailure(a.host, a.failure);
    }
    return !a.cutByDeadline;
}

// dump -H: the registered consoles, each with the version of its daemon, handed over console by
// console as each answers.
int getListVRX(Session& s)
{
    s.unread.clear();
    TableReply<HsRegisterItem> list = s.client.dumpListVRX();
    if (list.rc != 0)
        return list.rc;
    const std::vector<HsRegisterItem>& consoles = list.records;
    s.results.listing({});
    std::vector<uint32_t> ips;
    for (const HsRegisterItem& c : consoles)
        ips.push_back(c.ip);
    int jobs = jobsFor(s.jobs, consoles.size());
    if (jobs <= 1) {
        LookAhead ahead(s.client.resolver());  // the next consoles' names, looked up ahead
        for (size_t i = 0; i < consoles.size(); ++i) {
            ahead.startAhead(&ips[i], ips.size() - i);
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

// A table, handed over once the whole of it has arrived.
template <class Rec>
int showTable(Session& s, const TableReply<Rec>& table, const std::vector<Rec>* TableResult::*kind)
{
    if (table.rc == 0) {
        TableResult t;
        t.*kind = &table.records;
        s.results.table(t);
    }
    return table.rc;
}

int runDump(Session& s, const Request& r)
{
    switch (r.table) {
    case DumpTable::devices:
        TRACE(kFrontUnit, s.entity, "Got command to dump the device table ");
        return showTable(s, s.client.dumpDeviceTable(), &TableResult::devices);
    case DumpTable::links:
        TRACE(kFrontUnit, s.entity, "Got command to dump the link table ");
        return showTable(s, s.client.dumpLinkTable(), &TableResult::links);
    case DumpTable::networks:
        TRACE(kFrontUnit, s.entity, "Got command to dump the network table ");
        return showTable(s, s.client.dumpNetworkTable(), &TableResult::networks);
    case DumpTable::consoles:
        TRACE(kFrontUnit, s.entity, "Got command to dump the list of VRXs");
        return getListVRX(s);
    case DumpTable::none:
        break;
    }
    return 1;  // refused before the attempts
}

// A daemon's code that the command prints and its status does not carry.
int showPowerCode(Session& s, const CodeReply& c)
{
    if (c.rc == 0) {
        PowerResult p;
        p.code = c.code;
        s.results.power(p);
        noteCode(s, c.code);
    }
    return c.rc;
}

int showEnvironment(Session& s, const EnvironmentReply& e)
{
    if (e.rc == 0 && e.invalidTarget)
        return showPowerCode(s, {0, FRAME_OR_CAGE_INVALID});
    if (e.rc == 0) {
        PowerResult p;
        p.env = &e.env;
        s.results.power(p);
    }
    return e.rc;
}

int runPwr(Session& s, const Request& r)
{
    switch (r.power) {
    case PowerAction::on:
        TRACE(kFrontUnit, s.entity, "Got command to power on the switch for frame %d, cage %d",
              r.frame, r.cage);
        return showPowerCode(s, s.client.powerOnSwitch(r.frame, r.cage));
    case PowerAction::off:
        TRACE(kFrontUnit, s.entity, "Got command to power off the switch for frame %d, cage %d",
              r.frame, r.cage);
        return showPowerCode(s, s.client.powerOffSwitch(r.frame, r.cage));
    case PowerAction::environment:
        TRACE(kFrontUnit, s.entity, "Got command to query power environment for frame %d, cage %d",
              r.frame, r.cage);
        return showEnvironment(s, s.client.powerEnvironment(r.frame, r.cage));
    case PowerAction::none:
        break;
    }
    return 1;  // refused before the attempts
}

int runDiag(Session& s, const Request& r)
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
    id.setFrame(r.frame);
    id.setCage(r.cage);
    id.setChip(r.chip);

    int msgType = EXT_LINK_TEST + r.test;
    TRACE(kFrontUnit, s.entity, entryTexts[r.test], r.frame, r.cage, r.chip, r.port);

    TableReply<HsRegisterItem> consoles = s.client.dumpListVRX();
    if (consoles.rc != 0)
        return consoles.rc;

    // The master console (the first) is asked last; only its answer counts.
    LookAhead ahead(s.client.resolver());  // each console's address, found with its name
    std::string master;
    ConsoleListing listing;
    if (!consoles.records.empty()) {
        if (takeMaster(s, ahead, consoles.records[0].ip, &master) != 0) {
            s.results.listing(listing);
            return QORD_SW_COMM_ERR;
        }
        listing.master = &master;
    }
    s.results.listing(listing);
    for (size_t i = 1; i < consoles.records.size(); ++i) {
        uint32_t ip = consoles.records[i].ip;
        std::string other;
        NameLookup found = consoleName(s, ahead, ip, &other);
        if (found != NameLookup::found) {
            verboseLine("skipping console %s: %s", consoleAddress(ip).c_str(),
                        found == NameLookup::none ? "its address has no host name"
                                                  : noNameCause(s.client, found, other).c_str());
            continue;
        }
        s.results.diagOther({other, s.client.diagTests(id, r.port, msgType, other, &ahead)});
    }
    // Only the master's answer decides the status, so only its failure may be reported.
    s.client.clearFailure();
    int rc = s.client.diagTests(id, r.port, msgType, master, &ahead);
    if (rc != QORD_SW_COMM_ERR)
        s.results.diag({rc});
    return rc;
}

int runLed(Session& s, const Request& r)
{
    LedReply l = s.client.ledCommands(r.ledMsgType, r.frame, r.cage, r.ring, r.state, r.location);
    if (l.rc != 0)
        return l.rc;
    IndicatorResult i;
    i.msgType = r.ledMsgType;
    i.code = l.code;
    i.status = l.status;
    i.list = l.list.data();
    i.listSize = l.list.size();
    i.state = l.state;
    s.results.indicator(i);
    noteCode(s, l.code);
    return 0;
}

int processAdapterUcode(Session& s, const char* fc_p, const char* timestamp)
{
    TRACE(kUcodeFrontUnit, s.entity, "Got command to process adapter ucode level ");

    TableReply<HsRegisterItem> consoles = s.client.dumpListVRX();
    if (consoles.rc != 0)
        return consoles.rc;
    std::string master;
    LookAhead ahead(s.client.resolver());  // the master's address, found with its name
    ConsoleListing listing;
    if (!consoles.records.empty() && takeMaster(s, ahead, consoles.records[0].ip, &master) != 0) {
        s.results.listing(listing);
        return QORD_SW_COMM_ERR;
    }
    listing.master = &master;
    s.results.listing(listing);
    UcodeChangeReply u = s.client.changeAdapterUcode(fc_p, timestamp, master, &ahead);
    if (u.imageFault)
        errLine("kelvo: microcode image " + u.image + ": " + u.imageFault);
    s.results.ucodeChange({u.image, u.imageFault, u.rc, u.code});
    if (u.rc == 0)
        noteCode(s, u.code);
    return u.rc;
}

// qor takes -k, -s and -I together; the last request sent gives the status.
int runQor(Session& s, const Request& r)
{
    int rc = 0;
    if (r.qorExit) {
        CodeReply c = s.client.qorExit();
        if ((rc = c.rc) == 0) {
            s.results.control({ControlRequest::exit, c.code});
            noteCode(s, c.code);
        }
    }
    if (r.qorScript && (rc = s.client.qorScript()) == 0)
        s.results.control({ControlRequest::script});
    if (r.qorInternal) {
        loc_id_t lid;
        lid.setNetwork(r.network);
        lid.setPlane(r.plane);
        lid.setType(r.type);
        lid.setFrame(r.frame);
        lid.setCage(r.cage);
        lid.setChip(r.chip);
        rc = s.client.qorInternal(lid, r.port, r.component, r.readWrite, r.ep);
        if (rc == 0)
            s.results.control({ControlRequest::internal});
    }
    return rc;
}

int runUcode(Session& s, const Request& r)
{
    if (r.ucodeLevels)
        return showTable(s, s.client.dumpUcodeLevel(), &TableResult::levels);
    return processAdapterUcode(s, r.cecList, r.timestamp);
}

// The commands, in the order in which their words are tried.
const CommandRow kCommands[] = {
    {"dump", Command::dump, "kelvo::processDUMP", checkDump, runDump},
    {"diag", Command::diag, "kelvo::processDiag", checkDiag, runDiag},
    {"pwr", Command::pwr, "kelvo::processPwr", checkPwr, runPwr},
    {"qor", Command::qor, nullptr, checkQor, runQor},
    {"led", Command::led, nullptr, checkLed, runLed},
    {"adptucode", Command::ucode, "kelvo::processAdapterUcode", checkUcode, runUcode},
};

const CommandRow& rowOf(Command c)
{
    for (const CommandRow& row : kCommands)
        if (row.command == c)
            return row;
    return kCommands[0];  // every request that reaches here named a command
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
// failure to the format. Without a failure of its own the daemon itself answered 50 (diag's
// master): the line names the host that answered. Returns the status.
int reportFailure(Session& s, int attempts)
{
    const ExtClnt& c = s.client;
    Failure f{Failure::noAnswer};
    f.port = c.options().port;
    f.attempts = attempts;
    std::string tries =
        "(" + std::to_string(attempts) + (attempts == 1 ? " attempt)" : " attempts)");
    if (c.lastFailure().empty()) {
        f.host = c.currentHost();
        f.cause = "answered " + std::to_string(QORD_SW_COMM_ERR);
        errLine("kelvo: " + daemonAt(f.host, f.port) + " " + f.cause + " " + tries);
    } else {
        f.host = c.failureHost();
        f.cause = c.lastFailure();
        errLine("kelvo: " + daemonAt(f.host, f.port) + ": " + f.cause + " " + tries);
    }
    s.results.failure(f);
    return QORD_SW_COMM_ERR;
}

// A database that is not ready or holds nothing ends the command without output: one line on
// standard error says which, and where.
void reportEmptyOrNotReady(Session& s, const Request& r, int rc)
{
    Failure f{Failure::emptyOrNotReady};
    f.rc = rc;
    s.results.failure(f);
    // diag's master may answer either code to the test itself, where no more can be said
    const bool table = r.command == Command::dump && r.table != DumpTable::consoles;
    const char* what = rc == DB_NOT_READY           ? ": the device database is not ready"
                       : r.command == Command::diag ? ""
                       : table                      ? ": the table is empty"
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
// read fails as a whole, after it was shown and without another attempt; a daemon's failure code
// shown with status 0 becomes the status.
int decideStatus(Session& s, bool strict, int rc, int attempts)
{
    if (!strict)
        return exitStatus(rc);
    if (rc != 0 || s.unread.empty())
        return exitStatus(s.codes.strictStatus(s.results, s.client.options().port, rc));
    for (const UnreadVersion& u : s.unread)
        errLine("kelvo: " + u.why + " (version not read)");
    size_t n = s.unread.size();
    Failure f{Failure::noAnswer};
    f.host = s.unread.front().host;
    f.port = s.client.options().port;
    f.cause = n == 1 ? "the version of 1 console was not read"
                     : "the versions of " + std::to_string(n) + " consoles were not read";
    f.attempts = attempts;
    s.results.failure(f);
    return QORD_SW_COMM_ERR;
}

// The command's attempts, each after the pause that followed the last; the status.
int attempt(Session& s, const CommandRow& row, const Request& r, const LongOptions& lo)
{
    for (int n = 1; n <= lo.attempts; ++n) {
        s.codes.clear();
        s.client.clearFailure();
        s.results.restart();
        verboseLine("attempt %d of %d", n, lo.attempts);
        int rc = row.run(s, r);
        if (rc == DB_NOT_READY || rc == DB_EMPTY)
            reportEmptyOrNotReady(s, r, rc);
        if (rc != QORD_SW_COMM_ERR)
            return decideStatus(s, lo.strict, rc, n);
        flushOut();
        ExtTR_clnt.flush();
        // The pause follows every failed attempt, the last one too, but never past a deadline.
        if (!timeForAnotherAttempt(s.client, lo.retryDelay))
            return reportFailure(s, n);
        if (n < lo.attempts)
            verboseLine("attempt %d failed; the next one in %d s", n, lo.retryDelay);
        sleep(static_cast<unsigned>(lo.retryDelay));
    }
    return reportFailure(s, lo.attempts);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!openStandardDescriptors())
        return endBeforeStart(kStatusOutputFailed);
    // Options are read after the command word, so the scan always permutes.
    unsetenv("POSIXLY_CORRECT");
    // The command line first, into one value; the signals' last steps, the trace, the format, the
    // output file and the client's options are then in force before anything is printed or sent.
    const LongOptions lo = scanLongOptions(argc, argv);
    Request request;
    request.host = lo.hostGiven ? lo.host : kDefaultHost;
    request.daemonPort = lo.port;
    Refusal refused{lo.refused};
    const size_t commands = sizeof kCommands / sizeof kCommands[0];
    if (!refused && !lo.help && !lo.version)
        refused = readCommandLine(argc, argv, lo, kCommands, commands, request);

    fatal_signals::own();
    fatal_signals::setStep(fatal_signals::kTraceRecords, Traceit::writeOnFatalSignal);
    ExtTR_clnt.holdSignalsWhileWriting();
    ExtTR_clnt.copyTo(lo.verbose > 1 ? STDERR_FILENO : -1);
    ExtTR_clnt.onOff(lo.verbose > 0 ? tellTracingOff : nullptr);
    setVerbosity(lo.verbose);

    const FormatRow& format = kFormats[lo.format];
    std::unique_ptr<Format> out = format.make({cliOut, rewindOutputFile});
    if (!lo.output.empty() && !startOutputFile(lo.output, format.wholeEnding))
        return endBeforeStart(kStatusOutputFailed);
    out->begin(request);
    if (lo.help)
        return endProcess(*out, presentHelp(*out));
    if (lo.version)
        return endProcess(*out, presentVersion(*out));
    if (const char* why = !refused && format.refuses ? format.refuses(request) : nullptr)
        refused = Refusal{why};
    if (refused)
        return endProcess(*out, presentRefusal(*out, refused, format.documentOnly));

    ExtClnt client;
    client.setOptions(clientOptions(lo));
    if (lo.hostGiven)
        client.setCurrentHost(lo.host);
    const CommandRow& row = rowOf(request.command);
    Session session{client, *out, lo.jobs, row.entity, {}, {}};
    int status = attempt(session, row, request, lo);
    session.codes.tell(status);
    return endProcess(*out, status);
}
