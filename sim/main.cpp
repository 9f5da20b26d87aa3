// SPDX-License-Identifier: Apache-2.0
// qord-sim: stands in for the fabric manager daemon, from a fabric description file.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon.h"
#include "server.h"

#ifndef QORD_SIM_VERSION
// Printed by --version when the build defines no version of its own.
#define QORD_SIM_VERSION "0"
#endif

namespace {

// Built at run time so that the default port shown in the help always follows kQordPort; -h prints
// it to standard output and exits 0.
std::string usageText()
{
    const std::string port = std::to_string(kQordPort);
    return "Usage: qord-sim --fabric FILE [--listen ADDR]... [--port N] [--record FILE]\n"
           "                [--ready-file FILE] [--max-connections N] [--quiet] [--check]\n"
           "\n"
           "Serves the qord daemon's requests on one TCP port of each listen address,\n"
           "answering from the cluster described in the fabric file (JSON), until SIGINT,\n"
           "SIGTERM or an exit request (kelvo qor -k). SIGHUP reads the fabric file again\n"
           "while the running fabric answers; a file that does not load, is not a regular\n"
           "file or is larger than 64 MiB leaves the running fabric as it was.\n"
           "\n"
           "  -f, --fabric FILE        fabric description (see qord-fabric(5))\n"
           "  -l, --listen ADDR        IPv4 address to listen on; repeat for several consoles\n"
           "                           (default 127.0.0.1); 0.0.0.0 serves every loopback\n"
           "                           address, each connection as the console it dialled\n"
           "      --port N             TCP port on every listen address (default " +
           port +
           ")\n"
           "  -r, --record FILE        write one JSON line per request received to FILE\n"
           "      --ready-file FILE    create FILE once listening; removed again on exit\n"
           "      --max-connections N  open connections kept at most (default 4096); beyond it\n"
           "                           the longest idle one is closed\n"
           "      --quiet              no line on standard error per request\n"
           "      --check              check the fabric file, print its warnings and exit\n"
           "  -h, --help               show this help and exit\n"
           "  -V, --version            show the version and exit\n"
           "\n"
           "Exit status: 0 after a clean stop or a valid --check, 1 if the fabric file is\n"
           "refused or a listen address cannot be bound, 2 for a usage error.\n";
}

// A whole base-10 number within [lo, hi] (no sign, no blanks), or false.
bool parseNumber(const char* text, long lo, long hi, long& out)
{
    // strtol leaves errno alone on success, so it is cleared first; a nonzero value afterwards can
    // only come from this call, as an out-of-range result.
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // The digit test on the first character rejects what strtol would accept: "+5" and " 5" are
    // refused, and so is "" because '\0' is no digit. "70000" parses but fails the hi bound of
    // --port, and "12x" fails because end stops at 'x'.
    if (!std::isdigit(static_cast<unsigned char>(*text)) || *end != '\0' || errno != 0 || v < lo ||
        v > hi)
        return false;
    out = v;
    return true;
}

// Returns 2, the exit status for usage errors, so a caller can end main with return
// usageError(...).
int usageError(const std::string& what)
{
    fprintf(stderr, "qord-sim: %s\nTry 'qord-sim --help' for more information.\n", what.c_str());
    return 2;
}

// The file is written to PATH.tmp and then renamed onto PATH. On any failure errno is left set by
// the step that failed, and main prints it.
bool writeReadyFile(const std::string& path, const std::string& line)
{
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::string text = line + "\n";
    // A short write counts as a failure, just like an error.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close runs even after a failed write, so the descriptor is not kept, and a failing close
    // also fails the whole write.
    ok = close(fd) == 0 && ok;
    // Renamed into place so a waiting script never sees a half-written file.
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

// A stop that came before serving began: the same end as one while serving.
int stopped()
{
    // Exits 0, as run() does after a signal, so a stop that arrives during the first load ends
    // with the same status and a matching message.
    fprintf(stderr, "qord-sim: stopped (%s)\n", sim::stopSignalName());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Long-only options take values from 256 up, so they can never equal a short option character
    // that getopt_long returns.
    enum { kReadyFile = 256, kMaxConns, kCheck, kPort, kQuiet };
    static const option longopts[] = {{"fabric", required_argument, nullptr, 'f'},
                                      {"listen", required_argument, nullptr, 'l'},
                                      {"port", required_argument, nullptr, kPort},
                                      {"quiet", no_argument, nullptr, kQuiet},
                                      {"record", required_argument, nullptr, 'r'},
                                      {"ready-file", required_argument, nullptr, kReadyFile},
                                      {"max-connections", required_argument, nullptr, kMaxConns},
                                      {"check", no_argument, nullptr, kCheck},
                                      {"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, 'V'},
                                      {nullptr, 0, nullptr, 0}};
    std::string fabricPath;
    bool check = false;
    sim::ServerOptions opts;
    // With opterr off and the leading ':' in the option string, getopt prints nothing itself. It
    // returns ':' for a missing value and '?' for an unknown option, and both end in usageError
    // below.
    opterr = 0;
    int ch;
    while ((ch = getopt_long(argc, argv, ":f:l:r:hV", longopts, nullptr)) != -1) {
        switch (ch) {
        case 'f':
            fabricPath = optarg;
            break;
        case 'l':
            opts.listen.push_back(optarg);
            break;
        case 'r':
            opts.record_path = optarg;
            break;
        case kReadyFile:
            opts.ready_file = optarg;
            break;
        case kCheck:
            check = true;
            break;
        case kMaxConns: {
            long v = 0;
            // max_connections_given tells the server the user chose this number, so it logs when
            // the open-file limit forces a lower one.
            if (!parseNumber(optarg, 1, 1000000, v))
                return usageError(
                    std::string("--max-connections: not a number from 1 to 1000000: ") + optarg);
            opts.max_connections = static_cast<size_t>(v);
            opts.max_connections_given = true;
            break;
        }
        case kPort: {
            long v = 0;
            if (!parseNumber(optarg, 1, 65535, v))
                return usageError(std::string("--port: not a number from 1 to 65535: ") + optarg);
            opts.port = static_cast<int>(v);
            break;
        }
        case kQuiet:
            opts.quiet = true;
            break;
        case 'h':
            fputs(usageText().c_str(), stdout);
            return 0;
        case 'V':
            printf("qord-sim %s\n", QORD_SIM_VERSION);
            return 0;
        case ':':
            return usageError(std::string("option needs a value: ") + argv[optind - 1]);
        default:
            return usageError(std::string("unknown option: ") + argv[optind - 1]);
        }
    }
    // GNU getopt_long moves operands behind the options, so anything left from optind on is a
    // stray argument, wherever it stood.
    if (optind < argc)
        return usageError(std::string("unexpected argument: ") + argv[optind]);
    if (fabricPath.empty())
        return usageError("--fabric FILE is required");

    std::string err;
    // The trim threshold is fixed before the first load, so the memory that load frees can go back
    // to the system.
    sim::keepMemoryLean();
    // Serving, the handlers come before the first load, which may take seconds: a reload or a
    // stop asked for meanwhile (a service manager may send either as soon as the process runs)
    // is served, and never ends the process as the signals' default actions would.
    if (!check && !sim::installSignalHandlers(err)) {
        fprintf(stderr, "qord-sim: %s\n", err.c_str());
        return 1;
    }
    if (!check)
        fprintf(stderr, "qord-sim: loading %s\n", fabricPath.c_str());
    sim::Fabric fabric;
    // Only when serving does the load get the stop flag, which SIGINT or SIGTERM sets. With
    // --check no handlers are installed, so nothing could set it.
    bool loaded = sim::loadFabric(fabricPath, fabric, err, check ? nullptr : &sim::stopRequested());
    // Checked even after a load that succeeded: a stop that arrived during it still ends the
    // process here, before any socket is opened.
    if (!check && sim::stopSignalName())  // the load was told to give up, or is of no use now
        return stopped();
    if (!loaded) {
        fprintf(stderr, "qord-sim: %s: %s\n", fabricPath.c_str(), err.c_str());
        return 1;
    }
    for (const auto& w : fabric.warnings)
        fprintf(stderr, "qord-sim: %s: warning: %s\n", fabricPath.c_str(), w.c_str());
    if (check) {
        printf("%s: fabric OK (%s)\n", fabricPath.c_str(), sim::fabricSummary(fabric).c_str());
        return 0;
    }
    // Returns the pages the parse freed before serving begins.
    sim::giveMemoryBack();

    opts.fabric_path = fabricPath;
    // The fabric is moved into the daemon, and main does not touch it after this.
    sim::Daemon daemon(std::move(fabric));
    sim::Server server(daemon, opts);
    // start fails on a malformed or conflicting --listen, a bind error or a --record file that
    // cannot be opened, all of which exit with 1.
    if (!server.start(err)) {
        fprintf(stderr, "qord-sim: %s\n", err.c_str());
        return 1;
    }
    // The ready file first: a script that has read the ready line finds it there.
    std::string ready = server.readyLine();
    if (!opts.ready_file.empty() && !writeReadyFile(opts.ready_file, ready)) {
        fprintf(stderr, "qord-sim: --ready-file %s: %s\n", opts.ready_file.c_str(),
                std::strerror(errno));
        return 1;
    }
    // Flushed at once because standard output may be a pipe with full buffering, and a waiting
    // script needs the line before run() blocks in poll.
    printf("%s\n", ready.c_str());
    fflush(stdout);
    // run() returns 0 after a signal or an exit request, and 1 if poll fails.
    return server.run();
}
