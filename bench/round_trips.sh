#!/usr/bin/env bash
# How many round trips does each command wait for? Every command runs over
# the plain unix socket and through bench/delay_proxy.py, which holds back
# every piece of data by DELAY ms each way (5 and 50 by default); the extra
# time of the medians divided by the round-trip time (2 x DELAY) is printed
# as round trips, the connection's own included.
#
# The yardstick, in the same run, is psql running the same statements one
# by one: the statements the command sent are captured once from the
# server's statement log (its parameters written in as literals, BEGIN and
# COMMIT kept), and `psql -f` sends each and waits for its answer before
# the next, as a client does that does not pipeline. So the psql column is
# what the command would cost if every statement were its own round trip.
# `psql -c "SELECT 1"` is the floor: a connection and one statement.
#
# Targets: the connection's own round trips plus at most 2 for each
# single-account command (`users create --active` at most 2 in all, its
# connection hidden under the hash); `demo reset` at most 0.12 s slower at
# 5 ms and 1.2 s at 50 ms (the connection and 5 batches).
#
# Usage: bench/round_trips.sh [RUNS]          (default 5 timed runs each)
# DELAYS="5 50" picks the delays; VERDANEL_BIN=path uses that binary instead
# of building build/verdanel. Nothing else may use the dev cluster while it
# runs: the statements are read from its log.
source "$(dirname "$0")/../scripts/lib.sh"

runs=${1:-5}
delays=${DELAYS:-5 50}
db=verdanel_bench_round_trips
demo_db=verdanel_bench_round_trips_demo

install_packages test
if [ -z "${VERDANEL_BIN:-}" ]; then
  BUILD_TARGETS=verdanel build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  VERDANEL_BIN="$ROOT/build/verdanel"
fi
psql="$(pg_bindir)/psql"
sock=$(start_cluster)
server_log="$(pg_dir)/server.log"
recreate_db "$sock" "$db"
recreate_db "$sock" "$demo_db"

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
demo_direct="host=$sock port=$PGPORT_DEV user=postgres dbname=$demo_db"
sql() { "$psql" -X -q -v ON_ERROR_STOP=1 -h "$sock" -p "$PGPORT_DEV" -U postgres "$@"; }
env VERDANEL_DEMO_RESET_ENABLED=true VERDANEL_DB_DSN="$direct" "$VERDANEL_BIN" --yes demo reset --password-stdin \
  <"$work/password" >/dev/null
garden=$(sql -d "$db" -At -c "SELECT id FROM gardens")
# Cara is invited again and again, added to and removed from the garden;
# Lea is deleted and made anew before each run.
sql -d "$db" -c "INSERT INTO users (name, email, password_hash, activated) VALUES ('Cara', 'cara@example.org', 'h', false)"

# Before each timed run: what the command changes is put back, so that the
# tool and the replay of its statements both start from the same rows.
cat >"$work/prepare-none.sql" <<'SQL'
SELECT 1;
SQL
cat >"$work/prepare-create.sql" <<'SQL'
DELETE FROM users WHERE email = 'bench-new@example.org';
SQL
cat >"$work/prepare-add-user.sql" <<SQL
DELETE FROM garden_members WHERE garden_id = $garden AND user_id = (SELECT id FROM users WHERE email = 'cara@example.org');
SQL
cat >"$work/prepare-remove-user.sql" <<SQL
INSERT INTO garden_members (garden_id, user_id, role) SELECT $garden, id, 'viewer' FROM users
  WHERE email = 'cara@example.org' ON CONFLICT DO NOTHING;
SQL
cat >"$work/prepare-delete.sql" <<SQL
DELETE FROM tokens WHERE user_id IN (SELECT id FROM users WHERE email = 'lea@example.org');
DELETE FROM garden_members WHERE user_id IN (SELECT id FROM users WHERE email = 'lea@example.org');
DELETE FROM users WHERE email = 'lea@example.org';
INSERT INTO users (name, email, password_hash, activated) VALUES ('Lea', 'lea@example.org', 'h', true);
INSERT INTO garden_members (garden_id, user_id, role) SELECT $garden, id, 'member' FROM users WHERE email = 'lea@example.org';
SQL
# The demo database holds the demo data only: every sequence starts again,
# so the replay's literal ids are the ids its own inserts create.
cat >"$work/prepare-demo.sql" <<'SQL'
SELECT setval(c.oid::regclass, 1, false) FROM pg_class c WHERE c.relkind = 'S';
SQL

# name | prepare file | database | command line (run by bash, with $VERDANEL_DB_DSN set)
tool="$VERDANEL_BIN"
cat >"$work/commands" <<EOF
db ping|none|$db|$tool db ping
users show|none|$db|$tool users show --email mara@example.com
users set-role|none|$db|$tool users set-role --email mara@example.com --role application:user
users activate|none|$db|$tool users activate --email mara@example.com
users deactivate|none|$db|$tool users deactivate --email timo@example.com
users reset-password|none|$db|$tool users reset-password --email timo@example.com --password-stdin <$work/password
users create --active|create|$db|$tool users create --name Bench --email bench-new@example.org --active --password-stdin <$work/password
users invite|none|$db|$tool users invite --email cara@example.org
gardens add-user|add-user|$db|$tool gardens add-user --garden-id $garden --email cara@example.org --role viewer
gardens remove-user|remove-user|$db|$tool -yes gardens remove-user --garden-id $garden --email cara@example.org
users delete|delete|$db|$tool -yes users delete --email lea@example.org
gardens list|none|$db|$tool gardens list
gardens members|none|$db|$tool gardens members --garden-id $garden
demo reset|demo|$demo_db|env VERDANEL_DEMO_RESET_ENABLED=true $tool --yes demo reset --password-stdin --name Demo <$work/password
EOF

# capture LOG_OFFSET OUT: the statements of the first session that logged
# any after the offset, as a psql script with the parameters as literals.
capture() {
  /usr/bin/python3 - "$server_log" "$1" "$2" <<'PY'
import re, sys
path, offset, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(path, "rb") as f:
    f.seek(offset)
    text = f.read().decode("utf-8", "surrogateescape")
# Entries as the default log_line_prefix '%m [%p] ' writes them; the lines of
# a multi-line message continue with a tab.
head = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+ \S+ \[(\d+)\] ([A-Z]+):  (.*)$")
entries = []
for line in text.split("\n"):
    m = head.match(line)
    if m:
        entries.append([m.group(1), m.group(2), m.group(3)])
    elif entries and line.startswith("\t"):
        entries[-1][2] += "\n" + line[1:]
def statement(kind, msg):
    if kind != "LOG":
        return None
    if msg.startswith("statement: "):
        return msg[len("statement: "):]
    if msg.startswith("execute "):
        return msg.split(": ", 1)[1]
    return None
pid = next((p for p, kind, msg in entries if statement(kind, msg) is not None), None)
if pid is None:
    sys.exit("no statement found in the server log")
param = re.compile(r"\$(\d+) = (NULL|'(?:[^']|'')*')(?:, |$)", re.S)
placeholder = re.compile(r"\$(\d+)\b")
statements = []
for p, kind, msg in entries:
    if p != pid:
        continue
    s = statement(kind, msg)
    if s is not None:
        statements.append([s, {}])
    elif kind == "DETAIL" and msg.startswith("parameters: ") and statements:
        statements[-1][1] = {m.group(1): m.group(2) for m in param.finditer(msg[len("parameters: "):])}
with open(out, "w", encoding="utf-8", errors="surrogateescape") as f:
    for text, values in statements:
        if values:
            text = placeholder.sub(lambda m: values[m.group(1)], text)
        text = text.strip().rstrip(";")
        # An empty statement (the ping's) still costs psql a round trip.
        f.write((text if text else "SELECT") + ";\n")
print(len(statements))
PY
}

printf '%-24s %7s %5s' "command" "direct" "stmts"
for d in $delays; do printf ' | +%-3s ms: %8s %6s %6s' "$d" "extra" "trips" "psql"; done
echo

for d in $delays; do
  /usr/bin/python3 "$ROOT/bench/delay_proxy.py" "$sock/.s.PGSQL.$PGPORT_DEV" "$d" >"$work/port-$d" &
  proxy_pid="$proxy_pid $!"
  for _ in $(seq 50); do [ -s "$work/port-$d" ] && break; sleep 0.1; done
  [ -s "$work/port-$d" ] || { echo "the proxy did not start" >&2; exit 1; }
done

# The floor: psql connecting and running one statement.
echo "SELECT 1;" >"$work/select1.sql"
printf 'psql, SELECT 1|none|%s|\n' "$db" >"$work/floor"

i=0
while IFS='|' read -r name prep dbname cmd; do
  i=$((i + 1))
  prepare="'$psql' -X -q -v ON_ERROR_STOP=1 -h '$sock' -p $PGPORT_DEV -U postgres -d $dbname -f '$work/prepare-$prep.sql' >/dev/null"
  dsn_direct="host=$sock port=$PGPORT_DEV user=postgres dbname=$dbname"
  replay="$work/replay-$i.sql"
  if [ -n "$cmd" ]; then
    # One run with the statement log on for its session only (we connect as
    # the superuser, who may set it).
    bash -c "$prepare"
    offset=$(stat -c %s "$server_log")
    VERDANEL_DB_DSN="$dsn_direct" PGOPTIONS="-c log_statement=all" bash -c "$cmd" >/dev/null
    sleep 0.2
    count=$(capture "$offset" "$replay")
  else
    cp "$work/select1.sql" "$replay"
    count=1
  fi
  args=(--prepare "$prepare")
  run_psql="'$psql' -X -q -v ON_ERROR_STOP=1 -f '$replay' >/dev/null -d"
  # The tool and psql, directly and through each proxy.
  [ -z "$cmd" ] || args+=(-n tool-direct "VERDANEL_DB_DSN='$dsn_direct' bash -c '$cmd >/dev/null'")
  args+=(-n psql-direct "$run_psql '$dsn_direct'")
  for d in $delays; do
    port=$(head -1 "$work/port-$d")
    dsn="host=127.0.0.1 port=$port user=postgres dbname=$dbname sslmode=disable gssencmode=disable"
    [ -z "$cmd" ] || args+=(-n "tool-d$d" "VERDANEL_DB_DSN='$dsn' bash -c '$cmd >/dev/null'")
    args+=(-n "psql-d$d" "$run_psql '$dsn'")
  done
  hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/t.json" "${args[@]}" >/dev/null
  /usr/bin/python3 - "$work/t.json" "$name" "$count" $delays <<'PY'
import json, statistics, sys
t = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
name, count = sys.argv[2], sys.argv[3]
who = "tool" if "tool-direct" in t else "psql"
line = f"{name:<24} {t[who + '-direct'] * 1000:5.0f}ms {count:>5}"
for d in sys.argv[4:]:
    rt = 2 * float(d) / 1000
    extra = t[f"{who}-d{d}"] - t[f"{who}-direct"]
    psql = (t[f"psql-d{d}"] - t["psql-direct"]) / rt
    line += f" |          {extra * 1000:+7.0f}ms {extra / rt:6.1f} {psql:6.1f}"
print(line)
PY
done < <(cat "$work/floor" "$work/commands")
echo "(load: $(uptime | sed 's/.*load average: //'))"
