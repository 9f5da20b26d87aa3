#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds and runs the whole test suite twice: the normal build and the AddressSanitizer +
# UndefinedBehaviorSanitizer build. Then runs the end-to-end tests under valgrind, replays and
# briefly runs the fuzz targets, checks the Debian package and runs the demo as a smoke test.
# Installs missing Debian packages first when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

jobs=$(nproc)
run_suite() {
  local preset=$1
  shift
  echo "== $preset build (at $SECONDS s)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  echo "== $preset tests (at $SECONDS s)"
  # the end-to-end tests mostly wait on sockets, so run more of them than there are cores
  ctest --preset "$preset" -j$((jobs * 2)) "$@"
}

run_suite default
# The sanitizer build leaves out what the normal build's run already covers and what checks time
# more than memory: the three tests that wait out a real minute (label slow), and the
# simulator's runs over its largest fabric files and longest loads.
run_suite asan -LE slow -E '^sim_e2e_(bigfile|longload|many)$'


for step in scripts/valgrind.sh fuzz/run.sh scripts/check-package.sh scripts/demo.sh; do
  if [ -x "$step" ]; then
    echo "== $step (at $SECONDS s)"
    # the fuzz step is a gate: its fixed executions from its fixed seed, whatever this shell
    # has set for exploring
    env -u FUZZ_SECONDS -u FUZZ_SEED -u FUZZ_RUNS_REPLY -u FUZZ_RUNS_CMDLINE "$step"
  fi
done
echo "== all tests passed in $SECONDS s"
