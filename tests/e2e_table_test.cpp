// SPDX-License-Identifier: Apache-2.0
// End to end: --table through the front end. The console listing shows each console on its own
// line, a console without a host name with the cause, a version with a line feed escaped; a
// failed command has the text's standard error, status and standard output.
#include <string>

#include "e2e.h"
#include "replies.h"

namespace {

class TableE2E : public E2E {};

TEST_F(TableE2E, ConsoleListingOneLinePerConsole)
{
    addConsoleNames();
    Bytes list = replyHeader(36, 7, 231)
                     .raw(unhex("0b 00 00 7f  e8 03 00 00  05 00 00 00"  // 127.0.0.11, 1000 s, 5 us
                                "0c 00 00 7f  00 f1 53 65  3f 42 0f 00"  // 127.0.0.12, no host name
                                "0d 00 00 7f  00 00 00 00  00 00 00 00"));  // 127.0.0.13, 0 s, 0 us
    Bytes versionA = replyHeader(0, 0, 241).raw("kelvo-1.4.2-7\n").zeros(16);
    Bytes versionC = replyHeader(0, 0, 241).raw("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
    startDaemon({reply(list), reply(versionA), reply(versionC)},
                {"127.0.0.1", "127.0.0.11", "127.0.0.12", "127.0.0.13"});

    RunResult r = run({"--table", "dump", "-H"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "ADDRESS          HOST                              REGISTERED                   "
              "VERSION\n"
              "127.0.0.11       con-a.example                     1970-01-01T00:16:40.000005Z  "
              "kelvo-1.4.2-7\n"
              "127.0.0.12       -                                 2023-11-14T22:13:20.999999Z  "
              "no version: the address has no host name\n"
              "127.0.0.13       con-c.example                     1970-01-01T00:00:00.000000Z  "
              "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(TableE2E, FailureAsTheText)
{
    addHost("127.0.0.20", "con-z.example");  // nothing listens there
    // Every command against a daemon that cannot be reached, and a refused command line.
    const Strings commands[] = {
        {"dump", "-l"},
        {"dump", "-d"},
        {"dump", "-n"},
        {"dump", "-H"},
        {"pwr", "-S", "1", "-f", "1", "-c", "2"},
        {"pwr", "-E", "-f", "1", "-c", "2"},
        {"diag", "-t", "0", "-f", "1", "-c", "1", "-h", "0", "-p", "4"},
        {"led", "-C", "GetIdentifyList", "-f", "1", "-c", "1"},
        {"led", "-C", "GetIdentifyState", "-f", "1", "-c", "1", "-L", "U1"},
        {"qor", "-k"},
        {"qor", "-s"},
        {"adptucode", "-P"},
        {"pwr", "-f", "1", "-c", "2"},  // refused: the usage text
    };
    for (Strings args : commands) {
        if (args[0] != "pwr" || args[1] != "-f")
            args.insert(args.begin(), {"--host", "con-z.example", "--attempts", "1"});
        RunResult text = run(args);
        Strings table = args;
        table.insert(table.begin(), "--table");
        RunResult t = run(table);
        EXPECT_NE(text.status, 0) << args[args.size() - 1];
        EXPECT_EQ(t.status, text.status);
        EXPECT_EQ(t.out, text.out);
        EXPECT_EQ(t.err, text.err);
    }
}

}  // namespace
