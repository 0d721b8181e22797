#!/usr/bin/env bash
# Whole-process figures: times the quorl process against `cat` of the same
# file with hyperfine (median wall time and their ratio), and measures the
# peak resident memory of quorl on the generated maps with /usr/bin/time.
#
# usage: bench/compare.sh [BUILD_DIR]
#   BUILD_DIR (default: build) holds cli/quorl, and bench/quorl_mapgen when it
#   was configured with -DQUORL_BUILD_BENCH=ON (then the generated maps of
#   10,000 and 100,000 objects are timed too). The real maps are looked for
#   in $QUORL_SHARED_MAPS, by default ../shared/maps beside the checkout.
# needs: hyperfine, python3, /usr/bin/time (apt-get install hyperfine time)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
quorl=$build/cli/quorl
mapgen=$build/bench/quorl_mapgen
shared=${QUORL_SHARED_MAPS:-$root/../shared/maps}
runs=${COMPARE_RUNS:-300}

for tool in hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install $tool)" >&2; exit 1; }
done
[ -x "$quorl" ] || { echo "no quorl binary at $quorl" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

maps=()
if [ -f "$shared/osu-1124896.osu" ]; then
  maps+=("$shared/osu-1124896.osu")
else
  echo "note: $shared/osu-1124896.osu not found, real map skipped"
fi
if [ -x "$mapgen" ]; then
  "$mapgen" 10000 "$tmp/gen-10k.osu"
  "$mapgen" 100000 "$tmp/gen-100k.osu"
  maps+=("$tmp/gen-10k.osu" "$tmp/gen-100k.osu")
else
  echo "note: no $mapgen, generated maps skipped"
fi

# median(command 2) / median(command 1) from a hyperfine JSON export.
ratio() {
  python3 - "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
a, b = r[0]["median"], r[1]["median"]
print(f"median {r[0]['command'].split()[0]}: {a*1e3:.3f} ms   "
      f"median quorl: {b*1e3:.3f} ms   ratio quorl/cat: {b/a:.2f}")
PY
}

echo "== quorl $("$quorl" -v)  ($quorl)"
for map in "${maps[@]}"; do
  for extra in "" "-taiko"; do
    name="$(basename "$map") $extra"
    echo
    echo "== $name"
    hyperfine -N --warmup 30 --runs "$runs" --style basic \
      --export-json "$tmp/r.json" \
      -n cat "cat $map" -n "quorl $name" "$quorl $map $extra" 2>&1 | sed 's/^/  /'
    ratio "$tmp/r.json"
  done
done

if [ -x /usr/bin/time ] && [ -x "$mapgen" ]; then
  echo
  echo "== peak resident memory (budget: 4 MiB + 160 bytes per hit object)"
  for n in 10000 100000; do
    map=$tmp/gen-$((n / 1000))k.osu
    for extra in "" "-taiko"; do
      /usr/bin/time -f %M -o "$tmp/rss" "$quorl" "$map" $extra >/dev/null
      kib=$(cat "$tmp/rss")
      budget=$(( (4 * 1024 * 1024 + 160 * n) / 1024 ))
      echo "  $(basename "$map") $extra: ${kib} KiB (budget ${budget} KiB)"
    done
  done
fi
