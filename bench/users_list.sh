#!/usr/bin/env bash
# `users list` at scale: one million live accounts, listed as a table and as
# JSON, against Debian's real psql printing the same rows.
#
#   text: `verdanel users list`        vs psql -X -A -t printing the columns
#   JSON: `verdanel -json users list`  vs psql -X -A -t printing json_agg
#
# Targets: text at most 1.3 times psql's time, JSON at most 0.8 times
# psql's json_agg time, and the peak memory of each at most psql's (psql
# holds the whole result). Prints the figures and exits non-zero when a
# target is missed.
#
# The accounts go into a database of their own, verdanel_bench, on the
# development cluster (the development database itself is left alone); it
# is loaded once and reused. Settings:
#   RUNS=N                 timed runs per command (default 10)
#   BUILD=DIR              build folder (default build)
#   BENCH_PGHOST/PGPORT    an already running server to use instead
source "$(dirname "$0")/../scripts/lib.sh"

ACCOUNTS=1000000
DB=verdanel_bench
BUILD=${BUILD:-$ROOT/build}
RUNS=${RUNS:-10}

[ -f "$BUILD/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target verdanel >/dev/null
verdanel="$BUILD/verdanel"
psql=$(psql_bin)

if [ -n "${BENCH_PGHOST:-}" ]; then
  sock=$BENCH_PGHOST
  port=${BENCH_PGPORT:-5432}
else
  sock=$(start_cluster)
  port=$PGPORT_DEV
fi
q() { PGOPTIONS="-c client_min_messages=warning" "$psql" -X -q -v ON_ERROR_STOP=1 -h "$sock" -p "$port" -U postgres "$@"; }

live=$(q -d postgres -tAc "SELECT 1 FROM pg_database WHERE datname = '$DB'")
[ "$live" != 1 ] || live=$(q -d "$DB" -tAc "SELECT count(*) FROM users WHERE deleted_at IS NULL")
if [ "$live" != "$ACCOUNTS" ]; then
  say "loading $ACCOUNTS accounts into a fresh $DB"
  q -d postgres -c "DROP DATABASE IF EXISTS $DB WITH (FORCE)" -c "CREATE DATABASE $DB" >/dev/null
  q -d "$DB" -f "$ROOT/db/schema.sql" >/dev/null
  # Names of several lengths, some with umlauts (the table counts characters),
  # a few administrators, both activation states, times with milliseconds.
  q -d "$DB" -c "
INSERT INTO users (name, email, password_hash, activated, application_role, created_at, updated_at)
SELECT CASE WHEN i % 7 = 0 THEN 'Jürgen Größe ' || i ELSE 'Benutzer ' || i END,
       'user' || i || '@example.org',
       convert_to('\$2a\$12\$abcdefghijklmnopqrstuuABCDEFGHIJKLMNOPQRSTUVWXYZ012345', 'UTF8'),
       i % 3 <> 0,
       CASE WHEN i % 50 = 0 THEN 'application:admin' ELSE 'application:user' END,
       t, t + interval '1 hour'
FROM generate_series(1, $ACCOUNTS) AS i,
     LATERAL (SELECT timestamptz '2025-01-01 00:00:00+00' + i * interval '17.123 seconds' AS t) AS s" >/dev/null
  q -d "$DB" -c "VACUUM ANALYZE users" >/dev/null
fi

dsn="host=$sock port=$port user=postgres dbname=$DB"
columns="SELECT id, name, email, activated, application_role, created_at FROM users WHERE deleted_at IS NULL ORDER BY id"
agg="SELECT json_agg(u ORDER BY u.id) FROM (SELECT id, name, email, activated, application_role AS role, created_at, updated_at FROM users WHERE deleted_at IS NULL) u"
declare -A cmd=(
  [verdanel-text]="env VERDANEL_DB_DSN='$dsn' $verdanel users list"
  [psql-text]="$psql -X -A -t -h $sock -p $port -U postgres -d $DB -c '$columns'"
  [verdanel-json]="env VERDANEL_DB_DSN='$dsn' $verdanel -json users list"
  [psql-json]="$psql -X -A -t -h $sock -p $port -U postgres -d $DB -c '$agg'"
)
names=(verdanel-text psql-text verdanel-json psql-json)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Every account is listed, once.
lines=$(env VERDANEL_DB_DSN="$dsn" "$verdanel" users list | wc -l)
[ "$lines" -eq $((ACCOUNTS + 1)) ] || { echo "users list printed $lines lines, expected $((ACCOUNTS + 1))" >&2; exit 1; }

args=()
for n in "${names[@]}"; do args+=(-n "$n" "${cmd[$n]}"); done
hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$out/times.json" "${args[@]}" >&2

# Peak resident memory of each, the largest of three runs.
for n in "${names[@]}"; do
  peak=0
  for _ in 1 2 3; do
    kb=$(eval "/usr/bin/time -v ${cmd[$n]}" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}')
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$n $peak" >>"$out/memory.txt"
done

/usr/bin/python3 - "$out/times.json" "$out/memory.txt" <<'PY'
import json, sys
t = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
mem = dict(line.split() for line in open(sys.argv[2]))
ok = True
def check(label, ratio, limit):
    global ok
    good = ratio <= limit
    ok &= good
    print(f"  {label:<34} {ratio:5.2f}  (target <= {limit})  {'ok' if good else 'MISSED'}")
print(f"{'command':<15} {'mean s':>8} {'median s':>9} {'peak MB':>8}")
for n in ["verdanel-text", "psql-text", "verdanel-json", "psql-json"]:
    print(f"{n:<15} {t[n]['mean']:8.3f} {t[n]['median']:9.3f} {int(mem[n]) / 1024:8.1f}")
print("ratios (mean times, peak memory):")
check("text time verdanel/psql", t["verdanel-text"]["mean"] / t["psql-text"]["mean"], 1.3)
check("json time verdanel/psql json_agg", t["verdanel-json"]["mean"] / t["psql-json"]["mean"], 0.8)
check("text memory verdanel/psql", int(mem["verdanel-text"]) / int(mem["psql-text"]), 1.0)
check("json memory verdanel/psql", int(mem["verdanel-json"]) / int(mem["psql-json"]), 1.0)
sys.exit(0 if ok else 1)
PY
