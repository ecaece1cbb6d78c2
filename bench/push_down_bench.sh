#!/usr/bin/env bash
# Comparing inside the databases against its floor and against downloading: two
# tables of ROWS rows in a private PostgreSQL cluster and in the two-shard ClickHouse
# cluster of scripts/test_servers.sh (a Distributed table over both shards), the
# right one differing from the left in SHARE of its rows. Per engine, in rounds:
#   floor     the engine's own scan computing the same per-bucket figures (count,
#             distinct keys, sum and xor of row digests) of both tables, at once
#   push      the program's compare with --push-down
#   stream    the same compare reading both sides whole
#   download  every row of both tables into /dev/null (COPY, or TabSeparated over HTTP)
# each under /usr/bin/time, program and servers on the same cores. Then push-down
# alone for each share of DIFFERING_SHARES, to show where it turns to reading whole.
#
#   bench/push_down_bench.sh [ROWS] [DATA_ROOT]
#     ROWS       rows per side: 1m (default), 10m, or a plain number
#     DATA_ROOT  where the servers and the outputs go (default /tmp/qb-push-bench)
#
# Environment: REPEATS=3, CORES=0,1, SHARE=0.001,
# DIFFERING_SHARES="0.0001 0.001 0.01 0.05 0.1 0.2", QUELLBROOK=build/quellbrook.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
SIZE=${1:-1m}
DATA=${2:-/tmp/qb-push-bench}
REPEATS=${REPEATS:-3}
CORES=${CORES:-0,1}
SHARE=${SHARE:-0.001}
DIFFERING_SHARES=${DIFFERING_SHARES:-0.0001 0.001 0.01 0.05 0.1 0.2}
QUELLBROOK=$(realpath "${QUELLBROOK:-$ROOT/build/quellbrook}")
case ${SIZE,,} in
  *k) ROWS=$(( ${SIZE%[kK]} * 1000 )) ;;
  *m) ROWS=$(( ${SIZE%[mM]} * 1000000 )) ;;
  *) ROWS=$SIZE ;;
esac
mkdir -p "$DATA"
log() { echo "[push_down_bench $(date +%H:%M:%S)] $*" >&2; }

FACTS=$DATA/servers.facts
taskset -c "$CORES" bash "$ROOT/scripts/test_servers.sh" start "$FACTS"
trap 'bash "$ROOT/scripts/test_servers.sh" stop "$FACTS"' EXIT
fact() { sed -n "s/^$1=//p" "$FACTS"; }
[[ -n "$(fact port)" ]] || { log "no PostgreSQL: $(fact unavailable)"; exit 1; }
[[ -n "$(fact clickhouse_ports)" ]] || { log "no ClickHouse"; exit 1; }
PG="host=$(fact host) port=$(fact port) dbname=$(fact database) user=$(fact user)"
IFS=, read -r CH1 CH2 <<<"$(fact clickhouse_ports)"
CH="host=127.0.0.1 port=$CH1 user=quellbrook"
psql_run() { psql -X -q -v ON_ERROR_STOP=1 "$PG" "$@"; }
ch_run() {  # port sql
  local answer status
  answer=$(curl -sS -u quellbrook: --data-binary "$2" -w '\n%{http_code}' "http://127.0.0.1:$1/")
  status=${answer##*$'\n'}
  [[ $status == 200 ]] || { log "ClickHouse: ${answer%$'\n'*}"; exit 1; }
  printf '%s' "${answer%$'\n'*}"
}
export PG CH1

# The right side differs from the left in every row whose number is a multiple of
# 1/share: its amount is one cent more.
load() {  # share
  local every
  every=$(/usr/bin/python3 -c "print(max(1, round(1 / $1)))")
  psql_run -c "DROP TABLE IF EXISTS pd_left; DROP TABLE IF EXISTS pd_right" \
    -c "CREATE TABLE pd_left AS SELECT 'K' || i AS id, 'name ' || (i % 9973) AS name,
          (i * 1.25)::numeric(18,2) AS amount, (i % 1000)::integer AS qty
        FROM generate_series(1, $ROWS) AS i" \
    -c "CREATE TABLE pd_right AS SELECT id, name,
          CASE WHEN substr(id, 2)::bigint % $every = 0 THEN amount + 0.01 ELSE amount END AS amount,
          qty FROM pd_left" \
    -c "VACUUM ANALYZE pd_left" -c "VACUUM ANALYZE pd_right"
  local port shard
  for shard in 0 1; do
    port=$([[ $shard == 0 ]] && echo "$CH1" || echo "$CH2")
    for side in left right; do
      ch_run "$port" "DROP TABLE IF EXISTS pd_${side}_local" >/dev/null
      ch_run "$port" "CREATE TABLE pd_${side}_local (id String, name String, amount Decimal(18,2),
        qty Int32) ENGINE = MergeTree ORDER BY id" >/dev/null
    done
    ch_run "$port" "INSERT INTO pd_left_local SELECT concat('K', toString(number)),
      concat('name ', toString(number % 9973)), toDecimal64(number * 1.25, 2), toInt32(number % 1000)
      FROM numbers(1, $ROWS) WHERE number % 2 = $shard" >/dev/null
    ch_run "$port" "INSERT INTO pd_right_local SELECT id, name,
      if(toUInt64(substring(id, 2)) % $every = 0, amount + toDecimal64(0.01, 2), amount), qty
      FROM pd_left_local" >/dev/null
  done
  for side in left right; do
    ch_run "$CH1" "DROP TABLE IF EXISTS pd_$side" >/dev/null
    ch_run "$CH1" "CREATE TABLE pd_$side AS pd_${side}_local
      ENGINE = Distributed(qb_cluster, default, pd_${side}_local)" >/dev/null
  done
}

rules() {  # engine file
  /usr/bin/python3 - "$1" "$2" "$PG" "$CH" <<'PY'
import json, sys
engine, out, pg, ch = sys.argv[1:]
side = lambda table: {"database": {"driver": engine, "connection": pg if engine == "postgresql" else ch,
                                   "table": table}}
json.dump({"schema_version": 1, "left": side("pd_left"), "right": side("pd_right"),
           "keys": [{"name": "ID", "left": "id", "right": "id", "type": "text"}],
           "fields": [{"name": "NAME", "left": "name", "right": "name", "type": "text"},
                      {"name": "AMOUNT", "left": "amount", "right": "amount", "type": "number"},
                      {"name": "QTY", "left": "qty", "right": "qty", "type": "integer"}],
           "options": {"report_matches": False}}, open(out, "w"), indent=2)
PY
}

run() {  # name command...: one timed run, appended to runs.tsv
  local name=$1
  shift
  local status=0
  /usr/bin/time -f "%e %U %S %M" -o "$DATA/time.txt" taskset -c "$CORES" "$@" >"$DATA/$name.out" \
    2>"$DATA/$name.err" || status=$?
  if [[ $status -gt 1 ]]; then
    log "$name failed: $(tail -c 300 "$DATA/$name.err")"
    exit 1
  fi
  read -r wall user sys rss < <(tail -n 1 "$DATA/time.txt")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$share" "$round" "$wall" "$user" "$sys" "$rss" \
    >>"$DATA/runs.tsv"
  log "$name share $share round $round: ${wall}s wall, peak ${rss} KB"
}

BITS=$(/usr/bin/python3 -c "
b = 8
while b < 24 and (1 << b) < $ROWS: b += 1
print((1 << b) - 1)")
pg_floor() {
  for side in left right; do
    psql -X -q "$PG" -c "SELECT (('x' || substr(km, 1, 8))::bit(32)::int & $BITS) AS bucket,
        count(*), count(DISTINCT km), sum(('x' || substr(rm, 1, 16))::bit(64)::bigint),
        bit_xor(('x' || substr(rm, 17, 16))::bit(64)::bigint)
      FROM (SELECT md5(k) AS km, md5(r) AS rm FROM (SELECT octet_length(id) || ':' || id AS k,
        octet_length(id) || ':' || id || octet_length(name) || ':' || lower(name)
        || octet_length(amount::text) || ':' || amount::text || octet_length(qty::text) || ':'
        || qty::text AS r FROM pd_$side OFFSET 0) AS c OFFSET 0) AS d GROUP BY 1" >/dev/null &
  done
  wait
}
ch_floor() {
  for side in left right; do
    curl -sS -u quellbrook: --data-binary "WITH MD5(id) AS k, MD5(concat(id, lower(name),
        toString(amount), toString(qty))) AS r
      SELECT bitAnd(reinterpretAsUInt32(reverse(substring(k, 1, 4))), $BITS) AS bucket, count(),
        uniqExact(reinterpretAsUInt64(reverse(substring(k, 1, 8)))),
        sum(reinterpretAsUInt64(reverse(substring(r, 1, 8)))),
        groupBitXor(reinterpretAsUInt64(reverse(substring(r, 9, 8))))
      FROM pd_$side GROUP BY bucket" "http://127.0.0.1:$CH1/" >/dev/null &
  done
  wait
}
pg_download() {
  for side in left right; do psql -X -q "$PG" -c "COPY pd_$side TO STDOUT" | wc -c >"$DATA/bytes_pg_$side" & done
  wait
}
ch_download() {
  for side in left right; do
    curl -sS -u quellbrook: --data-binary "SELECT * FROM pd_$side FORMAT TabSeparated" \
      "http://127.0.0.1:$CH1/" | wc -c >"$DATA/bytes_ch_$side" &
  done
  wait
}
export -f pg_floor ch_floor pg_download ch_download
export BITS DATA

printf 'run\tshare\tround\twall_s\tuser_s\tsys_s\tpeak_kb\n' >"$DATA/runs.tsv"
share=$SHARE
log "loading $ROWS rows a side, $share differing"
load "$share"
for engine in postgresql clickhouse; do
  tag=$([[ $engine == postgresql ]] && echo pg || echo ch)
  rules "$engine" "$DATA/rules_$tag.json"
  for round in $(seq 1 "$REPEATS"); do
    run "${tag}_floor" bash -c "${tag}_floor"
    run "${tag}_push" "$QUELLBROOK" compare --rules "$DATA/rules_$tag.json" --push-down \
      --out "$DATA/out_${tag}_push" --json
    run "${tag}_stream" "$QUELLBROOK" compare --rules "$DATA/rules_$tag.json" \
      --out "$DATA/out_${tag}_stream" --json
    run "${tag}_download" bash -c "${tag}_download"
  done
  grep -ho 'compared inside the databases[^"]*' "$DATA/${tag}_push.out" "$DATA/${tag}_push.err" \
    2>/dev/null | head -n 1 >"$DATA/notice_$tag" || true
done
for share in $DIFFERING_SHARES; do
  [[ $share == "$SHARE" ]] || load "$share"
  for engine in postgresql clickhouse; do
    tag=$([[ $engine == postgresql ]] && echo pg || echo ch)
    round=1
    run "${tag}_push" "$QUELLBROOK" compare --rules "$DATA/rules_$tag.json" --push-down \
      --out "$DATA/out_${tag}_push" --json
    round=1
    run "${tag}_stream" "$QUELLBROOK" compare --rules "$DATA/rules_$tag.json" \
      --out "$DATA/out_${tag}_stream" --json
  done
done

/usr/bin/python3 - "$DATA" "$SHARE" <<'PY'
import csv, sys, os
data, share = sys.argv[1], sys.argv[2]
rows = list(csv.DictReader(open(f"{data}/runs.tsv"), delimiter="\t"))
best = {}
for row in rows:
    key = (row["run"], row["share"])
    wall, peak = float(row["wall_s"]), int(row["peak_kb"])
    if key not in best or wall < best[key][0]:
        best[key] = (wall, peak)
for tag, engine in (("pg", "PostgreSQL"), ("ch", "ClickHouse, two shards")):
    b = {name: best[(f"{tag}_{name}", share)] for name in ("floor", "push", "stream", "download")}
    print(f"{engine}, {share} differing:")
    for name, (wall, peak) in b.items():
        print(f"  {name:9} min wall {wall:7.2f} s  peak {peak / 1024:8.1f} MB")
    print(f"  push / floor    = {b['push'][0] / b['floor'][0]:.2f}  (goal: at most 1.5)")
    print(f"  stream / push   = {b['stream'][0] / b['push'][0]:.2f}  (goal: at least 5)")
    print(f"  download / push = {b['download'][0] / b['push'][0]:.2f}")
    total = sum(int(open(f"{data}/bytes_{tag}_{s}").read()) for s in ("left", "right"))
    print(f"  bytes of every row of both tables: {total}")
    notice = open(f"{data}/notice_{tag}").read().strip() if os.path.exists(f"{data}/notice_{tag}") else ""
    print(f"  {notice}")
    print("  share differing: push s, stream s")
    for (name, s), (wall, peak) in sorted(best.items(), key=lambda i: float(i[0][1])):
        if name == f"{tag}_push":
            print(f"    {float(s):8.4%}  {wall:7.2f}  {best[(f'{tag}_stream', s)][0]:7.2f}")
PY
