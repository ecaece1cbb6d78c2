#!/usr/bin/env bash
# A comparison larger than the memory it may take: the shared harness's pair compared
# with all reports, once without a limit and once inside a control group whose memory
# limit is LIMIT (the program chooses to go through work files by itself there, from the
# group's limit), then DuckDB's anchor under the same limit with its own memory_limit
# set. Prints the wall times, their ratios, the peak memory of each run, and whether the
# capped run's reports equal the free run's byte for byte (generation times aside).
#
#   bench/bounded_memory.sh [KEYS] [DATA_ROOT]
#     KEYS       keys of the pair (default 9999999, the harness generator's largest);
#                more are made of copies of a generated pair, each copy's keys given a
#                prefix of its own, so the shape (rates of differences, repeats, keys on
#                one side) stays the generator's
#     DATA_ROOT  where data and outputs go (default /tmp/qb-bench); data in
#                DATA_ROOT/bounded-KEYS/
#
# Environment:
#   LIMIT=1G              the control group's memory limit (bytes or K/M/G)
#   DUCKDB_LIMIT=256MB    DuckDB's memory_limit under it (default a quarter of LIMIT);
#                         DUCKDB=0 leaves DuckDB out
#   DUCKDB_THREADS=1      DuckDB's threads (at 10M keys, 2 threads under 256MB run out of
#                         memory: "could not allocate block")
#   CORES=5,6             the cores every run is pinned to
#   QB=build/quellbrook   the program
#   HARNESS=../shared/bench
#   NODE_DIR=/tmp/qb-bench-node   where the harness installed its npm packages
#   MIN_FREE_GB=15        refuse to make data that would leave less disk free than this
#   DATA=folder           a pair already made (left.csv, right.csv) to use instead
#   KEEP=1                keep the generated data and the outputs (default: remove them)
#
# Writes, besides the reports, about as much again in work files beside them. Needs root (or a delegated group) to make a child of this process's memory group:
# /sys/fs/cgroup/memory/<group>/ (cgroup v1, memory.limit_in_bytes) or
# /sys/fs/cgroup/<group>/ (v2, memory.max).
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
KEYS=${1:-9999999}
ROOT=${2:-/tmp/qb-bench}
LIMIT=${LIMIT:-1G}
CORES=${CORES:-5,6}
DUCKDB_THREADS=${DUCKDB_THREADS:-1}
QB=$(realpath "${QB:-$HERE/../build/quellbrook}")
HARNESS=$(realpath "${HARNESS:-$HERE/../../shared/bench}")
NODE_DIR=${NODE_DIR:-/tmp/qb-bench-node}
MIN_FREE_GB=${MIN_FREE_GB:-15}
GEN_MAX=9999999
DATA=${DATA:-$ROOT/bounded-$KEYS}
GENERATED=0
log() { echo "[bounded_memory $(date +%H:%M:%S)] $*" >&2; }

bytes_of() {  # 1G, 512M, 4096 -> bytes
  local v=${1^^}
  case $v in
    *G) echo $(( ${v%G} << 30 )) ;; *M) echo $(( ${v%M} << 20 )) ;; *K) echo $(( ${v%K} << 10 )) ;;
    *) echo "$v" ;;
  esac
}
LIMIT_BYTES=$(bytes_of "$LIMIT")
# A quarter of the group's limit: DuckDB keeps more than its limit outside it.
DUCKDB_LIMIT=${DUCKDB_LIMIT:-$(( LIMIT_BYTES / 4 >> 20 ))MB}

# ---------------------------------------------------------------- data
COPIES=$(( (KEYS + GEN_MAX - 1) / GEN_MAX ))
BASE_KEYS=$(( KEYS / COPIES ))
# The harness's shape takes about 223 bytes a key and side; the work files and reports
# about as much again twice over.
NEED_GB=$(( KEYS * 223 * 2 * 3 / 1000000000 + 1 ))
FREE_GB=$(( $(df --output=avail -k "$ROOT" 2>/dev/null | tail -1 || df --output=avail -k / | tail -1) / 1000000 ))
if [ ! -f "$DATA/left.csv" ] && [ $(( FREE_GB - NEED_GB )) -lt "$MIN_FREE_GB" ]; then
  log "refused: $KEYS keys need about $NEED_GB GB, $FREE_GB GB free, and $MIN_FREE_GB GB must stay free"
  exit 2
fi
mkdir -p "$DATA"
if [ ! -f "$DATA/left.csv" ] || [ ! -f "$DATA/right.csv" ]; then
  log "generating $BASE_KEYS keys ($COPIES copies of them) into $DATA"
  GENERATED=1
  /usr/bin/python3 "$HARNESS/gen.py" --rows "$BASE_KEYS" --seed 42 --out "$DATA/base" >&2
  if [ "$COPIES" = 1 ]; then
    mv "$DATA/base/left.csv" "$DATA/base/right.csv" "$DATA/base/expected.json" "$DATA/"
  else
    for side in left right; do
      head -1 "$DATA/base/$side.csv" > "$DATA/$side.csv"
      for (( c = 1; c <= COPIES; ++c )); do
        tail -n +2 "$DATA/base/$side.csv" | sed "s/^PO-/PO-$(printf %02d "$c")/" >> "$DATA/$side.csv"
      done
    done
  fi
  rm -rf "$DATA/base"
fi
L=$DATA/left.csv
R=$DATA/right.csv
RULES=$HARNESS/rules.json

evict() {  # drops the inputs from the page cache, so every run reads them from disk
  /usr/bin/python3 -c 'import os, sys
for p in sys.argv[1:]:
    fd = os.open(p, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED); os.close(fd)' "$L" "$R"
}

# ---------------------------------------------------------------- the control group
GROUP=""
VERSION=""
if own=$(awk -F: '$2 ~ /(^|,)memory(,|$)/ {print $3; exit}' /proc/self/cgroup) && [ -n "$own" ] \
   && [ -w "/sys/fs/cgroup/memory$own" ]; then
  GROUP=/sys/fs/cgroup/memory$own/qb-bounded-$$
  VERSION=1
elif own=$(awk -F: '$1 == "0" {print $3; exit}' /proc/self/cgroup) && [ -n "$own" ] \
   && [ -w "/sys/fs/cgroup$own" ]; then
  GROUP=/sys/fs/cgroup$own/qb-bounded-$$
  VERSION=2
else
  log "no memory group this process may make a child of: run as root, or delegate one"
  exit 2
fi
mkdir "$GROUP"
cleanup() {
  [ -n "$GROUP" ] && rmdir "$GROUP" 2>/dev/null || true
  if [ "${KEEP:-0}" != 1 ]; then
    rm -rf "${OUT:-/nonexistent}"
    [ "$GENERATED" = 1 ] && rm -rf "$DATA"
  fi
  return 0
}
trap cleanup EXIT
if [ "$VERSION" = 1 ]; then
  echo "$LIMIT_BYTES" > "$GROUP/memory.limit_in_bytes"
  # Swap would let the group past its limit unseen.
  echo "$LIMIT_BYTES" > "$GROUP/memory.memsw.limit_in_bytes" 2>/dev/null || true
else
  echo "$LIMIT_BYTES" > "$GROUP/memory.max"
  echo 0 > "$GROUP/memory.swap.max" 2>/dev/null || true
fi
reset_peak() {
  if [ "$VERSION" = 1 ]; then echo 0 > "$GROUP/memory.max_usage_in_bytes"
  else echo 0 > "$GROUP/memory.peak" 2>/dev/null || true; fi
}
group_peak() {
  if [ "$VERSION" = 1 ]; then cat "$GROUP/memory.max_usage_in_bytes"; else cat "$GROUP/memory.peak"; fi
}
group_ooms() {
  if [ "$VERSION" = 1 ]; then awk '$1 == "oom_kill" {print $2}' "$GROUP/memory.oom_control"
  else awk '$1 == "oom_kill" {print $2}' "$GROUP/memory.events"; fi
}

# ---------------------------------------------------------------- runs
OUT=$DATA/out
rm -rf "$OUT" && mkdir -p "$OUT"
declare -A WALL RSS PEAK STATUS SPILLED
run() {  # name capped(0/1) command... : times one run, pinned, inputs evicted
  local name=$1 capped=$2; shift 2
  evict
  local prefix=()
  if [ "$capped" = 1 ]; then
    reset_peak
    prefix=(bash -c 'echo $$ > "$0/cgroup.procs" && exec "$@"' "$GROUP")
  fi
  log "$name: $*"
  local start end status=0
  start=$(date +%s.%N)
  "${prefix[@]}" /usr/bin/time -f '%M' -o "$OUT/$name.rss" taskset -c "$CORES" "$@" \
    > "$OUT/$name.out" 2> "$OUT/$name.err" &
  local pid=$! spilled=no
  # A comparison through files keeps its work folder beside the report folder.
  while kill -0 "$pid" 2>/dev/null; do
    compgen -G "$OUT/$name.qb*.work" > /dev/null && spilled=yes
    sleep 0.05
  done
  wait "$pid" || status=$?
  SPILLED[$name]=$spilled
  end=$(date +%s.%N)
  WALL[$name]=$(echo "$end - $start" | bc)
  RSS[$name]=$(( $(tail -1 "$OUT/$name.rss" 2>/dev/null || echo 0) / 1024 ))
  PEAK[$name]=$([ "$capped" = 1 ] && echo $(( $(group_peak) >> 20 )) || echo "-")
  STATUS[$name]=$status
  log "$name: ${WALL[$name]} s, status $status, peak RSS ${RSS[$name]} MiB, group peak ${PEAK[$name]} MiB"
}

# Status 1 is the verdict FAIL: the pair has differences.
run free 0 "$QB" compare "$L" "$R" --rules "$RULES" --out "$OUT/free" --quiet
run capped 1 "$QB" compare "$L" "$R" --rules "$RULES" --out "$OUT/capped" --quiet
OOMS_QB=$(group_ooms)
if [ "${DUCKDB:-1}" = 1 ] && [ -d "$NODE_DIR/node_modules/@duckdb/node-api" ]; then
  mkdir -p "$OUT/duckdb.tmp"
  DUCKDB_MEMORY_LIMIT=$DUCKDB_LIMIT DUCKDB_TEMP=$OUT/duckdb.tmp NODE_PATH=$NODE_DIR/node_modules \
    run duckdb_capped 1 node "$HERE/duckdb_capped.cjs" "$HARNESS/anchors/duckdb_compare.cjs" \
    "$L" "$R" "$OUT/duckdb_capped" "$DUCKDB_THREADS" full
  rm -rf "$OUT/duckdb.tmp"
else
  log "DuckDB left out (DUCKDB=0, or no @duckdb/node-api in $NODE_DIR: run the harness once)"
fi

# ---------------------------------------------------------------- the reports
same=$(/usr/bin/python3 "$HERE/same_reports.py" "$OUT/free" "$OUT/capped")

ratio() { echo "scale=4; $1 / $2" | bc; }
echo
echo "keys $KEYS ($(du -cm "$L" "$R" | tail -1 | cut -f1) MB of input), cores $CORES, cgroup v$VERSION limit $LIMIT"
printf '%-15s %9s %7s %14s %15s %12s %s\n' run "wall s" status "peak RSS MiB" "group peak MiB" "work files" "/ free"
for name in free capped duckdb_capped; do
  [ -n "${WALL[$name]:-}" ] || continue
  printf '%-15s %9.2f %7s %14s %15s %12s %.2f\n' "$name" "${WALL[$name]}" "${STATUS[$name]}" \
    "${RSS[$name]}" "${PEAK[$name]}" "${SPILLED[$name]}" "$(ratio "${WALL[$name]}" "${WALL[free]}")"
done
[ -n "${WALL[duckdb_capped]:-}" ] && printf 'capped / duckdb_capped: %.2f\n' "$(ratio "${WALL[capped]}" "${WALL[duckdb_capped]}")"
echo "kernel OOM kills in the group during the program's run: ${OOMS_QB:-0}"
echo "reports of the capped run against the free run: $same"
echo "time per key: free $(echo "scale=3; ${WALL[free]} * 1000000 / $KEYS" | bc) us, capped $(echo "scale=3; ${WALL[capped]} * 1000000 / $KEYS" | bc) us"
