#!/usr/bin/env bash
# Times one cost-12 bcrypt hash of ours against Perl's Crypt::Eksblowfish (an
# independent C implementation) and prints the ratio of the medians.
#
#   bench/bcrypt.sh [BUILD_DIR]      (default: build)
#
# BCRYPT_BENCH may name a prebuilt bcrypt_bench binary instead.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
RUNS=${RUNS:-15}

BENCH=${BCRYPT_BENCH:-}
if [ -z "$BENCH" ]; then
  if [ ! -f "$BUILD/build.ninja" ] && [ ! -f "$BUILD/Makefile" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$BUILD" --target bcrypt_bench >/dev/null
  BENCH="$BUILD/bench/bcrypt_bench"
fi

for tool in hyperfine perl; do
  command -v "$tool" >/dev/null || { echo "bcrypt.sh: $tool is required" >&2; exit 1; }
done
perl -MCrypt::Eksblowfish::Bcrypt -e 1 2>/dev/null ||
  { echo "bcrypt.sh: Perl's Crypt::Eksblowfish is required (libcrypt-eksblowfish-perl)" >&2; exit 1; }

# Same work on both sides: 16 fresh salt bytes, cost 12, the same password.
PERL_HASH='open(my $r, "<", "/dev/urandom") or die; read($r, my $s, 16) == 16 or die;
print Crypt::Eksblowfish::Bcrypt::bcrypt("correct horse battery staple",
  q($2a$12$) . Crypt::Eksblowfish::Bcrypt::en_base64($s)), "\n";'

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

hyperfine --warmup 2 --runs "$RUNS" --shell=none --style basic \
  --export-json "$out/result.json" \
  -n ours "$BENCH" \
  -n perl "perl -MCrypt::Eksblowfish::Bcrypt -e '$PERL_HASH'" >&2

perl -MJSON::PP -e '
  local $/; open(my $f, "<", $ARGV[0]) or die; my $r = decode_json(<$f>);
  my %m = map { $_->{command} => $_->{median} } @{$r->{results}};
  printf "median of one cost-12 hash: ours %.1f ms, perl %.1f ms\n", $m{ours} * 1000, $m{perl} * 1000;
  printf "ratio ours/perl: %.3f\n", $m{ours} / $m{perl};
' "$out/result.json"
