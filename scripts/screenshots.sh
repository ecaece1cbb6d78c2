#!/usr/bin/env bash
# Saves pictures of the main window (the rule builder after a column analysis of the
# bundled examples, a run halfway through, its Results view, the smallest window) and
# of the quick start, drawn on a virtual X display.
# Usage: scripts/screenshots.sh [BUILD_DIR] [OUTPUT_DIR]
# The examples are copied into a fresh folder and named relative to it, and the data
# folder is fresh too, so the pictures show no path of this machine and the quick
# start appears.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$root/build}" && pwd)
out_dir=${2:-$root/docs}
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
cmake --build "$build_dir" -j2 --target quellbrook_screenshots
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/examples/orders_erp.csv" "$root/examples/orders_warehouse.xlsx" "$work/"
cd "$work"
QUELLBROOK_DATA_DIR="$work/data" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x860x24" \
  "$build_dir/quellbrook_screenshots" "$out_dir" orders_erp.csv orders_warehouse.xlsx
