#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the fuzz targets with clang 14 (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz, replays the committed seed corpus, then fuzzes each target for a fixed number of
# executions from a fixed seed. An input that crashes a target, or breaks its checks, fails the
# run and is kept in build-fuzz/artifacts/ to become a regression test.
#
# The test command is a gate, not a lottery: the same code makes the same mutations on every
# machine, however fast, so that a pass here is a pass everywhere. FUZZ_RUNS_REPLY and
# FUZZ_RUNS_CMDLINE set the executions (defaults below), FUZZ_SEED the seed (default 1).
# Exploring is another matter: FUZZ_SEED=0 FUZZ_SECONDS=600 fuzz/run.sh fuzzes each target for
# that time from a fresh seed; commit what it finds to the corpus.
#
# The seeds are written by make_corpus (build-fuzz/make_corpus fuzz/corpus) from tests/support/replies.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-}
seed=${FUZZ_SEED:-1}
declare -A runs=([reply]=${FUZZ_RUNS_REPLY:-8000} [cmdline]=${FUZZ_RUNS_CMDLINE:-40000})
build=build-fuzz

if ! command -v clang++-14 >/dev/null; then
  echo "clang++-14 is not installed (apt-get install clang-14 libclang-rt-14-dev)" >&2
  exit 1
fi
mkdir -p "$build"
{ cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 &&
  cmake --build "$build" -j"$(nproc)"; } >"$build/build.log" 2>&1 ||
  { tail -40 "$build/build.log"; exit 1; }

mkdir -p "$build/artifacts"
work=$(mktemp -d /tmp/kelvo-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
summary=()
for target in reply cmdline; do
  bin=$build/fuzz_$target
  opts=(-max_len=8192 -artifact_prefix="$build/artifacts/$target-")
  # the command line target meets getopt's complaints on standard error by the thousand
  [ "$target" = cmdline ] && opts+=(-close_fd_mask=2)

  echo "== fuzz_$target: seed corpus"
  "$bin" "${opts[@]}" -runs=0 "fuzz/corpus/$target" >"$build/fuzz_$target.replay.log" 2>&1 ||
    { tail -40 "$build/fuzz_$target.replay.log"; exit 1; }
  grep -E '^(INFO: seed corpus|Done)' "$build/fuzz_$target.replay.log"

  if [ -n "$seconds" ]; then
    bound=(-max_total_time="$seconds")
    echo "== fuzz_$target: ${seconds} s from seed $seed"
  else
    bound=(-runs="${runs[$target]}" -reload=0)
    echo "== fuzz_$target: ${runs[$target]} executions from seed $seed"
  fi
  mkdir "$work/$target"
  start=$SECONDS
  "$bin" "${opts[@]}" -seed="$seed" "${bound[@]}" -print_final_stats=1 \
    "$work/$target" "fuzz/corpus/$target" >"$build/fuzz_$target.log" 2>&1 ||
    { tail -60 "$build/fuzz_$target.log"; echo "fuzz_$target FAILED"; exit 1; }
  done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz_$target.log")
  grep -E '^(Done|stat::(average_exec_per_sec|new_units_added))' "$build/fuzz_$target.log"
  summary+=("fuzz_$target: $done_runs executions from seed $seed in $((SECONDS - start)) s")
done
printf '%s\n' "${summary[@]}"
