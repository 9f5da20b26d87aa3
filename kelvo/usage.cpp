// SPDX-License-Identifier: Apache-2.0
#include "usage.h"

#include <string>

#include "cli_out.h"
#include "long_options.h"
#include "process.h"
#include "qord_defaults.h"
#include "report.h"

int usage()
{
    report().usage(usageText());
    return 0;
}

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

// Prints the usage text and its "0", then ends the process. The LED and microcode handlers
// print the "0" without a line end.
[[noreturn]] void usageExit(bool lineEnd)
{
    report().usageCode(usage(), lineEnd);
    endProcess(1);
}

// A refused argument: one line on standard error that says why, then the usage path.
[[noreturn]] void refuse(const std::string& why, bool lineEnd)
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

[[noreturn]] void helpExit()
{
    std::string help = usageText();
    help += "\nLong options, anywhere on the line:\n"
            "  --json             one JSON document on standard output\n"
            "  --output FILE      standard output replaces FILE whole, or leaves it as it was\n"
            "  --metrics          Prometheus metrics on standard output (not with --json)\n"
            "  --host HOST        the daemon to start from (default localhost, or $QORD_HOST)\n"
            "  --port N           TCP port of every connection (default " +
            std::to_string(kQordPort) +
            ", or $QORD_PORT)\n"
            "  --timeout SEC      bound of each look-up, connect and exchange (default " +
            std::to_string(kTimeoutSec) +
            ")\n"
            "  --attempts N       attempts of a command that fails to reach the daemon (default " +
            std::to_string(kAttempts) +
            ")\n"
            "  --retry-delay SEC  pause after each failed attempt (default " +
            std::to_string(kRetryDelaySec) +
            ")\n"
            "  --deadline SEC     bound of the whole run\n"
            "  --jobs N           dump -H: consoles asked at once (default 1)\n"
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
