// SPDX-License-Identifier: Apache-2.0
#include "usage.h"

#include <string>

#include "cli_out.h"
#include "formats.h"
#include "long_options.h"
#include "qord_defaults.h"

// Joins the fixed lines, each ended by a line feed, then a note between two rows of asterisks; it
// reads no state, so presentRefusal and presentHelp get the same text every time.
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
    // Each entry becomes one line, so an empty entry gives a blank line.
    for (const char* line : text)
        out.append(line).append("\n");
    // A row of 77 asterisks above the note and one of 78 below frame it.
    out.append(77, '*').append("\n");
    out.append("NOTE: the valid chip and port number are between 0 to 7 \n");
    out.append(78, '*').append("\n");
    return out;
}

// The order is fixed: kelvo's own line on standard error, then the usage text there if asked, and
// only then the failure to the format; the status is 1 whatever the format does with it.
int presentRefusal(Format& out, const Refusal& r, bool usageOnStderr)
{
    Failure f{Failure::refused};
    f.cause = r.why;
    f.usage = usageText();
    // told is false after getopt's own complaint, so no second line is written; the format still
    // gets the cause.
    if (r.told)
        errLine("kelvo: " + r.why);
    // The usage text goes to standard error for formats whose standard output holds only their
    // document; the format gets it in f.usage either way.
    if (usageOnStderr)
        errText(f.usage);
    // told and begun are passed on as they are, so the format can tell what was already said and
    // whether the command had begun.
    f.told = r.told;
    f.begun = r.begun;
    out.failure(f);
    return 1;
}

namespace {

// "  --OPTION" padded to the column of the help texts, and the text.
std::string helpLine(const std::string& option, const std::string& text)
{
    std::string line = "  --" + option;
    // The option is padded to column 21, where the help texts start, or gets one space if it is
    // that long already: "  --port N" is 10 characters and gets 11 spaces; "  --retry-delay SEC"
    // is 19 and gets 2.
    line.append(line.size() < 21 ? 21 - line.size() : 1, ' ');
    return line + text + "\n";
}

}  // namespace

int presentHelp(Format& out)
{
    std::string help = usageText() + "\nLong options, anywhere on the line:\n";
    // Only formats with a long option get a line; the others are skipped.
    for (size_t i = 0; i < kFormatCount; ++i)
        if (kFormats[i].option)
            help += helpLine(kFormats[i].option, kFormats[i].help);
    // Indented 21 spaces so that it continues the help texts of the format lines above.
    help += "                     (one of these at most; without one, the commands' text)\n";
    // The defaults are put into the text from the same constants that the commands use, so the
    // help cannot show other values than those.
    help +=
        helpLine("output FILE", "standard output replaces FILE whole, or leaves it as it was") +
        helpLine("host HOST", std::string("the daemon to start from (default ") + kDefaultHost +
                                  ", or $QORD_HOST)") +
        helpLine("port N", "TCP port of every connection (default " + std::to_string(kQordPort) +
                               ", or $QORD_PORT)") +
        helpLine("timeout SEC", "bound of each look-up, connect and exchange (default " +
                                    std::to_string(kTimeoutSec) + ")") +
        helpLine("attempts N", "attempts of a command that fails to reach the daemon (default " +
                                   std::to_string(kAttempts) + ")") +
        helpLine("retry-delay SEC", "pause after each failed attempt (default " +
                                        std::to_string(kRetryDelaySec) + ")") +
        helpLine("deadline SEC", "bound of the whole run") +
        helpLine("jobs N",
                 "dump -H: consoles asked at once (default " + std::to_string(kJobs) + ")") +
        helpLine("verbose", "each step on standard error; twice: the trace records too") +
        helpLine("strict", "a failure code of the daemon, or a console listing with") +
        "                     versions missing, is a failure of the run (its status)\n"
        "  --help, --version\n"
        "\nThe full description: man kelvo\n";
    // Only help is set; the format is given the text by pointer, and help lives until out.about
    // returns.
    About about;
    about.help = &help;
    out.about(about);
    return 0;
}

int presentVersion(Format& out)
{
    // Only the version, commit and build are set, so the format shows the version and none of the
    // help text.
    About about;
    about.version = kelvoVersion();
    about.commit = kelvoCommit();
    about.build = kelvoBuild();
    out.about(about);
    return 0;
}
