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
# Each round runs with the output going to /dev/null and through a pipe to a
# reader (hyperfine's --output=pipe), printed apart. An operator's output goes
# to a pipe, a terminal or a file: writing into /dev/null costs psql nothing,
# while the tool's output leaves its spool by sendfile either way, so the
# CPU ratio into /dev/null is higher than an operator sees. The targets are
# checked on the pipe's figures.
#
# Settings:
#   SIZES="N ..."           account counts (default "100000 1000000 5000000")
#   RUNS=N                  timed rounds, one run of each command a round,
#                           after one round of warming up (default 5)
#   OUTPUTS="pipe null"     where the output goes, each timed in every round
#   BUILD, BENCH_PGHOST/PGPORT as bench/accounts.sh says
source "$(dirname "$0")/../scripts/lib.sh"

SIZES=${SIZES:-"100000 1000000 5000000"}
RUNS=${RUNS:-5}
OUTPUTS=${OUTPUTS:-"pipe null"}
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
    for o in $OUTPUTS; do
      hyperfine -N --runs 1 --output="$o" --export-json "$out/times-$n-$o-$r.json" "${args[@]}" >/dev/null
    done
  done

  # Peak resident memory of each, the largest of three runs.
  for c in "${names[@]}"; do
    echo "$n $c $(peak_kb "${cmd[$c]}")" >>"$out/memory.txt"
  done
done

say "load after: $(uptime)"
/usr/bin/python3 - "$out" "$OUTPUTS" $SIZES <<'PY'
import json, sys
out, outputs, sizes = sys.argv[1], sys.argv[2].split(), [int(s) for s in sys.argv[3:]]
checked = "pipe" if "pipe" in outputs else outputs[0]
mem = {}
for line in open(f"{out}/memory.txt"):
    n, c, kb = line.split()
    mem[(int(n), c)] = int(kb) / 1024
import glob, statistics
# Per size and output: each command's run time in each counted round (round
# 0 warmed up).
def counted(n, o):
    return [json.load(open(f))["results"]
            for f in sorted(glob.glob(f"{out}/times-{n}-{o}-*.json"), key=lambda f: int(f.rsplit("-", 1)[1][:-5]))[1:]]
rounds = {(n, o): [{r["command"]: r["median"] for r in results} for results in counted(n, o)]
          for n in sizes for o in outputs}
# The client's CPU time of each run: user and system.
cpu = {(n, o): [{r["command"]: r["user"] + r["system"] for r in results} for results in counted(n, o)]
       for n in sizes for o in outputs}
t = {k: {c: statistics.median(r[c] for r in rounds[k]) for c in rounds[k][0]} for k in rounds}
# The median over the rounds of the ratio within each round.
def paired(k, a, b, of=rounds):
    return statistics.median(r[a] / r[b] for r in of[k])
ok = True
def check(label, value, limit, unit="", counts=True):
    global ok
    good = value <= limit
    if counts:
        ok &= good
    verdict = ("ok" if good else "MISSED") if counts else "(not checked)"
    print(f"  {label:<44} {value:7.2f}{unit}  (target <= {limit}{unit})  {verdict}")
for n in sizes:
    for o in outputs:
        k = (n, o)
        where = "through a pipe" if o == "pipe" else "into /dev/null" if o == "null" else o
        print(f"{n} accounts, output {where}: median wall s / CPU s / peak MB")
        for c in ["verdanel-text", "copy", "verdanel-json", "json_agg"]:
            print(f"  {c:<15} {t[k][c]:8.3f} s {statistics.median(r[c] for r in cpu[k]):8.3f} s {mem[(n, c)]:8.1f} MB")
        counts = o == checked
        check("text time / COPY (paired)", paired(k, "verdanel-text", "copy"), 1.0, counts=counts)
        check("JSON time / COPY (paired)", paired(k, "verdanel-json", "copy"), 1.1, counts=counts)
        check("text CPU / COPY's (paired)", paired(k, "verdanel-text", "copy", cpu), 2.0, counts=counts)
        check("JSON CPU / COPY's (paired)", paired(k, "verdanel-json", "copy", cpu), 2.0, counts=counts)
        print(f"  {'JSON time / json_agg (paired)':<44} {paired(k, 'verdanel-json', 'json_agg'):7.2f}")
    check("text peak memory", mem[(n, "verdanel-text")], 32, " MB")
    check("JSON peak memory", mem[(n, "verdanel-json")], 32, " MB")
if len(sizes) > 1:
    lo, hi = (sizes[0], checked), (sizes[-1], checked)
    for c in ["verdanel-text", "verdanel-json"]:
        check(f"{c} time per account, {hi[0]} / {lo[0]}", (t[hi][c] / hi[0]) / (t[lo][c] / lo[0]), 1.25)
sys.exit(0 if ok else 1)
PY
