#!/usr/bin/env bash
# A hung first host: the connection string names a loopback listener that
# accepts and never answers, then the development cluster, with
# connect_timeout=2. Compares `verdanel db ping` with Debian's real psql
# running `select 1` with the same string (libpq's blocking connect, which
# applies connect_timeout per host), and prints the ratio of medians.
# Yardstick: psql. Target: at most 1.1 times psql's median.
source "$(dirname "$0")/../scripts/lib.sh"

BUILD_TARGETS=verdanel build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
sock=$(start_cluster)
ensure_db "$sock" verdanel_dev
psql=$(psql_bin)
out=$(mktemp -d)

# The hung host: listens, so the kernel completes every handshake, and never
# reads or answers.
/usr/bin/python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(128)
print(s.getsockname()[1], flush=True)
time.sleep(3600)
' >"$out/port" &
listener=$!
trap 'kill "$listener" 2>/dev/null; rm -rf "$out"' EXIT
for _ in $(seq 50); do [ -s "$out/port" ] && break; sleep 0.1; done
port=$(cat "$out/port")

dsn="host=127.0.0.1,$sock port=$port,$PGPORT_DEV user=postgres dbname=verdanel_dev connect_timeout=2 sslmode=disable"
hyperfine -N --warmup 1 --runs "${RUNS:-5}" --export-json "$out/r.json" \
  -n verdanel "env VERDANEL_DB_DSN='$dsn' $ROOT/build/verdanel db ping" \
  -n psql "$psql -X -q -d '$dsn' -c 'select 1'" >/dev/null

/usr/bin/python3 - "$out/r.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
v, p = r["verdanel"]["median"], r["psql"]["median"]
print(f"verdanel db ping, first host hung  median {v:.3f} s")
print(f"psql select 1, same string         median {p:.3f} s")
print(f"ratio verdanel/psql: {v/p:.3f} (target <= 1.1)")
PY
