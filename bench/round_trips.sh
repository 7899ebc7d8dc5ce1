#!/usr/bin/env bash
# How many round trips does each command wait for? Every command runs over
# the plain unix socket and through bench/delay_proxy.py, which holds back
# every piece of data by DELAY ms each way (5 and 50 by default); the extra
# time of the medians divided by the round-trip time (2 x DELAY) is printed
# as round trips. psql beside them: `psql -c "SELECT 1"` (a connection and one statement, the
# floor every command pays) and psql running the reset's statements one by
# one is what `demo reset` cost before it sent them in batches (one round
# trip each, about 160).
#
# Targets: the connection's own round trips plus at most 2 for each
# single-account command; `demo reset` at most 0.12 s slower at 5 ms and
# 1.2 s at 50 ms (the connection and 5 batches).
#
# Usage: bench/round_trips.sh [RUNS]          (default 5 timed runs each)
# DELAYS="5 50" picks the delays; VERDANEL_BIN=path uses that binary instead
# of building build/verdanel.
source "$(dirname "$0")/../scripts/lib.sh"

runs=${1:-5}
delays=${DELAYS:-5 50}
db=verdanel_bench_round_trips

install_packages test
if [ -z "${VERDANEL_BIN:-}" ]; then
  BUILD_TARGETS=verdanel build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  VERDANEL_BIN="$ROOT/build/verdanel"
fi
psql="$(pg_bindir)/psql"
sock=$(start_cluster)
recreate_db "$sock" "$db"

work=$(mktemp -d)
proxy_pid=
cleanup() {
  # shellcheck disable=SC2086 # one pid per delay
  [ -z "$proxy_pid" ] || kill $proxy_pid 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

od -An -N12 -tx1 /dev/urandom | tr -d ' \n' >"$work/password"
echo >>"$work/password"
direct="host=$sock port=$PGPORT_DEV user=postgres dbname=$db"
env VERDANEL_DEMO_RESET_ENABLED=true VERDANEL_DB_DSN="$direct" "$VERDANEL_BIN" --yes demo reset --password-stdin \
  <"$work/password" >/dev/null
garden=$("$psql" -X -qAt -h "$sock" -p "$PGPORT_DEV" -U postgres -d "$db" -c "SELECT id FROM gardens")

# name | command line (run by bash, with $DSN set to the connection string)
cat >"$work/commands" <<EOF
psql, SELECT 1|$psql -X -q -d "\$DSN" -c "SELECT 1" >/dev/null
db ping|$VERDANEL_BIN db ping >/dev/null
users show|$VERDANEL_BIN users show --email mara@example.com >/dev/null
users set-role|$VERDANEL_BIN users set-role --email mara@example.com --role application:user >/dev/null
users activate|$VERDANEL_BIN users activate --email mara@example.com >/dev/null
users deactivate|$VERDANEL_BIN users deactivate --email timo@example.com >/dev/null
users reset-password|$VERDANEL_BIN users reset-password --email timo@example.com --password-stdin <$work/password >/dev/null
users create --active|$VERDANEL_BIN users create --name Bench --email "b\$RANDOM\$RANDOM@example.org" --active --password-stdin <$work/password >/dev/null
gardens list|$VERDANEL_BIN gardens list >/dev/null
gardens members|$VERDANEL_BIN gardens members --garden-id $garden >/dev/null
demo reset|env VERDANEL_DEMO_RESET_ENABLED=true $VERDANEL_BIN --yes demo reset --password-stdin --name Demo <$work/password >/dev/null
EOF

printf '%-28s %8s' "command" "direct"
for d in $delays; do printf ' %12s %8s' "+${d}ms each" "trips"; done
echo

for d in $delays; do
  /usr/bin/python3 "$ROOT/bench/delay_proxy.py" "$sock/.s.PGSQL.$PGPORT_DEV" "$d" >"$work/port-$d" &
  proxy_pid="$proxy_pid $!"
  for _ in $(seq 50); do [ -s "$work/port-$d" ] && break; sleep 0.1; done
  [ -s "$work/port-$d" ] || { echo "the proxy did not start" >&2; exit 1; }
done

while IFS='|' read -r name cmd; do
  args=(-n direct "DSN='$direct' VERDANEL_DB_DSN='$direct' bash -c '$cmd'")
  for d in $delays; do
    port=$(head -1 "$work/port-$d")
    dsn="host=127.0.0.1 port=$port user=postgres dbname=$db sslmode=disable gssencmode=disable"
    args+=(-n "d$d" "DSN='$dsn' VERDANEL_DB_DSN='$dsn' bash -c '$cmd'")
  done
  hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/t.json" "${args[@]}" >/dev/null
  /usr/bin/python3 - "$work/t.json" "$name" $delays <<'PY'
import json, statistics, sys
t = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
line = f"{sys.argv[2]:<28} {t['direct'] * 1000:6.0f} ms"
for d in sys.argv[3:]:
    extra = t["d" + d] - t["direct"]
    line += f" {extra * 1000:+9.0f} ms {extra / (2 * float(d) / 1000):8.1f}"
print(line)
PY
done <"$work/commands"
echo "(load: $(uptime | sed 's/.*load average: //'))"
