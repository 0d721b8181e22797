#!/usr/bin/env bash
# Differential check: runs a reference quorl binary (built from an earlier
# commit) and the current one over the same maps, parameter sets and output
# modules, and compares every byte of stdout and stderr and the exit status.
# Any difference is a change in behaviour.
#
# usage: bench/diffcheck.sh REFERENCE_QUORL CURRENT_QUORL [MAPGEN]
#   MAPGEN (default: the quorl_mapgen beside CURRENT_QUORL's build, in
#   bench/) writes the generated maps: the long maps of 10,000 and 100,000
#   objects, a CRLF copy, and maps with odd number spellings and broken
#   lines; also every input of the fuzzers' corpora (fuzz/corpus/). The
#   real maps come from $QUORL_SHARED_MAPS, by default
#   ../shared/maps beside the checkout.
# Build the reference outside the repository, for example:
#   git worktree add /work/baseline <commit>
#   cmake -S /work/baseline -B /work/baseline/build -DQUORL_BUILD_BENCH=OFF
#   cmake --build /work/baseline/build -j --target quorl
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { sed -n '2,17p' "$0" >&2; exit 2; }
ref=$(realpath "$1")
cur=$(realpath "$2")
mapgen=${3:-$(dirname "$cur")/../bench/quorl_mapgen}
shared=${QUORL_SHARED_MAPS:-$root/../shared/maps}
for b in "$ref" "$cur"; do [ -x "$b" ] || { echo "not an executable: $b" >&2; exit 2; }; done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/maps"

maps=()
if [ -d "$shared" ]; then
  for m in "$shared"/*.osu; do maps+=("$m"); done
else
  echo "note: $shared not found, real maps skipped"
fi
if [ -x "$mapgen" ]; then
  "$mapgen" 10000 "$tmp/maps/gen-10k.osu"
  "$mapgen" 100000 "$tmp/maps/gen-100k.osu"
  "$mapgen" 3000 "$tmp/maps/gen-3k-seed2.osu" 2
  sed 's/$/\r/' "$tmp/maps/gen-10k.osu" > "$tmp/maps/gen-10k-crlf.osu"
  # The same map without its final line feed.
  head -c -1 "$tmp/maps/gen-3k-seed2.osu" > "$tmp/maps/gen-3k-no-final-lf.osu"
  for seed in $(seq 1 24); do
    "$mapgen" --odd 400 "$tmp/maps/odd-$seed.osu" "$seed"
  done
  maps+=("$tmp"/maps/*.osu)
else
  echo "note: no map generator at $mapgen, generated maps skipped"
fi
# Maps whose parse fails, so that "last parser line" and "last parser
# position" show: a game mode refused after the hit objects (the position is
# then the last delimiter search of the hit object lines), an unclosed and
# a broken section header, a bad Mode value, and a line longer than the
# window.
fail=$tmp/maps
printf '[General]\nMode: 1\n[HitObjects]\n0,0,500,2,0,B|1:1,2,140,2|0|8\n[General]\nMode: 7\n' >"$fail/fail-mode-after-objects.osu"
printf '[General]\nMode: 1\n[HitObjects]\n0,0,500,2,0,B|1:1,3,140,2|0,0:0\n256,192,900,1,8\n[General]\nMode: 2\n' >"$fail/fail-mode-after-circle.osu"
printf 'osu file format v14\n[Metadata]\nTitle:x\n[HitObjects\n' >"$fail/fail-unclosed-header.osu"
printf '[General]x\n' >"$fail/fail-header-trailing.osu"
printf '[General]\nMode: x\n' >"$fail/fail-mode-syntax.osu"
{ printf '[Metadata]\nTitle:'; head -c 70000 /dev/zero | tr '\0' a; printf '\n'; } >"$fail/fail-long-line.osu"
maps+=("$fail"/fail-*.osu)
[ ${#maps[@]} -gt 0 ] || { echo "no maps to check" >&2; exit 2; }

# Parameter sets, each run with every output module.
params=(
  ""
  "+HDDT 98% 1m"
  "+HR 95% 2x100 1x50 500x scorev2"
  "+HT -taiko 97.5%"
  "-m1 +DT 3x100 2m"
  "+EZFL ar9 od8 cs5.5 -st260"
  "+TD 3.5speed 2.4aim"
  "+NCSONF 1xmiss 90% 300x"
  "-touch 2x50 scorev1 -m0"
  "-taiko +HRHD 88.8% 1xm 99x"
)
modules=(null text json csv binary)

# Runs one binary as "quorl" (the usage text shows the invocation name) and
# keeps its stdout, stderr and exit status.
run() {
  local bin=$1 out=$2
  shift 2
  set +e
  (cd "$tmp" && exec -a quorl "$bin" "$@") >"$out.out" 2>"$out.err" </dev/null
  echo $? >"$out.rc"
  set -e
}

runs=0
fails=0
compare_case() {
  run "$ref" "$tmp/a" "$@"
  run "$cur" "$tmp/b" "$@"
  runs=$((runs + 1))
  local what
  for what in out err rc; do
    if ! cmp -s "$tmp/a.$what" "$tmp/b.$what"; then
      fails=$((fails + 1))
      if [ $fails -le 20 ]; then
        echo "DIFFERENT $what: quorl $*"
        diff <(od -c "$tmp/a.$what" | head -20) <(od -c "$tmp/b.$what" | head -20) | head -10 || true
      fi
      return
    fi
  done
}

for map in "${maps[@]}"; do
  for p in "${params[@]}"; do
    for m in "${modules[@]}"; do
      # shellcheck disable=SC2086
      compare_case "$map" $p "-o$m"
    done
  done
done

# Standard input, the command-line corner cases and failures.
stdin_case() {
  set +e
  (cd "$tmp" && exec -a quorl "$ref" - "$@") <"$map" >"$tmp/a.out" 2>"$tmp/a.err"; echo $? >"$tmp/a.rc"
  (cd "$tmp" && exec -a quorl "$cur" - "$@") <"$map" >"$tmp/b.out" 2>"$tmp/b.err"; echo $? >"$tmp/b.rc"
  set -e
  runs=$((runs + 1))
  for what in out err rc; do
    if ! cmp -s "$tmp/a.$what" "$tmp/b.$what"; then
      fails=$((fails + 1))
      echo "DIFFERENT $what: quorl - $* < $map"
      return
    fi
  done
}
for map in "${maps[@]}"; do
  stdin_case -ojson
done
# The fuzzers' corpora of odd maps (NaN and infinite positions and times,
# broken lines): the binary record keeps every bit, the signs of NaN
# ratings included. Every input of the pipeline, calc and reader corpora,
# in both modes.
for map in "$root"/fuzz/corpus/pipeline/* "$root"/fuzz/corpus/calc/* \
           "$root"/fuzz/corpus/reader/*; do
  [ -f "$map" ] || continue
  compare_case "$map" -m0 +HRDT 95% -obinary
  compare_case "$map" -m1 -obinary
done
first=${maps[0]}
compare_case
compare_case -v
compare_case -VERSION
compare_case -verbose
compare_case "$first" "-o?"
compare_case "$first" -onope
compare_case "$first" -o
compare_case "$first" bogus -ojson
compare_case "$first" "%" -ocsv
compare_case "$first" -st -ojson
compare_case "$first" -st0 -ojson
compare_case "$first" -m7 -ojson
compare_case "$first" -1m -2x100 70000x -ojson
compare_case "$first" 200% -ojson
compare_case "$first" -5% -obinary
compare_case "$first" s a o c -ojson
compare_case /nonexistent/map.osu -ojson
compare_case /dev/null -ojson
compare_case "$tmp" -otext

echo "diffcheck: $runs runs of each binary, $((runs - fails)) identical, $fails different"
echo "  reference: $ref"
echo "  current:   $cur"
[ $fails -eq 0 ]
