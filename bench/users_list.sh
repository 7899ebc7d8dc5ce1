#!/usr/bin/env bash
# `users list` at scale, as a table and as JSON, against Debian's real psql
# sending the same rows: `\copy (SELECT ...) TO STDOUT` of the same columns
# (the floor: the server's rows, streamed, nothing held, no formatting) and,
# for JSON, the server's own json_agg. Run at 100,000, 1,000,000 and
# 5,000,000 accounts by default; the accounts of each size live in a database
# of their own on the development cluster (verdanel_bench_N), loaded once and
# reused.
#
# Targets: text at most 1.0 times COPY's time, JSON at most 1.1 times COPY's,
# peak memory at most 32 MB at every size, and time per account growing no
# worse than linearly from the smallest size to the largest (the largest's
# time per account at most 1.25 times the smallest's), and the client's CPU
# time (user + system, the process's own) at most 2 times that of psql's
# COPY, taken within each round like the times. Prints the figures and
# exits non-zero when a target is missed.
#
# Settings:
#   SIZES="N ..."           account counts (default "100000 1000000 5000000")
#   RUNS=N                  timed rounds, one run of each command a round,
#                           after one round of warming up (default 5)
#   BUILD, BENCH_PGHOST/PGPORT as bench/accounts.sh says
source "$(dirname "$0")/../scripts/lib.sh"

SIZES=${SIZES:-"100000 1000000 5000000"}
RUNS=${RUNS:-5}
source "$(dirname "$0")/accounts.sh"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
columns="SELECT id, name, email, activated, application_role, created_at FROM users WHERE deleted_at IS NULL ORDER BY id"
agg="SELECT json_agg(u ORDER BY u.id) FROM (SELECT id, name, email, activated, application_role AS role, created_at, updated_at FROM users WHERE deleted_at IS NULL) u"
names=(verdanel-text copy verdanel-json json_agg)

say "load before: $(uptime)"
for n in $SIZES; do
  load_accounts "$n"
  db=verdanel_bench_$n
  dsn="host=$sock port=$port user=postgres dbname=$db"
  declare -A cmd=(
    [verdanel-text]="env VERDANEL_DB_DSN='$dsn' $verdanel users list"
    [copy]="$psql -X -q -h $sock -p $port -U postgres -d $db -c '\\copy ($columns) to stdout'"
    [verdanel-json]="env VERDANEL_DB_DSN='$dsn' $verdanel -json users list"
    [json_agg]="$psql -X -A -t -h $sock -p $port -U postgres -d $db -c '$agg'"
  )
  # Every account is listed, once.
  lines=$(env VERDANEL_DB_DSN="$dsn" "$verdanel" users list | wc -l)
  [ "$lines" -eq $((n + 1)) ] || { echo "users list printed $lines lines, expected $((n + 1))" >&2; exit 1; }

  say "timing at $n accounts ($RUNS rounds of one run each)"
  args=()
  for c in "${names[@]}"; do args+=(-n "$c" "${cmd[$c]}"); done
  # One run of each command a round, so that the ratios compare runs made
  # side by side when the machine's speed drifts; the first round warms up.
  for r in $(seq 0 "$RUNS"); do
    hyperfine -N --runs 1 --export-json "$out/times-$n-$r.json" "${args[@]}" >/dev/null
  done

  # Peak resident memory of each, the largest of three runs.
  for c in "${names[@]}"; do
    echo "$n $c $(peak_kb "${cmd[$c]}")" >>"$out/memory.txt"
  done
done

say "load after: $(uptime)"
/usr/bin/python3 - "$out" $SIZES <<'PY'
import json, sys
out, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
mem = {}
for line in open(f"{out}/memory.txt"):
    n, c, kb = line.split()
    mem[(int(n), c)] = int(kb) / 1024
import glob, statistics
# Per size: each command's run time in each counted round (round 0 warmed up).
def counted(n):
    return [json.load(open(f))["results"]
            for f in sorted(glob.glob(f"{out}/times-{n}-*.json"), key=lambda f: int(f.rsplit("-", 1)[1][:-5]))[1:]]
rounds = {n: [{r["command"]: r["median"] for r in results} for results in counted(n)] for n in sizes}
# The client's CPU time of each run: user and system.
cpu = {n: [{r["command"]: r["user"] + r["system"] for r in results} for results in counted(n)] for n in sizes}
t = {n: {c: statistics.median(r[c] for r in rounds[n]) for c in rounds[n][0]} for n in sizes}
# The median over the rounds of the ratio within each round.
def paired(n, a, b, of=rounds):
    return statistics.median(r[a] / r[b] for r in of[n])
ok = True
def check(label, value, limit, unit=""):
    global ok
    good = value <= limit
    ok &= good
    print(f"  {label:<44} {value:7.2f}{unit}  (target <= {limit}{unit})  {'ok' if good else 'MISSED'}")
for n in sizes:
    print(f"{n} accounts: median wall s / CPU s / peak MB")
    for c in ["verdanel-text", "copy", "verdanel-json", "json_agg"]:
        print(f"  {c:<15} {t[n][c]:8.3f} s {statistics.median(r[c] for r in cpu[n]):8.3f} s {mem[(n, c)]:8.1f} MB")
    check("text time / COPY (paired)", paired(n, "verdanel-text", "copy"), 1.0)
    check("JSON time / COPY (paired)", paired(n, "verdanel-json", "copy"), 1.1)
    check("text CPU / COPY's (paired)", paired(n, "verdanel-text", "copy", cpu), 2.0)
    check("JSON CPU / COPY's (paired)", paired(n, "verdanel-json", "copy", cpu), 2.0)
    print(f"  {'JSON time / json_agg (paired)':<44} {paired(n, 'verdanel-json', 'json_agg'):7.2f}")
    check("text peak memory", mem[(n, "verdanel-text")], 32, " MB")
    check("JSON peak memory", mem[(n, "verdanel-json")], 32, " MB")
if len(sizes) > 1:
    lo, hi = sizes[0], sizes[-1]
    for c in ["verdanel-text", "verdanel-json"]:
        check(f"{c} time per account, {hi} / {lo}", (t[hi][c] / hi) / (t[lo][c] / lo), 1.25)
sys.exit(0 if ok else 1)
PY
