#!/usr/bin/env bash
# Start-up cost: every command pays process start-up plus one connection.
# Compares `verdanel db ping` over the same unix socket with two yardsticks:
# bench/ping_floor.c, the least a libpq program can do (PQconnectdb, PQexec
# "select 1", PQfinish; target: at most 1.1 times its median), and Debian's
# real psql running `select 1` (target: at most 1.5 times its median).
source "$(dirname "$0")/../scripts/lib.sh"

BUILD_TARGETS="verdanel ping_floor" build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERDANEL_TESTS=OFF >/dev/null
sock=$(start_cluster)
ensure_db "$sock" verdanel_dev
dsn="host=$sock port=$PGPORT_DEV user=postgres dbname=verdanel_dev"
psql=$(psql_bin)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

hyperfine -N --warmup 20 --runs "${RUNS:-200}" --export-json "$out/r.json" \
  -n verdanel "env VERDANEL_DB_DSN='$dsn' $ROOT/build/verdanel db ping" \
  -n floor "env VERDANEL_DB_DSN='$dsn' $ROOT/build/bench/ping_floor '$dsn'" \
  -n psql "$psql -X -q -h $sock -p $PGPORT_DEV -U postgres -d verdanel_dev -c 'select 1'" >/dev/null

/usr/bin/python3 - "$out/r.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
v, f, p = r["verdanel"]["median"], r["floor"]["median"], r["psql"]["median"]
print(f"verdanel db ping  median {v*1000:.2f} ms")
print(f"libpq floor       median {f*1000:.2f} ms")
print(f"psql select 1     median {p*1000:.2f} ms")
print(f"ratio verdanel/floor: {v/f:.2f} (target <= 1.1)")
print(f"ratio verdanel/psql:  {v/p:.2f} (target <= 1.5)")
PY
