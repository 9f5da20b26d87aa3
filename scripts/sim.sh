# SPDX-License-Identifier: Apache-2.0
# Sourced by the scripts that run kelvo against qord-sim: starting the simulator and ending it.
# The caller sets sim (the qord-sim binary) and redirects start_sim's output where it wants the
# simulator's.

sim_pid=""

# start_sim READY ARGS...: starts "$sim" ARGS... --ready-file READY in the background, and waits
# for READY to be written. Fails when the simulator ends first or is not ready within 120 s.
start_sim() {
    local ready=$1
    shift
    rm -f "$ready"
    "$sim" "$@" --ready-file "$ready" &
    sim_pid=$!
    # A ceiling of time, not of polls: on a busy machine each poll takes longer.
    local end=$((SECONDS + 120))
    until [ -s "$ready" ]; do
        kill -0 "$sim_pid" 2>/dev/null || return 1
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.1
    done
}

# stop_sim: ends the simulator that start_sim started, if it still runs.
stop_sim() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill "$sim_pid"
        wait "$sim_pid" 2>/dev/null || true
    fi
    sim_pid=""
}
