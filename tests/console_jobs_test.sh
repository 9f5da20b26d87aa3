#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# --jobs: dump -H asking many consoles at once prints the same bytes, the same standard error
# and the same status as asking them one after another, also when the descriptor limit is low;
# every trace record stays whole. Thirty consoles of one qord-sim under socket_wrapper, some
# silent, refusing, late or without a name.
#
# Usage: console_jobs_test.sh QORD_SIM KELVO SLEEP_SHIM LOOKUP_SHIM
#
# kelvo's look-ups go through the test-only resolver (LOOKUP_SHIM), which hands them on to
# nss_wrapper one at a time: nss_wrapper answers the first look-ups of a process wrongly when
# several threads make them at once, as --jobs does.
set -u
SIM=$1 KELVO=$2 NOSLEEP=$3 LOOKUPS=$4

TAG=jobs
. "$(dirname "$0")/support/wrapped.sh"
require_wrappers
make_workdir kj
wrap
export QOR_TRACE_FILE="$dir/trace"

listen=(--listen 127.0.0.1)
consoles="" named=0
for i in $(seq 11 40); do
    fault=""
    if ((i % 5 == 0)); then
        fault=', "fault": {"silent": true}'
    elif ((i % 7 == 0)); then
        fault=', "fault": {"refuse": true}'
    elif ((i % 9 == 0)); then
        fault=', "fault": {"delay_ms": 300}'
    fi
    consoles+="${consoles:+, }{\"ip\": \"127.0.0.$i\", \"start\": $i, \"version\": \"v-$i\\n\"$fault}"
    listen+=(--listen "127.0.0.$i")
    if ((i % 10 != 3)); then
        echo "127.0.0.$i con-$i.example" >>"$dir/hosts"
        named=$((named + 1))
    fi
done
echo "{\"consoles\": [$consoles]}" >"$dir/fabric.json"
launch_sim --fabric "$dir/fabric.json" "${listen[@]}" --quiet

# run NAME [ulimit -n] KELVO_ARGS...: standard output, error and status into $dir/NAME.*
run() {
    local name=$1 limit=$2
    shift 2
    : >"$dir/trace"
    (
        [ "$limit" = - ] || ulimit -n "$limit"
        LD_PRELOAD="$LOOKUPS $NOSLEEP $LD_PRELOAD" timeout 60 "$KELVO" "$@" >"$dir/$name.out" 2>"$dir/$name.err"
        echo $? >"$dir/$name.rc"
    )
    cp "$dir/trace" "$dir/$name.trace"
}

same() {
    local what=$1 a=$2 b=$3
    if cmp -s "$dir/$a" "$dir/$b"; then
        pass
    else
        fail "$what: $a and $b differ"
        diff "$dir/$a" "$dir/$b" | head -20 | sed 's/^/    /'
    fi
}

run one - --timeout 1 --strict dump -H
run many - --timeout 1 --strict --jobs 8 dump -H
run low 16 --timeout 1 --strict --jobs 64 dump -H

# The listing itself is what it always was: every console once, versions where they came.
[ "$(cat "$dir/one.rc")" = 50 ] && pass || fail "one at a time: status $(cat "$dir/one.rc"), not 50"
grep -q "^2130706443 11 0 v-11$" "$dir/one.out" && pass || fail "one at a time: no version of con-11"
[ "$(grep -c "(version not read)$" "$dir/one.err")" -eq 12 ] && pass ||
    fail "one at a time: expected 12 consoles without a version: $(cat "$dir/one.err")"

for run in many low; do
    same "--jobs, standard output" one.out $run.out
    same "--jobs, standard error" one.err $run.err
    same "--jobs, status" one.rc $run.rc
    # Whole records only, and one version request per named console.
    record='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z mgmt01 QOR_Ext\[[0-9]+\] [^ ]+ \([^ ]+:[0-9]+ [0-9.]+\): '
    bad=$(grep -cvE "$record" "$dir/$run.trace")
    [ "$bad" -eq 0 ] && pass || fail "$run: $bad trace lines are not whole records"
    asked=$(grep -cE "ExtClnt::printRPMversion for hostname con-[0-9]+\.example$" "$dir/$run.trace")
    [ "$asked" -eq "$named" ] && pass || fail "$run: $asked version requests traced, not $named"
done

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
