#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# End-to-end tests: the real kelvo against qord-sim over socket_wrapper and nss_wrapper.
#
#   e2e.sh GROUP QORD_SIM KELVO SIM_POKE SLEEPSHIM_LIB EXAMPLES_DIR
#
# GROUP is one of:
#   tour    every kelvo command on examples/cluster.json, outputs, exit statuses and state
#   faults  examples/faults.json: each kind of fault, and kelvo's retries around them
#   cli     qord-sim's options, refused fabric files, busy address, SIGINT/SIGTERM
#   robust  1,000 consoles, 1,000 held connections, a stream of garbage requests
#   reload  SIGHUP while a client keeps connecting: a fault added, refused files, sockets kept
#   many    consoles on 127.x.y.z from one simulator on 0.0.0.0, their own faults, 1,100
#           connections held (real loopback on a free port: see group_many)
#   bigfile requests answered from the running fabric while a big file reloads
#   exposed under 0.0.0.0 a connection that arrives at a non-loopback address is closed
#   longload SIGHUP, SIGTERM and SIGINT while a big first load runs; the memory of a big file
#           given back after a reload to a small one
#
# Each run gets its own short wrapper directory under /tmp, so it has its own port 9293 on
# 127.0.0.1 to 127.0.0.64 and groups can run in parallel. Prints "N passed, N failed".
set -u

group=$1 SIM=$2 KELVO=$3 POKE=$4 NOSLEEP=$5 EXAMPLES=$6

TAG=e2e
. "$(dirname "$0")/../../tests/support/wrapped.sh"
require_wrappers
make_workdir qs

wrap
export QOR_TRACE_FILE="$dir/trace"

# start_sim FABRIC [qord-sim options...]: starts the simulator and waits for its ready file.
start_sim() {
    local fabric=$1
    shift
    launch_sim --fabric "$fabric" --record "$dir/rec" "$@"
}

# check NAME EXPECTED_STDOUT EXPECTED_STATUS KELVO_ARGS...
check() {
    local name=$1 want=$2 wantrc=$3
    shift 3
    LD_PRELOAD="$LD_PRELOAD $NOSLEEP" timeout 60 "$KELVO" "$@" >"$dir/out" 2>"$dir/kerr"
    local rc=$?
    printf '%s' "$want" >"$dir/want"
    if [ "$rc" -ne "$wantrc" ] || ! cmp -s "$dir/want" "$dir/out"; then
        fail "$name: kelvo $*: expected status $wantrc, got $rc"
        diff "$dir/want" "$dir/out" | sed 's/^/    /'
        sed 's/^/    stderr: /' "$dir/kerr"
    else
        pass
    fi
}

# expect_record NAME PATTERN [COUNT]: the record file holds COUNT (default 1 or more) lines
# matching the extended regular expression.
expect_record() {
    local n
    n=$(grep -cE "$2" "$dir/rec")
    if [ -n "${3:-}" ] && [ "$n" -ne "$3" ] || [ "$n" -eq 0 ]; then
        fail "$1: expected ${3:-at least 1} record lines matching $2, got $n"
    else
        pass
    fi
}

nl=$'\n'

group_tour() {
    # A timestamp no other run uses, in the fabric and as the image file kelvo looks for.
    local ts img_dir=/var/vsk/correctiveservice/adapter
    ts=t$(printf '%07d' $(($$ % 10000000)))
    sed "s/\"ucode_images\": \[/\"ucode_images\": [\"$ts\", /" "$EXAMPLES/cluster.json" >"$dir/cluster.json"
    start_sim "$dir/cluster.json" --listen 127.0.0.1 --listen 127.0.0.2

    check "device table" "1 1 SW_CHIP 0 0x2a 0 0 3 0x0
1 1 SW_CHIP 1 0x2b 0 0 3 0x0
1 2 SW_CHIP 0 0x2c 0 1 3 0x0
2 1 SW_CHIP 3 0x31 1 1 2 0x4
2 2 SW_CHIP 0 0x32 1 0 0 0x0
3 1 SMA 0 0x1001 0 0 3 0x0
3 2 SMA 0 0x1002 0 1 3 0x0
4 1 SMA 0 0x1003 1 0 3 0x0
1 0 SW_CHIP 0 0x500 0 0 3 0x0
1 1 SW_CHIP 0 0x610 0 0 3 0x0
1 0 SW_CHIP 0 0x700 0 0 3 0x0
1 1 SW_CHIP 0 0x810 0 0 3 0x0
1 1 SW_CHIP 4 0x914 0 0 3 0x0$nl" 0 dump -d
    # Links to frame 2 cage 2 read down (status 0): that board is off.
    local links_tail="1 1 4 0 1 0 0 3 1 1 0x0
1 2 4 0 2 0 0 3 2 1 0x0
2 1 4 0 1 0 0 4 1 1 0x0
2 2 4 0 2 0 0 4 2 0 0xff$nl"
    check "link table" "1 1 0 4 0 4 0 1 2 1 0x0
1 1 1 5 0 5 1 2 1 1 0x0
1 2 2 6 0 6 2 2 2 0 0x0
2 1 3 7 0 7 3 2 2 0 0x0
2 1 3 6 0 6 3 1 2 2 0x1a
$links_tail" 0 dump -l
    check "network table" "0 2 0 2 2 2 1 2 2 2 ${nl}1 1 0 0 2 2 $nl" 0 dump -n
    # Each console's daemon reports its own version: the second answers on 127.0.0.2.
    check "consoles" "2130706433 1765500000 250000 qord-2.4.1-3
2130706434 1765503600 5 qord-2.4.0-7$nl" 0 dump -H
    expect_record "version asked of each console" '"local":"127.0.0.2:9293","type":"EXT_RPM_VERSION"' 1

    # Power: off changes the environmentals and the links; on restores them.
    check "environment" "412 1204 398 3301 34${nl}407 1198 401 3297 35${nl}41 43 42 44" 0 pwr -E -f 1 -c 1
    check "power off" "0" 0 pwr -S 0 -f 1 -c 1
    check "environment while off" "0 0 0 0 34${nl}0 0 0 0 35${nl}41 43 42 44" 0 pwr -E -f 1 -c 1
    check "links while off" "1 1 0 4 0 4 0 1 2 0 0x0
1 1 1 5 0 5 1 2 1 0 0x0
1 2 2 6 0 6 2 2 2 0 0x0
2 1 3 7 0 7 3 2 2 0 0x0
2 1 3 6 0 6 3 1 2 2 0x1a
1 1 4 0 1 0 0 3 1 0 0x0
${links_tail#*$nl}" 0 dump -l
    check "power on" "0" 0 pwr -S 1 -f 1 -c 1
    check "environment back" "412 1204 398 3301 34${nl}407 1198 401 3297 35${nl}41 43 42 44" 0 pwr -E -f 1 -c 1
    check "power on unknown board" "51" 0 pwr -S 1 -f 9 -c 9
    check "environment of unknown board" "51" 0 pwr -E -f 9 -c 9
    check "power on frame 1 cage 2" "0" 0 pwr -S 1 -f 1 -c 2
    # The first request of a process, as the client lays it out; the record keeps it whole.
    expect_record "power-on header recorded" '"type":"EXT_POWER_ON","header":"78563412010000000000000000000000ffffffff0000000000000000000000000000000000000000abababab00000000000000000000000000002010000000000000e4000000"' 1

    # Diagnostics go to every named console, the master (first) last; its code is the result.
    local before
    before=$(grep -c '"type":"EXT_LINE_TEST"' "$dir/rec")
    check "line test, sync error" "24" 24 diag -t 1 -f 2 -c 1 -h 3 -p 6
    if [ "$(grep -c '"type":"EXT_LINE_TEST"' "$dir/rec")" -ne $((before + 2)) ] ||
        ! grep '"type":"EXT_LINE_TEST"' "$dir/rec" | tail -1 | grep -q '"local":"127.0.0.1:9293"'; then
        fail "line test: expected one request to each console, the master's last"
    else
        pass
    fi
    check "verify link, disabled" "27" 27 diag -f 2 -c 1 -h 3 -p 6
    check "cable wrap, plug missing" "26" 26 diag -t 3 -f 1 -c 1 -h 4 -p 0
    check "tool wrap passes" "0" 0 diag -t 2 -f 1 -c 1 -h 0 -p 1
    check "board off" "53" 53 diag -t 6 -f 2 -c 2 -h 0 -p 0
    check "chip beyond the board" "51" 51 diag -t 7 -f 9 -c 1 -h 0 -p 0

    check "script" "0$nl" 0 qor -s
    check "internal request" "0$nl" 0 qor -I -w 1 -e 0 -y 3 -f 5 -c 2 -h 1 -p 4 -q 2 -r 1 -i 9
    expect_record "internal request decoded" '"loc":\{"word":587223073,"frame":5,"cage":2,"chip":1,"type":3,"plane":0,"network":1\}.*"internal":\{"component_id":2,"read_write":1,"port":4,"ep_id":9\}' 1

    # Indicators: every command name, state kept between requests.
    check "attention supported" "1:2$nl" 0 led -C IsSystemAttentionSupported -f 1 -c 1
    check "attention not supported" "0:2$nl" 0 led -C IsSystemAttentionSupported -f 2 -c 2
    check "attention list" "1:0$nl" 0 led -C GetSystemAttentionList -f 1 -c 1
    check "attention state" "0:0$nl" 0 led -C GetSystemAttentionState -f 1 -c 1
    check "set attention" "0:1$nl" 0 led -C SetSystemAttentionState -f 1 -c 1 -S 1
    check "attention kept" "0:1$nl" 0 led -C GetSystemAttentionState -f 1 -c 1
    check "attention without -S" "54$nl" 0 led -C SetSystemAttentionState -f 1 -c 1
    check "identify supported" "1:2$nl" 0 led -C IsIdentifySupported -f 1 -c 1
    check "identify list, ring 0" "2:U78A9.001.1012345-P1-C1,U78A9.001.1012345-P1-C2$nl" 0 \
        led -C GetIdentifyList -f 1 -c 1 -R 0
    check "identify list, every ring" \
        "3:U78A9.001.1012345-P1-C1,U78A9.001.1012345-P1-C2,U78A9.001.1012345-P2-C1$nl" 0 \
        led -C GetIdentifyList -f 1 -c 1
    check "identify state" "0:1$nl" 0 led -C GetIdentifyState -f 1 -c 1 -L U78A9.001.1012345-P2-C1
    check "set identify" "0:2$nl" 0 led -C SetIdentifyState -f 1 -c 1 -S 2 -L U78A9.001.1012345-P1-C2
    check "identify kept" "0:2$nl" 0 led -C GetIdentifyState -f 1 -c 1 -L U78A9.001.1012345-P1-C2
    check "unknown location code" "51$nl" 0 led -C GetIdentifyState -f 1 -c 1 -L U0
    check "unknown board" "51$nl" 0 led -C GetIdentifyList -f 9 -c 9

    # Microcode: CEC 4 is not IPL-ready and is not listed.
    check "levels" "3 1 20240115${nl}3 2 20240115${nl}4 1 20231002$nl" 0 adptucode -P
    [ -d "$img_dir" ] || made_dir=$img_dir
    if mkdir -p "$img_dir" 2>/dev/null && [ -w "$img_dir" ]; then
        made_image="$img_dir/$ts.ucode"
        echo image >"$made_image"
        check "change to a stored image" "0$nl" 0 adptucode -D 1,3 -T "$ts"
        check "unknown CEC" "51$nl" 0 adptucode -D 1,9 -T "$ts"
        check "CEC not IPL-ready" "53$nl" 0 adptucode -D 4 -T "$ts"
        check "levels changed" "3 1 $ts${nl}3 2 20240115${nl}4 1 $ts$nl" 0 adptucode -P
        expect_record "change request decoded" "\"complexes\":\"1,3\",\"timestamp\":\"$ts\"" 1
    else
        echo "note: $img_dir not writable; microcode change not run"
    fi

    # Exit answers, then the simulator stops by itself.
    check "exit" "0$nl" 0 qor -k
    local i
    for i in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
    if wait "$sim_pid" && grep -q 'stopped (exit request)' "$dir/sim.err" && [ ! -e "$dir/ready" ]; then
        pass
    else
        fail "exit: expected qord-sim to stop with status 0 and remove its ready file"
    fi
    sim_pid=""
}

group_faults() {
    start_sim "$EXAMPLES/faults.json"
    check "not ready 1" "" 52 dump -l
    check "not ready 2" "" 52 dump -l
    check "ready on the third" "1 1 0 1 0 1 1 1 1 1 0x0$nl" 0 dump -l
    check "empty table" "" 56 dump -d
    # Cut inside the first record every time: kelvo tries three times, then gives up.
    check "cut reply" "" 50 dump -n
    expect_record "cut reply, three attempts" '"type":"EXT_NETWORK_TABLE"' 3
    check "invalid frame once" "51" 0 pwr -E -f 1 -c 1
    check "environment example" "16 256 48 768 25${nl}32 512 64 1024 26${nl}27 28 29 30" 0 pwr -E -f 1 -c 1
    check "return code" "53" 0 pwr -S 1 -f 1 -c 1
    # Closed twice without a reply, then a delayed answer: the third attempt succeeds.
    check "closed twice, then delayed" "0" 0 pwr -S 0 -f 1 -c 1
    expect_record "closed twice, three attempts" '"type":"EXT_POWER_OFF"' 3
    check "diagnostics not ready" "20" 20 diag -t 1 -f 1 -c 1 -h 0 -p 1
    check "raw reply" "100:2$nl" 0 led -C IsIdentifySupported -f 1 -c 1
    local t0 t1
    t0=$(date +%s%N)
    check "delayed script" "0$nl" 0 qor -s
    t1=$(date +%s%N)
    if [ $(((t1 - t0) / 1000000)) -lt 1400 ]; then fail "delayed script: answered after less than 1.4 s"; else pass; fi
    # Silent the first time only: the first request gets nothing, the next the levels.
    if "$POKE" 127.0.0.1 silent 243; then pass; else fail "silent list: expected no reply"; fi
    check "list after the silent one" "3 1 20240115$nl" 0 adptucode -P
    check "indicators after faults" "1:ABC123$nl" 0 led -C GetIdentifyList -f 1 -c 1 -R 3
    stop_sim
}

# make_hostile_files: $dir/large.json, one byte over 64 MiB (sparse: nothing is written), and
# $dir/deep.json, arrays nested 100,000 deep.
make_hostile_files() {
    truncate -s $((64 * 1024 * 1024 + 1)) "$dir/large.json"
    { printf '{"_deep": '; head -c 100000 /dev/zero | tr '\0' '['; head -c 100000 /dev/zero | tr '\0' ']'; printf '}'; } >"$dir/deep.json"
}

group_cli() {
    local out rc
    out=$("$SIM" --help)
    if [ $? -eq 0 ] && [[ $out == *"Usage: qord-sim --fabric FILE"* ]]; then pass; else fail "--help"; fi
    out=$("$SIM" --version)
    if [ $? -eq 0 ] && [[ $out =~ ^qord-sim\ [0-9] ]]; then pass; else fail "--version: got $out"; fi
    "$SIM" --check --fabric "$EXAMPLES/cluster.json" >/dev/null
    if [ $? -eq 0 ]; then pass; else fail "--check of the example"; fi

    # Usage errors (2) and refused fabric files (1), with the message that names the fault.
    printf '{\n  "frames": [\n    {"frame": 1,,}\n  ]\n}\n' >"$dir/syntax.json"
    printf '{"frames": [{"frame": 1, "cages": [{"cage": 1, "powr": "on"}]}]}' >"$dir/key.json"
    printf '{"consoles": [{"ip": "127.0.0.1", "version": "%031d"}]}' 0 >"$dir/long.json"
    local cases=(
        "2|--fabric FILE is required|"
        "2|unknown option|--bogus"
        "2|option needs a value|--fabric"
        "2|unexpected argument|--fabric $dir/key.json extra"
        "1|line 3, column|--fabric $dir/syntax.json"
        "1|frames[0].cages[0].powr: unknown key|--fabric $dir/key.json"
        "1|consoles[0].version: longer than 30 bytes|--check --fabric $dir/long.json"
        "1|cannot open|--fabric $dir/none.json"
        "1|--listen nohost: expected a dotted IPv4 address|--fabric $EXAMPLES/cluster.json --listen nohost"
        "1|--listen 0.0.0.0 already serves every local address, so --listen 127.0.0.1 cannot bind port 9293 as well|--fabric $EXAMPLES/cluster.json --listen 127.0.0.1 --listen 0.0.0.0"
        "2|--max-connections|--fabric $EXAMPLES/cluster.json --max-connections 0"
        "2|--port: not a number from 1 to 65535: 0|--fabric $EXAMPLES/cluster.json --port 0"
        "2|--port: not a number from 1 to 65535: 65536|--fabric $EXAMPLES/cluster.json --port 65536"
        "2|--port: not a number from 1 to 65535: 94x|--fabric $EXAMPLES/cluster.json --port 94x"
        "1|not a regular file (a FIFO)|--fabric $dir/fifo"
        "1|not a regular file (a directory)|--check --fabric $dir/sw"
        "1|larger than 64 MiB (67108864 bytes)|--fabric $dir/large.json"
        "1|arrays and objects nested deeper than 64 levels|--fabric $dir/deep.json"
    )
    mkfifo "$dir/fifo"
    make_hostile_files
    local c want msg args
    for c in "${cases[@]}"; do
        IFS='|' read -r want msg args <<<"$c"
        # shellcheck disable=SC2086
        timeout 10 "$SIM" $args >/dev/null 2>"$dir/err"
        rc=$?
        if [ "$rc" -eq "$want" ] && grep -qF -- "$msg" "$dir/err"; then
            pass
        else
            fail "qord-sim $args: expected status $want and \"$msg\", got $rc: $(cat "$dir/err")"
        fi
    done

    # (A taken address cannot be shown here: socket_wrapper lets a second bind through.
    # scripts/demo.sh meets it on real sockets.)
    start_sim "$EXAMPLES/cluster.json"
    grep -q '^qord-sim: ready on 127.0.0.1:9293$' "$dir/sim.out" && pass || fail "ready line on standard output"
    check "served on 9293" "0 2 0 2 2 2 1 2 2 2 ${nl}1 1 0 0 2 2 $nl" 0 dump -n
    grep -q ' -> 127.0.0.1: EXT_NETWORK_TABLE' "$dir/sim.err" && pass || fail "expected a line for the request on standard error"
    stop_sim

    # Another port for every listen address, and --quiet: no line per request.
    start_sim "$EXAMPLES/cluster.json" --listen 127.0.0.1 --listen 127.0.0.2 --port 9400 --quiet
    [ "$(cat "$dir/sim.out")" = "qord-sim: ready on 127.0.0.1:9400 127.0.0.2:9400" ] && pass ||
        fail "--port 9400: ready line: $(cat "$dir/sim.out")"
    check "consoles on port 9400" "2130706433 1765500000 250000 qord-2.4.1-3
2130706434 1765503600 5 qord-2.4.0-7$nl" 0 --port 9400 dump -H
    expect_record "second console on port 9400" '"local":"127.0.0.2:9400","type":"EXT_RPM_VERSION"' 1
    check "nothing on 9293" "" 50 --timeout 5 --attempts 1 dump -l
    if grep -q ' -> ' "$dir/sim.err"; then fail "--quiet: a line per request: $(cat "$dir/sim.err")"; else pass; fi
    stop_sim

    # SIGTERM and SIGINT stop it cleanly: status 0, ready file gone.
    local sig
    for sig in TERM INT; do
        [ -n "$sim_pid" ] || start_sim "$EXAMPLES/cluster.json"
        kill -"$sig" "$sim_pid"
        if wait "$sim_pid" && grep -q "stopped (SIG$sig)" "$dir/sim.err" && [ ! -e "$dir/ready" ]; then
            pass
        else
            fail "SIG$sig: expected a clean stop"
        fi
        sim_pid=""
    done
}

group_robust() {
    # 1,000 consoles, all answered by the daemon on 127.0.0.1, one connection after another.
    {
        printf '{"links": [{"from": {"frame": 1, "cage": 1, "chip": 0, "port": 1}, '
        printf '"to": {"frame": 1, "cage": 1, "chip": 1, "port": 1}, "status": 1}], "consoles": ['
        local i
        for i in $(seq 1000); do
            printf '%s{"ip": "127.0.0.1", "start": %d, "version": "v\\n"}' "$([ "$i" -gt 1 ] && echo ,)" "$i"
        done
        printf ']}\n'
    } >"$dir/many.json"
    start_sim "$dir/many.json" --max-connections 1000

    LD_PRELOAD="$LD_PRELOAD $NOSLEEP" timeout 60 "$KELVO" dump -H >"$dir/out" 2>"$dir/kerr"
    local rc=$? lines
    lines=$(grep -c '^2130706433 [0-9]* 0 v$' "$dir/out")
    if [ $rc -eq 0 ] && [ "$lines" -eq 1000 ]; then pass; else fail "1000 consoles: status $rc, $lines lines"; fi

    # Garbage of every kind, then real requests are still served.
    if "$POKE" 127.0.0.1 garbage >/dev/null; then pass; else fail "garbage"; fi
    grep -q 'oversized request' "$dir/rec" && grep -q 'truncated request' "$dir/rec" && pass ||
        fail "garbage: expected oversized and truncated requests in the record"
    check "served after garbage" "1 1 0 1 0 1 1 1 1 1 0x0$nl" 0 dump -l

    # 1,000 more held open: with kelvo's connections past --max-connections the idlest are
    # closed, and service goes on.
    "$POKE" 127.0.0.1 hold 1000 30 "$dir/held" &
    local poke_pid=$!
    # sim_poke writes the file once every connection is answered, or ends with a failure: its own
    # reads are bounded, so the wait is for one of the two events.
    while [ ! -s "$dir/held" ] && kill -0 "$poke_pid" 2>/dev/null; do sleep 0.1; done
    [ -s "$dir/held" ] && pass || fail "hold: 1000 connections were not all answered"
    LD_PRELOAD="$LD_PRELOAD $NOSLEEP" timeout 60 "$KELVO" dump -H >"$dir/out" 2>"$dir/kerr"
    rc=$?
    lines=$(grep -c ' v$' "$dir/out")
    if [ $rc -eq 0 ] && [ "$lines" -eq 1000 ]; then pass; else fail "1000 consoles while 1000 held: status $rc, $lines lines"; fi
    kill "$poke_pid" 2>/dev/null
    wait "$poke_pid" 2>/dev/null
    grep -q 'closing the idlest connection' "$dir/sim.err" && pass ||
        fail "--max-connections 1000: expected idle connections closed past the limit"
    kill -0 "$sim_pid" 2>/dev/null && pass || fail "qord-sim died"
    stop_sim
}

# wait_log PATTERN COUNT [SECONDS]: waits up to SECONDS of time (default 120: far above what the
# sanitizer build takes on a quiet machine, a second or two) until the simulator's
# standard error holds COUNT lines matching the fixed string PATTERN.
wait_log() {
    local i
    local end=$((SECONDS + ${3:-120}))
    while [ "$SECONDS" -lt "$end" ]; do
        [ "$(grep -cF -- "$1" "$dir/sim.err")" -ge "$2" ] && return 0
        sleep 0.1
    done
    return 1
}

# The inode of the simulator's listening socket (socket_wrapper binds it to a path in its
# directory); a listener closed and opened again would have a new one.
listener_inode() {
    awk -v d="$dir/sw/" '$4 == "00010000" && index($8, d) == 1 { print $7 }' /proc/net/unix
}

group_reload() {
    local fabric=$dir/fabric.json
    cp "$EXAMPLES/cluster.json" "$fabric"
    start_sim "$fabric"
    local inode
    inode=$(listener_inode)
    [ -n "$inode" ] && pass || fail "no listening socket of the simulator in /proc/net/unix"

    # One client stays connected across the reload; another connects again and again.
    "$POKE" 127.0.0.1 across 225 "$dir/go" >"$dir/across" 2>&1 &
    local across_pid=$!
    : >"$dir/statuses"
    (
        for _ in $(seq 3000); do
            [ -e "$dir/stop" ] && break
            LD_PRELOAD="$LD_PRELOAD $NOSLEEP" timeout 60 "$KELVO" dump -l >/dev/null 2>&1
            echo $? >>"$dir/statuses"
        done
    ) &
    local loop_pid=$! i
    local end=$((SECONDS + 120))
    while [ "$SECONDS" -lt "$end" ]; do
        [ "$(wc -l <"$dir/statuses")" -ge 5 ] && [ -s "$dir/across" ] && break
        sleep 0.1
    done

    # The link table turns "not ready" (52) once the file with the fault is read.
    { sed '$d' "$EXAMPLES/cluster.json"; echo ', "faults": {"EXT_LINK_TABLE": {"not_ready": true}}}'; } >"$fabric"
    kill -HUP "$sim_pid"
    # Parsing 57 MiB takes seconds, many more in the sanitizer build on a busy machine.
    wait_log "reloaded $fabric (4 boards, 9 links, 13 devices, 2 consoles, 4 CECs, 1 fault rule)" 1 300 && pass ||
        fail "reload: expected the reloaded line, got: $(grep -v ' -> ' "$dir/sim.err")"
    local before
    before=$(wc -l <"$dir/statuses")
    local end=$((SECONDS + 120))
    until [ "$(wc -l <"$dir/statuses")" -ge $((before + 5)) ] || [ "$SECONDS" -ge "$end" ]; do sleep 0.1; done
    touch "$dir/go" "$dir/stop"
    wait "$loop_pid"
    # Every run found the simulator (never 50); the fault took effect and stayed. The held
    # connection got the table (70 + 9 x 28 bytes), then the not-ready reply (70 + 4).
    local runs
    runs=$(uniq "$dir/statuses" | tr '\n' ' ')
    if [ "$runs" = "0 52 " ]; then pass; else fail "connecting client: expected statuses 0 then 52, got $runs"; fi
    if wait "$across_pid" && [ "$(cat "$dir/across")" = "reply of 322 bytes${nl}reply of 74 bytes" ]; then
        pass
    else
        fail "held connection: expected the table, then on the same connection the not-ready reply; got $(cat "$dir/across")"
    fi
    [ "$(listener_inode)" = "$inode" ] && pass || fail "the listening socket changed over the reload"

    # Files that do not load leave the fault in place and say why. A FIFO without a writer
    # must not hold the simulator: kelvo gives up after 5 s if it is stuck.
    printf '{"links": [\n' >"$dir/syntax.json"
    printf '{"faults": {"EXT_LINK_TABLE": {"not_ready": true, "tmes": 2}}}' >"$dir/key.json"
    local cases=(
        "syntax.json|parse error at line 2, column 1"
        "key.json|faults.EXT_LINK_TABLE.tmes: unknown key"
        "none.json|cannot open: No such file or directory"
        "fifo|not a regular file (a FIFO)"
        "directory|not a regular file (a directory)"
        "large.json|larger than 64 MiB (67108864 bytes)"
        "deep.json|arrays and objects nested deeper than 64 levels"
    ) c file why n=0
    make_hostile_files
    for c in "${cases[@]}"; do
        IFS='|' read -r file why <<<"$c"
        rm -rf "$fabric"
        case $file in
        fifo) mkfifo "$fabric" ;;
        directory) mkdir "$fabric" ;;
        *) [ -e "$dir/$file" ] && cp --sparse=always "$dir/$file" "$fabric" ;;
        esac
        n=$((n + 1))
        kill -HUP "$sim_pid"
        if wait_log "qord-sim: $fabric: not reloaded, still serving the previous fabric: $why" 1 &&
            wait_log "not reloaded" "$n"; then
            pass
        else
            fail "$file: expected the reason \"$why\" on standard error, got: $(grep 'reload' "$dir/sim.err")"
        fi
        check "$file: the fault stays" "" 52 --timeout 5 --attempts 1 dump -l
    done
    rm -rf "$fabric"

    # State changed by requests gives way to the file's, and the fault is gone again.
    local env_on="412 1204 398 3301 34${nl}407 1198 401 3297 35${nl}41 43 42 44"
    check "power off" "0" 0 pwr -S 0 -f 1 -c 1
    check "environment while off" "0 0 0 0 34${nl}0 0 0 0 35${nl}41 43 42 44" 0 pwr -E -f 1 -c 1
    # A symbolic link to a regular file is read as that file.
    cp "$EXAMPLES/cluster.json" "$dir/cluster.json"
    ln -s "$dir/cluster.json" "$fabric"
    kill -HUP "$sim_pid"
    wait_log "reloaded $fabric" 2 && pass || fail "second reload: expected the reloaded line"
    check "power as in the file" "$env_on" 0 pwr -E -f 1 -c 1
    LD_PRELOAD="$LD_PRELOAD $NOSLEEP" timeout 60 "$KELVO" dump -l >"$dir/out" 2>&1
    local rc=$?
    if [ $rc -eq 0 ] && [ "$(wc -l <"$dir/out")" -eq 9 ]; then pass; else fail "links after the fault is gone: status $rc"; fi
    kill -0 "$sim_pid" 2>/dev/null && pass || fail "qord-sim died"
    [ "$(listener_inode)" = "$inode" ] && pass || fail "the listening socket changed over the reloads"
    stop_sim
}

# A port that nothing listens on now, for the groups on the real loopback (never 9293, which a
# benchmark may be using).
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# launch_real ARGS...: launch_sim on real sockets.
launch_real() {
    rm -f "$dir/ready"
    LD_PRELOAD="" "$SIM" "$@" --ready-file "$dir/ready" >"$dir/sim.out" 2>"$dir/sim.err" &
    sim_pid=$!
    local i
    until [ -s "$dir/ready" ] || ! kill -0 "$sim_pid" 2>/dev/null; do sleep 0.1; done
    [ -s "$dir/ready" ] || { echo "e2e: qord-sim did not get ready: $(cat "$dir/sim.err")" >&2; exit 1; }
}

# reload_sim FABRIC_TEXT COUNT: writes the fabric file and waits for the COUNTth reload.
reload_sim() {
    printf '%s\n' "$1" >"$dir/many.json"
    kill -HUP "$sim_pid"
    wait_log "reloaded $dir/many.json" "$2" || fail "reload $2: expected the reloaded line: $(cat "$dir/sim.err")"
}

# expect_err NAME EXTENDED_REGEX: kelvo's last standard error has a matching line.
expect_err() {
    grep -qE -- "$2" "$dir/kerr" && pass || fail "$1: expected a line matching $2 on standard error, got: $(cat "$dir/kerr")"
}

# One simulator plays many consoles: 0.0.0.0 takes every loopback address, and each connection is
# answered as the console it dialled. socket_wrapper knows 127.0.0.1 to 127.0.0.64 only, so this
# group runs on the real loopback, on a free port, with nss_wrapper for the console names.
group_many() {
    unset SOCKET_WRAPPER_DIR SOCKET_WRAPPER_DEFAULT_IFACE
    export LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_HOSTS=$dir/many.hosts
    local port
    port=$(free_port)
    printf '%s\n' "127.0.0.1 localhost" "127.0.2.254 con-a.example" "127.0.3.7 con-b.example" \
        "127.0.3.8 con-c.example" "127.0.3.9 con-d.example" "127.0.3.10 con-e.example" >"$dir/many.hosts"
    local a='{"ip": "127.0.2.254", "start": 1, "version": "v-a\n"' b='{"ip": "127.0.3.7", "start": 2, "version": "v-b\n"'
    local c='{"ip": "127.0.3.8", "start": 3, "version": "v-c\n"' d='{"ip": "127.0.3.9", "start": 4, "version": "v-d\n"'
    local e='{"ip": "127.0.3.10", "start": 5, "version": "v-e\n"'
    printf '%s\n' "{\"consoles\": [$a}, $b, \"fault\": {\"silent\": true}}, $c, \"fault\": {\"refuse\": true}},
        $d, \"fault\": {\"delay_ms\": 600}}, $e}]}" >"$dir/many.json"
    launch_real --fabric "$dir/many.json" --listen 0.0.0.0 --port "$port" --record "$dir/rec"
    [ "$(cat "$dir/sim.out")" = "qord-sim: ready on 0.0.0.0:$port" ] && pass || fail "ready line: $(cat "$dir/sim.out")"

    # Each console answers with its own text; the silent one holds the connection until kelvo
    # gives up, the refused one resets it at once (the kernel accepted it before qord-sim saw it).
    local all="2130707198 1 0 v-a${nl}2130707207 2 0 2130707208 3 0 2130707209 4 0 v-d${nl}2130707210 5 0 v-e$nl"
    check "0.0.0.0: each console its own version" "$all" 50 --port "$port" --timeout 1 --strict dump -H
    expect_err "silent console" "^kelvo: qord at con-b.example:$port: read: timed out after 1 s \(version not read\)$"
    expect_err "refusing console" "^kelvo: qord at con-c.example:$port: (connect|write|read): Connection reset by peer \(version not read\)$"
    [ "$(grep -c '^kelvo: ' "$dir/kerr")" -eq 2 ] && pass || fail "expected two consoles named on standard error: $(cat "$dir/kerr")"
    expect_record "version asked at the address dialled" "\"local\":\"127.0.3.10:$port\",\"type\":\"EXT_RPM_VERSION\"" 1
    expect_record "reset recorded" "\"local\":\"127.0.3.8:$port\",\"fault\":\"refuse\"\}" 1
    expect_record "delay recorded" "\"local\":\"127.0.3.9:$port\".*\"fault\":\"delay 600 ms\"" 1
    # The delayed one is really late: nothing within 300 ms, on a connection that stays open.
    if "$POKE" "127.0.3.9:$port" silent 241; then pass; else fail "delayed console answered at once"; fi
    if "$POKE" "127.0.3.7:$port" silent 241; then pass; else fail "silent console answered"; fi

    # A reload turns the faults around: the silent console answers, the first one refuses.
    reload_sim "{\"consoles\": [$a, \"fault\": {\"refuse\": true}}, $b}, $c, \"fault\": [{\"silent\": true, \"times\": 1}]}, $d}, $e}]}" 1
    check "after the reload" "2130707198 1 0 2130707207 2 0 v-b${nl}2130707208 3 0 2130707209 4 0 v-d${nl}2130707210 5 0 v-e$nl" \
        50 --port "$port" --timeout 1 --strict dump -H
    expect_err "refusing after the reload" "^kelvo: qord at con-a.example:$port: .*Connection reset by peer"
    expect_err "silent once after the reload" "^kelvo: qord at con-c.example:$port: read: timed out after 1 s"
    stop_sim

    # Listed addresses: a console that refuses is not served at all, so its connect is refused;
    # reloads stop and start serving it.
    port=$(free_port)
    printf '%s\n' "{\"consoles\": [$b}, $c, \"fault\": {\"refuse\": true}}]}" >"$dir/many.json"
    launch_real --fabric "$dir/many.json" --listen 127.0.0.1 --listen 127.0.3.7 --listen 127.0.3.8 --port "$port"
    [ "$(cat "$dir/sim.out")" = "qord-sim: ready on 127.0.0.1:$port 127.0.3.7:$port" ] && pass ||
        fail "ready line without the refusing console: $(cat "$dir/sim.out")"
    grep -qF "qord-sim: 127.0.3.8:$port: not served: its console refuses" "$dir/sim.err" && pass ||
        fail "expected the address not served to be named: $(cat "$dir/sim.err")"
    check "listed: refused" "2130707207 2 0 v-b${nl}2130707208 3 0 " 50 --port "$port" --timeout 1 --strict dump -H
    expect_err "listed: connect refused" "^kelvo: qord at con-c.example:$port: connect: Connection refused \(version not read\)$"
    reload_sim "{\"consoles\": [$b}, $c}]}" 1
    grep -qF "qord-sim: 127.0.3.8:$port: served again" "$dir/sim.err" && pass || fail "expected 127.0.3.8 served again"
    check "listed: served again" "2130707207 2 0 v-b${nl}2130707208 3 0 v-c$nl" 0 --port "$port" --timeout 1 --strict dump -H
    reload_sim "{\"consoles\": [$b}, $c, \"fault\": {\"refuse\": true}}]}" 2
    grep -qF "qord-sim: 127.0.3.8:$port: no longer served: its console refuses" "$dir/sim.err" && pass ||
        fail "expected 127.0.3.8 no longer served"
    check "listed: refused again" "2130707207 2 0 v-b${nl}2130707208 3 0 " 50 --port "$port" --timeout 1 --strict dump -H
    stop_sim

    # A thousand consoles from the generator, ten refusing, ten late, five without a name, while
    # 1,100 other connections are held open.
    port=$(free_port)
    python3 "$(dirname "$0")/../../scripts/make-consoles.py" 1000 "$dir/many.json" "$dir/many.hosts" \
        --refuse 10 --delay 10:50 --unnamed 5 >/dev/null || fail "make-consoles.py failed"
    launch_real --fabric "$dir/many.json" --listen 0.0.0.0 --port "$port" --quiet
    "$POKE" "127.0.3.7:$port" hold 1100 60 "$dir/held" &
    local poke_pid=$! i
    # sim_poke writes the file once every connection is answered, or ends with a failure: its own
    # reads are bounded, so the wait is for one of the two events.
    while [ ! -s "$dir/held" ] && kill -0 "$poke_pid" 2>/dev/null; do sleep 0.1; done
    [ -s "$dir/held" ] && pass || fail "hold: 1100 connections were not all answered"
    NSS_WRAPPER_MAX_HOSTENTS=2000 LD_PRELOAD="$LD_PRELOAD $NOSLEEP" timeout 60 "$KELVO" --port "$port" --timeout 2 --strict dump -H >"$dir/out" 2>"$dir/kerr"
    local rc=$? got resets unnamed
    got=$(grep -oE ' qord-2.4.1 con-[0-9]{4}$' "$dir/out" | wc -l)
    resets=$(grep -c 'Connection reset by peer' "$dir/kerr")
    unnamed=$(grep -c 'has no host name' "$dir/kerr")
    if [ $rc -eq 50 ] && [ "$got" -eq 985 ] && [ "$resets" -eq 10 ] && [ "$unnamed" -eq 5 ]; then
        pass
    else
        fail "1000 consoles while 1100 held: status $rc, $got versions, $resets resets, $unnamed unnamed"
    fi
    kill "$poke_pid" 2>/dev/null
    wait "$poke_pid" 2>/dev/null
    if grep -q 'closing the idlest' "$dir/sim.err"; then fail "a connection was closed to make room"; else pass; fi
    kill -0 "$sim_pid" 2>/dev/null && pass || fail "qord-sim died"
    stop_sim
}

# A reload of a big file (just under 64 MiB, slow to parse) goes on while the running fabric
# answers: a request made after the reload began is answered from the old file before the
# reload ends, and the next one after it from the new file.
group_bigfile() {
    local fabric=$dir/fabric.json
    cp "$EXAMPLES/cluster.json" "$fabric"
    start_sim "$fabric"
    # The example with a fault on the link table, and a comment of 10 million escaped letters.
    python3 -c '
import json, sys
f = json.load(open(sys.argv[1]))
f["faults"] = {"EXT_LINK_TABLE": {"not_ready": True}}
text = json.dumps(f)[:-1] + ", \"_pad\": \"" + "\\u0041" * 10000000 + "\"}"
open(sys.argv[2], "w").write(text)' "$EXAMPLES/cluster.json" "$dir/big.json"
    local size
    size=$(stat -c %s "$dir/big.json")
    [ "$size" -gt $((50 * 1024 * 1024)) ] && [ "$size" -le $((64 * 1024 * 1024)) ] && pass ||
        fail "big.json: expected 50 to 64 MiB, got $size bytes"
    mv "$dir/big.json" "$fabric"
    kill -HUP "$sim_pid"
    wait_log "reloading $fabric" 1 && pass || fail "expected the line that the reload began: $(cat "$dir/sim.err")"
    # The old file's nine links (the new file's table is "not ready": status 52).
    LD_PRELOAD="$LD_PRELOAD $NOSLEEP" timeout 60 "$KELVO" --timeout 60 --attempts 1 dump -l >"$dir/out" 2>"$dir/kerr"
    local rc=$?
    if [ $rc -eq 0 ] && [ "$(wc -l <"$dir/out")" -eq 9 ]; then pass; else fail "request during the reload: status $rc, $(wc -l <"$dir/out") lines"; fi
    # Parsing 57 MiB takes seconds, many more in the sanitizer build on a busy machine.
    wait_log "reloaded $fabric (4 boards, 9 links, 13 devices, 2 consoles, 4 CECs, 1 fault rule)" 1 300 && pass ||
        fail "expected the reloaded line: $(grep -v ' -> ' "$dir/sim.err")"
    # In the log the request lies between the reload's two lines.
    local order
    order=$(grep -E 'reloading|EXT_LINK_TABLE|reloaded' "$dir/sim.err" | sed -E 's/.*(reloading|EXT_LINK_TABLE|reloaded).*/\1/' | tr '\n' ' ')
    [ "$order" = "reloading EXT_LINK_TABLE reloaded " ] && pass || fail "expected the request inside the reload, got: $order"
    check "the new file after the reload" "" 52 --timeout 5 --attempts 1 dump -l
    stop_sim
}

# Anyone answered may send the exit request: under 0.0.0.0 a connection that arrived at an
# address outside 127.0.0.0/8 is closed at once and logged; named on --listen, it is served.
# socket_wrapper's other network (10.53.57.x, on sockets in its directory) makes such arrivals.
group_exposed() {
    export SOCKET_WRAPPER_IPV4_NETWORK=10.53.57.0
    start_sim "$EXAMPLES/cluster.json" --listen 0.0.0.0
    check "exit from 10.53.57.1 under 0.0.0.0" "50$nl" 50 --host 10.53.57.1 --timeout 5 --attempts 1 qor -k
    grep -qE '^qord-sim: 10\.53\.57\.1:[0-9]+ -> 10\.53\.57\.1: connection closed: not a loopback address \(name it on --listen to serve it\)$' "$dir/sim.err" &&
        pass || fail "expected the closed connection logged: $(cat "$dir/sim.err")"
    if grep -q 'EXT_QOR_EXIT' "$dir/rec" "$dir/sim.err"; then fail "the exit request was read"; else pass; fi
    kill -0 "$sim_pid" 2>/dev/null && pass || fail "qord-sim stopped"
    stop_sim

    start_sim "$EXAMPLES/cluster.json" --listen 10.53.57.1
    check "exit from 10.53.57.1 named on --listen" "0$nl" 0 --host 10.53.57.1 --timeout 5 --attempts 1 qor -k
    local i
    for i in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
    wait "$sim_pid" && grep -q 'stopped (exit request)' "$dir/sim.err" && pass ||
        fail "--listen 10.53.57.1: expected the exit request obeyed"
    sim_pid=""
}

# make_padded FILE MIB: the example cluster with about MIB MiB of short strings in a comment:
# millions of small values, slow to parse and many times their size in memory while parsed.
make_padded() {
    python3 -c '
import json, sys
f = json.load(open(sys.argv[1]))
f["_pad"] = ["a"] * (int(sys.argv[3]) * 1024 * 1024 // 4)
json.dump(f, open(sys.argv[2], "w"), separators=(",", ":"))' "$EXAMPLES/cluster.json" "$@"
}

# follow_sim ARGS...: starts the simulator with ARGS and its ready file, its standard output and
# standard error on pipes that the test reads as lines come (await).
follow_sim() {
    rm -f "$dir/ready" "$dir/sim.out" "$dir/sim.err" "$dir/out.pipe" "$dir/err.pipe"
    mkfifo "$dir/out.pipe" "$dir/err.pipe"
    "$SIM" "$@" --ready-file "$dir/ready" >"$dir/out.pipe" 2>"$dir/err.pipe" &
    sim_pid=$!
    # In the order the simulator's side opens them: each open waits for the other end's.
    exec 4<"$dir/out.pipe" 3<"$dir/err.pipe"
}

# await FD TEXT: reads the simulator's standard output (FD 4, kept in sim.out) or standard error
# (FD 3, kept in sim.err) up to a line holding TEXT; false when the simulator ends first.
await() {
    local line file=$dir/sim.err
    [ "$1" = 4 ] && file=$dir/sim.out
    while IFS= read -r line <&"$1"; do
        printf '%s\n' "$line" >>"$file"
        [[ $line == *"$2"* ]] && return 0
    done
    return 1
}

# end_followed SIGNAL: stops the simulator that follow_sim started; its status.
end_followed() {
    kill -"$1" "$sim_pid"
    cat <&3 >>"$dir/sim.err"
    cat <&4 >>"$dir/sim.out"
    exec 3<&- 4<&-
    wait "$sim_pid"
    local rc=$?
    sim_pid=""
    return $rc
}

# memory FIELD: the simulator's VmRSS (resident) or VmHWM (its peak) in kB.
memory() {
    awk -v f="$1:" '$1 == f { print $2 }' "/proc/$sim_pid/status"
}

# The signals of a first load that takes seconds: the process has its handlers before it reads
# the file (its "loading" line), so a reload asked for meanwhile is served once that load is
# done, and a stop ends it as a stop while serving does. And the memory of a big file goes back
# after a reload to a small one.
group_longload() {
    local fabric=$dir/fabric.json summary="(4 boards, 9 links, 13 devices, 2 consoles, 4 CECs, 0 fault rules)"
    # Loaded in a second here, several in the sanitizer build: a signal sent once the load has
    # begun comes well before its end.
    make_padded "$dir/long.json" 4
    cp "$dir/long.json" "$fabric"

    follow_sim --fabric "$fabric" --quiet
    await 3 "qord-sim: loading $fabric" || fail "expected the line that the first load began: $(cat "$dir/sim.err")"
    kill -HUP "$sim_pid"
    [ ! -e "$dir/ready" ] && pass || fail "SIGHUP came after the first load: not the case under test"
    if await 4 "qord-sim: ready on 127.0.0.1:9293" && await 3 "qord-sim: reloaded $fabric $summary"; then
        pass
    else
        fail "SIGHUP during the first load: expected the ready line, then the file read again: $(cat "$dir/sim.out" "$dir/sim.err")"
    fi
    check "served after SIGHUP during the first load" "0 2 0 2 2 2 1 2 2 2 ${nl}1 1 0 0 2 2 $nl" 0 dump -n
    end_followed TERM && pass || fail "SIGHUP during the first load: expected a clean stop later"

    local sig rc
    for sig in TERM INT; do
        follow_sim --fabric "$fabric" --quiet
        await 3 "qord-sim: loading $fabric" || fail "SIG$sig: expected the line that the first load began"
        end_followed "$sig"
        rc=$?
        if [ "$rc" -eq 0 ] && [ "$(tail -n 1 "$dir/sim.err")" = "qord-sim: stopped (SIG$sig)" ] &&
            [ ! -s "$dir/sim.out" ] && [ ! -e "$dir/ready" ]; then
            pass
        else
            fail "SIG$sig during the first load: expected a stop, status 0, no ready line: status $rc, $(cat "$dir/sim.out" "$dir/sim.err")"
        fi
    done

    # The sanitizer's allocator keeps and gives back memory by rules of its own: not measured there.
    if ldd "$SIM" | grep -q libasan; then
        echo "note: sanitizer build; the memory given back after a reload is not measured"
        return
    fi
    make_padded "$dir/big.json" 8
    cp "$EXAMPLES/cluster.json" "$fabric"
    follow_sim --fabric "$fabric" --quiet
    await 4 "qord-sim: ready on" || fail "memory: expected the ready line: $(cat "$dir/sim.err")"
    local small big after
    small=$(memory VmRSS)
    cp "$dir/big.json" "$fabric"
    kill -HUP "$sim_pid"
    await 3 "qord-sim: reloaded $fabric" || fail "memory: expected the big file reloaded"
    big=$(memory VmHWM)
    cp "$EXAMPLES/cluster.json" "$fabric"
    kill -HUP "$sim_pid"
    await 3 "qord-sim: reloaded $fabric" || fail "memory: expected the small file reloaded"
    after=$(memory VmRSS)
    # Measured here: 42 MB serving the example (most of it socket_wrapper's), 235 MB at the big
    # file's peak, 0.2 MB more after the reload back; 98 MB more when the parse's memory is kept,
    # 27 MB when glibc is left to raise its trim threshold.
    if [ $((after - small)) -lt $((24 * 1024)) ]; then
        pass
    else
        fail "memory: $small kB serving the example, $after kB after a reload of an 8 MiB file (peak $big kB) and back"
    fi
    end_followed TERM
}

case $group in
tour | faults | cli | robust | reload | many | bigfile | exposed | longload) "group_$group" ;;
*)
    echo "e2e: unknown group $group" >&2
    exit 2
    ;;
esac

echo "$group: $passes passed, $fails failed"
[ "$fails" -eq 0 ]
