#!/usr/bin/env bash
# How fast is `verdanel demo reset`? Runs it against a scratch database of
# the dev cluster and compares it, in the same run, with the PostgreSQL
# client replaying exactly the statements the tool sent, in one transaction,
# with the password's bcrypt hash (cost 12) computed by the server
# (pgcrypto's crypt) inside that transaction.
#
# The statements are captured once from the server's statement log of one
# reset; their parameters are written into the text as literals, the hash
# replaced by the one the server computes. Before every timed run all
# sequences restart, so the replay's literal ids are the ids its own inserts
# create. Then hyperfine times both commands; the script prints both
# medians, one bcrypt hash at cost 12 timed on its own, and the ratio
# tool / replay (target: at most 0.6). The tool hashes on a second thread
# while it connects, and begins its transaction once the hash is there; the
# last line shows the ratio were the hash not counted at all.
#
# Usage: bench/demo_reset.sh [RUNS]        (default 20 timed runs each)
# VERDANEL_BIN=path uses that binary instead of building build/verdanel.
source "$(dirname "$0")/../scripts/lib.sh"

runs=${1:-20}
db=verdanel_bench

install_packages test
if [ -z "${VERDANEL_BIN:-}" ]; then
  say "building"
  BUILD_TARGETS=verdanel build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERDANEL_TESTS=OFF >/dev/null
  VERDANEL_BIN="$ROOT/build/verdanel"
fi
# Debian's psql itself, not the wrapper script on PATH that picks a cluster.
psql="$(pg_bindir)/psql"
py=/usr/bin/python3

sock=$(start_cluster)
server_log="$(pg_dir)/server.log"
recreate_db "$sock" "$db"
"$(pg_bindir)/psql" -X -q -h "$sock" -p "$PGPORT_DEV" -U postgres -d "$db" -c "CREATE EXTENSION IF NOT EXISTS pgcrypto" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export VERDANEL_DB_DSN="host=$sock port=$PGPORT_DEV user=postgres dbname=$db"
export VERDANEL_DEMO_RESET_ENABLED=true
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
printf '%s\n' "$password" >"$work/password"

sql() { "$psql" -X -q -v ON_ERROR_STOP=1 -h "$sock" -p "$PGPORT_DEV" -U postgres -d "$db" "$@"; }

# Restarts every sequence of the database; run before each timed command.
cat >"$work/prepare.sql" <<'SQL'
SELECT setval(c.oid::regclass, 1, false) FROM pg_class c WHERE c.relkind = 'S';
SQL
prepare="'$psql' -X -q -v ON_ERROR_STOP=1 -h '$sock' -p $PGPORT_DEV -U postgres -d $db -f '$work/prepare.sql' >/dev/null"
tool="'$VERDANEL_BIN' --yes demo reset --password-stdin <'$work/password' >/dev/null"
replay="'$psql' -X -q -1 -v ON_ERROR_STOP=1 -h '$sock' -p $PGPORT_DEV -U postgres -d $db -f '$work/replay.sql' >/dev/null"

# One reset with the statement log switched on for its session only (we
# connect as the superuser, who may set it).
say "capturing the statements of one reset"
sh -c "$prepare"
offset=$(stat -c %s "$server_log")
PGOPTIONS="-c log_statement=all" sh -c "$tool"

"$py" - "$server_log" "$offset" "$work/replay.sql" "$password" <<'PY'
import re, sys

path, offset, out, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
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

lock = "SELECT pg_advisory_xact_lock(1279348146)"
pid = next((p for p, kind, msg in entries if kind == "LOG" and msg.endswith(": " + lock)), None)
if pid is None:
    sys.exit("no demo reset found in the server log")

param = re.compile(r"\$(\d+) = (NULL|'(?:[^']|'')*')(?:, |$)", re.S)
placeholder = re.compile(r"\$(\d+)\b")
statements = []
for p, kind, msg in entries:
    if p != pid:
        continue
    if kind == "LOG" and msg.startswith("statement: "):
        statements.append([msg[len("statement: "):], {}])
    elif kind == "LOG" and msg.startswith("execute "):
        statements.append([msg.split(": ", 1)[1], {}])
    elif kind == "DETAIL" and msg.startswith("parameters: ") and statements:
        body = msg[len("parameters: "):]
        values = {m.group(1): m.group(2) for m in param.finditer(body)}
        statements[-1][1] = values

# The tool's hash, a bytea parameter holding "$2a$12$...", becomes the one
# the server computes once at the start of the replay.
bcrypt_hex = re.compile(r"^'\\x24326124313224[0-9a-f]{106}'$")
with open(out, "w", encoding="utf-8", errors="surrogateescape") as f:
    f.write("SELECT crypt('%s', gen_salt('bf', 12)) AS demo_hash \\gset\n" % password)
    count = 0
    hashes = 0
    began = False
    for sqltext, values in statements:
        word = sqltext.strip().upper()
        # What the tool asks before its transaction (while it hashes) is not
        # part of it; psql's -1 gives the replay its own BEGIN and COMMIT.
        if word.startswith("BEGIN"):
            began = True
            continue
        if not began or word in ("COMMIT", "ROLLBACK"):
            continue
        for k, v in values.items():
            if bcrypt_hex.match(v):
                values[k] = "convert_to(:'demo_hash', 'UTF8')"
                hashes += 1
        if values:
            sqltext = placeholder.sub(lambda m: values[m.group(1)], sqltext)
        f.write(sqltext.rstrip().rstrip(";") + ";\n")
        count += 1
print(f"captured {count} statements, {hashes} uses of the hash", file=sys.stderr)
if hashes == 0:
    sys.exit("the hash was not found among the parameters")
PY

# The replay must build the same garden as the tool, or the comparison means
# nothing.
cat >"$work/census.sql" <<'SQL'
SELECT string_agg(format('%s=%s', table_name,
         (xpath('/row/n/text()', query_to_xml(format('SELECT count(*) AS n FROM %I', table_name),
                                              false, true, '')))[1]), ' ' ORDER BY table_name)
  FROM information_schema.tables WHERE table_schema = 'public' AND table_type = 'BASE TABLE';
SQL
after_tool=$(sql -tA -f "$work/census.sql")
sh -c "$prepare" && sh -c "$replay"
after_replay=$(sql -tA -f "$work/census.sql")
if [ "$after_tool" != "$after_replay" ]; then
  echo "the replay does not reproduce the reset:" >&2
  diff <(tr ' ' '\n' <<<"$after_tool") <(tr ' ' '\n' <<<"$after_replay") >&2 || true
  exit 1
fi

say "timing ($runs runs each)"
hyperfine --style basic --warmup 3 --runs "$runs" --prepare "$prepare" \
  --command-name "verdanel demo reset" "$tool" \
  --command-name "psql replay" "$replay" \
  --export-json "$work/times.json" >&2

# The crypt module is deprecated in newer Pythons but is still Debian's way to
# libxcrypt.
"$py" -W ignore::DeprecationWarning - "$work/times.json" "$work/password" <<'PY'
import crypt, json, statistics, sys, time

times = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
tool, replay = times["verdanel demo reset"], times["psql replay"]

# The tool hashes through the same libxcrypt at cost 12 (2^12 rounds).
password = open(sys.argv[2]).read().rstrip("\n")
samples = []
for _ in range(10):
    salt = crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=4096)
    start = time.perf_counter()
    crypt.crypt(password, salt)
    samples.append(time.perf_counter() - start)
bcrypt = statistics.median(samples)

print(f"verdanel demo reset     median {tool * 1000:8.1f} ms")
print(f"psql replay (1 tx)      median {replay * 1000:8.1f} ms")
print(f"one bcrypt hash (12)    median {bcrypt * 1000:8.1f} ms")
print(f"verdanel / psql                  {tool / replay:8.2f}  (target <= 0.6)")
print(f"(verdanel - bcrypt) / psql      {(tool - bcrypt) / replay:8.2f}  (were the hash not overlapped)")
PY
