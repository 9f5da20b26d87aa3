// SPDX-License-Identifier: Apache-2.0
// kelvo: command-line client of the fabric manager daemon qord.
#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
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
#include "json_records.h"
#include "json_report.h"
#include "long_options.h"
#include "metrics_report.h"
#include "output_file.h"
#include "process.h"
#include "report.h"
#include "text_report.h"
#include "usage.h"

ExtClnt qorExt;

namespace {

// The host name of a console's address into *name, looked up through ahead within the time-out.
NameLookup consoleName(LookAhead& ahead, uint32_t ip, std::string* name)
{
    beforeNetworkWait();  // the reverse look-up may wait on a name server
    return ahead.hostName(ip, qorExt.limits(), name);
}

// Why a console has no name to ask: none, a look-up that could not be made (why), or one that
// did not answer in time.
std::string noNameCause(NameLookup found, const std::string& why)
{
    if (found == NameLookup::failed)
        return "host name look-up failed: " + why;
    if (found != NameLookup::timedOut)
        return "the address has no host name";
    return qorExt.deadlinePassed() ? "host name look-up failed: deadline of " +
                                         std::to_string(qorExt.options().deadlineSec) + " s passed"
                                   : "host name look-up failed: name look-up timed out";
}

// The master console must have a host name: without one the command fails, and the error line
// names its address.
int masterWithoutName(uint32_t ip, NameLookup found, const std::string& why)
{
    qorExt.setFailure(consoleAddress(ip), found != NameLookup::none
                                              ? noNameCause(found, why)
                                              : "the master console's address has no host name");
    return QORD_SW_COMM_ERR;
}

// Takes the first console of the list as the master: its host name into *host. Without a host
// name the command fails (QORD_SW_COMM_ERR), as masterWithoutName says.
int takeMaster(LookAhead& ahead, uint32_t ip, std::string* host)
{
    NameLookup found = consoleName(ahead, ip, host);
    if (found != NameLookup::found)
        return masterWithoutName(ip, found, *host);
    verboseLine("master console: %s (%s)", host->c_str(), consoleAddress(ip).c_str());
    return 0;
}

}  // namespace

namespace {

// The consoles of the last listing whose version was not read: the host (or the address of a
// console without a name) and why, for --strict.
struct UnreadVersion {
    std::string host, why;
};
std::vector<UnreadVersion> unreadVersions;

// --jobs: how many consoles of a listing are asked at once.
int listingJobs = 1;

// Hands one console's answer to the report, after the console itself. False when the run's
// deadline cut it: the listing ends there, as a failed attempt.
bool reportAnswer(const HsRegisterItem& c, const ConsoleAnswer& a)
{
    const std::string address = consoleAddress(c.ip);
    if (a.name != NameLookup::found) {
        report().consoleUnread(nullptr, "");
        std::string cause = noNameCause(a.name, a.host);
        if (a.name == NameLookup::none)
            verboseLine("console %s has no host name: no version asked", address.c_str());
        else
            verboseLine("console %s: %s: no version asked", address.c_str(), cause.c_str());
        unreadVersions.push_back({address, "console " + address + ": " + cause});
        if (a.cutByDeadline)
            qorExt.setFailure(address, cause);
    } else if (a.rc == 0) {
        report().consoleVersion(a.host, a.version, strnlen(a.version, sizeof a.version));
    } else {
        report().consoleUnread(a.host.c_str(), a.failure);
        unreadVersions.push_back(
            {a.host, daemonAt(a.host, qorExt.options().port) + ": " + a.failure});
        if (a.cutByDeadline)
            qorExt.setFailure(a.host, a.failure);
    }
    return !a.cutByDeadline;
}

}  // namespace

int getListVRX()
{
    unreadVersions.clear();
    std::list<HsRegisterItem> list;
    int rc = qorExt.dumpListVRX(list);
    if (rc != 0)
        return rc;
    report().consoles();
    std::vector<HsRegisterItem> consoles(list.begin(), list.end());
    std::vector<uint32_t> ips;
    for (const HsRegisterItem& c : consoles)
        ips.push_back(c.ip);
    int jobs = jobsFor(listingJobs, consoles.size());
    if (jobs <= 1) {
        LookAhead ahead;  // the next consoles' names are looked up while one is asked
        for (size_t i = 0; i < consoles.size(); ++i) {
            ahead.startAhead(&ips[i], ips.size() - i);
            report().console(consoles[i]);
            ConsoleAnswer a;
            askConsole(qorExt, consoles[i].ip, &ahead, &a);
            if (!reportAnswer(consoles[i], a))
                return QORD_SW_COMM_ERR;
        }
        return 0;
    }
    verboseLine("asking %zu consoles, %d at a time", consoles.size(), jobs);
    qorExt.closeConnection();  // the list's exchange is complete
    ConsolePool pool(qorExt, ips, jobs);
    if (pool.threads() < static_cast<size_t>(jobs))
        verboseLine("only %zu of %d threads could be started (%s): %s", pool.threads(), jobs,
                    std::strerror(pool.startFailure()),
                    pool.threads() == 0 ? "one console at a time" : "fewer at a time");
    for (size_t i = 0; i < consoles.size(); ++i) {
        report().console(consoles[i]);
        const ConsoleAnswer& a = pool.take(i);
        // Requests without a host of their own follow the last console asked, as in a listing
        // asked one console after another.
        if (a.name == NameLookup::found)
            qorExt.setCurrentHost(a.host);
        if (!reportAnswer(consoles[i], a))
            return QORD_SW_COMM_ERR;
    }
    return 0;
}

int processDump(int processdump)
{
    static const char* const entity = "kelvo::processDUMP";
    switch (processdump) {
    case 10:
        TRACE(kFrontUnit, entity, "Got command to dump the device table ");
        return qorExt.dumpDeviceTable();
    case 11:
        TRACE(kFrontUnit, entity, "Got command to dump the link table ");
        return qorExt.dumpLinkTable();
    case 12:
        TRACE(kFrontUnit, entity, "Got command to dump the network table ");
        return qorExt.dumpNetworkTable();
    case 13:
        TRACE(kFrontUnit, entity, "Got command to dump the list of VRXs");
        return getListVRX();
    default:
        refuse("dump: give one of -d, -l, -n or -H");
    }
}

int processPwr(int frame, int cage, int processpwr)
{
    static const char* const entity = "kelvo::processPwr";
    checkField("pwr", kFrame, frame);
    checkField("pwr", kCage, cage);
    switch (processpwr) {
    case 14:
        TRACE(kFrontUnit, entity, "Got command to power on the switch for frame %d, cage %d", frame,
              cage);
        return qorExt.powerOnSwitch(frame, cage);
    case 15:
        TRACE(kFrontUnit, entity, "Got command to power off the switch for frame %d, cage %d",
              frame, cage);
        return qorExt.powerOffSwitch(frame, cage);
    case 16:
        TRACE(kFrontUnit, entity, "Got command to query power environment for frame %d, cage %d",
              frame, cage);
        return qorExt.powerEnvironment(frame, cage);
    default:
        refuse("pwr: give -S 0 (power off), -S 1 (power on) or -E (environmentals)");
    }
}

int processDiag(int frame, int cage, int chip, int port, int processdiag)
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
    checkField("diag", kFrame, frame);
    checkField("diag", kCage, cage);
    checkField("diag", kDiagChip, chip);
    checkField("diag", kDiagPort, port);

    loc_id_t id;
    id.setFrame(frame);
    id.setCage(cage);
    id.setChip(chip);

    if (processdiag < 0 || processdiag > 7)
        refuse("diag: test type (-t) must be between 0 and 7");
    int msgType = EXT_LINK_TEST + processdiag;
    TRACE(kFrontUnit, "kelvo::processDiag", entryTexts[processdiag], frame, cage, chip, port);

    std::list<HsRegisterItem> consoles;
    int rc = qorExt.dumpListVRX(consoles);
    if (rc != 0)
        return rc;
    report().others();
    LookAhead ahead;  // each console's address, found with its name, for its connection
    LookAheadLent lent(qorExt, &ahead);
    std::string master_host;
    bool findMaster = false;  // the master (the first console) is asked last: only it counts
    while (!consoles.empty()) {
        uint32_t ip = consoles.front().ip;
        consoles.pop_front();
        if (!findMaster) {
            if (takeMaster(ahead, ip, &master_host) != 0)
                return QORD_SW_COMM_ERR;
            findMaster = true;
            report().master(master_host);
            continue;
        }
        std::string other;
        NameLookup found = consoleName(ahead, ip, &other);
        if (found != NameLookup::found) {
            verboseLine("skipping console %s: %s", consoleAddress(ip).c_str(),
                        found == NameLookup::none ? "its address has no host name"
                                                  : noNameCause(found, other).c_str());
            continue;
        }
        report().other(other, qorExt.diagTests(id, port, msgType, other));
    }
    // Only the master's answer decides the status, so only its failure may be reported.
    qorExt.clearFailure();
    rc = qorExt.diagTests(id, port, msgType, master_host);
    if (rc != QORD_SW_COMM_ERR)
        report().diagResult(rc);
    return rc;
}

int processLed(char* led_command, int frame, int cage, int ring, int state, char* location_code)
{
    static const struct {
        const char* name;
        int msgType;
    } commands[] = {
        {"IsSystemAttentionSupported", DCA_ATTNSUPPORT},
        {"GetSystemAttentionList", DCA_ATTNLIST},
        {"SetSystemAttentionState", DCA_ATTNSETSTATE},
        {"GetSystemAttentionState", DCA_ATTNGETSTATE},
        {"IsIdentifySupported", DCA_LEDSUPPORT},
        {"GetIdentifyList", DCA_LEDLIST},
        {"SetIdentifyState", DCA_LEDSETSTATE},
        {"GetIdentifyState", DCA_LEDGETSTATE},
    };
    checkField("led", kFrame, frame, false, false);
    checkField("led", kCage, cage, false, false);
    if (led_command != nullptr) {
        for (const auto& c : commands) {
            if (std::strncmp(led_command, c.name, std::strlen(c.name)) != 0)
                continue;
            report().ledCommand(c.name);
            if (c.msgType == DCA_LEDLIST)  // the only request that carries the ring select
                checkField("led", kRing, ring, true, false);
            return qorExt.ledCommands(c.msgType, frame, cage, ring, state, location_code);
        }
    }
    refuse(led_command ? std::string("led: unknown LED command name '") + led_command + "'"
                       : std::string("led: give a LED command name with -C"),
           false);
}

int processAdapterUcode(char* fc_p, char* timestamp)
{
    // The image path is a directory, the timestamp and ".ucode": a file name of at most 255.
    const size_t maxTimestamp = 249;
    if (fc_p == nullptr || timestamp == nullptr)
        refuse("adptucode: give both -D <list of CEC ids> and -T <timestamp>, or -P", false);
    // The timestamp names a file in a fixed directory, and both texts travel between '|'.
    if (timestamp[0] == '\0' || std::strpbrk(timestamp, "/|") != nullptr)
        refuse("adptucode: the timestamp (-T) must be a non-empty name without '/' or '|'", false);
    if (std::strlen(timestamp) > maxTimestamp)
        refuse("adptucode: the timestamp (-T) is longer than 249 characters", false);
    if (std::strchr(fc_p, '|') != nullptr)
        refuse("adptucode: the list of CEC ids (-D) must not hold '|'", false);
    if (std::strlen(fc_p) + std::strlen(timestamp) + 2 > static_cast<size_t>(MAX_HW_PACKET_SIZE))
        refuse("adptucode: the list of CEC ids and the timestamp exceed the 4096-byte request",
               false);

    TRACE(kUcodeFrontUnit, "kelvo::processAdapterUcode",
          "Got command to process adapter ucode level ");

    std::list<HsRegisterItem> consoles;
    int rc = qorExt.dumpListVRX(consoles);
    if (rc != 0)
        return rc;
    std::string master_host;
    LookAhead ahead;  // the master's address, found with its name, for its connection
    LookAheadLent lent(qorExt, &ahead);
    if (!consoles.empty() && takeMaster(ahead, consoles.front().ip, &master_host) != 0)
        return QORD_SW_COMM_ERR;
    report().master(master_host);
    rc = qorExt.changeAdapterUcode(fc_p, timestamp, master_host);
    if (rc != 0 && rc != QORD_SW_COMM_ERR)
        report().changeStatus(rc);
    return rc;
}

namespace {

// One handler per command word: one attempt of the command.
int runLed(CommandLine& cl)
{
    return processLed(cl.led_command, cl.frame, cl.cage, cl.ring, cl.state, cl.location_code);
}

int runDump(CommandLine& cl)
{
    return processDump(cl.processdump);
}

int runPwr(CommandLine& cl)
{
    return processPwr(cl.frame, cl.cage, cl.processpwr);
}

int runDiag(CommandLine& cl)
{
    return processDiag(cl.frame, cl.cage, cl.chip, cl.port, cl.processdiag);
}

// qor takes -k, -s and -I together; the last request sent gives the status.
int runQor(CommandLine& cl)
{
    int rc = 0;
    report().requests();
    if (cl.qorInternal)
        checkInternalRequest(cl);
    if (cl.qorExit)
        rc = qorExt.qorExit();
    if (cl.qorScript)
        rc = qorExt.qorScript();
    if (cl.qorInternal) {
        loc_id_t lid;
        lid.setNetwork(cl.network);
        lid.setPlane(cl.plane);
        lid.setType(cl.type);
        lid.setFrame(cl.frame);
        lid.setCage(cl.cage);
        lid.setChip(cl.chip);
        rc = qorExt.qorInternal(lid, cl.port, cl.component_id, cl.read_write, cl.ep_id);
    }
    return rc;
}

int runUcode(CommandLine& cl)
{
    return cl.doprint ? qorExt.dumpUcodeLevel() : processAdapterUcode(cl.fc_p, cl.timestamp);
}

// One attempt of the command, by the handler of its command word.
int runOnce(CommandLine& cl)
{
    static int (*const handlers[])(CommandLine&) = {
        nullptr, runDump, runDiag, runPwr, runQor, runLed, runUcode,
    };
    return handlers[static_cast<int>(cl.command)](cl);
}

// ---------------------------------------------------------------------------------------------
// The long options (long_options.h): nothing here runs differently unless one was given.

// --verbose: why the trace takes no records, once the trace finds it out (at the latest at exit).
void tellTracingOff(const char* why)
{
    errLine(std::string("kelvo: tracing is off: ") + why);
}

// Puts the long options in force, before anything is printed or sent.
void applyLongOptions(const LongOptions& lo)
{
    // The format is chosen once; a run in process (the tests) starts with a fresh one.
    static std::unique_ptr<Report> chosen;
    if (lo.metrics) {
        chosen = std::make_unique<MetricsReport>(lo.port, lo.hostGiven ? lo.host : "localhost");
    } else if (lo.json) {
        auto json = std::make_unique<JsonReport>(lo.port);
        json->writeOnFatalSignals();
        chosen = std::move(json);
    } else {
        chosen = std::make_unique<TextReport>(lo.port);
    }
    setReport(chosen.get());
    // A JSON document and an exposition describe a failure too, and are whole once their last
    // line ends.
    if (!lo.output.empty())
        startOutputFile(lo.output, lo.json ? "}\n" : lo.metrics ? "# EOF\n" : nullptr);
    ClientOptions options;
    options.port = lo.port;
    options.timeoutSec = lo.timeout;
    options.verbose = lo.verbose;
    if (lo.deadline > 0) {
        options.deadlineSec = lo.deadline;
        options.runEndMs = monotonicMs() + lo.deadline * 1000LL;
    }
    qorExt.setOptions(options);
    listingJobs = lo.jobs;
    ExtTR_clnt.copyTo(lo.verbose > 1 ? STDERR_FILENO : -1);
    ExtTR_clnt.onOff(lo.verbose > 0 ? tellTracingOff : nullptr);
    if (lo.hostGiven)
        qorExt.setCurrentHost(lo.host);
    if (lo.help)
        helpExit();
    if (lo.version)
        versionExit();
    if (!lo.refused.empty())
        refuse(lo.refused);
}

// --deadline: whether the pause ends, and another attempt could start, before the run's
// deadline. When not, the run ends now, as after its last attempt.
bool timeForAnotherAttempt(int pauseSec)
{
    const ClientOptions& o = qorExt.options();
    if (o.runEndMs == 0)
        return true;
    if (monotonicMs() + pauseSec * 1000LL < o.runEndMs)
        return true;
    verboseLine("no further attempt: the deadline of %d s %s", o.deadlineSec,
                qorExt.deadlinePassed() ? "has passed" : "comes before the pause ends");
    return false;
}

// The end of a command that failed on every attempt: one line on standard error, and the
// report's failure ("50" in the text of every command but dump). Without a failure of its own the
// daemon itself answered 50 (diag's master): the line names the host that answered.
void reportFailure(int attempts, bool code50)
{
    const int port = qorExt.options().port;
    std::string tries =
        "(" + std::to_string(attempts) + (attempts == 1 ? " attempt)" : " attempts)");
    if (qorExt.lastFailure().empty()) {
        std::string answered = "answered " + std::to_string(QORD_SW_COMM_ERR);
        errLine("kelvo: " + daemonAt(qorExt.currentHost(), port) + " " + answered + " " + tries);
        report().commError(qorExt.currentHost(), port, answered, attempts, code50);
    } else {
        errLine("kelvo: " + daemonAt(qorExt.failureHost(), port) + ": " + qorExt.lastFailure() +
                " " + tries);
        report().commError(qorExt.failureHost(), port, qorExt.lastFailure(), attempts, code50);
    }
}

// A database that is not ready or holds nothing ends the command without output: one line on
// standard error says which, and where.
void reportEmptyOrNotReady(const CommandLine& cl, int rc)
{
    // diag's master may answer either code to the test itself, where no more can be said
    const bool table = cl.dodump && cl.processdump != 13;
    const char* what = rc == DB_NOT_READY ? ": the device database is not ready"
                       : cl.dodiag        ? ""
                       : table            ? ": the table is empty"
                                          : ": no console is registered";
    errLine("kelvo: " + daemonAt(qorExt.currentHost(), qorExt.options().port) + " answered " +
            std::to_string(rc) + " (" + returnCodeName(rc) + ")" + what);
}

// --strict: a listing with versions that were not read fails as a whole, after it was printed
// and without another attempt; a daemon's failure code printed with status 0 becomes the status.
int strictStatus(int rc, int attempts)
{
    if (rc != 0 || unreadVersions.empty())
        return report().strictStatus(rc);
    for (const UnreadVersion& u : unreadVersions)
        errLine("kelvo: " + u.why + " (version not read)");
    size_t n = unreadVersions.size();
    report().commError(unreadVersions.front().host, qorExt.options().port,
                       (n == 1
                            ? "the version of 1 console was not read"
                            : "the versions of " + std::to_string(n) + " consoles were not read"),
                       attempts, false);
    return QORD_SW_COMM_ERR;
}

}  // namespace

int main(int argc, char** argv)
{
    openStandardDescriptors();
    // Options are read after the command word, so the scan always permutes.
    unsetenv("POSIXLY_CORRECT");
    fatal_signals::own();
    fatal_signals::setStep(fatal_signals::kTraceRecords, Traceit::writeOnFatalSignal);
    ExtTR_clnt.holdSignalsWhileWriting();
    CommandLine cl;
    LongOptions lo = scanLongOptions(argc, argv);
    applyLongOptions(lo);
    if (lo.argc < 3)
        refuse("give a command word and its options");
    const char* command = argv[lo.commandIndex];
    const char* word = matchCommandWord(command, cl);
    if (word == nullptr)
        refuse(std::string("unknown command word '") + command + "'");
    report().command(word);
    readOptions(argc, argv, cl);
    report().asked(askedBy(cl));

    int attempts = lo.attempts;
    for (int attempt = 1; attempt <= lo.attempts; ++attempt) {
        qorExt.clearFailure();
        report().attempt();
        verboseLine("attempt %d of %d", attempt, lo.attempts);
        int rc = runOnce(cl);
        if (rc == DB_NOT_READY || rc == DB_EMPTY) {
            report().emptyOrNotReady(rc);
            reportEmptyOrNotReady(cl, rc);
        }
        if (rc != QORD_SW_COMM_ERR)
            endProcess(exitStatus(lo.strict ? strictStatus(rc, attempt) : rc));
        cliOut.flush();
        ExtTR_clnt.flush();
        // The pause follows every failed attempt, the last one too, but never past a deadline.
        if (!timeForAnotherAttempt(lo.retryDelay)) {
            attempts = attempt;
            break;
        }
        if (attempt < lo.attempts)
            verboseLine("attempt %d failed; the next one in %d s", attempt, lo.retryDelay);
        sleep(static_cast<unsigned>(lo.retryDelay));
    }
    reportFailure(attempts, !cl.dodump);
    endProcess(QORD_SW_COMM_ERR);
}
