#!/usr/bin/env bash
# `users list --search` at scale: one million accounts with the trigram
# indexes the manual page recommends, against Debian's real psql running
# the same query (the pattern written in as a literal) over the same socket.
#
#   verdanel users list --search WORD
#   psql -X -A -t -c "SELECT <the same columns> FROM users WHERE deleted_at IS NULL
#                     AND (name ILIKE '%WORD%' OR email::text ILIKE '%WORD%') ORDER BY id"
#
# Target: at most 2 times psql's time. Prints the figures and exits non-zero
# when the target is missed.
#
# The accounts are those of bench/users_list.sh at one million (the
# database verdanel_bench_1000000, loaded once and reused); the indexes are
# made once. Settings:
#   RUNS=N                 timed runs per command (default 20)
#   SEARCH="a b"           the words searched (default: an address, a name)
#   BUILD, BENCH_PGHOST/PGPORT as bench/accounts.sh says
source "$(dirname "$0")/../scripts/lib.sh"

ACCOUNTS=1000000
DB=verdanel_bench_$ACCOUNTS
RUNS=${RUNS:-20}
read -r -a words <<<"${SEARCH:-user12345 Größe_4242}"
source "$(dirname "$0")/accounts.sh"
load_accounts "$ACCOUNTS"
q -d "$DB" -c "CREATE EXTENSION IF NOT EXISTS pg_trgm" \
  -c "CREATE INDEX IF NOT EXISTS users_name_trgm ON users USING gin (name gin_trgm_ops)" \
  -c "CREATE INDEX IF NOT EXISTS users_email_trgm ON users USING gin ((email::text) gin_trgm_ops)" \
  -c "ANALYZE users" >/dev/null

dsn="host=$sock port=$port user=postgres dbname=$DB"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "$(uptime | sed 's/.*load average: /load average: /') before"
status=0
for w in "${words[@]}"; do
  word=${w//_/ }
  # The pattern as the tool makes it: the word anywhere, its \ % _ escaped.
  pattern=$(printf '%s' "$word" | sed -e 's/[\\%_]/\\&/g')
  searched="SELECT id, name, email, activated, application_role, created_at, updated_at FROM users WHERE deleted_at IS NULL AND (name ILIKE '%$pattern%' OR email::text ILIKE '%$pattern%') ORDER BY id ASC"
  tool="env VERDANEL_DB_DSN='$dsn' $verdanel users list --search '$word'"
  client="$psql -X -A -t -h $sock -p $port -U postgres -d $DB -c \"$searched\""
  # Both find the same accounts, through the indexes.
  want=$(q -d "$DB" -tAc "SELECT count(*) FROM ($searched) f")
  lines=$(eval "$tool" | wc -l)
  [ "$lines" -eq $((want + 1)) ] || { echo "users list printed $lines lines, expected $((want + 1))" >&2; exit 1; }
  plan=$(q -d "$DB" -tAc "EXPLAIN $searched")
  grep -q users_email_trgm <<<"$plan" || { echo "the search does not use the address index:" >&2; echo "$plan" >&2; exit 1; }
  hyperfine -N --warmup 2 --runs "$RUNS" --export-json "$out/times.json" -n verdanel "$tool" -n psql "$client" >/dev/null
  /usr/bin/python3 - "$out/times.json" "$word" "$want" <<'PY' || status=1
import json, sys
t = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ratio = t["verdanel"]["median"] / t["psql"]["median"]
good = ratio <= 2.0
print(f"search {sys.argv[2]!r}: {sys.argv[3]} accounts; median verdanel {t['verdanel']['median'] * 1000:.1f} ms, "
      f"psql {t['psql']['median'] * 1000:.1f} ms: {ratio:.2f}x (target <= 2)  {'ok' if good else 'MISSED'}")
sys.exit(0 if good else 1)
PY
done
echo "$(uptime | sed 's/.*load average: /load average: /') after"
exit $status
