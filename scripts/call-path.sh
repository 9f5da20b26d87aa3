#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The call path of one kelvo run: which source files the main thread passes through, in order.
#
#   scripts/call-path.sh [--all] [--headers] -- KELVO-ARGS...
#   scripts/call-path.sh -- --json dump -l
#   scripts/call-path.sh --all -- pwr -S 2 -f 1 -c 1
#
# Builds kelvo in build-paths/ (-O0, nothing inlined, -finstrument-functions with the entry hook
# of tests/support/entry_hook.c: -DKELVO_ENTRY_HOOK=ON) and qord-sim, starts qord-sim with
# examples/cluster.json on a free port of 127.0.0.1, runs kelvo once with KELVO-ARGS (the daemon
# given by QORD_HOST and QORD_PORT, so the command line stays as given; the trace goes to a
# scratch file), maps the logged entries to functions with addr2line, and prints the path and
# its counts.
#
# What is counted:
#   entry      a function entered on kelvo's main thread (worker threads are left out) whose
#              source file is under the repository. By default a function defined in one of
#              the project's headers is left out (an optimised build inlines it where it is
#              called); with --headers it counts as its header. Standard library code, whatever addr2line maps to "??"
#              or outside the repository, and the functions the compiler makes itself (static
#              initialisation, thread-local wrappers) are skipped; the constructors and other
#              functions those call count. Entries before main (static initialisation) and
#              after it (exit handlers, static destructors) count like the others.
#              By default only the FIRST entry of each function (each compiled function, by
#              address) counts, so a table of 1,000 records does not give 1,000 crossings; with
#              --all, every entry counts.
#   stop       a maximal run of consecutive counted entries in one source file, printed as
#              file:function of its first entry, with "(+N)" for the N further entries in it.
#   stops      the number of stops.
#   files      the number of distinct files among the stops.
#   file crossings   stops - 1 (each step from one stop to the next changes file).
#   back-and-forths  the crossings into a file that an earlier stop of the run was already in
#              (= stops - files).
#
# Environment: FABRIC (default examples/cluster.json). Needs cmake, g++, addr2line (binutils)
# and python3, as scripts/deps.sh installs them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd -P)
build=$root/build-paths
. "$root/scripts/sim.sh"
fabric=${FABRIC:-$root/examples/cluster.json}

die() {
    echo "call-path: $*" >&2
    exit 1
}
usage() {
    echo "usage: scripts/call-path.sh [--all] [--headers] -- KELVO-ARGS..." >&2
    exit 2
}

mode=first
headers=no
while [ $# -gt 0 ]; do
    case $1 in
    --all) mode=all ;;
    --headers) headers=yes ;;
    --) shift; break ;;
    -h | --help) usage ;;
    *) echo "call-path: unknown option $1" >&2; usage ;;
    esac
    shift
done
[ $# -gt 0 ] || usage

for tool in cmake g++ addr2line python3; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/deps.sh installs it)"
done
[ -f "$fabric" ] || die "no fabric file $fabric"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-call-path.XXXXXX")
cleanup() {
    stop_sim
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "call-path: building kelvo (instrumented) and qord-sim in $build" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKELVO_ENTRY_HOOK=ON -DKELVO_TESTS=OFF \
    -DKELVO_WERROR=ON >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log" >&2; die "configure failed"; }
cmake --build "$build" -j 2 --target kelvo qord-sim >"$tmp/build.log" 2>&1 ||
    { tail -n 40 "$tmp/build.log" >&2; die "build failed"; }
kelvo=$build/kelvo
sim=$build/sim/qord-sim
[ -x "$kelvo" ] && [ -x "$sim" ] || die "the build made no $kelvo or $sim"

# A port free a moment ago may be taken before qord-sim binds it: try a few.
port=""
for _ in 1 2 3 4 5; do
    try=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    if start_sim "$tmp/ready" --fabric "$fabric" --listen 127.0.0.1 --port "$try" --quiet \
        >"$tmp/qord-sim.out" 2>"$tmp/qord-sim.log"; then
        port=$try
        break
    fi
    stop_sim
done
[ -n "$port" ] || { cat "$tmp/qord-sim.log" >&2; die "qord-sim did not start"; }

status=0
KELVO_ENTRY_LOG=$tmp/entries QOR_TRACE_FILE=$tmp/kelvo.trace QORD_HOST=127.0.0.1 QORD_PORT=$port \
    "$kelvo" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
echo "\$ kelvo $*"
echo "exit status $status ($(wc -l <"$tmp/out") lines on standard output, $(wc -l <"$tmp/err") on standard error)"
[ -s "$tmp/entries" ] || die "kelvo logged no function entries: is $kelvo the instrumented build?"

python3 - "$tmp/entries" "$kelvo" "$root" "$mode" "$headers" <<'EOF'
import os, re, subprocess, sys
from array import array

log, kelvo, root, mode, headers = sys.argv[1:]
words = array("Q")
with open(log, "rb") as f:
    words.frombytes(f.read())
base, entries = words[0], words[1:]
end = next((i for i, w in enumerate(entries) if w == 0), len(entries))
entries = entries[:end]

# All addresses in one addr2line call: it is slow to start.
unique = sorted(set(entries))
query = "".join("%x\n" % (a - base) for a in unique)
got = subprocess.run(["addr2line", "-f", "-C", "-e", kelvo], input=query, text=True,
                     capture_output=True, check=True).stdout.splitlines()
if len(got) != 2 * len(unique):
    sys.exit("call-path: addr2line answered %d lines for %d addresses" % (len(got), len(unique)))

def bare(name):
    """The function's name without its parameter list and qualifiers."""
    name = re.sub(r"(\s*(const|volatile|&&|&))+$", "", name)
    if name.endswith(")"):
        depth = 0
        for i in range(len(name) - 1, -1, -1):
            depth += {")": 1, "(": -1}.get(name[i], 0)
            if depth == 0:
                return name[:i]
    return name

# What the compiler writes itself (static initialisation, thread-local wrappers) is no function of
# the source; the functions it calls count as usual.
made = re.compile(r"_GLOBAL__sub_[ID]_|__static_initialization_and_destruction_|__tls_init|"
                  r"TLS (wrapper|init) function for |__tcf_")
prefix = root.rstrip("/") + "/"
where = {}
for a, fn, loc in zip(unique, got[0::2], got[1::2]):
    path = re.sub(r"( \(discriminator \d+\))?$", "", loc).rsplit(":", 1)[0]
    if fn == "??" or path.startswith("??") or made.match(fn):
        continue
    path = os.path.normpath(path)
    if not path.startswith(prefix) or (headers == "no" and path.endswith(".h")):
        continue
    where[a] = (path[len(prefix):], bare(fn))

seen, path = set(), []
for a in entries:
    if a not in where or (mode == "first" and a in seen):
        continue
    seen.add(a)
    path.append(where[a])

stops = []  # [file, first function, further entries]
for file, fn in path:
    if stops and stops[-1][0] == file:
        stops[-1][2] += 1
    else:
        stops.append([file, fn, 0])

visited, back = set(), 0
print("path (%s%s):" % ("every entry" if mode == "all" else "first entry of each function",
                       "" if headers == "no" else ", headers too"))
for i, (file, fn, more) in enumerate(stops):
    if i and file in visited:
        back += 1
    visited.add(file)
    print("%s%s:%s%s" % ("-> " if i else "   ", file, fn, " (+%d)" % more if more else ""))
print("entries: %d (of %d on the main thread)" % (len(path), len(entries)))
print("stops: %d" % len(stops))
print("files: %d" % len(visited))
print("file crossings: %d" % max(len(stops) - 1, 0))
print("back-and-forths: %d" % back)
EOF
