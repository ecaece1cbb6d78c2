#!/usr/bin/env bash
# Database sides against their floor and against files: the shared harness's left and
# right data loaded into two tables of a private PostgreSQL cluster, then, in rounds,
#   copy      COPY ... TO STDOUT of both tables at once into /dev/null, the floor of
#             any full download
#   csv       the program's compare of the two CSV files under the harness's rules
#   database  the same compare with both sides read from the two tables
# each under /usr/bin/time, the program and the server on the same cores. Prints one
# line per run and a summary: database against copy + csv, and peak memory against
# the CSV run's.
#
#   bench/database_bench.sh [SIZE] [DATA_ROOT]
#     SIZE       number of keys: 1m (default), 10m, or a plain number
#     DATA_ROOT  where the data and the cluster go (default /tmp/qb-db-bench)
#
# Environment: REPEATS=3, CORES=0,1 (the taskset list for the program and the
# server), QUELLBROOK=build/quellbrook, HARNESS=../shared/bench (gen.py and rules.json).
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
SIZE=${1:-1m}
DATA_ROOT=${2:-/tmp/qb-db-bench}
REPEATS=${REPEATS:-3}
CORES=${CORES:-0,1}
QUELLBROOK=$(realpath "${QUELLBROOK:-$ROOT/build/quellbrook}")
HARNESS=$(realpath "${HARNESS:-$ROOT/../shared/bench}")

case ${SIZE,,} in
  *k) ROWS=$(( ${SIZE%[kK]} * 1000 )) ;;
  *m) ROWS=$(( ${SIZE%[mM]} * 1000000 )) ;;
  *) ROWS=$SIZE ;;
esac
DATA=$DATA_ROOT/$SIZE
mkdir -p "$DATA"
log() { echo "[database_bench $(date +%H:%M:%S)] $*" >&2; }

if [[ ! -f "$DATA/left.csv" || ! -f "$DATA/right.csv" ]]; then
  log "generating $ROWS keys"
  /usr/bin/python3 "$HARNESS/gen.py" --rows "$ROWS" --out "$DATA"
fi

# The cluster, started on the benchmark's cores; stopped however the script ends.
FACTS=$DATA/servers.facts
taskset -c "$CORES" bash "$ROOT/scripts/test_servers.sh" start "$FACTS"
trap 'bash "$ROOT/scripts/test_servers.sh" stop "$FACTS"' EXIT
fact() { sed -n "s/^$1=//p" "$FACTS"; }
[[ -n "$(fact port)" ]] || { log "no PostgreSQL: $(fact unavailable)"; exit 1; }
CONNECTION="host=$(fact host) port=$(fact port) dbname=$(fact database) user=$(fact user)"
psql_run() { psql -X -q -v ON_ERROR_STOP=1 "$CONNECTION" "$@"; }

log "loading both files"
for side in left right; do
  psql_run -c "DROP TABLE IF EXISTS ${side}_orders" -c "CREATE TABLE ${side}_orders (
      \"Order ID\" text, \"SKU\" text, \"Description\" text, \"QTY\" integer, \"Price\" numeric,
      \"Currency\" text, \"Due Date\" date, \"Warehouse\" text, \"Status\" text, \"Note\" text)"
  psql_run -c "\\copy ${side}_orders FROM '$DATA/$side.csv' WITH (FORMAT csv, HEADER true)"
  psql_run -c "VACUUM ANALYZE ${side}_orders"
done

# The harness's job, with both sides read from the tables.
/usr/bin/python3 - "$HARNESS/rules.json" "$DATA/database_rules.json" "$CONNECTION" <<'EOF'
import json, sys
rules = json.load(open(sys.argv[1]))
for side in ("left", "right"):
    rules[side] = {"database": {"driver": "postgresql", "connection": sys.argv[3],
                                "table": side + "_orders"}}
json.dump(rules, open(sys.argv[2], "w"), indent=2)
EOF

run() {  # name command...: one timed run, appended to runs.tsv
  local name=$1
  shift
  local out=$DATA/out_$name
  rm -rf "$out"
  local status=0
  /usr/bin/time -f "%e %U %S %M" -o "$DATA/time.txt" taskset -c "$CORES" "$@" >"$DATA/$name.out" \
    2>"$DATA/$name.err" || status=$?
  # A comparison that finds differences ends with status 1; anything else failed.
  if [[ $status -gt 1 ]]; then
    log "$name failed: $(tail -c 300 "$DATA/$name.err")"
    exit 1
  fi
  read -r wall user sys rss < <(tail -n 1 "$DATA/time.txt")
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$round" "$wall" "$user" "$sys" "$rss" >>"$DATA/runs.tsv"
  log "$name round $round: ${wall}s wall, ${user}s user, ${sys}s system, peak ${rss} KB"
}

copy_both() {
  psql -X -q "$CONNECTION" -c "COPY left_orders TO STDOUT" >/dev/null &
  psql -X -q "$CONNECTION" -c "COPY right_orders TO STDOUT" >/dev/null
  wait
}
export -f copy_both
export CONNECTION

printf 'run\tround\twall_s\tuser_s\tsys_s\tpeak_kb\n' >"$DATA/runs.tsv"
for round in $(seq 1 "$REPEATS"); do
  run copy bash -c copy_both
  run csv "$QUELLBROOK" compare "$DATA/left.csv" "$DATA/right.csv" --rules "$HARNESS/rules.json" \
    --out "$DATA/out_csv" --json
  run database "$QUELLBROOK" compare --rules "$DATA/database_rules.json" --out "$DATA/out_database" \
    --json
done

# Both runs must find the same: the counts they printed.
/usr/bin/python3 - "$DATA" <<'EOF'
import json, sys
data = sys.argv[1]
csv, database = (json.load(open(f"{data}/{name}.out"))["counts"] for name in ("csv", "database"))
print("counts", "equal" if csv == database else f"DIFFER: csv {csv} database {database}")
EOF

/usr/bin/python3 - "$DATA/runs.tsv" <<'EOF'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
best = {}
for row in rows:
    name = row["run"]
    wall, peak = float(row["wall_s"]), int(row["peak_kb"])
    cpu = float(row["user_s"]) + float(row["sys_s"])
    old = best.get(name)
    if old is None or wall < old[0]:
        best[name] = (wall, peak, cpu)
for name, (wall, peak, cpu) in best.items():
    print(f"{name:9} min wall {wall:7.2f} s  cpu {cpu:7.2f} s  peak {peak / 1024:8.1f} MB")
copy_wall, csv_wall, db_wall = best["copy"][0], best["csv"][0], best["database"][0]
print(f"database / (copy + csv) = {db_wall / (copy_wall + csv_wall):.2f}  (goal: at most 1.5)")
print(f"database / csv          = {db_wall / csv_wall:.2f}")
print(f"peak memory database / csv = {best['database'][1] / best['csv'][1]:.2f}  (goal: at most 1)")
EOF
