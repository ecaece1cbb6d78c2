#!/usr/bin/env bash
# Times compare_files under several rule files, or several builds, in the same rounds,
# so that their ratios come from one run on a shared machine: round 1 runs every
# variant once, then round 2 starts. Prints each variant's minimum and median time of
# compare_files (as the benchmark measures it, to the millisecond), its least CPU time
# and its peak memory (of the whole process), and its ratios to the first variant.
#
#   bench/depth_rounds.sh ROUNDS LEFT RIGHT LABEL=BENCH:RULES ...
#
# BENCH is a quellbrook_bench binary (its "compare" command is run), RULES a rule
# file. Pin the whole run to the cores to use, for example with taskset -c 5,6.
set -euo pipefail
rounds=$1
left=$2
right=$3
shift 3
labels=()
commands=()
for variant in "$@"; do
  labels+=("${variant%%=*}")
  commands+=("${variant#*=}")
done
results=$(mktemp)
printed=$(mktemp)
trap 'rm -f "$results" "$printed"' EXIT
for ((round = 1; round <= rounds; round++)); do
  for i in "${!labels[@]}"; do
    bench=${commands[$i]%%:*}
    rules=${commands[$i]#*:}
    /usr/bin/time -f "%U %S %M" -o "$printed.time" \
      "$bench" compare "$left" "$right" "$rules" > "$printed"
    total=$(sed -n 's/^  total \([0-9.]*\) s,.*/\1/p' "$printed")
    echo "${labels[$i]} $total $(cat "$printed.time")" >> "$results"
  done
done
rm -f "$printed.time"
python3 - "$results" "${labels[@]}" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    label, wall, user, system, rss = line.split()
    rows.setdefault(label, []).append((float(wall), float(user) + float(system), int(rss)))
labels = sys.argv[2:]
first = rows[labels[0]]
base_min = min(r[0] for r in first)
base_median = statistics.median(r[0] for r in first)
base_cpu = min(r[1] for r in first)
print(f"{'variant':<22} {'runs':>4} {'min s':>7} {'median s':>9} {'min/first':>9} "
      f"{'median/first':>12} {'cpu/first':>9} {'peak MB':>8}")
for label in labels:
    runs = rows[label]
    walls = [r[0] for r in runs]
    cpu = min(r[1] for r in runs)
    print(f"{label:<22} {len(runs):>4} {min(walls):>7.3f} {statistics.median(walls):>9.3f} "
          f"{min(walls) / base_min:>9.3f} {statistics.median(walls) / base_median:>12.3f} "
          f"{cpu / base_cpu:>9.3f} {max(r[2] for r in runs) / 1024:>8.0f}")
PY
