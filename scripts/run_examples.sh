#!/usr/bin/env bash
# The program's main job on the bundled examples: runs the example batch manifest
# (examples/orders_batch.json) through the headless command line. The example files
# are copied into the build folder first, so the manifest's relative paths and its
# output folder both land there and the source tree stays clean.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
exe="$build_dir/quellbrook"
work="$build_dir/examples"

rm -rf "$work"
mkdir -p "$work"
cp examples/*.csv examples/*.xlsx examples/*.json "$work/"

echo "Running the example batch $work/orders_batch.json"
status=0
output=$("$exe" --batch "$work/orders_batch.json") || status=$?
# 0: every job passed; 1: the batch ran and found differences (as the examples do).
if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
  echo "The example batch could not run (exit status $status)." >&2
  exit "$status"
fi
summary=$(printf '%s\n' "$output" | head -n 1)
echo
printf '%s\n' "$output" | tail -n 1
echo
echo "Batch summary: $summary"
echo "Job reports:"
find "$(dirname "$summary")" -mindepth 2 -maxdepth 2 -name report.html | sort | sed 's/^/  /'
