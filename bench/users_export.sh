#!/usr/bin/env bash
# `users export` at scale, as CSV and as NDJSON, against Debian's real psql
# sending the same columns: `\copy (SELECT ...) TO STDOUT (FORMAT csv,
# HEADER)` of the accounts with their first garden membership (the floor: the
# server's rows, streamed, nothing held). The accounts are those of
# bench/accounts.sh (verdanel_bench_N, loaded once and reused); every tenth
# account is also made a member of one of ten gardens, once, so that the
# membership columns carry values.
#
# Targets: each format at most 1.2 times COPY's time (the median over the
# rounds of the ratio within each round) and peak memory at most 64 MB.
# Prints the figures and exits non-zero when a target is missed.
#
# Settings:
#   N=COUNT    accounts (default 1000000)
#   RUNS=N     timed rounds, one run of each command a round, after one
#              round of warming up (default 5)
#   BUILD, BENCH_PGHOST/PGPORT as bench/accounts.sh says
source "$(dirname "$0")/../scripts/lib.sh"

N=${N:-1000000}
RUNS=${RUNS:-5}
source "$(dirname "$0")/accounts.sh"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
load_accounts "$N"
db=verdanel_bench_$N
dsn="host=$sock port=$port user=postgres dbname=$db"
if [ "$(q -d "$db" -tAc "SELECT count(*) FROM garden_members")" = 0 ]; then
  say "adding the memberships of every tenth account"
  q -d "$db" -c "
INSERT INTO gardens (name) SELECT 'Garten ' || g FROM generate_series(1, 10) AS g;
INSERT INTO garden_members (garden_id, user_id, role)
SELECT (SELECT min(id) FROM gardens) + u.id % 10, u.id, CASE WHEN u.id % 3 = 0 THEN 'owner' ELSE 'member' END
FROM users u WHERE u.id % 10 = 0" >/dev/null
  q -d "$db" -c "VACUUM ANALYZE garden_members" >/dev/null
fi

columns="SELECT u.id, u.name, u.email, u.application_role AS role, m.garden_id, m.role AS garden_role, u.activated, u.created_at FROM users u LEFT JOIN LATERAL (SELECT gm.garden_id, gm.role FROM garden_members gm WHERE gm.user_id = u.id ORDER BY gm.joined_at, gm.garden_id LIMIT 1) m ON true WHERE u.deleted_at IS NULL ORDER BY u.id"
names=(verdanel-csv verdanel-ndjson copy)
declare -A cmd=(
  [verdanel-csv]="env VERDANEL_DB_DSN='$dsn' $verdanel users export"
  [verdanel-ndjson]="env VERDANEL_DB_DSN='$dsn' $verdanel users export --format ndjson"
  [copy]="$psql -X -q -h $sock -p $port -U postgres -d $db -c '\\copy ($columns) to stdout (format csv, header)'"
)
# Every account is exported, once, and the CSV has COPY's rows.
lines=$(env VERDANEL_DB_DSN="$dsn" "$verdanel" users export | wc -l)
[ "$lines" -eq $((N + 1)) ] || { echo "users export wrote $lines lines, expected $((N + 1))" >&2; exit 1; }
copied=$(eval "${cmd[copy]}" | wc -l)
[ "$copied" -eq "$lines" ] || { echo "COPY wrote $copied lines, the export $lines" >&2; exit 1; }

say "load: $(uptime)"
args=()
for c in "${names[@]}"; do args+=(-n "$c" "${cmd[$c]}"); done
for r in $(seq 0 "$RUNS"); do
  hyperfine -N --runs 1 --export-json "$out/times-$r.json" "${args[@]}" >/dev/null
done
say "load: $(uptime)"
for c in "${names[@]}"; do echo "$c $(peak_kb "${cmd[$c]}")" >>"$out/memory.txt"; done

/usr/bin/python3 - "$out" "$N" "$RUNS" <<'PY'
import json, statistics, sys
out, n, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
mem = {c: int(kb) / 1024 for c, kb in (l.split() for l in open(f"{out}/memory.txt"))}
rounds = [{x["command"]: x["median"] for x in json.load(open(f"{out}/times-{r}.json"))["results"]}
          for r in range(1, runs + 1)]
t = {c: statistics.median(r[c] for r in rounds) for c in rounds[0]}
ok = True
def check(label, value, limit, unit=""):
    global ok
    good = value <= limit
    ok &= good
    print(f"  {label:<36} {value:7.2f}{unit}  (target <= {limit}{unit})  {'ok' if good else 'MISSED'}")
print(f"users export of {n} accounts, medians of {runs} rounds (round 0 warmed up): s / peak MB")
for c in ["verdanel-csv", "verdanel-ndjson", "copy"]:
    print(f"  {c:<16} {t[c]:8.3f} s {mem[c]:8.1f} MB")
for c in ["verdanel-csv", "verdanel-ndjson"]:
    check(f"{c} time / COPY (paired)", statistics.median(r[c] / r["copy"] for r in rounds), 1.2)
    check(f"{c} peak memory", mem[c], 64, " MB")
print("targets met" if ok else "a target was missed")
sys.exit(0 if ok else 1)
PY
