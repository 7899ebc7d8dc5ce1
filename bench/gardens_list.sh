#!/usr/bin/env bash
# `gardens list` and `gardens members` at scale, as a table and as JSON,
# against Debian's real psql sending the same columns with
# `\copy (SELECT ...) TO STDOUT` (the floor: the server's rows streamed,
# nothing held, no formatting). Run at 100,000 and 600,000 gardens of three
# members each by default (bench/accounts.sh's load_gardens); the members'
# listing is that of garden 1000000000, which has every account.
#
# Each pair is timed by farm-bench --vs (the tool and psql in turn, the
# ratio taken run by run), so the figures are medians of paired runs; the
# load average is printed before and after.
#
# Targets: every listing completes, its peak memory is at most 32 MB and its
# wall time at most 1.1 times COPY's. Prints the figures (wall, client CPU
# as user + system, peak memory) and exits non-zero when a target is missed.
#
# Settings:
#   SIZES="N ..."   garden counts (default "100000 600000")
#   RUNS=N          paired runs for each (default 5)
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
ok=0
printf '%-45s %9s %9s %7s %8s %8s %7s %8s\n' "listing" "wall s" "COPY s" "wall/" "cpu s" "COPY cpu" "cpu/" "peak MB" >"$out/table"
for n in $SIZES; do
  load_gardens "$n"
  db=verdanel_bench_gardens_$n
  dsn="host=$sock port=$port user=postgres dbname=$db"
  # The statement goes in double quotes (it has single ones, and none of
  # those): farm-bench splits its --vs string as a shell would.
  copy() { echo "$psql -X -q -h $sock -p $port -U postgres -d $db -c \"\\copy ($1) to stdout\""; }
  for listing in "gardens list" "-json gardens list" "gardens members --garden-id 1000000000" "-json gardens members --garden-id 1000000000"; do
    case $listing in *members*) sql=$members ;; *) sql=$gardens ;; esac
    # The whole listing, once, before it is timed.
    lines=$(env VERDANEL_DB_DSN="$dsn" "$verdanel" ${listing/-json /} | wc -l)
    want=$(q -d "$db" -tAc "SELECT count(*) FROM ($sql) s")
    [ "$lines" -eq $((want + 1)) ] || { echo "$listing printed $lines lines, expected $((want + 1))" >&2; exit 1; }
    # shellcheck disable=SC2086
    VERDANEL_DB_DSN="$dsn" farm-bench -n "$RUNS" --timeout 600 --vs "$(copy "$sql")" -- "$verdanel" $listing \
      >"$out/run" 2>&1 || { cat "$out/run" >&2; exit 1; }
    grep -q "^A exit 0 ($RUNS of $RUNS)" "$out/run" && grep -q "^B exit 0 ($RUNS of $RUNS)" "$out/run" ||
      { cat "$out/run" >&2; exit 1; }
    med() { awk -v k="$1" '$0 ~ "^"k" " { print $(NF-1) }' "$out/run"; }
    printf '%-45s %9s %9s %7s %8s %8s %7s %8s\n' "$n: $listing" "$(med 'A wall s')" "$(med 'B wall s')" \
      "$(med 'A/B wall')" "$(med 'A cpu s')" "$(med 'B cpu s')" "$(med 'A/B cpu')" "$(med 'A peak MiB')" >>"$out/table"
    awk -v r="$(med 'A/B wall')" -v p="$(med 'A peak MiB')" 'BEGIN { exit !(r <= 1.1 && p <= 32) }' || ok=1
  done
done
cat "$out/table"
say "load after: $(uptime)"
echo "targets: wall/ (the paired ratio to COPY) <= 1.1, peak <= 32 MB: $([ $ok = 0 ] && echo met || echo MISSED)"
exit $ok
