#!/usr/bin/env bash
# Instruction counts of whole quorl processes under callgrind: start-up,
# reading, rating, scoring and printing, per input byte and per hit object.
# Unlike wall times, the counts are the same from run to run, so two builds
# can be compared on a busy machine.
#
# usage: bench/instructions.sh [BUILD_DIR [REFERENCE_BUILD_DIR]]
#   BUILD_DIR (default: build) holds cli/quorl and bench/quorl_mapgen
#   (configure with -DQUORL_BUILD_BENCH=ON). With REFERENCE_BUILD_DIR, the
#   reference build's counts are printed beside, with their ratio. The real
#   map is looked for in $QUORL_SHARED_MAPS, by default ../shared/maps beside
#   the checkout.
# needs: valgrind, python3 (apt-get install valgrind python3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
reference=${2:+$(cd "$2" && pwd)}
shared=${QUORL_SHARED_MAPS:-$root/../shared/maps}
mapgen=$build/bench/quorl_mapgen

for tool in valgrind python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install $tool)" >&2; exit 1; }
done
[ -x "$build/cli/quorl" ] || { echo "no quorl binary at $build/cli/quorl" >&2; exit 1; }
[ -x "$mapgen" ] || { echo "no map generator at $mapgen" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$mapgen" 100000 "$tmp/gen-100k.osu"

# The instructions of one run: quorl MAP ARGS.
count() {
  local quorl=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" "$quorl" "$@" \
    >/dev/null 2>"$tmp/cg.err" || true
  awk '/^totals:/ {print $2}' "$tmp/cg.out"
}

# Hit object lines of a map: the lines after its [HitObjects] header.
objects() {
  awk '/^\[HitObjects\]/ {f = 1; next} /^\[/ {f = 0} f && NF' "$1" | wc -l
}

cases=("$tmp/gen-100k.osu" "$tmp/gen-100k.osu -taiko")
if [ -f "$shared/osu-1124896.osu" ]; then
  cases+=("$shared/osu-1124896.osu")
else
  echo "note: $shared/osu-1124896.osu not found, real map skipped"
fi

printf '%-26s %14s %10s %10s' map instructions per_byte per_object
[ -n "$reference" ] && printf ' %14s %10s %8s' reference ref_byte ratio
printf '\n'
for c in "${cases[@]}"; do
  # shellcheck disable=SC2086
  set -- $c
  map=$1
  bytes=$(stat -c %s "$map")
  n=$(objects "$map")
  ir=$(count "$build/cli/quorl" "$@")
  line=$(python3 -c "print(f'{$ir:14d} {$ir/$bytes:10.2f} {$ir/$n:10.1f}')")
  printf '%-26s %s' "$(basename "$map") ${2:-}" "$line"
  if [ -n "$reference" ]; then
    ref=$(count "$reference/cli/quorl" "$@")
    python3 -c "print(f' {$ref:14d} {$ref/$bytes:10.2f} {$ir/$ref:8.3f}', end='')"
  fi
  printf '\n'
done
