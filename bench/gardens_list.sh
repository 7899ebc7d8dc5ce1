#!/usr/bin/env bash
# `gardens list` and `gardens members` at scale, as a table and as JSON,
# against Debian's real psql sending the same columns with
# `\copy (SELECT ...) TO STDOUT` (the floor: the server's rows streamed,
# nothing held, no formatting). Run at 100,000 and 600,000 gardens of three
# members each by default (bench/accounts.sh's load_gardens); the members'
# listing is that of garden 1000000000, which has every account.
#
# Each pair is timed by hyperfine, one run of the tool and one of psql a
# round, the ratio taken round by round, so the figures are medians of
# paired runs; the load average is printed before and after.
#
# Targets: every listing completes, its peak memory is at most 32 MB and its
# wall time at most 1.1 times COPY's. Prints the figures (wall, client CPU
# as user + system, peak memory) and exits non-zero when a target is missed.
#
# Settings:
#   SIZES="N ..."   garden counts (default "100000 600000")
#   RUNS=N          paired rounds for each, after one round of warming up
#                   (default 5)
#   BUILD, BENCH_PGHOST/PGPORT as bench/accounts.sh says
source "$(dirname "$0")/../scripts/lib.sh"

SIZES=${SIZES:-"100000 600000"}
RUNS=${RUNS:-5}
source "$(dirname "$0")/accounts.sh"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The columns each listing prints, as the tool's statements read them.
gardens="SELECT g.id, g.name, COALESCE(o.email, ''), COALESCE(c.members, 0), g.created_at FROM gardens g LEFT JOIN (SELECT m.garden_id, count(*) AS members FROM garden_members m JOIN users u ON u.id = m.user_id AND u.deleted_at IS NULL GROUP BY m.garden_id) c ON c.garden_id = g.id LEFT JOIN (SELECT DISTINCT ON (m.garden_id) m.garden_id, u.email::text AS email FROM garden_members m JOIN users u ON u.id = m.user_id AND u.deleted_at IS NULL WHERE m.role = 'owner' ORDER BY m.garden_id, m.joined_at, u.id) o ON o.garden_id = g.id ORDER BY g.id"
members="SELECT u.id, u.email, u.name, m.role, m.joined_at FROM gardens g LEFT JOIN (garden_members m JOIN users u ON u.id = m.user_id AND u.deleted_at IS NULL) ON m.garden_id = g.id WHERE g.id = 1000000000 ORDER BY m.joined_at, u.id"

say "load before: $(uptime)"
listings=("gardens list" "-json gardens list" "gardens members --garden-id 1000000000" "-json gardens members --garden-id 1000000000")
for n in $SIZES; do
  load_gardens "$n"
  db=verdanel_bench_gardens_$n
  dsn="host=$sock port=$port user=postgres dbname=$db"
  # psql reads its \copy from a file: the statements hold quotes of both kinds.
  printf '\\copy (%s) to stdout\n' "$gardens" >"$out/gardens.sql"
  printf '\\copy (%s) to stdout\n' "$members" >"$out/members.sql"
  for i in "${!listings[@]}"; do
    listing=${listings[$i]}
    case $listing in *members*) sql=$members file=$out/members.sql ;; *) sql=$gardens file=$out/gardens.sql ;; esac
    tool="env VERDANEL_DB_DSN='$dsn' $verdanel $listing"
    copy="$psql -X -q -h $sock -p $port -U postgres -d $db -f $file"
    # The whole listing, once, before it is timed.
    lines=$(env VERDANEL_DB_DSN="$dsn" "$verdanel" ${listing/-json /} | wc -l)
    want=$(q -d "$db" -tAc "SELECT count(*) FROM ($sql) s")
    [ "$lines" -eq $((want + 1)) ] || { echo "$listing printed $lines lines, expected $((want + 1))" >&2; exit 1; }
    copied=$(eval "$copy" | wc -l)
    [ "$copied" -eq "$want" ] || { echo "psql copied $copied lines of $listing, expected $want" >&2; exit 1; }
    say "timing $listing at $n gardens ($RUNS rounds)"
    for r in $(seq 0 "$RUNS"); do
      hyperfine -N --runs 1 --export-json "$out/times-$n-$i-$r.json" -n tool "$tool" -n copy "$copy" >/dev/null
    done
    echo "$n $i $(peak_kb "$tool")" >>"$out/memory.txt"
  done
done
say "load after: $(uptime)"
/usr/bin/python3 - "$out" "${listings[@]}" <<'PY'
import glob, json, statistics, sys
out, listings = sys.argv[1], sys.argv[2:]
mem = {}
for line in open(f"{out}/memory.txt"):
    n, i, kb = line.split()
    mem[(int(n), int(i))] = int(kb) / 1024
ok = True
print(f"{'listing':<45} {'wall s':>8} {'COPY s':>8} {'wall/':>6} {'cpu s':>7} {'COPY cpu':>8} {'cpu/':>6} {'peak MB':>8}")
for (n, i) in sorted(mem):
    files = sorted(glob.glob(f"{out}/times-{n}-{i}-*.json"), key=lambda f: int(f.rsplit("-", 1)[1][:-5]))[1:]
    rounds = [{r["command"]: r for r in json.load(open(f))["results"]} for f in files]
    wall = lambda c: statistics.median(r[c]["median"] for r in rounds)
    cpu = lambda c: statistics.median(r[c]["user"] + r[c]["system"] for r in rounds)
    ratio = statistics.median(r["tool"]["median"] / r["copy"]["median"] for r in rounds)
    cpu_ratio = statistics.median((r["tool"]["user"] + r["tool"]["system"]) / (r["copy"]["user"] + r["copy"]["system"]) for r in rounds)
    peak = mem[(n, i)]
    ok &= ratio <= 1.1 and peak <= 32
    print(f"{str(n) + ': ' + listings[i]:<45} {wall('tool'):8.3f} {wall('copy'):8.3f} {ratio:6.2f} {cpu('tool'):7.3f} {cpu('copy'):8.3f} {cpu_ratio:6.2f} {peak:8.1f}")
print(f"targets: wall/ (the paired ratio to COPY) <= 1.1, peak <= 32 MB: {'met' if ok else 'MISSED'}")
sys.exit(0 if ok else 1)
PY
