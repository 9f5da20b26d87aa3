#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Benchmark: kelvo dump -H over 1,000 consoles on the real loopback, 100 of them silent, with
# --timeout 2: one console at a time (--jobs 1) and 64 at once (--jobs 64). One qord-sim on
# 0.0.0.0 answers every console as its own daemon; names come from an nss_wrapper hosts file
# (the sockets stay real: socket_wrapper knows 127.0.0.1 to .64 only). Checks that both outputs
# are the same bytes and writes the times and the bound to the section "dump -H over 1000
# consoles" of the results table (default bench/RESULTS.md), replacing the one there.
#
#   bench/consoles.sh [--quick] [--out FILE]
#
#   --quick    100 consoles (10 silent) and one run each, for checking that it works; the
#              default output is then a temporary file
#
# KELVO and QORD_SIM name programs already built; else both are built (Release) in $BUILD_DIR
# (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

out= quick=0
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --out) out=$2; shift ;;
    *) echo "usage: bench/consoles.sh [--quick] [--out FILE]" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$out" ]; then
  if [ $quick -eq 1 ]; then out=$(mktemp "${TMPDIR:-/tmp}/kelvo-consoles-quick.XXXXXX.md"); else out=bench/RESULTS.md; fi
fi
consoles=1000 silent=100 runs=5 timeout=2
if [ $quick -eq 1 ]; then consoles=100 silent=10 runs=1; fi

for p in cmake g++ libnss-wrapper nlohmann-json3-dev python3; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    echo "bench: missing Debian package $p; run scripts/deps.sh as root" >&2
    exit 1
  fi
done

build=${BUILD_DIR:-build-bench}
if [ -z "${KELVO:-}" ] || [ -z "${QORD_SIM:-}" ]; then
  echo "== building kelvo and qord-sim (Release) in $build"
  tests=()
  [ -f "$build/CMakeCache.txt" ] || tests=(-DKELVO_TESTS=OFF)
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVO_SIM=ON "${tests[@]}" >/dev/null
  cmake --build "$build" --target kelvo qord-sim -j"$(nproc)" >/dev/null
  KELVO=${KELVO:-$build/kelvo}
  QORD_SIM=${QORD_SIM:-$(find "$build" -name qord-sim -type f -perm -u+x | head -1)}
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-consoles.XXXXXX")
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

scripts/make-consoles.py "$consoles" "$work/fabric.json" "$work/hosts" --silent "$silent" --seed 1
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$QORD_SIM" --fabric "$work/fabric.json" --listen 0.0.0.0 --port "$port" --quiet \
  --ready-file "$work/ready" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
until [ -s "$work/ready" ] || ! kill -0 "$sim_pid" 2>/dev/null; do sleep 0.1; done
if [ ! -s "$work/ready" ]; then echo "bench: qord-sim did not start:" >&2; cat "$work/sim.err" >&2; exit 1; fi

# run JOBS N: N runs; their times (seconds) in $work/times.JOBS, the last output in out.JOBS
run() {
  local jobs=$1 n=$2 i start end
  : >"$work/times.$jobs"
  for i in $(seq "$n"); do
    start=$(date +%s.%N)
    env LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_HOSTS="$work/hosts" NSS_WRAPPER_MAX_HOSTENTS=6000 \
      QOR_TRACE_FILE="$work/trace" "$KELVO" --port "$port" --timeout "$timeout" --jobs "$jobs" \
      dump -H >"$work/out.$jobs" 2>"$work/err.$jobs" || true
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }' >>"$work/times.$jobs"
  done
}

echo "== dump -H over $consoles consoles ($silent silent), --jobs 1"
run 1 1
echo "== the same, --jobs 64 ($runs runs)"
run 64 "$runs"

same=no
if cmp -s "$work/out.1" "$work/out.64"; then same=yes; fi
listed=$(grep -o 'qord-2.4.1 con-' "$work/out.64" | wc -l)
stats() { sort -n "$1" | awk '{ t[NR] = $1 } END { printf "%.2f s (%.2f to %.2f)", t[int((NR + 1) / 2)], t[1], t[NR] }'; }
bound=$(( (silent + 63) / 64 * timeout + 1 ))
worst=$(sort -n "$work/times.64" | tail -1)
met=no
if awk -v w="$worst" -v b="$bound" 'BEGIN { exit !(w <= b) }'; then met=yes; fi

heading="## dump -H over $consoles consoles"
cat >"$work/section" <<SECTION
$heading

\`bench/consoles.sh\`: one \`qord-sim --listen 0.0.0.0\` answers $consoles consoles on 127.x.y.z of
the real loopback, $silent of them silent; names from an nss_wrapper hosts file; \`kelvo --timeout
$timeout dump -H\`, tracing on. \`--jobs 64\`: the median of $runs runs (lowest to highest);
\`--jobs 1\`: one run.

| | time | bound | slowest run within the bound |
|---|---:|---|---|
| \`--jobs 1\` | $(stats "$work/times.1") | one look-up, connect and exchange per console: $silent x $timeout s + the rest | |
| \`--jobs 64\` | $(stats "$work/times.64") | ceil($silent/64) x $timeout s + 1 s = $bound s | $met |

Both outputs are the same bytes: $same ($listed versions listed, $((consoles - listed)) consoles without one).
SECTION
cat "$work/section"
# Replace the section (from its heading to the next heading), or add it at the end.
if [ -f "$out" ] && grep -q "^## dump -H over" "$out"; then
  awk -v repl="$work/section" '
    index($0, "## dump -H over") == 1 { while ((getline l < repl) > 0) print l; skip = 1; next }
    skip && /^## / { skip = 0; print "" }
    !skip { print }' "$out" >"$work/new"
  cp "$work/new" "$out"
else
  { if [ -s "$out" ]; then echo; fi; cat "$work/section"; } >>"$out"
fi
echo "== written to $out"
[ "$same" = yes ]
