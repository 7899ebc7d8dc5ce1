#!/usr/bin/env bash
# `users import` against its floor. Hashing is the work: each account gets a
# generated password and its cost-12 bcrypt hash, so an import of N rows on
# W workers cannot beat N hashes divided by W. The yardstick of each round is
# that floor, with the time of one hash measured in the same round
# (bench/bcrypt_bench), plus the database work: the same import as a dry run
# (every statement and check, rolled back, no hashes). Rows of one round run
# side by side, so that a drifting machine moves both; the ratios are the
# medians over the rounds, and scaling is printed as a table. Then the peak
# memory of a large dry run (--invite, nothing hashed).
#
# Targets: import at most 1.15 times (floor + database work) at every worker
# count; the large dry run at most 64 MB.
#
# Settings:
#   ROWS=N         accounts of the timed import (default 2000)
#   WORKERS="..."  worker counts (default "4 8 all"; "all" is one per core)
#   RUNS=N         timed rounds after one round of warming up (default 3)
#   BIG=N          accounts of the memory run (default 100000)
#   BUILD, BENCH_PGHOST/PGPORT as bench/accounts.sh says
source "$(dirname "$0")/../scripts/lib.sh"

ROWS=${ROWS:-2000}
WORKERS=${WORKERS:-"4 8 all"}
RUNS=${RUNS:-3}
BIG=${BIG:-100000}
source "$(dirname "$0")/accounts.sh"
cmake --build "$BUILD" --target bcrypt_bench >/dev/null
bcrypt="$BUILD/bench/bcrypt_bench"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
db=verdanel_bench_import
q -d postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" -c "CREATE DATABASE $db" >/dev/null
q -d "$db" -f "$ROOT/db/schema.sql" >/dev/null
dsn="host=$sock port=$port user=postgres dbname=$db"

# name,email rows; every seventh name with umlauts and a comma (quoted).
make_file() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
n, path = int(sys.argv[1]), sys.argv[2]
with open(path, "w", newline="") as f:
    f.write("name,email\r\n")
    for i in range(1, n + 1):
        name = f'"Größe, Jürgen {i}"' if i % 7 == 0 else f"Benutzer {i}"
        f.write(f"{name},user{i}@example.org\r\n")
PY
}
make_file "$ROWS" "$out/rows.csv"
make_file "$BIG" "$out/big.csv"

cores=$(nproc)
empty="$psql -X -q -h $sock -p $port -U postgres -d $db -c 'TRUNCATE users CASCADE'"
say "load: $(uptime)"
for r in $(seq 0 "$RUNS"); do
  for w in $WORKERS; do
    n=$w
    [ "$w" = all ] && n=$cores
    args=(-n "import-$n" "sh -c \"$empty && VERDANEL_IMPORT_WORKERS=$n VERDANEL_DB_DSN='$dsn' $verdanel users import --file $out/rows.csv --active >/dev/null\"")
    args+=(-n "database-$n" "sh -c \"$empty && VERDANEL_DB_DSN='$dsn' $verdanel users import --file $out/rows.csv --active --dry-run >/dev/null\"")
    args+=(-n "hash-$n" "$bcrypt")
    hyperfine -N --runs 1 --export-json "$out/times-$n-$r.json" "${args[@]}" >/dev/null
  done
done
say "load: $(uptime)"
big_kb=$(peak_kb "env VERDANEL_DB_DSN='$dsn' $verdanel users import --file $out/big.csv --invite --dry-run")

/usr/bin/python3 - "$out" "$ROWS" "$RUNS" "$cores" "$big_kb" "$BIG" $WORKERS <<'PY'
import glob, json, statistics, sys
out, rows, runs, cores, big_kb, big = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
workers = [cores if w == "all" else int(w) for w in sys.argv[7:]]
ok = True
print(f"users import of {rows} rows --active, medians of {runs} rounds (round 0 warmed up)")
print(f"{'workers':>7}  {'import s':>9}  {'floor s':>8}  {'database s':>10}  {'ratio':>6}  {'speed-up':>8}")
print(f"(speed-up: against {workers[0]} workers)")
first = None
for n in workers:
    ratios, imports, floors, dbs = [], [], [], []
    for r in range(1, runs + 1):
        t = {x["command"].rsplit("-", 1)[0]: x["median"] for x in json.load(open(f"{out}/times-{n}-{r}.json"))["results"]}
        floor = rows * t["hash"] / n
        ratios.append(t["import"] / (floor + t["database"]))
        imports.append(t["import"]); floors.append(floor); dbs.append(t["database"])
    imp = statistics.median(imports)
    first = first or imp  # the speed-up is against the first worker count
    ratio = statistics.median(ratios)
    ok = ok and ratio <= 1.15
    print(f"{n:>7}  {imp:>9.2f}  {statistics.median(floors):>8.2f}  {statistics.median(dbs):>10.2f}  {ratio:>6.3f}  {first / imp:>8.2f}")
mb = big_kb / 1024
print(f"users import of {big} rows --invite --dry-run: peak {mb:.1f} MB (target at most 64 MB)")
ok = ok and mb <= 64
print("targets met" if ok else "a target was missed")
sys.exit(0 if ok else 1)
PY
