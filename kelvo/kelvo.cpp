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
#include "ext_clnt.h"
#include "ext_trace.h"
#include "json_records.h"
#include "json_report.h"
#include "long_options.h"
#include "numparse.h"
#include "process_exit.h"
#include "report.h"
#include "text_report.h"

ExtClnt qorExt;

int usage();

namespace {

std::string usageText();

// A trace record of the front end, in the version of the routine that writes it.
#define TRACE_FRONT(entity, version, ...)                                                          \
    traceUnit("kelvo/kelvo", version, entity, __LINE__, __VA_ARGS__)

// Prints the usage text and its "0", then ends the process. The LED and microcode handlers
// print the "0" without a line end.
[[noreturn]] void usageExit(bool lineEnd = true)
{
    report().usageCode(usage(), lineEnd);
    endProcess(1);
}

// A refused argument: one line on standard error that says why, then the usage path.
[[noreturn]] void refuse(const std::string& why, bool lineEnd = true)
{
    errLine("kelvo: " + why);
    report().usageError(why);
    usageExit(lineEnd);
}

// The usage path after getopt's own complaint on standard error: the cause goes only into the
// --json document.
[[noreturn]] void usageExitBecause(const std::string& why)
{
    report().usageError(why);
    usageExit();
}

// A console's address in dotted form, for the lines that name a console.
std::string addressOf(uint32_t ip)
{
    struct in_addr a;
    a.s_addr = htonl(ip);
    return inet_ntoa(a);
}

// A number that names a target must fit the field that carries it on the wire: a wider one
// would be cut to the field's bits and name another target (frame 4097 is frame 1).
struct Field {
    const char* name;
    char letter;
    int max;
};
const Field kFrame = {"frame", 'f', 4095}, kCage = {"cage", 'c', 255}, kDiagChip = {"chip", 'h', 7},
            kDiagPort = {"port", 'p', 7}, kChip = {"chip", 'h', 15}, kNetwork = {"network", 'w', 7},
            kPlane = {"plane", 'e', 1}, kType = {"type", 'y', 15}, kPort = {"port", 'p', 255},
            kComponent = {"component id", 'q', 255}, kReadWrite = {"read/write", 'r', 255},
            kRing = {"ring select", 'R', 255};

// Refuses a value outside 0..max. Where -1 means "not given" and travels as all ones, allOnes
// lets it pass; elsewhere -1 is an option that was not given.
void checkField(const char* command, const Field& f, int value, bool allOnes = false,
                bool lineEnd = true)
{
    if ((value >= 0 && value <= f.max) || (allOnes && value == -1))
        return;
    std::string what = std::string(command) + ": " + f.name + " (-" + f.letter + ") ";
    std::string range = "between 0 and " + std::to_string(f.max);
    if (allOnes)
        refuse(what + "must be -1 (all ones) or " + range + ", not " + std::to_string(value),
               lineEnd);
    if (value == -1)
        refuse(what + "must be given, " + range, lineEnd);
    refuse(what + "must be " + range + ", not " + std::to_string(value), lineEnd);
}

// Host name of a console's address, or null when the address has no name.
const char* consoleName(uint32_t ip)
{
    beforeNetworkWait();  // the reverse look-up may wait on a name server
    uint32_t addr = htonl(ip);
    struct hostent* h = gethostbyaddr(&addr, sizeof addr, AF_INET);
    return h ? h->h_name : nullptr;
}

// The master console must have a host name: without one the command fails, and the error line
// names its address.
int masterWithoutName(uint32_t ip)
{
    struct in_addr a;
    a.s_addr = htonl(ip);
    qorExt.setFailure(inet_ntoa(a), "the master console's address has no host name");
    return QORD_SW_COMM_ERR;
}

// Takes the first console of the list as the master: its host name into *host. Without a host
// name the command fails (QORD_SW_COMM_ERR), as masterWithoutName says.
int takeMaster(uint32_t ip, std::string* host)
{
    const char* name = consoleName(ip);
    if (name == nullptr)
        return masterWithoutName(ip);
    *host = name;
    verboseLine("master console: %s (%s)", name, addressOf(ip).c_str());
    return 0;
}

}  // namespace

int usage()
{
    report().usage(usageText());
    return 0;
}

namespace {

std::string usageText()
{
    // One line of the text each, as it reads on the terminal.
    // clang-format off
    static const char* const text[] = {
        "",
        "Usage options: ",
        "",
        "    1) kelvo dump -d: dump the device table entries ",
        "",
        "    2) kelvo dump -l: dump the link table entries ",
        "",
        "    3) kelvo dump -n: dump the network table entries ",
        "",
        "    4) kelvo dump -H: Lists all the VRXs registered to manage the system ",
        "",
        "    5) kelvo pwr -S <state> -f <frame> -c <cage>: used to power ON or OFF the switch boards ",
        "                 <state>        0 - PowerOFF the switch ",
        "                                1 - PowerON the switch ",
        "",
        "    6) kelvo pwr -E -f <frame> -c <cage> : query switch board power environmentals ",
        "",
        "    7) kelvo diag -t <test_type> -f <frame> -c <cage> -h <chip> -p <port>: run a diagnostic "
        "test on the requested link ",
        "  \t          <test type>    0 - Verify link test ",
        "                                1 - Line test ",
        "                                2 - Wrap tool assembly ",
        "                                3 - Wrap plug on cable ",
        "                                4 - Wrap plug on adapter ",
        "                                5 - Wrap riser card ",
        "                                6 - Start the wrap test ",
        "                                7 - Cancel the wrap test ",
        "",
        "    8) kelvo qor -k :  exit the qor deamon ",
        "",
        "    9) kelvo qor -I -w <network> -e <plane> -y <type> -f <frame> -c <cage> -h <chip> -p "
        "<port> -q <id > -r <read/write> -i <ep_id>:  used for qord internal component",
        "                 <type>         0 - NSB  ",
        "                                1 - SMA  ",
        "                                2 - ISB  ",
        "                                3 - BPA  ",
        "                                4 - DCA  ",
        "                                5 - CHASSIS  ",
        "                                6 - BOARD    ",
        "                                7 - RISER ",
        "                 <component id> 0 - OUTPUT_MSGQ  ",
        "                                1 - INIT_MSGQ ",
        "                                2 - RECOV_MSGQ  ",
        "                                3 - ROUTE_MSGQ ",
        "                                4 - DIAGS_MSGQ   ",
        "                                5 - EXT_MSGQ ",
        "                   (read/write> 1 - WRITE, 0 (default) - READ ",
        "",
        "  10) kelvo qor -s:  run qor script",
        "",
        "  11) kelvo led -C <led command name> -f <frame> -c <cage> [-S<state>] [-R <ring select>] "
        "[-L <location code>] ",
        "",
        "  12) kelvo adptucode -D <list of CEC ids> -T <timestamp> ",
        "",
        "  13) kelvo adptucode -P ",
        "",
    };
    // clang-format on
    std::string out;
    for (const char* line : text)
        out.append(line).append("\n");
    out.append(77, '*').append("\n");
    out.append("NOTE: the valid chip and port number are between 0 to 7 \n");
    out.append(78, '*').append("\n");
    return out;
}

}  // namespace

namespace {

// The consoles of the last listing whose version was not read: the host (or the address of a
// console without a name) and why, for --strict.
struct UnreadVersion {
    std::string host, why;
};
std::vector<UnreadVersion> unreadVersions;

}  // namespace

int getListVRX()
{
    unreadVersions.clear();
    std::list<HsRegisterItem> consoles;
    int rc = qorExt.dumpListVRX(consoles);
    if (rc != 0)
        return rc;
    report().consoles();
    while (!consoles.empty()) {
        const HsRegisterItem& c = consoles.front();
        report().console(c);
        const char* name = consoleName(c.ip);
        std::string host = name ? name : "";
        if (name) {
            if (qorExt.printRPMversion(host) != 0) {
                report().consoleUnread(name, qorExt.lastFailure());
                unreadVersions.push_back(
                    {host, daemonAt(host, qorExt.options().port) + ": " + qorExt.lastFailure()});
            }
        } else {
            report().consoleUnread(nullptr, "");
            verboseLine("console %s has no host name: no version asked", addressOf(c.ip).c_str());
            unreadVersions.push_back(
                {addressOf(c.ip), "console " + addressOf(c.ip) + ": the address has no host name"});
        }
        consoles.pop_front();
    }
    return 0;
}

int processDump(int processdump)
{
    static const char* const entity = "kelvo::processDUMP";
    switch (processdump) {
    case 10:
        TRACE_FRONT(entity, "1.12", "Got command to dump the device table ");
        return qorExt.dumpDeviceTable();
    case 11:
        TRACE_FRONT(entity, "1.12", "Got command to dump the link table ");
        return qorExt.dumpLinkTable();
    case 12:
        TRACE_FRONT(entity, "1.12", "Got command to dump the network table ");
        return qorExt.dumpNetworkTable();
    case 13:
        TRACE_FRONT(entity, "1.12", "Got command to dump the list of VRXs");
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
        TRACE_FRONT(entity, "1.12", "Got command to power on the switch for frame %d, cage %d",
                    frame, cage);
        return qorExt.powerOnSwitch(frame, cage);
    case 15:
        TRACE_FRONT(entity, "1.12", "Got command to power off the switch for frame %d, cage %d",
                    frame, cage);
        return qorExt.powerOffSwitch(frame, cage);
    case 16:
        TRACE_FRONT(entity, "1.12", "Got command to query power environment for frame %d, cage %d",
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
    TRACE_FRONT("kelvo::processDiag", "1.12", entryTexts[processdiag], frame, cage, chip, port);

    std::list<HsRegisterItem> consoles;
    int rc = qorExt.dumpListVRX(consoles);
    if (rc != 0)
        return rc;
    report().others();

    // The master console (the first) is asked last; only its answer counts.
    std::string master_host;
    bool findMaster = false;
    while (!consoles.empty()) {
        uint32_t ip = consoles.front().ip;
        consoles.pop_front();
        if (!findMaster) {
            if (takeMaster(ip, &master_host) != 0)
                return QORD_SW_COMM_ERR;
            findMaster = true;
            report().master(master_host);
            continue;
        }
        const char* hostname = consoleName(ip);
        if (hostname == nullptr) {
            verboseLine("skipping console %s: its address has no host name", addressOf(ip).c_str());
            continue;
        }
        std::string other = hostname;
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

    TRACE_FRONT("kelvo::processAdapterUcode", "1.15",
                "Got command to process adapter ucode level ");

    std::list<HsRegisterItem> consoles;
    int rc = qorExt.dumpListVRX(consoles);
    if (rc != 0)
        return rc;
    std::string master_host;
    if (!consoles.empty() && takeMaster(consoles.front().ip, &master_host) != 0)
        return QORD_SW_COMM_ERR;
    report().master(master_host);
    rc = qorExt.changeAdapterUcode(fc_p, timestamp, master_host);
    if (rc != 0 && rc != QORD_SW_COMM_ERR)
        report().changeStatus(rc);
    return rc;
}

namespace {

// The parsed command line, with the defaults that hold when an option is absent.
struct CommandLine {
    bool dodump = false, dodiag = false, dopwr = false, doqor = false, doled = false,
         doucode = false;
    char* led_command = nullptr;
    char* fc_p = nullptr;
    char* timestamp = nullptr;
    char location_code[30] = {};  // 30 zero bytes unless -L is given
    int processdump = 0, processpwr = 0, processdiag = 0;
    int network = -1, plane = -1, type = -1, frame = -1, cage = -1, chip = -1, port = -1;
    int state = -1, ep_id = -1, ring = -1, component_id = -1, read_write = 0;
    bool doprint = false, qorExit = false, qorInternal = false, qorScript = false;
    int (*run)(CommandLine&) = nullptr;  // the command word's handler
};

// Options that take a number, and the value each one sets.
struct NumberOption {
    char letter;
    int CommandLine::*value;
};
const NumberOption numberOptions[] = {
    {'S', &CommandLine::state},      {'f', &CommandLine::frame},
    {'c', &CommandLine::cage},       {'h', &CommandLine::chip},
    {'p', &CommandLine::port},       {'t', &CommandLine::processdiag},
    {'w', &CommandLine::network},    {'e', &CommandLine::plane},
    {'y', &CommandLine::type},       {'q', &CommandLine::component_id},
    {'r', &CommandLine::read_write}, {'i', &CommandLine::ep_id},
    {'R', &CommandLine::ring},
};

// Options without an argument, and the selector or flag each one sets.
struct FlagOption {
    char letter;
    int CommandLine::*selector;
    int value;
    bool CommandLine::*flag;
};
const FlagOption flagOptions[] = {
    {'d', &CommandLine::processdump, 10, nullptr}, {'l', &CommandLine::processdump, 11, nullptr},
    {'n', &CommandLine::processdump, 12, nullptr}, {'H', &CommandLine::processdump, 13, nullptr},
    {'E', &CommandLine::processpwr, 16, nullptr},  {'k', nullptr, 0, &CommandLine::qorExit},
    {'I', nullptr, 0, &CommandLine::qorInternal},  {'s', nullptr, 0, &CommandLine::qorScript},
    {'P', nullptr, 0, &CommandLine::doprint},
};

// Applies one option; false when getopt reported an unknown option or a missing argument.
bool applyOption(CommandLine& cl, int opt, char* arg)
{
    for (const NumberOption& o : numberOptions) {
        if (o.letter != opt)
            continue;
        // led and adptucode end their usage path with a "0" without a line end
        if (!parseInt32(arg, &(cl.*o.value)))
            refuse(std::string("option -") + o.letter + ": '" + arg +
                       "' is not a whole number within 32 bits",
                   !cl.doled && !cl.doucode);
        if (opt == 'S' && (cl.state == 0 || cl.state == 1))
            cl.processpwr = cl.state == 0 ? 15 : 14;
        return true;
    }
    for (const FlagOption& o : flagOptions) {
        if (o.letter != opt)
            continue;
        if (o.selector)
            cl.*o.selector = o.value;
        else
            cl.*o.flag = true;
        return true;
    }
    switch (opt) {
    case 'C':
        cl.led_command = arg;
        return true;
    case 'D':
        cl.fc_p = arg;
        return true;
    case 'T':
        cl.timestamp = arg;
        return true;
    case 'L':
        // Padded with zero bytes; a code of 30 characters or more keeps its first 30 and no NUL.
        std::memset(cl.location_code, 0, sizeof cl.location_code);
        std::memcpy(cl.location_code, arg, strnlen(arg, sizeof cl.location_code));
        return true;
    default:
        return false;
    }
}

// Every field of the internal request must fit, before any request of the command is sent;
// -1 (an option not given) travels as all ones.
void checkInternalRequest(const CommandLine& cl)
{
    const char* const cmd = "qor -I";
    checkField(cmd, kNetwork, cl.network, true);
    checkField(cmd, kPlane, cl.plane, true);
    checkField(cmd, kType, cl.type, true);
    checkField(cmd, kFrame, cl.frame, true);
    checkField(cmd, kCage, cl.cage, true);
    checkField(cmd, kChip, cl.chip, true);
    checkField(cmd, kPort, cl.port, true);
    checkField(cmd, kComponent, cl.component_id, true);
    checkField(cmd, kReadWrite, cl.read_write, true);
}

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

// The command words: the flag that the options and the --json description look at, and the
// handler.
struct CommandWord {
    const char* word;
    bool CommandLine::*flag;
    int (*run)(CommandLine&);
};
const CommandWord commandWords[] = {
    {"dump", &CommandLine::dodump, runDump}, {"diag", &CommandLine::dodiag, runDiag},
    {"pwr", &CommandLine::dopwr, runPwr},    {"qor", &CommandLine::doqor, runQor},
    {"led", &CommandLine::doled, runLed},    {"adptucode", &CommandLine::doucode, runUcode},
};

int runOnce(CommandLine& cl)
{
    return cl.run(cl);
}

// ---------------------------------------------------------------------------------------------
// The long options (long_options.h): nothing here runs differently unless one was given.

[[noreturn]] void helpExit()
{
    std::string help = usageText();
    help += "\nLong options, anywhere on the line:\n"
            "  --json             one JSON document on standard output\n"
            "  --host HOST        the daemon to start from (default localhost, or $QORD_HOST)\n"
            "  --port N           TCP port of every connection (default 9293)\n"
            "  --timeout SEC      receive and connect time-out (default 60)\n"
            "  --attempts N       attempts of a command that fails to reach the daemon "
            "(default 3)\n"
            "  --retry-delay SEC  pause after each failed attempt (default 2)\n"
            "  --verbose          each step on standard error; twice: the trace records too\n"
            "  --strict           a failure code of the daemon, or a console listing with\n"
            "                     versions missing, is a failure of the run (its status)\n"
            "  --help, --version\n"
            "\nThe full description: man kelvo\n";
    report().help(help);
    endProcess(0);
}

[[noreturn]] void versionExit()
{
    report().version(kelvoVersion(), kelvoCommit(), kelvoBuild());
    endProcess(0);
}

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
    if (lo.json) {
        auto json = std::make_unique<JsonReport>(lo.port);
        json->writeOnFatalSignals();
        chosen = std::move(json);
    } else {
        chosen = std::make_unique<TextReport>(lo.port);
    }
    setReport(chosen.get());
    ClientOptions options;
    options.port = lo.port;
    options.timeoutSec = lo.timeout;
    options.verbose = lo.verbose;
    qorExt.setOptions(options);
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

// What was asked, for the formats that name it (the --json document stands on its own).
Asked askedBy(const CommandLine& cl)
{
    static const char* const tables[] = {"device", "link", "network", "consoles"};
    static const char* const powers[] = {"power_on", "power_off", "environment"};
    Asked a;
    if (cl.dodump && cl.processdump >= 10 && cl.processdump <= 13)
        a.table = tables[cl.processdump - 10];
    if (cl.dopwr && cl.processpwr >= 14 && cl.processpwr <= 16)
        a.action = powers[cl.processpwr - 14];
    if (cl.doucode) {
        a.action = cl.doprint ? "levels" : "change";
        a.cecList = cl.doprint ? nullptr : cl.fc_p;
        a.timestamp = cl.doprint ? nullptr : cl.timestamp;
    }
    a.testType = a.link = cl.dodiag;
    a.target = cl.dopwr || cl.dodiag || cl.doled;
    a.test = cl.processdiag;
    a.frame = cl.frame;
    a.cage = cl.cage;
    a.chip = cl.chip;
    a.port = cl.port;
    return a;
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

// No socket or file of ours may take descriptor 0, 1 or 2: with standard output closed the
// first socket became descriptor 1 and the output went to the daemon. Standard output is
// opened read-only, so that writing it fails and the failure is reported.
void openStandardDescriptors()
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
            std::exit(kStatusOutputFailed);
    }
}

// The status that a result leaves to the caller: a diagnostic code that no exit status can
// carry (below 0 or above 255) must not wrap to 0 (success) or 50 (a failure to retry).
int exitStatus(int rc)
{
    return rc < 0 || rc > 255 ? 255 : rc;
}

}  // namespace

int main(int argc, char** argv)
{
    openStandardDescriptors();
    // Options are read after the command word, so the scan always permutes.
    unsetenv("POSIXLY_CORRECT");
    ExtTR_clnt.flushOnFatalSignals();
    CommandLine cl;
    LongOptions lo = scanLongOptions(argc, argv);
    applyLongOptions(lo);
    if (lo.argc < 3)
        refuse("give a command word and its options");
    const char* command = argv[lo.commandIndex];
    bool matched = false;
    for (const CommandWord& w : commandWords) {
        if (std::strncmp(command, w.word, std::strlen(w.word)) == 0) {
            cl.*w.flag = true;
            cl.run = w.run;
            matched = true;
            report().command(w.word);
            break;
        }
    }
    if (!matched)
        refuse(std::string("unknown command word '") + command + "'");

    int opt;
    while ((opt = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
        if (isLongOption(opt))
            continue;  // in force already
        if (!applyOption(cl, opt, optarg))
            usageExitBecause(optionError());
    }
    report().asked(askedBy(cl));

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
        if (attempt < lo.attempts)
            verboseLine("attempt %d failed; the next one in %d s", attempt, lo.retryDelay);
        sleep(static_cast<unsigned>(lo.retryDelay));
    }
    reportFailure(lo.attempts, !cl.dodump);
    endProcess(QORD_SW_COMM_ERR);
}
