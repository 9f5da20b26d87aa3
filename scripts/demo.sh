#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# A tour of every kelvo command against qord-sim, the daemon simulator, serving the example
# cluster on 127.0.0.1 port 9293 (real sockets). Builds what is missing first.
#
#   scripts/demo.sh            (or: make demo)
#
# Environment: BUILD_DIR (an existing build to use instead of build/), FABRIC (default
# examples/cluster.json).
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
fabric=${FABRIC:-$root/examples/cluster.json}
kelvo=$build/kelvo
sim=$build/sim/qord-sim
. "$root/scripts/sim.sh"

die() {
    echo "demo: $*" >&2
    exit 1
}

"$root/scripts/deps.sh" || exit 1

if [ ! -x "$kelvo" ] || [ ! -x "$sim" ]; then
    [ -n "${BUILD_DIR:-}" ] && die "$build has no kelvo or sim/qord-sim; build it first"
    echo "demo: building kelvo and qord-sim in $build"
    # Configure again even over an old build/: it may predate sim/.
    (cd "$root" && cmake --preset default && cmake --build --preset default -j 2 --target kelvo qord-sim) ||
        die "build failed"
fi

# The simulator needs the daemon's own port; say so plainly if something holds it.
if (exec 3<>/dev/tcp/127.0.0.1/9293) 2>/dev/null; then
    die "127.0.0.1:9293 is already taken (a qord daemon or another qord-sim?); stop it and run again"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-demo.XXXXXX")
made_image=""
made_dir=""
cleanup() {
    stop_sim
    [ -n "$made_image" ] && rm -f "$made_image"
    [ -n "$made_dir" ] && rmdir -p --ignore-fail-on-non-empty "$made_dir" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export QOR_TRACE_FILE=$tmp/kelvo.trace

if ! start_sim "$tmp/ready" --fabric "$fabric" --listen 127.0.0.1 \
    >"$tmp/qord-sim.out" 2>"$tmp/qord-sim.log"; then
    cat "$tmp/qord-sim.log" >&2
    die "qord-sim did not start"
fi
echo "=== $(cat "$tmp/ready") with $(basename "$fabric")"
echo "=== kelvo traces go to $QOR_TRACE_FILE"

# run ARGS...: shows the command line, its output and its exit status. A communication
# failure (50) or a crash makes the demo fail at the end; daemon results such as 24 do not.
broken=0
run() {
    echo
    echo "\$ kelvo $*"
    "$kelvo" "$@" >"$tmp/out" 2>"$tmp/err"
    local rc=$?
    cat "$tmp/out"
    # Several commands print no final line end; keep the status on a line of its own.
    [ -s "$tmp/out" ] && [ "$(tail -c1 "$tmp/out" | od -An -c | tr -d ' ')" != '\n' ] && echo
    sed 's/^/(stderr) /' "$tmp/err"
    echo "[exit status $rc]"
    if [ "$rc" -eq 50 ] || [ "$rc" -gt 128 ]; then broken=$((broken + 1)); fi
}

section() {
    echo
    echo "--- $*"
}

section "Topology tables"
run dump -d
run dump -l
run dump -n
section "Registered consoles (a console whose address has no host name shows only its numbers)"
run dump -H

section "Switch power: environmentals, off, on"
run pwr -E -f 1 -c 1
run pwr -S 0 -f 1 -c 1
run pwr -E -f 1 -c 1
run dump -l
run pwr -S 1 -f 1 -c 1
run pwr -E -f 9 -c 9

section "Link diagnostics (the exit status is the daemon's result)"
run diag -t 1 -f 2 -c 1 -h 3 -p 6
run diag -t 0 -f 1 -c 1 -h 0 -p 4
run diag -t 3 -f 1 -c 1 -h 4 -p 0

section "Daemon control"
run qor -s
run qor -I -w 0 -e 0 -y 1 -f 1 -c 1 -h 0 -p 4 -q 4 -r 0 -i 1

section "Indicators"
run led -C IsSystemAttentionSupported -f 1 -c 1
run led -C GetSystemAttentionList -f 1 -c 1
run led -C SetSystemAttentionState -f 1 -c 1 -S 1
run led -C GetSystemAttentionState -f 1 -c 1
run led -C IsIdentifySupported -f 1 -c 1
run led -C GetIdentifyList -f 1 -c 1 -R 0
run led -C SetIdentifyState -f 1 -c 1 -S 1 -L U78A9.001.1012345-P1-C1
run led -C GetIdentifyState -f 1 -c 1 -L U78A9.001.1012345-P1-C1

section "Adapter microcode"
run adptucode -P
img_dir=/var/vsk/correctiveservice/adapter
img=$img_dir/20240612.ucode
[ -d "$img_dir" ] || made_dir=$img_dir
if [ -s "$img" ] || { mkdir -p "$img_dir" 2>/dev/null && [ ! -e "$img" ] && echo demo-image >"$img" 2>/dev/null &&
    made_image=$img; }; then
    run adptucode -D 1,2 -T 20240612
    run adptucode -P
else
    echo
    echo "(skipping adptucode -D -T: cannot create $img; run as root to include it)"
fi

section "Exit the daemon (last)"
run qor -k
end=$((SECONDS + 60))  # a ceiling of time: on a busy machine each poll takes longer
while kill -0 "$sim_pid" 2>/dev/null && [ "$SECONDS" -lt "$end" ]; do sleep 0.1; done
if kill -0 "$sim_pid" 2>/dev/null; then
    echo "demo: qord-sim is still running after the exit request" >&2
    broken=$((broken + 1))
else
    wait "$sim_pid"
    rc=$?
    echo "qord-sim stopped with status $rc"
    [ "$rc" -eq 0 ] || broken=$((broken + 1))
    sim_pid=""
fi

section "What the simulator saw ($(wc -l <"$tmp/qord-sim.log") log lines; the last five)"
tail -n 5 "$tmp/qord-sim.log"
section "kelvo trace records ($(wc -l <"$QOR_TRACE_FILE" 2>/dev/null || echo 0) lines; the first three)"
head -n 3 "$QOR_TRACE_FILE" 2>/dev/null
if [ "$broken" -ne 0 ]; then
    echo "demo: $broken step(s) failed to reach the simulator or crashed" >&2
    exit 1
fi
exit 0
