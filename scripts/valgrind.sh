#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs end-to-end tests once with every kelvo process under valgrind's memcheck. A memory error
# or a definite leak makes kelvo exit with 99, which fails its test, and leaves a log.
#
#   scripts/valgrind.sh [--all] [BUILD_DIR]   (default: build, the normal build; not a sanitizer
#                                               build)
#
# By default the tests of every command and format (spine, dump, diag and led, edges, table,
# metrics, dot): the paths where kelvo reads what a daemon sent and writes it out. --all adds the
# replies cut at every length (microcode, boundary) and the process around the commands (limits,
# --output, the process's start and end, signals, the long options): the sanitizer build runs
# those in the suite and the fuzzer cuts replies too, and they take the longest under valgrind, so
# the test command leaves them to those.
set -euo pipefail
cd "$(dirname "$0")/.."
all=no
if [ "${1:-}" = --all ]; then
  all=yes
  shift
fi
build=${1:-build}

if ! command -v valgrind >/dev/null; then
  echo "valgrind is not installed (apt-get install valgrind)" >&2
  exit 1
fi
binaries=()
for b in "$build"/tests/e2e_*_test "$build"/tests/robust/e2e_boundary_test; do
  # the receive time-out test waits a real minute and adds nothing here; the bounds tests check
  # wall-clock windows that valgrind's pace cannot keep, and leave look-ups that never answer
  # running at exit on purpose (the sanitizer build runs them)
  case $(basename "$b") in e2e_slow_test | e2e_bounds_test) continue ;; esac
  if [ $all = no ]; then
    case $(basename "$b") in
    e2e_limits_test | e2e_output_test | e2e_process_test | e2e_signals_test | \
      e2e_long_options_test | e2e_ucode_test | e2e_boundary_test)
      continue
      ;;
    esac
  fi
  [ -x "$b" ] && binaries+=("$b")
done
if [ ${#binaries[@]} -eq 0 ]; then
  echo "no end-to-end tests in $build/tests: build first" \
    "(cmake --preset default && cmake --build --preset default)" >&2
  exit 1
fi

logs=$(mktemp -d /tmp/kelvo-valgrind.XXXXXX)
# Only definite leaks are shown: a run ended by a signal leaves its resolver thread alive, and
# that thread's own blocks count as "possibly lost".
export KELVO_TEST_WRAPPER="$(command -v valgrind) -q --error-exitcode=99 --leak-check=full \
--show-leak-kinds=definite --errors-for-leak-kinds=definite --log-file=$logs/kelvo.%p.log"

failed=0
run() {
  local b=$1 out start
  out="$logs/$(basename "$b").out"
  start=$SECONDS
  if "$b" --gtest_brief=1 >"$out" 2>&1; then
    echo "ok      $(basename "$b") ($((SECONDS - start)) s)"
  else
    echo "FAILED  $(basename "$b") (see $out)"
    return 1
  fi
}
export -f run
export logs
printf '%s\n' "${binaries[@]}" | xargs -P 2 -I{} bash -c 'run "$@"' _ {} || failed=1

# With -q valgrind writes a log only for a process that had something to report.
reports=$(find "$logs" -name 'kelvo.*.log' -size +0 | sort)
if [ -n "$reports" ]; then
  echo "valgrind reported errors in $(echo "$reports" | wc -l) kelvo runs; the first ones:"
  for r in $(echo "$reports" | head -3); do
    echo "== $r"
    head -40 "$r"
  done
  failed=1
fi
runs=$(find "$logs" -name 'kelvo.*.log' | wc -l)
if [ "$failed" -ne 0 ]; then
  echo "valgrind: FAILED ($runs kelvo runs; logs in $logs)"
  exit 1
fi
echo "valgrind: $runs kelvo runs, no errors"
rm -rf "$logs"
