#!/usr/bin/env bash
# Loads the wipe check into a scratch clone of the development schema.
set -euo pipefail
psql=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)/psql
conn=(-X -q -h "$VERDANEL_TEST_PGHOST" -p "${VERDANEL_TEST_PGPORT:-5432}" -U "${VERDANEL_TEST_PGUSER:-postgres}")
db="wipe_check_$$"
"$psql" "${conn[@]}" -d postgres -c "CREATE DATABASE $db TEMPLATE verdanel_template" >/dev/null
trap '"$psql" "${conn[@]}" -d postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null' EXIT
"$psql" "${conn[@]}" -v ON_ERROR_STOP=1 -d "$db" -f "$(dirname "$0")/wipe_check.sql"
