#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Benchmark: kelvo against a minimal baseline client, both talking to a stand-in daemon that
# streams prepared replies over the real loopback interface (port 9293 of 127.0.0.1 to
# 127.0.0.100, which must be free; and port 9294 of 127.0.0.1, where it serves, one after
# another, the link tables that are the hardest to draw for --dot and Graphviz). Times each scenario with hyperfine, measures peak RSS with
# /usr/bin/time -v, counts system calls with strace and, for a target that is missed, shows where
# kelvo's time goes (CPU time with perf stat, its busiest functions with perf record). Writes
# the results table (default bench/RESULTS.md).
#
#   bench/run.sh [--quick] [--out FILE]
#
#   --quick    few runs, for checking that the benchmark works; the numbers are rough
#   --out      where to write the table (with --quick the default is a temporary file, so rough
#              numbers never replace the committed table)
#
# It builds kelvo (Release) in $BUILD_DIR (default build-bench) and the two bench programs beside
# it. KELVO, KELVO_BASELINE and QORD_STREAM name programs already built instead.
set -euo pipefail
cd "$(dirname "$0")/.."

out=
quick=0
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --out) out=$2; shift ;;
    *) echo "usage: bench/run.sh [--quick] [--out FILE]" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$out" ]; then
  if [ $quick -eq 1 ]; then out=$(mktemp "${TMPDIR:-/tmp}/kelvo-bench-quick.XXXXXX.md"); else out=bench/RESULTS.md; fi
fi

# --- what the benchmark needs -----------------------------------------------------------------
need_pkgs=()
for p in cmake g++ hyperfine time libnss-wrapper strace linux-perf graphviz; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need_pkgs+=("$p")
done
if [ ${#need_pkgs[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    scripts/deps.sh
  else
    echo "bench: missing Debian packages. Run as root:" >&2
    echo "  apt-get update && apt-get install -y ${need_pkgs[*]}" >&2
    exit 1
  fi
fi

# --- build ------------------------------------------------------------------------------------
build=${BUILD_DIR:-build-bench}
if [ -z "${KELVO:-}" ]; then
  echo "== building kelvo (Release) in $build"
  # A fresh directory needs no test framework; one that has the tests keeps them.
  tests=()
  [ -f "$build/CMakeCache.txt" ] || tests=(-DKELVO_TESTS=OFF)
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVO_SIM=OFF "${tests[@]}" >/dev/null
  cmake --build "$build" --target kelvo -j"$(nproc)" >/dev/null
  KELVO=$build/kelvo
fi
if [ -z "${KELVO_BASELINE:-}" ] || [ -z "${QORD_STREAM:-}" ]; then
  mkdir -p "$build/bench"
  ${CC:-cc} -O3 -Wall -Wextra -o "$build/bench/kelvo-baseline" bench/baseline.c
  ${CC:-cc} -O3 -Wall -Wextra -o "$build/bench/qord-stream" bench/qord_stream.c
  KELVO_BASELINE=$build/bench/kelvo-baseline
  QORD_STREAM=$build/bench/qord-stream
fi
KELVO=$(realpath "$KELVO")
BASE=$(realpath "$KELVO_BASELINE")
QORD_STREAM=$(realpath "$QORD_STREAM")

# Most of a one-exchange run is the loading of libstdc++. A second kelvo, linked with it
# statically, shows how much; it is measured for that scenario only and is not what ships.
KELVO_STATIC=
if [[ $(ldd "$KELVO") == *libstdc++* ]]; then
  echo "== building kelvo with -static-libstdc++ in $build/bench-static"
  cmake -S . -B "$build/bench-static" -DCMAKE_BUILD_TYPE=Release -DKELVO_SIM=OFF \
    -DKELVO_TESTS=OFF -DCMAKE_EXE_LINKER_FLAGS="-static-libstdc++ -static-libgcc" >/dev/null
  cmake --build "$build/bench-static" --target kelvo -j"$(nproc)" >/dev/null
  KELVO_STATIC=$(realpath "$build/bench-static/kelvo")
fi

# --- the stand-in daemon and the environment --------------------------------------------------
consoles=100
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-bench.XXXXXX")
daemon=
hard=
cleanup() {
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
  [ -n "$hard" ] && kill "$hard" 2>/dev/null && wait "$hard" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# await_ready NAME PID WHY: waits until the qord-stream whose output is $work/NAME.out says it is
# ready; if it ends first, shows its complaint and WHY and fails the bench.
await_ready() {
  until grep -q ready "$work/$1.out" 2>/dev/null; do
    if ! kill -0 "$2" 2>/dev/null; then
      cat "$work/$1.err" >&2
      echo "bench: $3" >&2
      exit 1
    fi
    sleep 0.05
  done
}

"$QORD_STREAM" -n $consoles >"$work/daemon.out" 2>"$work/daemon.err" &
daemon=$!
await_ready daemon "$daemon" \
  "port 9293 of 127.0.0.1 to 127.0.0.$consoles must be free (is a daemon or qord-sim running?)"

# Every trace goes to one file, which the runs append to as a user's runs do (a real trace file
# only grows); it is emptied between scenarios, not before each run.
trace=$work/kelvo.trace
export QOR_TRACE_FILE=$trace
# Only dump -H runs under nss_wrapper: it gives the consoles 127.0.0.2-100 their names (the
# sockets stay real). Both programs run under it there.
{
  echo "127.0.0.1 localhost"
  for i in $(seq 2 $consoles); do printf '127.0.0.%d con%03d.bench.example\n' "$i" "$i"; done
} >"$work/hosts"
# shellcheck disable=SC2034  # these environment arrays are passed to the functions by name
names=(LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_HOSTS="$work/hosts" NSS_WRAPPER_MAX_HOSTENTS=1000)

if [ $quick -eq 1 ]; then rounds=1; warm=1; else rounds=5; warm=3; fi
runs() { [ $quick -eq 0 ] && echo "$1" || echo 3; }

# Both programs must do the same work: same output, status 0.
same_output() { # env-array-name kelvo-args -- baseline-args
  local -n envs=$1; shift
  local k=() b=()
  while [ "$1" != -- ]; do k+=("$1"); shift; done
  shift; b=("$@")
  env "${envs[@]}" "$KELVO" "${k[@]}" >"$work/k.out"
  env "${envs[@]}" "$BASE" "${b[@]}" >"$work/b.out"
  if ! cmp -s "$work/k.out" "$work/b.out"; then
    echo "bench: kelvo ${k[*]} and the baseline print different output" >&2
    exit 1
  fi
}

# round NAME R RUNS ENV-ARRAY-NAME COMMAND...: round R of hyperfine over the commands, with
# RUNS / rounds runs of each. Splitting the runs into rounds that take the commands in turn lets a
# change in the machine's load during the benchmark weigh on every command alike.
round() {
  local name=$1 r=$2 n=$3; local -n envs=$4; shift 4
  local w=1
  [ "$r" -eq 1 ] && w=$warm
  env "${envs[@]}" hyperfine -N --style basic --warmup "$w" --runs $((n / rounds)) \
    --export-json "$work/$name.$r.json" "$@"
}
# time_it NAME RUNS ENV-ARRAY-NAME COMMAND...: all rounds of one group of commands.
time_it() {
  local name=$1 n=$2 envs=$3 r; shift 3
  echo "== $name"
  truncate -s 0 "$trace"
  for r in $(seq $rounds); do round "$name" "$r" "$n" "$envs" "$@"; done
}
# median NAME INDEX: the median wall time of the INDEX-th command (from 1) over all its runs, in
# milliseconds.
median() {
  awk -v want="$2" '
    FNR == 1 { command = 0 }
    /"command":/ { command++ }
    /"times": \[/ { if (command == want) { intimes = 1 }; next }
    intimes && /\]/ { intimes = 0 }
    intimes { gsub(/[ ,]/, ""); print }
  ' "$work/$1".*.json | sort -g |
    awk '{ t[NR] = $1 } END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
                               printf "%.3f", m * 1000 }'
}
# rss ENV-ARRAY-NAME COMMAND...: the largest peak RSS of three runs, in MB (10^6 bytes).
rss() {
  local -n envs=$1; shift
  local max=0 kb
  for _ in 1 2 3; do
    truncate -s 0 "$trace"
    env "${envs[@]}" /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
    kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
    if [ "$kb" -gt "$max" ]; then max=$kb; fi
  done
  awk -v kb="$max" 'BEGIN { printf "%.1f", kb * 1024 / 1e6 }'
}

# shellcheck disable=SC2034
plain=()
# shellcheck disable=SC2034
off=(QOR_TRACE_FILE=off)

# --- scenarios --------------------------------------------------------------------------------
same_output plain pwr -S 1 -f 1 -c 2 -- pwr 1 2
if [ -n "$KELVO_STATIC" ]; then
  "$KELVO_STATIC" pwr -S 1 -f 1 -c 2 | cmp -s - "$work/k.out" ||
    { echo "bench: the statically linked kelvo prints different output" >&2; exit 1; }
fi
same_output plain dump -l -- dump -l
same_output plain dump -d -- dump -d
same_output plain dump -n -- dump -n
same_output names dump -H -- dump -H
# What one traced table dump writes: records and bytes.
trace_of() {
  truncate -s 0 "$trace"
  "$KELVO" "$@" >/dev/null
  echo "$(wc -l <"$trace") $(stat -c %s "$trace")"
}
read -r l_records l_bytes < <(trace_of dump -l)
read -r d_records d_bytes < <(trace_of dump -d)

# hyperfine splits each command into words itself; the quotes keep paths with blanks whole.
K="'$KELVO'" B="'$BASE'"
pwr=("$K pwr -S 1 -f 1 -c 2" "$B pwr 1 2")
[ -n "$KELVO_STATIC" ] && pwr+=("'$KELVO_STATIC' pwr -S 1 -f 1 -c 2")
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
time_it pwr "$(runs 400)" plain "${pwr[@]}"
echo "== links and devices, tracing on and off"
for r in $(seq $rounds); do
  round links "$r" "$(runs 30)" plain "$K dump -l" "$B dump -l"
  round links-off "$r" "$(runs 30)" off "$K dump -l" "$K --json dump -l" "$K --metrics dump -l" \
    "$K --dot dump -l" "$K --table dump -l"
  round devices "$r" "$(runs 30)" plain "$K dump -d" "$B dump -d"
  round devices-off "$r" "$(runs 30)" off "$K dump -d" "$K --json dump -d"
done
# What --dot makes of the full table, as Graphviz renders it.
QOR_TRACE_FILE=off "$KELVO" --dot dump -l >"$work/links.dot"
time_it svg "$(runs 10)" plain "dot -Tsvg -o /dev/null '$work/links.dot'"
# level_of FILE: the level a graph is drawn at, as its legend names it.
level_of() {
  awk 'NR == 2 { match($0, /drawn per [a-z]+/); l = substr($0, RSTART + 10, RLENGTH - 10)
                 if ($0 ~ /only the most faulty part/) l = l ", only the most faulty part"
                 print l }' "$1"
}
# The link tables hardest to draw (bench/qord_stream.c -l), each served alone on port 9294 of
# 127.0.0.1: kelvo --dot against its text, its peak RSS, and what the graph draws.
hard_tables=(devices cages frames statuses device-bound cage-bound frame-bound)
declare -A hard_rss hard_links hard_level hard_size
for t in "${hard_tables[@]}"; do
  "$QORD_STREAM" -p 9294 -l "$t" >"$work/hard.out" 2>"$work/hard.err" &
  hard=$!
  await_ready hard "$hard" "port 9294 of 127.0.0.1 must be free"
  QOR_TRACE_FILE=off "$KELVO" --port 9294 --dot dump -l >"$work/hard-$t.dot"
  hard_links[$t]=$(awk -F'dump -l: ' 'NR == 2 { split($2, w, " "); print w[1] }' "$work/hard-$t.dot")
  hard_level[$t]=$(level_of "$work/hard-$t.dot")
  hard_size[$t]="$(grep -cE '^ +n[0-9]+ \[label=' "$work/hard-$t.dot"), $(grep -cE '^ +n[0-9]+ -- ' "$work/hard-$t.dot")"
  time_it "hard-$t" "$(runs 30)" off "$K --port 9294 --dot dump -l" "$K --port 9294 dump -l"
  hard_rss[$t]=$(rss off "$KELVO" --port 9294 --dot dump -l)
  kill "$hard" && wait "$hard" 2>/dev/null
  hard=
done
hard_svg=()
for t in "${hard_tables[@]}"; do hard_svg+=("dot -Tsvg -o /dev/null '$work/hard-$t.dot'"); done
time_it hard-svg "$(runs 10)" plain "${hard_svg[@]}"
time_it networks "$(runs 100)" plain "$K dump -n" "$B dump -n"
time_it consoles "$(runs 60)" names "$K dump -H" "$B dump -H"
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

echo "== peak RSS"
rss_k_pwr=$(rss plain "$KELVO" pwr -S 1 -f 1 -c 2);  rss_b_pwr=$(rss plain "$BASE" pwr 1 2)
[ -n "$KELVO_STATIC" ] && rss_s_pwr=$(rss plain "$KELVO_STATIC" pwr -S 1 -f 1 -c 2)
rss_k_l=$(rss plain "$KELVO" dump -l);               rss_b_l=$(rss plain "$BASE" dump -l)
rss_k_loff=$(rss off "$KELVO" dump -l);             rss_j_loff=$(rss off "$KELVO" --json dump -l)
rss_m_loff=$(rss off "$KELVO" --metrics dump -l);   rss_g_loff=$(rss off "$KELVO" --dot dump -l)
rss_t_loff=$(rss off "$KELVO" --table dump -l)
rss_k_d=$(rss plain "$KELVO" dump -d);               rss_b_d=$(rss plain "$BASE" dump -d)
rss_k_doff=$(rss off "$KELVO" dump -d);             rss_j_doff=$(rss off "$KELVO" --json dump -d)
rss_k_n=$(rss plain "$KELVO" dump -n);               rss_b_n=$(rss plain "$BASE" dump -n)
rss_k_h=$(rss names "$KELVO" dump -H);               rss_b_h=$(rss names "$BASE" dump -H)

# --- where the time goes ----------------------------------------------------------------------
# syscalls ENV-ARRAY-NAME COMMAND...: "all reads writes polls others" of one run, from strace -c
# (counts only: strace's own times are mostly strace).
syscalls() {
  local -n envs=$1; shift
  truncate -s 0 "$trace"
  env "${envs[@]}" strace -f -c -o "$work/strace.txt" "$@" >/dev/null
  # rows: % time, seconds, usecs/call, calls, [errors,] syscall
  awk '/^ *[0-9.]+ +[0-9.]+ +[0-9]+ +[0-9]+/ && $NF != "total" {
         n = $4; total += n
         if ($NF ~ /^(read|recvfrom|recvmsg)$/) reads += n
         else if ($NF ~ /^(write|sendto|sendmsg|writev)$/) writes += n
         else if ($NF ~ /^(poll|ppoll|select|pselect6)$/) polls += n
         else others += n }
       END { printf "%d %d %d %d %d", total, reads, writes, polls, others }' "$work/strace.txt"
}
echo "== system calls"
sc_l=$(syscalls plain "$KELVO" dump -l);   sc_loff=$(syscalls off "$KELVO" dump -l)
sc_bl=$(syscalls plain "$BASE" dump -l)

# cpu ENV-ARRAY-NAME COMMAND...: CPU time in ms, mean of 20 runs (perf stat).
cpu() {
  local -n envs=$1; shift
  truncate -s 0 "$trace"
  env "${envs[@]}" perf stat -r 20 -x, -e task-clock \
    -o "$work/stat.txt" "$@" >/dev/null 2>&1
  awk -F, '/task-clock/ { c = $1 } END { printf "%.2f", c }' "$work/stat.txt"
}
# hot ENV-ARRAY-NAME COMMAND...: kelvo's ten busiest functions over 10 runs (perf record, CPU
# clock samples), as table rows.
hot() {
  local -n envs=$1; shift
  local i
  for i in $(seq 10); do
    truncate -s 0 "$trace"
    env "${envs[@]}" perf record -q -e cpu-clock -F 20000 -o "$work/perf.$i" "$@" >/dev/null 2>&1
  done
  for i in $(seq 10); do
    perf report -i "$work/perf.$i" --stdio --no-children --sort dso,sym 2>/dev/null |
      awk '/^ +[0-9.]+%/ { p = $1; sub(/%/, "", p); $1 = ""; sub(/^ +/, ""); print p "\t" $0 }'
  done | awk -F'\t' '{ s[$2] += $1 } END { for (k in s) printf "%.1f\t%s\n", s[k] / 10, k }' |
    sort -rn | awk -F'\t' 'NR <= 10 { gsub(/\|/, "\\|", $2); printf "| %s | %s %% |\n", $2, $1 }'
}

# --- the table --------------------------------------------------------------------------------
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v t="$1" 'BEGIN { printf (t < 10 ? "%.2f" : "%.1f"), t }'; }
verdict() { # value limit
  awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "met" : "**not met**") }'
}
over() { awk -v v="$1" -v l="$2" 'BEGIN { exit !(v > l) }'; }

k_pwr=$(median pwr 1);          b_pwr=$(median pwr 2)
k_l=$(median links 1);          b_l=$(median links 2);     k_loff=$(median links-off 1)
k_d=$(median devices 1);        b_d=$(median devices 2);   k_doff=$(median devices-off 1)
j_loff=$(median links-off 2);   j_doff=$(median devices-off 2)
r_jl=$(ratio "$j_loff" "$k_loff"); r_jd=$(ratio "$j_doff" "$k_doff")
m_loff=$(median links-off 3);   r_ml=$(ratio "$m_loff" "$k_loff")
g_loff=$(median links-off 4);   r_gl=$(ratio "$g_loff" "$k_loff")
svg=$(median svg 1)
example_level=$(level_of "$work/links.dot")
hard_rows=
i=0
for t in "${hard_tables[@]}"; do
  i=$((i + 1))
  kd=$(median "hard-$t" 1); kt=$(median "hard-$t" 2); hs=$(median hard-svg "$i")
  r=$(ratio "$kd" "$kt")
  hard_rows+="| \`$t\` | ${hard_links[$t]} | ${hard_level[$t]} | ${hard_size[$t]} | $(ms "$kd") ms | $(ms "$kt") ms | $r: $(verdict "$r" 3) | ${hard_rss[$t]} MB: $(verdict "${hard_rss[$t]}" 8) | $(ms "$hs") ms | $(verdict "$hs" 10000) |
"
done
hard_rows=${hard_rows%$'\n'}
if [ $quick -eq 1 ]; then runs_hard=3; runs_svg=3; else runs_hard=30; runs_svg=10; fi
t_loff=$(median links-off 5);   r_tl=$(ratio "$t_loff" "$k_loff")
k_n=$(median networks 1);       b_n=$(median networks 2)
k_h=$(median consoles 1);       b_h=$(median consoles 2)
r_pwr=$(ratio "$k_pwr" "$b_pwr")
r_l=$(ratio "$k_l" "$b_l");     r_loff=$(ratio "$k_loff" "$b_l")
r_d=$(ratio "$k_d" "$b_d");     r_doff=$(ratio "$k_doff" "$b_d")
r_n=$(ratio "$k_n" "$b_n");     r_h=$(ratio "$k_h" "$b_h")

static_row=
if [ -n "$KELVO_STATIC" ]; then
  s_pwr=$(median pwr 3)
  static_row="| 1. one exchange, kelvo linked with \`-static-libstdc++\` (not the shipped build) | $(ms "$s_pwr") ms | $(ms "$b_pwr") ms | $(ratio "$s_pwr" "$b_pwr") | ≤ 1.1: $(verdict "$(ratio "$s_pwr" "$b_pwr")" 1.1) | $rss_s_pwr MB | $rss_b_pwr MB |"
fi
max_rss=$(printf '%s\n' "$rss_k_pwr" "$rss_k_l" "$rss_k_loff" "$rss_j_loff" "$rss_m_loff" "$rss_g_loff" "$rss_t_loff" "$rss_k_d" "$rss_k_doff" "$rss_j_doff" "$rss_k_n" \
  "$rss_k_h" | sort -g | tail -1)

# Scenarios whose target was missed: title, environment, kelvo's and the baseline's arguments.
missed=()
over "$r_pwr" 1.1 && missed+=("one exchange|plain|pwr -S 1 -f 1 -c 2|pwr 1 2")
over "$r_l" 2 && missed+=("dump -l, tracing on|plain|dump -l|dump -l")
over "$r_loff" 1.2 && missed+=("dump -l, tracing off|off|dump -l|dump -l")
over "$r_d" 2 && missed+=("dump -d, tracing on|plain|dump -d|dump -d")
over "$r_doff" 1.2 && missed+=("dump -d, tracing off|off|dump -d|dump -d")
over "$r_n" 1.2 && missed+=("dump -n|plain|dump -n|dump -n")
over "$r_h" 1.2 && missed+=("dump -H|names|dump -H|dump -H")
breakdown=
for m in "${missed[@]}"; do
  IFS='|' read -r title envs kargs bargs <<<"$m"
  echo "== where the time goes: $title"
  # shellcheck disable=SC2086  # the argument lists are split on purpose
  kc=$(cpu "$envs" "$KELVO" $kargs); bc=$(cpu "$envs" "$BASE" $bargs)
  # shellcheck disable=SC2086
  ks=$(syscalls "$envs" "$KELVO" $kargs); bs=$(syscalls "$envs" "$BASE" $bargs)
  # shellcheck disable=SC2086
  rows=$(hot "$envs" "$KELVO" $kargs)
  read -r kt kr kw kp ko <<<"$ks"; read -r bt br bw bp bo <<<"$bs"
  breakdown+="
### $title

CPU time (perf stat, mean of 20 runs): kelvo $(ms "$kc") ms, baseline $(ms "$bc") ms.
System calls of one run (strace -c): kelvo $kt ($kr reads, $kw writes, $kp polls, $ko others),
baseline $bt ($br reads, $bw writes, $bp polls, $bo others).

| kelvo's busiest functions (perf record, CPU clock) | share of its samples |
|---|---:|
$rows
"
done

cpu_model=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
mem=$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
os=$(awk -F= '$1 == "PRETTY_NAME" { gsub(/"/, "", $2); print $2 }' /etc/os-release)
rev=$(git describe --always --dirty 2>/dev/null || echo unknown)
runs_note="after a warm-up, 400 runs of each command for the one exchange, 30 for
the link and device tables, 100 for the network table and 60 for the consoles, split into 5 rounds
that take the commands in turn"
[ $quick -eq 1 ] && runs_note="--quick: after a warm-up run, 3 runs of each command; rough numbers"
diff_ms() { ms "$(awk -v a="$1" -v b="$2" 'BEGIN { print a - b }')"; }
per_record() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.2f", (a - b) * 1000 / n }'; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }
read -r lt lr lw lp lo <<<"$sc_l"
read -r ot or ow op oo <<<"$sc_loff"
read -r bt br bw bp bo <<<"$sc_bl"

{
cat <<EOF
# Benchmark results

Measured $(date -u '+%Y-%m-%d %H:%M UTC') with \`bench/run.sh\`, kelvo at \`$rev\`.

Machine: $cpu_model, $(nproc) cores, $mem memory; $os, Linux $(uname -r);
$(${CC:-cc} --version | awk 'NR == 1'); $(hyperfine --version). Load average when the timing started:
$load_start; when it ended: $load_end.

Wall-clock medians from hyperfine ($runs_note). kelvo is the Release build. The
baseline (\`bench/baseline.c\`) sends the same request, reads the reply with 64 KiB reads and prints
the same bytes through one buffered stdio stream. Both talk to the stand-in daemon
(\`bench/qord_stream.c\`) on the real loopback interface, port 9293; standard output goes to
/dev/null. Tracing on means kelvo's trace file on disk, appended to by every run as a user's runs
do and emptied only between scenarios; tracing off is
\`QOR_TRACE_FILE=off\`. Peak RSS is the largest of three runs (\`/usr/bin/time -v\`).

| Scenario | kelvo | baseline | kelvo / baseline | target | kelvo peak RSS | baseline peak RSS |
|---|---:|---:|---:|---|---:|---:|
| 1. one exchange: \`pwr -S 1 -f 1 -c 2\`, tracing on | $(ms "$k_pwr") ms | $(ms "$b_pwr") ms | $r_pwr | ≤ 1.1: $(verdict "$r_pwr" 1.1) | $rss_k_pwr MB | $rss_b_pwr MB |
${static_row:+$static_row
}| 2. \`dump -l\`, 65,535 links (1.8 MB), tracing on | $(ms "$k_l") ms | $(ms "$b_l") ms | $r_l | ≤ 2: $(verdict "$r_l" 2) | $rss_k_l MB | $rss_b_l MB |
| 2. \`dump -l\`, 65,535 links, tracing off | $(ms "$k_loff") ms | $(ms "$b_l") ms | $r_loff | ≤ 1.2: $(verdict "$r_loff" 1.2) | $rss_k_loff MB | $rss_b_l MB |
| 3. \`dump -d\`, 65,535 devices (1.3 MB), tracing on | $(ms "$k_d") ms | $(ms "$b_d") ms | $r_d | ≤ 2: $(verdict "$r_d" 2) | $rss_k_d MB | $rss_b_d MB |
| 3. \`dump -d\`, 65,535 devices, tracing off | $(ms "$k_doff") ms | $(ms "$b_d") ms | $r_doff | ≤ 1.2: $(verdict "$r_doff" 1.2) | $rss_k_doff MB | $rss_b_d MB |
| 4. \`dump -n\`, 2,730 network records, tracing on | $(ms "$k_n") ms | $(ms "$b_n") ms | $r_n | ≤ 1.2: $(verdict "$r_n" 1.2) | $rss_k_n MB | $rss_b_n MB |
| 5. \`dump -H\`, 100 consoles, tracing on | $(ms "$k_h") ms | $(ms "$b_h") ms | $r_h | ≤ 1.2: $(verdict "$r_h" 1.2) | $rss_k_h MB | $rss_b_h MB |

Peak RSS, at most 16 MB in every scenario: $(verdict "$max_rss" 16) (largest: $max_rss MB).

## The JSON document

\`--json\` writes the tables record by record as they are printed, never as a whole document in
memory. Against kelvo's own text output of the same table, tracing off (the same rounds as the
text rows above):

| Scenario | \`--json\` | text | JSON / text | target | \`--json\` peak RSS | target |
|---|---:|---:|---:|---|---:|---|
| \`--json dump -l\`, 65,535 links | $(ms "$j_loff") ms | $(ms "$k_loff") ms | $r_jl | ≤ 2: $(verdict "$r_jl" 2) | $rss_j_loff MB | ≤ 8: $(verdict "$rss_j_loff" 8) |
| \`--json dump -d\`, 65,535 devices | $(ms "$j_doff") ms | $(ms "$k_doff") ms | $r_jd | ≤ 2: $(verdict "$r_jd" 2) | $rss_j_doff MB | ≤ 8: $(verdict "$rss_j_doff" 8) |

## The metrics exposition

\`--metrics\` keeps the table's records (not their text) and writes one family after another at
the end: three samples per link. Against the text output of the same table, tracing off (the
same rounds as the text rows above):

| Scenario | \`--metrics\` | text | metrics / text | target | \`--metrics\` peak RSS | target |
|---|---:|---:|---:|---|---:|---|
| \`--metrics dump -l\`, 65,535 links | $(ms "$m_loff") ms | $(ms "$k_loff") ms | $r_ml | ≤ 2: $(verdict "$r_ml" 2) | $rss_m_loff MB | ≤ 8: $(verdict "$rss_m_loff" 8) |

## The link graph

\`--dot\` draws the link table as a Graphviz graph from its records, once they are all in. Against
the text output of the same table, tracing off (the same rounds):

| Scenario | \`--dot\` | text | dot / text | target | \`--dot\` peak RSS | target |
|---|---:|---:|---:|---|---:|---|
| \`--dot dump -l\`, 65,535 links | $(ms "$g_loff") ms | $(ms "$k_loff") ms | $r_gl | ≤ 3: $(verdict "$r_gl" 3) | $rss_g_loff MB | ≤ 8: $(verdict "$rss_g_loff" 8) |

\`dot -Tsvg\` (Graphviz $(dot -V 2>&1 | awk '{ print $5 }')) renders that graph of the full table, drawn per $example_level, in
$(ms "$svg") ms (target: under 10 s, $(verdict "$svg" 10000)).

The picture is bounded by what it draws, whatever the table: per device at most 100 devices and
150 links, per cage or frame at most 40 cages or frames and 60 pairs of them, past that per frame
only the pairs of frames with the most faulty links. The tables hardest to draw, each against the
text of the same table (tracing off, $runs_hard runs each) and then rendered by \`dot -Tsvg\`
($runs_svg runs each): 65,535 links between devices, or cages, that no other link reaches; across
all 4,096 frames, no two links between the same two frames, a third with error bits; the same,
each link with error bits and a status of its own; and tables at the limits of each level, a chain
with links from its first third to its last (the layout that Graphviz finds the hardest), every
link with error bits:

| Table | links | drawn per | nodes, edges | \`--dot\` | text | dot / text (≤ 3) | \`--dot\` peak RSS (≤ 8 MB) | \`dot -Tsvg\` | under 10 s |
|---|---:|---|---:|---:|---:|---:|---:|---:|---|
$hard_rows

## The table for people

\`--table\` writes each line as its record comes, every column at a fixed width, like the text.
Against the text output of the same table, tracing off (the same rounds as the text rows above):

| Scenario | \`--table\` | text | table / text | target | \`--table\` peak RSS | target |
|---|---:|---:|---:|---|---:|---|
| \`--table dump -l\`, 65,535 links | $(ms "$t_loff") ms | $(ms "$k_loff") ms | $r_tl | ≤ 2: $(verdict "$r_tl" 2) | $rss_t_loff MB | ≤ 8: $(verdict "$rss_t_loff" 8) |

## What the trace costs

Each reply item that kelvo reads writes two trace records (its length, then a hex dump of its
bytes), so a table of 65,535 records writes about 131,000 records:

| | records | trace file | kelvo, tracing on − off | per record |
|---|---:|---:|---:|---:|
| \`dump -l\` | $l_records | $(mb "$l_bytes") MB | $(diff_ms "$k_l" "$k_loff") ms | $(per_record "$k_l" "$k_loff" "$l_records") µs |
| \`dump -d\` | $d_records | $(mb "$d_bytes") MB | $(diff_ms "$k_d" "$k_doff") ms | $(per_record "$k_d" "$k_doff" "$d_records") µs |

## System calls of one \`dump -l\`

kelvo reads the reply 64 KiB at a time, however many records it holds, and writes standard
output and the trace file in batches of whole lines (strace -c, one run):

| | all | reads | writes | polls | others |
|---|---:|---:|---:|---:|---:|
| kelvo, tracing on | $lt | $lr | $lw | $lp | $lo |
| kelvo, tracing off | $ot | $or | $ow | $op | $oo |
| baseline | $bt | $br | $bw | $bp | $bo |

A poll is a wait for more of the reply after a read that found nothing; before each, kelvo writes
out what it has printed and traced so far.
EOF
if [ ${#missed[@]} -gt 0 ]; then
  echo
  echo "## Where the time goes in the scenarios whose target was missed"
  echo "$breakdown"
fi
cat <<EOF

\`dump -H\` runs both programs under nss_wrapper (\`LD_PRELOAD=libnss_wrapper.so\`) with a hosts
file that names 127.0.0.1 \`localhost\` and 127.0.0.2 to 127.0.0.100 \`con002.bench.example\` to
\`con100.bench.example\`; the sockets stay real, and the stand-in daemon listens on all hundred
addresses. The other scenarios run without any wrapper.
EOF
} >"$out.new"
# The section of bench/consoles.sh stays as that script last wrote it.
if [ -f "$out" ] && grep -q '^## dump -H over' "$out"; then
  { echo; sed -n '/^## dump -H over/,/^## /{/^## dump -H over/p;/^## /!p}' "$out"; } >>"$out.new"
fi
mv "$out.new" "$out"

echo "== results written to $out"
cat "$out"
