// kelvo: command-line client of the fabric manager daemon qord.
#include <arpa/inet.h>
#include <getopt.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>
#include <string>

#include "cli_out.h"
#include "ext_clnt.h"
#include "ext_trace.h"
#include "numparse.h"
#include "process_exit.h"

ExtClnt qorExt;
char msg[EMAX];

int usage();

namespace {

#define TRACE_FRONT(entity, version, text) qorTrace(entity, "kelvo/kelvo", version, __LINE__, text)

// Prints the usage text and its "0", then ends the process. The LED and microcode handlers
// print the "0" without a line end.
[[noreturn]] void usageExit(bool lineEnd = true)
{
    usage();
    cliOut.text("0");
    if (lineEnd)
        cliOut.endl();
    endProcess(1);
}

// A refused argument: one line on standard error that says why, then the usage path.
[[noreturn]] void refuse(const std::string& why, bool lineEnd = true)
{
    std::cerr << "kelvo: " << why << std::endl;
    usageExit(lineEnd);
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

} // namespace

int usage()
{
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
    for (const char* line : text)
        cliOut.text(line).endl();
    cliOut.text(std::string(77, '*')).endl();
    cliOut.text("NOTE: the valid chip and port number are between 0 to 7 ").endl();
    cliOut.text(std::string(78, '*')).endl();
    return 0;
}

int getListVRX()
{
    std::list<HsRegisterItem> consoles;
    int rc = qorExt.dumpListVRX(consoles);
    if (rc != 0)
        return rc;
    while (!consoles.empty()) {
        const HsRegisterItem& c = consoles.front();
        cliOut.unum(c.ip).ch(' ').num(c.start.tv_sec).ch(' ').num(c.start.tv_usec).ch(' ');
        if (const char* name = consoleName(c.ip))
            qorExt.printRPMversion(name);
        consoles.pop_front();
    }
    return 0;
}

int processDump(int processdump)
{
    static const char* const entity = "kelvo::processDUMP";
    switch (processdump) {
    case 10:
        std::snprintf(msg, EMAX, "Got command to dump the device table ");
        TRACE_FRONT(entity, "1.12", msg);
        return qorExt.dumpDeviceTable();
    case 11:
        std::snprintf(msg, EMAX, "Got command to dump the link table ");
        TRACE_FRONT(entity, "1.12", msg);
        return qorExt.dumpLinkTable();
    case 12:
        std::snprintf(msg, EMAX, "Got command to dump the network table ");
        TRACE_FRONT(entity, "1.12", msg);
        return qorExt.dumpNetworkTable();
    case 13:
        std::snprintf(msg, EMAX, "Got command to dump the list of VRXs");
        TRACE_FRONT(entity, "1.12", msg);
        return getListVRX();
    default:
        refuse("dump: give one of -d, -l, -n or -H");
    }
}

int processPwr(int frame, int cage, int processpwr)
{
    static const char* const entity = "kelvo::processPwr";
    if (frame < 0 || cage < 0)
        refuse(std::string("pwr: ") + (frame < 0 ? "frame (-f)" : "cage (-c)") +
               " must be given and not negative");
    switch (processpwr) {
    case 14:
        std::snprintf(msg, EMAX, "Got command to power on the switch for frame %d, cage %d", frame,
                      cage);
        TRACE_FRONT(entity, "1.12", msg);
        return qorExt.powerOnSwitch(frame, cage);
    case 15:
        std::snprintf(msg, EMAX, "Got command to power off the switch for frame %d, cage %d",
                      frame, cage);
        TRACE_FRONT(entity, "1.12", msg);
        return qorExt.powerOffSwitch(frame, cage);
    case 16:
        std::snprintf(msg, EMAX, "Got command to query power environment for frame %d, cage %d",
                      frame, cage);
        TRACE_FRONT(entity, "1.12", msg);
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
    if (frame < 0 || cage < 0 || chip < 0 || port < 0)
        refuse("diag: frame (-f), cage (-c), chip (-h) and port (-p) must be given and not "
               "negative");
    if (chip > 7 || port > 7)
        refuse("diag: chip (-h) and port (-p) must be between 0 and 7");

    loc_id_t id;
    id.setFrame(frame);
    id.setCage(cage);
    id.setChip(chip);

    if (processdiag < 0 || processdiag > 7)
        refuse("diag: test type (-t) must be between 0 and 7");
    int msgType = EXT_LINK_TEST + processdiag;
    std::snprintf(msg, EMAX, entryTexts[processdiag], frame, cage, chip, port);
    TRACE_FRONT("kelvo::processDiag", "1.12", msg);

    std::list<HsRegisterItem> consoles;
    int rc = qorExt.dumpListVRX(consoles);
    if (rc != 0)
        return rc;

    // The master console (the first) is asked last; only its answer counts.
    std::string master_host;
    bool findMaster = false;
    while (!consoles.empty()) {
        uint32_t ip = consoles.front().ip;
        consoles.pop_front();
        const char* hostname = consoleName(ip);
        if (hostname == nullptr) {
            if (!findMaster)
                return masterWithoutName(ip);
            continue;
        }
        if (!findMaster) {
            master_host = hostname;
            findMaster = true;
        } else {
            qorExt.diagTests(id, port, msgType, hostname);
        }
    }
    rc = qorExt.diagTests(id, port, msgType, master_host);
    if (rc != QORD_SW_COMM_ERR)
        cliOut.num(rc);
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
    if (frame == -1 || cage == -1)
        refuse("led: frame (-f) and cage (-c) must be given", false);
    if (led_command != nullptr) {
        for (const auto& c : commands)
            if (std::strncmp(led_command, c.name, std::strlen(c.name)) == 0)
                return qorExt.ledCommands(c.msgType, frame, cage, ring, state, location_code);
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

    std::snprintf(msg, EMAX, "Got command to process adapter ucode level ");
    TRACE_FRONT("kelvo::processAdapterUcode", "1.15", msg);

    std::list<HsRegisterItem> consoles;
    int rc = qorExt.dumpListVRX(consoles);
    if (rc != 0)
        return rc;
    std::string master_host;
    if (!consoles.empty()) {
        const char* name = consoleName(consoles.front().ip);
        if (name == nullptr)
            return masterWithoutName(consoles.front().ip);
        master_host = name;
    }
    rc = qorExt.changeAdapterUcode(fc_p, timestamp, master_host);
    if (rc != 0 && rc != QORD_SW_COMM_ERR)
        cliOut.num(rc).endl();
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
};

struct CommandWord {
    const char* word;
    bool CommandLine::*flag;
};
const CommandWord commandWords[] = {
    {"dump", &CommandLine::dodump}, {"diag", &CommandLine::dodiag},
    {"pwr", &CommandLine::dopwr},   {"qor", &CommandLine::doqor},
    {"led", &CommandLine::doled},   {"adptucode", &CommandLine::doucode},
};

// Options that take a number, and the value each one sets.
struct NumberOption {
    char letter;
    int CommandLine::*value;
};
const NumberOption numberOptions[] = {
    {'S', &CommandLine::state},        {'f', &CommandLine::frame},
    {'c', &CommandLine::cage},         {'h', &CommandLine::chip},
    {'p', &CommandLine::port},         {'t', &CommandLine::processdiag},
    {'w', &CommandLine::network},      {'e', &CommandLine::plane},
    {'y', &CommandLine::type},         {'q', &CommandLine::component_id},
    {'r', &CommandLine::read_write},   {'i', &CommandLine::ep_id},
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
        if (!parseInt32(arg, &(cl.*o.value)))
            refuse(std::string("option -") + o.letter + ": '" + arg +
                   "' is not a whole number within 32 bits");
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
    case 'C': cl.led_command = arg; return true;
    case 'D': cl.fc_p = arg; return true;
    case 'T': cl.timestamp = arg; return true;
    case 'L':
        // Padded with zero bytes; a code of 30 characters or more keeps its first 30 and no NUL.
        std::memset(cl.location_code, 0, sizeof cl.location_code);
        std::memcpy(cl.location_code, arg, strnlen(arg, sizeof cl.location_code));
        return true;
    default: return false;
    }
}

int runOnce(CommandLine& cl)
{
    int rc = 0;
    if (cl.doled)
        rc = processLed(cl.led_command, cl.frame, cl.cage, cl.ring, cl.state, cl.location_code);
    if (cl.dodump)
        rc = processDump(cl.processdump);
    if (cl.dopwr)
        rc = processPwr(cl.frame, cl.cage, cl.processpwr);
    if (cl.dodiag)
        rc = processDiag(cl.frame, cl.cage, cl.chip, cl.port, cl.processdiag);
    if (cl.doqor) {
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
    }
    if (cl.doucode)
        rc = cl.doprint ? qorExt.dumpUcodeLevel() : processAdapterUcode(cl.fc_p, cl.timestamp);
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    ExtTR_clnt.flushOnFatalSignals();
    CommandLine cl;
    if (argc < 3)
        usageExit();
    const char* command = argv[1];
    bool matched = false;
    for (const CommandWord& w : commandWords) {
        if (std::strncmp(command, w.word, std::strlen(w.word)) == 0) {
            cl.*w.flag = true;
            matched = true;
            break;
        }
    }
    if (!matched)
        usageExit();

    int opt;
    while ((opt = getopt(argc, argv, "dlnHS:f:c:Et:h:p:kIw:e:y:q:r:si:C:L:R:D:T:P")) != -1) {
        if (!applyOption(cl, opt, optarg))
            usageExit();
    }

    for (int attempt = 0; attempt < 3; ++attempt) {
        qorExt.clearFailure();
        int rc = runOnce(cl);
        if (rc != QORD_SW_COMM_ERR)
            endProcess(rc);
        cliOut.flush();
        ExtTR_clnt.flush();
        sleep(2);
    }
    if (!cl.dodump)
        cliOut.text("50").endl();
    if (qorExt.lastFailure().empty())
        std::cerr << "kelvo: the daemon answered " << QORD_SW_COMM_ERR << " (3 attempts)"
                  << std::endl;
    else
        std::cerr << "kelvo: qord at "
                  << (qorExt.failureHost().empty() ? "(empty host name)" : qorExt.failureHost())
                  << ":" << ExtClnt::port_number
                  << ": " << qorExt.lastFailure() << " (3 attempts)" << std::endl;
    endProcess(QORD_SW_COMM_ERR);
}
