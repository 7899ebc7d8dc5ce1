#!/usr/bin/env bash
# A filtered `users list` at scale: the inactive administrators among one
# million accounts, against Debian's real psql running the same filtered
# query over the same socket.
#
#   verdanel users list --role application:admin --inactive
#   psql -X -A -t -c "SELECT <the same columns> FROM users WHERE deleted_at IS NULL
#                     AND activated = false AND application_role = 'application:admin' ORDER BY id"
#
# Targets: at most 1.3 times psql's time, and a peak memory no larger than
# psql's. Prints the figures and exits non-zero when a target is missed.
#
# The accounts are those of bench/users_list.sh (the database verdanel_bench
# on the development cluster, loaded once and reused). Settings:
#   RUNS=N                 timed runs per command (default 20)
#   BUILD=DIR              build folder (default build)
#   BENCH_PGHOST/PGPORT    an already running server to use instead
source "$(dirname "$0")/../scripts/lib.sh"

ACCOUNTS=1000000
DB=verdanel_bench
BUILD=${BUILD:-$ROOT/build}
RUNS=${RUNS:-20}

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
  # The same accounts as bench/users_list.sh: every 50th an administrator,
  # every third not activated, so one in 150 is an inactive administrator.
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
filtered="SELECT id, name, email, activated, application_role, created_at, updated_at FROM users WHERE deleted_at IS NULL AND activated = false AND application_role = 'application:admin' ORDER BY id ASC"
declare -A cmd=(
  [verdanel]="env VERDANEL_DB_DSN='$dsn' $verdanel users list --role application:admin --inactive"
  [psql]="$psql -X -A -t -h $sock -p $port -U postgres -d $DB -c \"$filtered\""
  [verdanel-start]="env VERDANEL_DB_DSN='$dsn' $verdanel db ping"
  [psql-start]="$psql -X -A -t -h $sock -p $port -U postgres -d $DB -c 'SELECT 1'"
)
names=(verdanel psql)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Both print the same accounts.
want=$(q -d "$DB" -tAc "SELECT count(*) FROM ($filtered) f")
lines=$(eval "${cmd[verdanel]}" | wc -l)
[ "$lines" -eq $((want + 1)) ] || { echo "users list printed $lines lines, expected $((want + 1))" >&2; exit 1; }

args=()
for n in "${names[@]}"; do args+=(-n "$n" "${cmd[$n]}"); done
hyperfine -N --warmup 2 --runs "$RUNS" --export-json "$out/times.json" "${args[@]}" >&2

# Peak resident memory of each, the largest of three runs; the same for a
# connection that reads nothing, to tell what the rows cost from what the
# programs need to start.
for n in "${names[@]}" verdanel-start psql-start; do
  peak=0
  for _ in 1 2 3; do
    kb=$(eval "/usr/bin/time -v ${cmd[$n]}" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}')
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$n $peak" >>"$out/memory.txt"
done

/usr/bin/python3 - "$out/times.json" "$out/memory.txt" "$want" <<'PY'
import json, sys
t = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
mem = dict(line.split() for line in open(sys.argv[2]))
ok = True
def check(label, ratio, limit):
    global ok
    good = ratio <= limit
    ok &= good
    print(f"  {label:<30} {ratio:5.2f}  (target <= {limit})  {'ok' if good else 'MISSED'}")
print(f"{sys.argv[3]} inactive administrators among 1,000,000 accounts")
print(f"{'command':<10} {'mean ms':>8} {'median ms':>10} {'peak MB':>8}")
for n in ["verdanel", "psql"]:
    print(f"{n:<10} {t[n]['mean'] * 1000:8.1f} {t[n]['median'] * 1000:10.1f} {int(mem[n]) / 1024:8.1f}")
print("ratios (mean times, peak memory):")
check("time verdanel/psql", t["verdanel"]["mean"] / t["psql"]["mean"], 1.3)
check("memory verdanel/psql", int(mem["verdanel"]) / int(mem["psql"]), 1.0)
start = {n: int(mem[n + "-start"]) for n in ["verdanel", "psql"]}
print(f"start-up peak (db ping, SELECT 1): verdanel {start['verdanel'] / 1024:.1f} MB, psql {start['psql'] / 1024:.1f} MB")
rows = {n: max(int(mem[n]) - start[n], 1) for n in ["verdanel", "psql"]}
print(f"  memory for the rows verdanel/psql {rows['verdanel'] / rows['psql']:5.2f}  "
      f"({rows['verdanel'] / 1024:.1f} MB vs {rows['psql'] / 1024:.1f} MB above start-up)")
sys.exit(0 if ok else 1)
PY
