#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, in build-fuzz with clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one after the other for the given time, starting from
# its checked-in corpus (fuzz/corpus/TARGET). New inputs go to build-fuzz/corpus/TARGET, findings
# to build-fuzz/findings/TARGET/, the whole output to build-fuzz/logs/TARGET.log. Prints one line
# per target (executions, coverage, corpus size) and exits non-zero when any target found something.
#
# Usage: scripts/fuzz.sh [--seconds N] [TARGET ...]     (default: 60 seconds, every target)
#
# Every run has a memory limit (-rss_limit_mb, -malloc_limit_mb), a time limit per input
# (-timeout) and, inside each target, a work budget per input (CPU and heap; fuzz/input_budget.h):
# an input that is slow or costly to handle is a finding like a crash.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
if [ "${1:-}" = --seconds ]; then
  seconds=$2
  shift 2
fi

# target: max input length, RSS limit (MB), largest single allocation (MB), seconds per input,
# per-input leak checks (1/0). The control target keeps media-side threads running between
# inputs; LeakSanitizer, run while such a thread is being started, takes its first allocation for
# a leak now and then, so that target's leaks are checked once, at the end of the run. The update
# check's target keeps Qt's network thread and its objects for the whole run: leaks are not
# checked there.
declare -A settings=(
  [control_request_fuzzer]="8192 1024 64 5 0"
  [mirror_stream_fuzzer]="262144 2048 160 20 1"
  [reply_builders_fuzzer]="4096 1024 64 5 1"
  [user_defaults_fuzzer]="65536 1024 96 10 1"
  [mirror_replies_fuzzer]="8192 1024 64 5 1"
  [recovery_note_fuzzer]="65536 1024 64 5 1"
  [access_unit_fuzzer]="65536 2048 256 20 1"
  [update_manifest_fuzzer]="65536 2048 160 20 0"
)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(control_request_fuzzer mirror_stream_fuzzer reply_builders_fuzzer user_defaults_fuzzer
  mirror_replies_fuzzer recovery_note_fuzzer access_unit_fuzzer update_manifest_fuzzer)

build=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAVEX_FUZZ=ON \
  -DBUILD_TESTING=OFF -DLUMAVEX_WITH_UI=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

failed=0
for target in "${targets[@]}"; do
  read -r max_len rss malloc timeout leaks <<<"${settings[$target]}"
  name=${target%_fuzzer}
  corpus=$build/corpus/$name findings=$build/findings/$name log=$build/logs/$name.log
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  status=0
  "$build/fuzz/$target" "$corpus" "fuzz/corpus/$name" -max_total_time="$seconds" -max_len="$max_len" \
    -rss_limit_mb="$rss" -malloc_limit_mb="$malloc" -timeout="$timeout" -detect_leaks="$leaks" -print_final_stats=1 \
    -artifact_prefix="$findings/" >"$log" 2>&1 || status=$?
  summary=$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -1 || true)
  execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "$target: FINDING after ${execs:-?} executions (exit $status); input in $findings/, log $log"
    grep -E '^==[0-9]+==ERROR|^==budget==|^==oracle==|SUMMARY|deadly signal|timeout|out-of-memory|malloc\(' "$log" | head -5 || true
  else
    echo "$target: ${seconds}s, ${execs:-?} executions, ${summary:-no summary}, corpus $(ls "$corpus" | wc -l) new inputs"
  fi
done
exit "$failed"
