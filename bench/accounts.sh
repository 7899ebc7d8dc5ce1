# Shared by the listing benchmarks: the tool's build, the server, and the
# databases of generated accounts they read. Sourced, after scripts/lib.sh.
#
# Settings:
#   BUILD=DIR               build folder (default build)
#   BENCH_PGHOST/PGPORT     an already running server to use instead

BUILD=${BUILD:-$ROOT/build}
[ -f "$BUILD/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target verdanel >/dev/null
verdanel="$BUILD/verdanel"
psql=$(psql_bin)

if [ -n "${BENCH_PGHOST:-}" ]; then
  sock=$BENCH_PGHOST
  port=${BENCH_PGPORT:-5432}
else
  sock=$(start_cluster)
  port=$PGPORT_DEV
fi

q() { PGOPTIONS="-c client_min_messages=warning" "$psql" -X -q -v ON_ERROR_STOP=1 -h "$sock" -p "$port" -U postgres "$@"; }

# load_accounts N: the database verdanel_bench_N with N live accounts, made
# once and reused. Names of several lengths, some with umlauts (the table
# counts characters); every 50th an administrator, every third not
# activated (so one in 150 is an inactive administrator); times with
# milliseconds.
load_accounts() {
  local n=$1 db=verdanel_bench_$1 live
  live=$(q -d postgres -tAc "SELECT 1 FROM pg_database WHERE datname = '$db'")
  [ "$live" != 1 ] || live=$(q -d "$db" -tAc "SELECT count(*) FROM users WHERE deleted_at IS NULL")
  [ "$live" != "$n" ] || return 0
  say "loading $n accounts into a fresh $db"
  q -d postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" -c "CREATE DATABASE $db" >/dev/null
  q -d "$db" -f "$ROOT/db/schema.sql" >/dev/null
  q -d "$db" -c "
INSERT INTO users (name, email, password_hash, activated, application_role, created_at, updated_at)
SELECT CASE WHEN i % 7 = 0 THEN 'Jürgen Größe ' || i ELSE 'Benutzer ' || i END,
       'user' || i || '@example.org',
       convert_to('\$2a\$12\$abcdefghijklmnopqrstuuABCDEFGHIJKLMNOPQRSTUVWXYZ012345', 'UTF8'),
       i % 3 <> 0,
       CASE WHEN i % 50 = 0 THEN 'application:admin' ELSE 'application:user' END,
       t, t + interval '1 hour'
FROM generate_series(1, $n) AS i,
     LATERAL (SELECT timestamptz '2025-01-01 00:00:00+00' + i * interval '17.123 seconds' AS t) AS s" >/dev/null
  q -d "$db" -c "VACUUM ANALYZE users" >/dev/null
}

# peak_kb COMMAND: the largest peak resident memory of three runs, in KiB.
peak_kb() {
  local peak=0 kb
  for _ in 1 2 3; do
    kb=$(eval "/usr/bin/time -v $1" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}')
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$peak"
}

# load_gardens N: the database verdanel_bench_gardens_N with N gardens of 3
# members each (an owner, a second owner in every fourth garden, a member or
# viewer), drawn from N accounts of which every eleventh is deleted (so some
# gardens have no live owner). Every fifth garden's members joined at the
# same instant, so the first owner is found by the account id. Garden
# 1000000000 has every account as a member (the members' listing at size). Made once
# and reused.
load_gardens() {
  local n=$1 db=verdanel_bench_gardens_$1 live
  live=$(q -d postgres -tAc "SELECT 1 FROM pg_database WHERE datname = '$db'")
  [ "$live" != 1 ] || live=$(q -d "$db" -tAc "SELECT count(*) FROM gardens WHERE id <= $n")
  if [ "$live" = "$n" ]; then
    [ "$(q -d "$db" -tAc "SELECT count(*) FROM gardens WHERE id = 1000000000")" = 1 ] || load_big_garden "$db"
    return 0
  fi
  say "loading $n gardens into a fresh $db"
  q -d postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" -c "CREATE DATABASE $db" >/dev/null
  q -d "$db" -f "$ROOT/db/schema.sql" >/dev/null
  q -d "$db" -c "
INSERT INTO users (name, email, password_hash, activated, application_role, created_at, updated_at, deleted_at)
SELECT 'Benutzer ' || i, 'user' || i || '@example.org', convert_to('x', 'UTF8'), true, 'application:user',
       timestamptz '2025-01-01 00:00:00+00', timestamptz '2025-01-01 00:00:00+00',
       CASE WHEN i % 11 = 0 THEN timestamptz '2025-06-01 00:00:00+00' END
FROM generate_series(1, $n) AS i" \
    -c "
INSERT INTO gardens (id, name, created_at)
SELECT i, CASE WHEN i % 7 = 0 THEN 'Schrebergärtchen ' || i ELSE 'Garten ' || i END,
       timestamptz '2025-01-01 00:00:00+00' + i * interval '13.377 seconds'
FROM generate_series(1, $n) AS i" \
    -c "
INSERT INTO garden_members (garden_id, user_id, role, joined_at)
SELECT g, (3 * g + k) % $n + 1,
       CASE WHEN k = 0 OR (k = 1 AND g % 4 = 0) THEN 'owner' WHEN k = 1 THEN 'member' ELSE 'viewer' END,
       timestamptz '2025-02-01 00:00:00+00' + g * interval '1 second'
         + CASE WHEN g % 5 = 0 THEN interval '0' ELSE (2 - k) * interval '1 minute' END
FROM generate_series(1, $n) AS g, generate_series(0, 2) AS k" >/dev/null
  load_big_garden "$db"
}

load_big_garden() {
  q -d "$1" -c "INSERT INTO gardens (id, name, created_at) VALUES (1000000000, 'Gemeinschaftsgarten', '2025-01-01 00:00:00+00')" \
    -c "INSERT INTO garden_members (garden_id, user_id, role, joined_at)
        SELECT 1000000000, id, CASE WHEN id = 1 THEN 'owner' ELSE 'member' END,
               timestamptz '2025-03-01 00:00:00+00' + id * interval '0.5 seconds' FROM users" >/dev/null
  q -d "$1" -c "VACUUM ANALYZE" >/dev/null
}
