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
# The accounts are those of bench/users_list.sh at one million (the
# database verdanel_bench_1000000, loaded once and reused). Settings:
#   RUNS=N                 timed runs per command (default 20)
#   BUILD, BENCH_PGHOST/PGPORT as bench/accounts.sh says
source "$(dirname "$0")/../scripts/lib.sh"

ACCOUNTS=1000000
DB=verdanel_bench_$ACCOUNTS
RUNS=${RUNS:-20}
source "$(dirname "$0")/accounts.sh"
load_accounts "$ACCOUNTS"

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
  echo "$n $(peak_kb "${cmd[$n]}")" >>"$out/memory.txt"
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
