#!/usr/bin/env bash
# `demo reset` over a network with latency: the same reset through
# bench/delay_proxy.py, which holds back every piece of data by 5 ms each way
# (DELAY_MS to change it), against the reset over the plain unix socket.
# Every batch of statements that waits for its answers costs one round trip;
# the difference of the medians shows what the connection and the round
# trips add. Target: at most 24 delays slower (the connection's start-up and
# authentication, four batches and COMMIT, with room for the proxy's own
# cost): 0.12 s at 5 ms each way, 1.2 s at 50 ms.
#
# Usage: bench/demo_reset_latency.sh [RUNS]        (default 5 timed runs each)
# VERDANEL_BIN=path uses that binary instead of building build/verdanel.
source "$(dirname "$0")/../scripts/lib.sh"

runs=${1:-5}
delay=${DELAY_MS:-5}
db=verdanel_bench_latency

if [ -z "${VERDANEL_BIN:-}" ]; then
  BUILD_TARGETS=verdanel build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  VERDANEL_BIN="$ROOT/build/verdanel"
fi
sock=$(start_cluster)
recreate_db "$sock" "$db"

work=$(mktemp -d)
proxy_pid=
cleanup() {
  [ -z "$proxy_pid" ] || kill "$proxy_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 "$ROOT/bench/delay_proxy.py" "$sock/.s.PGSQL.$PGPORT_DEV" "$delay" >"$work/port" &
proxy_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -1 "$work/port")
[ -n "$port" ] || { echo "the proxy did not start" >&2; exit 1; }

od -An -N12 -tx1 /dev/urandom | tr -d ' \n' >"$work/password"
echo >>"$work/password"
direct="host=$sock port=$PGPORT_DEV user=postgres dbname=$db"
delayed="host=127.0.0.1 port=$port user=postgres dbname=$db sslmode=disable gssencmode=disable"

hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  -n direct "env VERDANEL_DEMO_RESET_ENABLED=true VERDANEL_DB_DSN='$direct' $VERDANEL_BIN --yes demo reset --password-stdin --name Demo <'$work/password' >/dev/null" \
  -n delayed "env VERDANEL_DEMO_RESET_ENABLED=true VERDANEL_DB_DSN='$delayed' $VERDANEL_BIN --yes demo reset --password-stdin --name Demo <'$work/password' >/dev/null" \
  >&2

/usr/bin/python3 - "$work/times.json" "$delay" <<'PY'
import json, statistics, sys
t = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
extra = t["delayed"] - t["direct"]
print(f"demo reset, unix socket          median {t['direct'] * 1000:8.1f} ms")
print(f"demo reset, {sys.argv[2]} ms each way        median {t['delayed'] * 1000:8.1f} ms")
target = 24 * float(sys.argv[2]) / 1000
print(f"added by the latency                    {extra * 1000:8.1f} ms  (target <= {target * 1000:.0f} ms)  {'ok' if extra <= target else 'MISSED'}")
print(f"that is {extra / (2 * float(sys.argv[2]) / 1000):.1f} round trips of {2 * float(sys.argv[2]):.0f} ms")
sys.exit(0 if extra <= target else 1)
PY
