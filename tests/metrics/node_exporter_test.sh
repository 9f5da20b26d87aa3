#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# End to end with the node exporter's textfile collector: the files that kelvo-metrics.service
# writes, served by a real prometheus-node-exporter on 127.0.0.1.
#
#   node_exporter_test.sh QORD_SIM KELVO EXAMPLES_DIR
#
# First a file written by hand as kelvo --metrics writes it (this shows the exporter half);
# then kelvo --metrics --output for dump -l, -d, -n and -H against qord-sim, as the service runs
# them. kelvo and qord-sim talk under socket_wrapper and nss_wrapper; the exporter and the HTTP
# client use real loopback sockets. Exit 77 when the exporter cannot run here, or when this
# kelvo has no --metrics.
set -u

SIM=$1 KELVO=$2 EXAMPLES=$3

TAG=node_exporter
. "$(dirname "$0")/../support/wrapped.sh"
require_wrappers
make_workdir qm
mkdir "$dir/textfile"

# The exporter is this shell's own child (started without a function or subshell between, so
# that $! is the exporter itself), and is ended on every way out: the end, a failed check that
# exits, and SIGINT, SIGTERM or SIGHUP to the test (each turned into an exit, which runs the
# EXIT trap).
exporter_pid=""
stop_exporter() {
    [ -n "$exporter_pid" ] && kill "$exporter_pid" 2>/dev/null && wait "$exporter_pid" 2>/dev/null
    exporter_pid=""
}
trap 'stop_exporter; cleanup' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

wrap
export QOR_TRACE_FILE="$dir/trace"
# nowrap COMMAND...: runs a real network program without the wrappers.
nowrap() { env -u LD_PRELOAD "$@"; }

# scrape: /metrics of the exporter into $dir/metrics.
scrape() {
    nowrap python3 -c 'import sys, urllib.request
sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=10).read().decode())' \
        "http://127.0.0.1:$port/metrics" >"$dir/metrics" 2>"$dir/scrape.err"
}

exporter=$(command -v prometheus-node-exporter) || {
    echo "SKIP: prometheus-node-exporter is not installed"
    exit 77
}
scraped_or_gone() {
    scrape || ! kill -0 "$exporter_pid" 2>/dev/null
}

# A free port: taken from the kernel, released, then bound by the exporter (again if another
# program took it in between).
for _ in 1 2 3; do
    port=$(nowrap python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    # Not through nowrap: a function in the background runs in a subshell, whose pid $! would be.
    # setpriv --pdeathsig: a test killed with SIGKILL, which no trap sees, still ends it.
    env -u LD_PRELOAD setpriv --pdeathsig TERM "$exporter" --collector.disable-defaults --collector.textfile \
        --collector.textfile.directory "$dir/textfile" --web.listen-address "127.0.0.1:$port" \
        >"$dir/exporter.log" 2>&1 &
    exporter_pid=$!
    wait_until 60 scraped_or_gone || true
    [ -s "$dir/metrics" ] && break
    stop_exporter
done
if [ ! -s "$dir/metrics" ]; then
    echo "SKIP: prometheus-node-exporter cannot start here:"
    sed 's/^/    /' "$dir/exporter.log" | tail -n 5
    exit 77
fi

# expect NAME LINE...: the last scrape holds each line exactly.
expect() {
    local name=$1 line ok=yes
    shift
    for line; do
        if ! grep -qxF -- "$line" "$dir/metrics"; then
            fail "$name: /metrics lacks: $line"
            ok=no
        fi
    done
    [ $ok = yes ] && pass
}
# expect_run NAME UP STATUS: the run metrics of dump, whatever other labels they carry.
expect_run() {
    local re='\{([^}]*,)?command="dump",([^}]*,)?host="localhost"(,[^}]*)?\}'
    grep -qE "^qor_up$re $2\$" "$dir/metrics" || fail "$1: /metrics lacks qor_up $2 of dump on localhost"
    grep -qE "^qor_exit_status$re $3\$" "$dir/metrics" ||
        fail "$1: /metrics lacks qor_exit_status $3 of dump on localhost"
}
# served NAME: the exporter read every file whole and, since the last check, dropped no series
# as a repeat (it reports a series repeated within or across files only in its log, with a
# scrape error of 0, and serves one of the values).
log_seen=0
served() {
    local new
    new=$(tail -n +$((log_seen + 1)) "$dir/exporter.log")
    log_seen=$(wc -l <"$dir/exporter.log")
    if ! grep -qxF 'node_textfile_scrape_error 0' "$dir/metrics"; then
        fail "$1: node_textfile_scrape_error is not 0"
        sed 's/^/    /' "$dir/exporter.log" | tail -n 5
    elif grep -q 'collected before with the same name and label values' <<<"$new"; then
        fail "$1: the exporter dropped repeated series:"
        grep 'collected before' <<<"$new" | cut -c 1-400 | sed 's/^/    /' | head -n 5
    else
        pass
    fi
}

# 1. The exposition as kelvo writes it, by hand: run metrics, one family of links with labels
# that need escaping, and the end marker.
cat >"$dir/textfile/qor_links.prom" <<'PROM'
# HELP qor_up 1 when the daemon answered, else 0.
# TYPE qor_up gauge
qor_up{host="localhost",command="dump"} 1
# HELP qor_exit_status Exit status of the run.
# TYPE qor_exit_status gauge
qor_exit_status{host="localhost",command="dump"} 0
# HELP qor_run_duration_seconds Time from the start of the run to its end.
# TYPE qor_run_duration_seconds gauge
qor_run_duration_seconds{host="localhost",command="dump"} 0.004211
# HELP qor_run_timestamp_seconds Unix time at the end of the run.
# TYPE qor_run_timestamp_seconds gauge
qor_run_timestamp_seconds{host="localhost",command="dump"} 1797150000.123456
# HELP qor_records_dropped Records left out of the exposition.
# TYPE qor_records_dropped gauge
qor_records_dropped{host="localhost",command="dump",reason="duplicate"} 0
# HELP qor_link_status Link status.
# TYPE qor_link_status gauge
qor_link_status{frame="1",cage="1",chip="0",port="4",neighbor_frame="1",neighbor_cage="2",neighbor_chip="0",neighbor_port="4"} 1
qor_link_status{frame="2",cage="1",chip="3",port="6",neighbor_frame="1",neighbor_cage="2",neighbor_chip="3",neighbor_port="6"} 2
# HELP qor_link_errbits Link error bits.
# TYPE qor_link_errbits gauge
qor_link_errbits{frame="1",cage="1",chip="0",port="4",neighbor_frame="1",neighbor_cage="2",neighbor_chip="0",neighbor_port="4"} 0
qor_link_errbits{frame="2",cage="1",chip="3",port="6",neighbor_frame="1",neighbor_cage="2",neighbor_chip="3",neighbor_port="6"} 26
# HELP qor_console_info A registered console.
# TYPE qor_console_info gauge
qor_console_info{address="127.0.0.1",host="a\"b\\c\nd",version="qord-2.4.1-3\n"} 1
# EOF
PROM
scrape || fail "hand-made file: scrape failed: $(cat "$dir/scrape.err")"
expect "hand-made file" 'qor_up{command="dump",host="localhost"} 1' \
    'qor_link_errbits{cage="1",chip="3",frame="2",neighbor_cage="2",neighbor_chip="3",neighbor_frame="1",neighbor_port="6",port="6"} 26' \
    'qor_run_timestamp_seconds{command="dump",host="localhost"} 1.797150000123456e+09' \
    'qor_console_info{address="127.0.0.1",host="a\"b\\c\nd",version="qord-2.4.1-3\n"} 1'
served "hand-made file"

# 2. kelvo itself, once it can write metrics.
help=$("$KELVO" --help 2>/dev/null)
if ! grep -q -- '--metrics' <<<"$help" || ! grep -q -- '--output' <<<"$help"; then
    echo "$passes passed, $fails failed"
    [ "$fails" -eq 0 ] || exit 1
    echo "SKIP: kelvo has no --metrics"
    exit 77
fi
rm -f "$dir/textfile"/*
launch_sim --fabric "$EXAMPLES/cluster.json"
# collect FILE DUMP_OPTION [kelvo options]: one command of kelvo-metrics.service.
collect() {
    local file=$1 opt=$2
    shift 2
    timeout 60 "$KELVO" --metrics "$@" --output "$dir/textfile/$file" dump "$opt" >"$dir/kout" 2>"$dir/kerr"
}
collect qor_links.prom -l || fail "dump -l: status $?: $(cat "$dir/kerr")"
collect qor_devices.prom -d || fail "dump -d: status $?: $(cat "$dir/kerr")"
collect qor_networks.prom -n || fail "dump -n: status $?: $(cat "$dir/kerr")"
collect qor_consoles.prom -H || fail "dump -H: status $?: $(cat "$dir/kerr")"
[ -s "$dir/kout" ] && fail "--output left text on standard output: $(head -c 200 "$dir/kout")"
leftovers=$(ls -A "$dir/textfile" | grep -vxE 'qor_(links|devices|networks|consoles)\.prom')
[ -z "$leftovers" ] || fail "files besides the four: $leftovers"
scrape || fail "kelvo's files: scrape failed: $(cat "$dir/scrape.err")"
expect_run "kelvo's files" 1 0
expect "kelvo's files" \
    'qor_link_status{cage="1",chip="3",frame="2",neighbor_cage="2",neighbor_chip="3",neighbor_frame="1",neighbor_port="6",port="6"} 2' \
    'qor_link_errbits{cage="1",chip="3",frame="2",neighbor_cage="2",neighbor_chip="3",neighbor_frame="1",neighbor_port="6",port="6"} 26'
for family in qor_device_status qor_device_info qor_network_planes qor_console_info qor_console_start_seconds; do
    grep -q "^$family{" "$dir/metrics" || fail "kelvo's files: /metrics has no $family sample"
done
served "kelvo's files"

# A run that cannot reach the daemon still replaces its file, so the failure is served.
stop_sim
collect qor_links.prom -l --attempts 1
rc=$?
[ $rc -eq 50 ] || fail "dump -l without a daemon: status $rc, expected 50"
scrape || fail "failed run: scrape failed: $(cat "$dir/scrape.err")"
expect_run "failed run" 0 50
grep -q '^qor_link_status{' "$dir/metrics" && fail "failed run: link samples still served"
served "failed run"

# The exporter ends with the test: once it is stopped, nothing answers on its port.
stop_exporter
if scrape; then fail "the exporter still answers after it was stopped"; else pass; fi

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
