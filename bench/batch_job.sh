#!/usr/bin/env bash
# Runs one comparison through the headless batch command line, for the shared
# benchmark harness:
#
#   PRODUCT_CMD="$PWD/bench/batch_job.sh $PWD/build/quellbrook {left} {right} {rules} {out}" \
#     PRODUCT_NAME=quellbrook_batch bench/run.sh 1m
#
# It writes a one-job manifest into OUT, runs the batch with OUT as its output
# root, and links the job's report set into OUT, where the harness looks for it.
set -euo pipefail
if [ $# -ne 5 ]; then
  echo "usage: $0 QUELLBROOK LEFT RIGHT RULES OUT" >&2
  exit 2
fi
exe=$1 left=$2 right=$3 rules=$4 out=$5

json_text() { # a JSON string literal for a path
  local s=${1//\\/\\\\}
  s=${s//\"/\\\"}
  printf '"%s"' "$s"
}

mkdir -p "$out"
manifest="$out/bench_batch.json"
printf '{"name": "bench", "config": %s, "output_root": ".", "jobs": [{"name": "bench", "left": %s, "right": %s}]}\n' \
  "$(json_text "$rules")" "$(json_text "$left")" "$(json_text "$right")" > "$manifest"

status=0
"$exe" --batch "$manifest" > /dev/null || status=$?
# Status 1 is a batch that ran and found differences, as the benchmark data has.
if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then exit "$status"; fi
for f in report.html differences.csv evidence.json audit_report.xlsx; do
  ln -sf "001_bench/$f" "$out/$f"
done
