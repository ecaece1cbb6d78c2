#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz/ and runs each
# for a given time at the lowest priority.
#
#   scripts/fuzz.sh [SECONDS] [TARGET ...]     default: 600 seconds, every target
#
# Environment: PARALLEL (targets run at once, default 1), BUILD_DIR (default
# build-fuzz), JOBS (build jobs, default 2), TIMEOUT (seconds per input, default 60).
# Each target works on its own copy of the corpus in BUILD_DIR/corpus/<target>,
# seeded from fuzz/corpus/<target> and fuzz/regressions/<target>; anything it finds
# lands in BUILD_DIR/artifacts/<target>/ and its log in BUILD_DIR/logs/<target>.log.
# After a finding the target starts again for the rest of its time.
# A found input, once fixed, belongs in fuzz/regressions/<target>/, which the test
# suite replays.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_EACH="${1:-600}"
shift || true
BUILD_DIR="${BUILD_DIR:-$ROOT/build-fuzz}"
PARALLEL="${PARALLEL:-1}"
JOBS="${JOBS:-2}"
# Seconds one input may take. Generous: on a loaded machine a niced process waits
# long for the processor, and a short limit reports waiting as a hang.
TIMEOUT="${TIMEOUT:-60}"

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Fuzz \
  -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" -DCMAKE_C_FLAGS="-O1 -gline-tables-only" \
  -DQUELLBROOK_FUZZ=ON -DQUELLBROOK_BUILD_GUI=OFF -DQUELLBROOK_BUILD_TESTS=OFF \
  -DQUELLBROOK_BUILD_BENCH=OFF >/dev/null

if [ "$#" -gt 0 ]; then
  TARGETS=("$@")
else
  TARGETS=()
  for source in "$ROOT"/fuzz/*_fuzz.cpp; do
    name="$(basename "$source" .cpp)"
    TARGETS+=("${name%_fuzz}")
  done
fi
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${TARGETS[@]/%/_fuzz}"

run_one() {
  local target="$1"
  local corpus="$BUILD_DIR/corpus/$target" artifacts="$BUILD_DIR/artifacts/$target/"
  local log="$BUILD_DIR/logs/$target.log"
  mkdir -p "$corpus" "$artifacts" "$BUILD_DIR/logs"
  : >"$log"
  for seeds in "$ROOT/fuzz/corpus/$target" "$ROOT/fuzz/regressions/$target"; do
    if [ -d "$seeds" ]; then cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true; fi
  done
  # A finding ends a libFuzzer run; start again with the time that is left, so the
  # target gets its full time and every finding is collected.
  local started=$SECONDS left status findings=0
  while left=$((SECONDS_EACH - (SECONDS - started))); [ "$left" -gt 5 ]; do
    status=0
    nice -n 19 "$BUILD_DIR/fuzz/${target}_fuzz" "$corpus" \
      -max_total_time="$left" -rss_limit_mb=2048 -timeout="$TIMEOUT" -max_len=65536 \
      -artifact_prefix="$artifacts" -print_final_stats=1 >>"$log" 2>&1 || status=$?
    [ "$status" -eq 0 ] && break
    findings=$((findings + 1))
  done
  local runs
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' |
    awk '{ total += $1 } END { print total + 0 }')"
  echo "$target: $((SECONDS - started)) s, $runs executions, $findings findings," \
    "$(ls "$artifacts" | wc -l) artifacts, corpus $(ls "$corpus" | wc -l)"
}

running=0
for target in "${TARGETS[@]}"; do
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$PARALLEL" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
