#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Draws the example cluster's links: starts qord-sim with the fabric, runs
# "kelvo --dot dump -l | dot -Tsvg" against it and writes the picture. Builds what is missing.
#
#   scripts/fabric-picture.sh            (writes doc/fabric.svg)
#
# Environment: BUILD_DIR (an existing build to use instead of build/), FABRIC (default
# examples/cluster.json), PORT (default 9293), OUT (default doc/fabric.svg).
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
fabric=${FABRIC:-$root/examples/cluster.json}
port=${PORT:-9293}
out=${OUT:-$root/doc/fabric.svg}
kelvo=$build/kelvo
sim=$build/sim/qord-sim
. "$root/scripts/sim.sh"

die() {
    echo "fabric-picture: $*" >&2
    exit 1
}

command -v dot >/dev/null || die "dot not found: install graphviz (scripts/deps.sh)"
if [ ! -x "$kelvo" ] || [ ! -x "$sim" ]; then
    [ -n "${BUILD_DIR:-}" ] && die "$build has no kelvo or sim/qord-sim; build it first"
    (cd "$root" && cmake --preset default && cmake --build --preset default -j 2 --target kelvo qord-sim) ||
        die "build failed"
fi
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    die "127.0.0.1:$port is already taken; stop what holds it or give another PORT"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/fabric-picture.XXXXXX")
cleanup() {
    stop_sim
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! start_sim "$tmp/ready" --fabric "$fabric" --listen 127.0.0.1 --port "$port" --quiet \
    >"$tmp/qord-sim.log" 2>&1; then
    cat "$tmp/qord-sim.log" >&2
    die "qord-sim did not start"
fi

QOR_TRACE_FILE=off "$kelvo" --port "$port" --dot dump -l >"$tmp/links.dot" || die "kelvo failed"
dot -Tsvg "$tmp/links.dot" >"$tmp/fabric.svg" || die "dot failed"
mv "$tmp/fabric.svg" "$out"
echo "fabric-picture: wrote $out"
