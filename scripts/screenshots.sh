#!/usr/bin/env bash
# Saves pictures of the main window (after a column analysis and a comparison of the
# bundled examples) and of the quick start, drawn on a virtual X display.
# Usage: scripts/screenshots.sh [BUILD_DIR] [OUTPUT_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$root/build}
out_dir=${2:-$root/docs}
cmake --build "$build_dir" -j2 --target quellbrook_screenshots
data_dir=$(mktemp -d)
trap 'rm -rf "$data_dir"' EXIT
# A fresh data folder, so that the quick start shows.
QUELLBROOK_DATA_DIR="$data_dir" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x860x24" \
  "$build_dir/quellbrook_screenshots" "$out_dir" \
  "$root/examples/orders_left.csv" "$root/examples/orders_right.csv"
