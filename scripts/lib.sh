# Shared by the scripts: the packages the project needs, the build, and the
# disposable PostgreSQL cluster under .dev/.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DEV="$ROOT/.dev"

# What building and running the tool need (scripts/dev).
PACKAGES=(
  build-essential cmake ninja-build pkg-config git dpkg-dev
  libpq-dev postgresql postgresql-contrib
  libre2-dev libssl-dev libcrypt-dev libcurl4-openssl-dev libkainjow-mustache-dev
  util-linux procps jq
)

# What only the tests, proofs and benchmarks need (scripts/test, scripts/fuzz,
# scripts/valgrind-e2e, bench/): test frameworks, the SMTP test server, the
# independent bcrypt check, the analysers, the shells the completions are
# tried in, the package checkers, the connection pooler of the replicated
# test topology, and the layout and naming checkers.
TEST_PACKAGES=(
  googletest libgtest-dev nlohmann-json3-dev
  python3 python3-pytest python3-psycopg2 python3-aiosmtpd python3-pil python3-numpy
  libcrypt-eksblowfish-perl openssl hyperfine time valgrind clang libclang-rt-14-dev
  bash-completion man-db groff-base zsh fish lintian devscripts pgbouncer
  clang-format clang-tidy
)

# Each line of progress carries the clock and the seconds since the run
# began (the first script of a run sets the start; the scripts it calls
# inherit it), so a log shows where the minutes went.
export VERDANEL_RUN_START=${VERDANEL_RUN_START:-$(date +%s)}
say() { printf '==> [%s +%ss] %s\n' "$(date +%T)" "$(($(date +%s) - VERDANEL_RUN_START))" "$*" >&2; }

# install_packages [test]: installs what is missing of PACKAGES, and with
# "test" of TEST_PACKAGES too.
install_packages() {
  local wanted=("${PACKAGES[@]}") missing=()
  [ "${1:-}" != test ] || wanted+=("${TEST_PACKAGES[@]}")
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing Debian packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  # Packages such as postgresql and pgbouncer would start their system
  # services on installation; the scripts start the servers they need
  # themselves, so a policy that refuses every service start is put in
  # place for the installation where the machine has none.
  local policy=/usr/sbin/policy-rc.d placed=
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 755 "$policy"
    placed=1
  fi
  local rc=0
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq \
    && "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || rc=$?
  [ -z "$placed" ] || "${sudo[@]}" rm -f "$policy"
  return $rc
}

pg_bindir() {
  local d
  d=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -n "$d" ] || { echo "PostgreSQL server binaries not found under /usr/lib/postgresql" >&2; return 1; }
  echo "$d"
}

# build DIR [cmake options...]: configure once, then build everything, or
# only the targets named in BUILD_TARGETS.
build() {
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  fi
  local targets=()
  [ -z "${BUILD_TARGETS:-}" ] || targets=(--target ${BUILD_TARGETS})
  cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
}

# As root the server runs as the postgres user, which must be able to reach
# the data folder; when the checkout lies below a folder it cannot enter,
# or is too deep for a socket path, the cluster lives in a private folder
# under /tmp that .dev/pg points to.
as_pg() {
  if [ "$(id -u)" -eq 0 ]; then (cd / && runuser -u postgres -- "$@"); else "$@"; fi
}

pg_dir() {
  mkdir -p "$DEV"
  # Unix socket paths are limited to about 100 bytes.
  if [ ${#DEV} -gt 70 ] || { [ "$(id -u)" -eq 0 ] && ! runuser -u postgres -- test -x "$DEV" 2>/dev/null; }; then
    local alt="/tmp/verdanel-dev-$(printf '%s' "$ROOT" | cksum | cut -d' ' -f1)"
    mkdir -p "$alt"
    ln -sfn "$alt" "$DEV/pg"
  else
    mkdir -p "$DEV/pg"
  fi
  [ "$(id -u)" -ne 0 ] || chown postgres: "$(readlink -f "$DEV/pg")"
  readlink -f "$DEV/pg"
}

PGPORT_DEV=${VERDANEL_DEV_PGPORT:-54329}

# Starts the dev cluster if it is not running; prints its socket folder.
start_cluster() {
  local bin dir
  bin=$(pg_bindir)
  dir=$(pg_dir)
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    say "creating PostgreSQL cluster in $dir"
    as_pg "$bin/initdb" -D "$dir/data" -A trust -U postgres -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
      || { cat "$dir/initdb.log" >&2; return 1; }
  fi
  mkdir -p "$dir/run"
  [ "$(id -u)" -ne 0 ] || chown postgres: "$dir/run"
  if ! as_pg "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
    as_pg "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
      -o "-k $dir/run -p $PGPORT_DEV -c listen_addresses='' -c max_connections=200 -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
      start >/dev/null || { tail -n 20 "$dir/server.log" >&2; return 1; }
  fi
  echo "$dir/run"
}

stop_cluster() {
  local bin dir
  bin=$(pg_bindir)
  dir=$(readlink -f "$DEV/pg" 2>/dev/null) || return 0
  [ -f "$dir/data/PG_VERSION" ] || return 0
  as_pg "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
}

psql_bin() { echo "$(pg_bindir)/psql"; }

# ensure_db SOCKET NAME: creates the database with the development schema if
# it does not exist yet.
ensure_db() {
  local sock=$1 name=$2 psql
  psql=$(psql_bin)
  if ! "$psql" -X -h "$sock" -p "$PGPORT_DEV" -U postgres -d postgres -tAc "SELECT 1 FROM pg_database WHERE datname = '$name'" | grep -q 1; then
    "$psql" -X -q -h "$sock" -p "$PGPORT_DEV" -U postgres -d postgres -c "CREATE DATABASE $name" >/dev/null
    "$psql" -X -q -v ON_ERROR_STOP=1 -h "$sock" -p "$PGPORT_DEV" -U postgres -d "$name" -f "$ROOT/db/schema.sql" >/dev/null
  fi
}

# recreate_db SOCKET NAME: drops and creates the database with the schema.
recreate_db() {
  local sock=$1 name=$2 psql
  psql=$(psql_bin)
  "$psql" -X -q -h "$sock" -p "$PGPORT_DEV" -U postgres -d postgres -c "DROP DATABASE IF EXISTS $name WITH (FORCE)" >/dev/null
  ensure_db "$sock" "$name"
}
