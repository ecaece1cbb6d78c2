#!/usr/bin/env bash
# Starts and stops the database servers the test suite reads from: a private
# PostgreSQL cluster in a temporary folder, listening on 127.0.0.1 only, on a free
# port, run as an unprivileged user (PostgreSQL refuses to run as root).
#
#   scripts/test_servers.sh start FACTS   start the cluster; write FACTS
#   scripts/test_servers.sh stop FACTS    stop it and remove its folder
#
# Beside it, when clickhouse-server is installed, two ClickHouse servers in the same
# folder, on 127.0.0.1 only, as the two shards of the cluster qb_cluster, over which
# a Distributed table spreads its rows; they run as the same unprivileged user.
#
# FACTS is a small file of key=value lines the tests read: host, port, database,
# user (a role that logs in without a password from 127.0.0.1), login_user and
# password_file (a role that logs in only with the generated password, kept in a
# 0600 file), odbc_driver (Debian's PostgreSQL ODBC driver), clickhouse_ports (the
# two shards' HTTP ports, apart by a comma; empty without ClickHouse; user quellbrook
# without a password, qb_login with the same password) and folder. When the
# PostgreSQL server programs are missing it holds "unavailable=REASON" instead and
# the database tests skip with that reason.
set -euo pipefail

action=${1:-}
facts=${2:-}
if [[ -z "$action" || -z "$facts" ]]; then
  echo "usage: $0 start|stop FACTS_FILE" >&2
  exit 2
fi

fact() { sed -n "s/^$1=//p" "$facts" 2>/dev/null | head -n 1; }

# Runs a command as the server's user: the postgres system user when run as root.
as_server() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u "$server_user" -- "$@"
  else
    "$@"
  fi
}

stop() {
  [[ -f "$facts" ]] || return 0
  local folder
  folder=$(fact folder)
  if [[ -n "$folder" && -d "$folder/data" ]]; then
    server_user=$(stat -c %U "$folder/data")
    as_server "$bindir_of_folder/pg_ctl" -D "$folder/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  local pid_file pid
  for pid_file in "$folder"/clickhouse-*/server.pid; do
    [[ -f "$pid_file" ]] || continue
    pid=$(cat "$pid_file")
    if [[ -n "$pid" ]] && kill "$pid" 2>/dev/null; then
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
  done
  [[ -n "$folder" && "$folder" == /tmp/quellbrook-pg.* ]] && rm -rf "$folder"
  rm -f "$facts"
}

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
bindir_of_folder=$bindir

if [[ "$action" == stop ]]; then
  stop
  exit 0
fi
[[ "$action" == start ]] || { echo "unknown action: $action" >&2; exit 2; }

# A cluster left by an interrupted run goes first.
stop
mkdir -p "$(dirname "$facts")"

if [[ -z "$bindir" || ! -x "$bindir/initdb" ]]; then
  echo "unavailable=the PostgreSQL server is not installed (scripts/setup.sh installs postgresql)" >"$facts"
  echo "test_servers: PostgreSQL not installed; database tests will be skipped" >&2
  exit 0
fi
if [[ $(id -u) -eq 0 ]]; then
  server_user=postgres
  id "$server_user" >/dev/null 2>&1 || { echo "test_servers: no user $server_user" >&2; exit 1; }
else
  server_user=$(id -un)
fi

folder=$(mktemp -d /tmp/quellbrook-pg.XXXXXX)
chmod 755 "$folder"
mkdir -p "$folder/data" "$folder/socket"
if [[ $(id -u) -eq 0 ]]; then chown "$server_user" "$folder" "$folder/data" "$folder/socket"; fi
chmod 700 "$folder/data"
# The facts name the folder at once, so that stop finds it even if start fails below.
echo "folder=$folder" >"$facts"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
password=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
umask 077
printf '%s' "$password" >"$folder/password"
umask 022

as_server "$bindir/initdb" -D "$folder/data" -U qb_admin --auth-local=trust --auth-host=reject \
  -E UTF8 --locale=C.UTF-8 >"$folder/initdb.log" 2>&1 ||
  { cat "$folder/initdb.log" >&2; exit 1; }
# Only the test database, from the loopback address: one role without a password,
# one that needs its password.
cat >"$folder/pg_hba.conf" <<EOF
local all qb_admin trust
host qb_test qb_login 127.0.0.1/32 scram-sha-256
host qb_test quellbrook 127.0.0.1/32 trust
EOF
if [[ $(id -u) -eq 0 ]]; then chown "$server_user" "$folder/pg_hba.conf"; fi
as_server "$bindir/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 \
  -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$folder/socket \
      -c hba_file=$folder/pg_hba.conf -c fsync=off -c synchronous_commit=off \
      -c full_page_writes=off -c max_connections=40" start >/dev/null ||
  { cat "$folder/server.log" >&2; exit 1; }

psql_admin() { as_server psql -X -q -v ON_ERROR_STOP=1 -h "$folder/socket" -p "$port" -U qb_admin "$@"; }
psql_admin -d postgres <<EOF
CREATE ROLE quellbrook LOGIN;
CREATE ROLE qb_login LOGIN PASSWORD '$password';
GRANT quellbrook TO qb_login;
CREATE DATABASE qb_test OWNER quellbrook ENCODING 'UTF8' TEMPLATE template0;
EOF

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Two ClickHouse servers, each one shard of qb_cluster.
clickhouse_ports=
if [[ -x /usr/sbin/clickhouse-server ]]; then
  http=() tcp=()
  for shard in 1 2; do http+=("$(free_port)"); tcp+=("$(free_port)"); done
  password_hash=$(printf '%s' "$password" | sha256sum | cut -d' ' -f1)
  for shard in 1 2; do
    dir="$folder/clickhouse-$shard"
    mkdir -p "$dir/data" "$dir/tmp" "$dir/user_files" "$dir/format_schemas"
    cat >"$dir/config.xml" <<EOF
<?xml version="1.0"?>
<yandex>
  <logger><level>warning</level><log>$dir/server.log</log><errorlog>$dir/error.log</errorlog><console>0</console></logger>
  <listen_host>127.0.0.1</listen_host>
  <http_port>${http[$((shard - 1))]}</http_port>
  <tcp_port>${tcp[$((shard - 1))]}</tcp_port>
  <path>$dir/data/</path>
  <tmp_path>$dir/tmp/</tmp_path>
  <user_files_path>$dir/user_files/</user_files_path>
  <format_schema_path>$dir/format_schemas/</format_schema_path>
  <users_config>$dir/users.xml</users_config>
  <default_profile>default</default_profile>
  <default_database>default</default_database>
  <mark_cache_size>268435456</mark_cache_size>
  <max_concurrent_queries>40</max_concurrent_queries>
  <remote_servers>
    <qb_cluster>
      <shard><replica><host>127.0.0.1</host><port>${tcp[0]}</port><user>quellbrook</user></replica></shard>
      <shard><replica><host>127.0.0.1</host><port>${tcp[1]}</port><user>quellbrook</user></replica></shard>
    </qb_cluster>
  </remote_servers>
</yandex>
EOF
    cat >"$dir/users.xml" <<EOF
<?xml version="1.0"?>
<yandex>
  <profiles><default><max_memory_usage>4000000000</max_memory_usage></default></profiles>
  <users>
    <quellbrook><password></password><networks><ip>127.0.0.1</ip></networks><profile>default</profile><quota>default</quota></quellbrook>
    <qb_login><password_sha256_hex>$password_hash</password_sha256_hex><networks><ip>127.0.0.1</ip></networks><profile>default</profile><quota>default</quota></qb_login>
  </users>
  <quotas><default><interval><duration>3600</duration><queries>0</queries><errors>0</errors><result_rows>0</result_rows><read_rows>0</read_rows><execution_time>0</execution_time></interval></default></quotas>
</yandex>
EOF
    if [[ $(id -u) -eq 0 ]]; then chown -R "$server_user" "$dir"; fi
    as_server /usr/sbin/clickhouse-server --config-file="$dir/config.xml" --pid-file="$dir/server.pid" \
      --daemon >"$dir/start.log" 2>&1 || { cat "$dir/start.log" "$dir/error.log" >&2 2>/dev/null; exit 1; }
  done
  for shard in 1 2; do
    ready=
    for _ in $(seq 300); do
      if curl -sf "http://127.0.0.1:${http[$((shard - 1))]}/ping" >/dev/null 2>&1; then ready=1; break; fi
      sleep 0.1
    done
    [[ -n "$ready" ]] || { cat "$folder/clickhouse-$shard/error.log" >&2 2>/dev/null; exit 1; }
  done
  clickhouse_ports="${http[0]},${http[1]}"
fi

odbc_driver=$(find /usr/lib -name psqlodbcw.so 2>/dev/null | head -n 1 || true)
cat >"$facts" <<EOF
folder=$folder
host=127.0.0.1
port=$port
database=qb_test
user=quellbrook
login_user=qb_login
password_file=$folder/password
odbc_driver=$odbc_driver
clickhouse_ports=$clickhouse_ports
EOF
echo "test_servers: PostgreSQL on 127.0.0.1:$port, ClickHouse on ${clickhouse_ports:-none} ($folder)" >&2
