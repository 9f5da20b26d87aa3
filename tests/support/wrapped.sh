# SPDX-License-Identifier: Apache-2.0
# Shell helpers of the tests that run kelvo against qord-sim under socket_wrapper and
# nss_wrapper. Sourced, with TAG set to the name the script's messages begin with.
#
#   require_wrappers        both wrapper libraries must load, else the run would use real sockets
#   make_workdir PREFIX     a short work directory in $dir (socket paths must fit sun_path) with
#                           the wrapper's socket directory $dir/sw; removed at exit unless KEEP is
#                           set, after stopping $sim_pid and removing $made_image and $made_dir
#   wrap                    from here on every program runs under both wrappers, with the hosts
#                           localhost (127.0.0.1) and con-b.example (127.0.0.2)
#   launch_sim ARGS...      starts $SIM with ARGS and --ready-file $dir/ready in the background
#                           ($sim_pid; output in $dir/sim.out and sim.err) and waits until ready
#   stop_sim                stops it
#   wait_sim_ready          waits for qord-sim ($sim_pid) to write $dir/ready, under the wrapper
#   wait_until SECONDS CMD  runs CMD every 0.1 s until it succeeds, for at most SECONDS of time
#   pass, fail TEXT         count the checks in $passes and $fails

require_wrappers() {
    local lib
    for lib in libsocket_wrapper.so libnss_wrapper.so; do
        # ld.so ignores a preload it cannot find and the run would use real sockets.
        if [ -n "$(LD_PRELOAD=$lib /bin/true 2>&1)" ]; then
            echo "$TAG: $lib not found; install libsocket-wrapper and libnss-wrapper" >&2
            exit 1
        fi
    done
}

sim_pid="" made_image="" made_dir=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    [ -n "$made_image" ] && rm -f "$made_image"
    [ -n "$made_dir" ] && rmdir -p --ignore-fail-on-non-empty "$made_dir" 2>/dev/null
    [ -n "${KEEP:-}" ] || rm -rf "$dir"
}

make_workdir() {
    dir=$(mktemp -d "/tmp/$1.XXXXXX")
    mkdir "$dir/sw"
    trap cleanup EXIT
}

wrap() {
    printf '%s\n' "127.0.0.1 localhost" "127.0.0.2 con-b.example" >"$dir/hosts"
    export LD_PRELOAD="libsocket_wrapper.so libnss_wrapper.so"
    export SOCKET_WRAPPER_DIR="$dir/sw" SOCKET_WRAPPER_DEFAULT_IFACE=1 SOCKET_WRAPPER_DISABLE_DEEPBIND=1
    export NSS_WRAPPER_HOSTS="$dir/hosts" NSS_WRAPPER_HOSTNAME=mgmt01
    export ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
}

# A ceiling of time, not a number of looks (which a busy machine stretches), and far above what
# the slowest build takes on a quiet machine (well under a second for what the tests wait on).
wait_until() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.1
    done
}

sim_ready_or_gone() {
    [ -s "$dir/ready" ] || ! kill -0 "$sim_pid" 2>/dev/null
}

wait_sim_ready() {
    wait_until 60 sim_ready_or_gone || true
    if [ ! -s "$dir/ready" ]; then
        echo "$TAG: qord-sim did not get ready:" >&2
        cat "$dir/sim.err" >&2
        exit 1
    fi
    if [ -z "$(ls "$dir/sw")" ]; then
        echo "$TAG: socket_wrapper is not active; refusing to go on with real sockets" >&2
        exit 1
    fi
}

launch_sim() {
    rm -f "$dir/ready"
    "$SIM" "$@" --ready-file "$dir/ready" >"$dir/sim.out" 2>"$dir/sim.err" &
    sim_pid=$!
    wait_sim_ready
}

stop_sim() {
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
    sim_pid=""
}

passes=0 fails=0
pass() { passes=$((passes + 1)); }
fail() {
    echo "FAIL: $*"
    fails=$((fails + 1))
}
