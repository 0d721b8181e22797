#!/usr/bin/env bash
# Two builds measured side by side in one run, so that the drift of a shared
# machine falls on both alike: instructions (callgrind), in-process full run
# against a line scan, whole process against `cat`, peak resident memory and
# page faults, and time per object from 10,000 to 1,000,000 objects. Timed
# runs of the two builds alternate.
#
# usage: bench/side_by_side.sh REFERENCE_BUILD_DIR CURRENT_BUILD_DIR
#   Both build folders hold cli/quorl, bench/quorl_bench and
#   bench/quorl_mapgen (configured with -DQUORL_BUILD_BENCH=ON). The real
#   map is looked for in $QUORL_SHARED_MAPS, by default ../shared/maps beside
#   the checkout. RUNS (default 60) sets the hyperfine runs per command.
# needs: valgrind, hyperfine, python3, /usr/bin/time
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 2 ] || { sed -n '2,14p' "$0" >&2; exit 2; }
ref=$(cd "$1" && pwd)
cur=$(cd "$2" && pwd)
shared=${QUORL_SHARED_MAPS:-$root/../shared/maps}
real=$shared/osu-1124896.osu
runs=${RUNS:-60}
for tool in valgrind hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for n in 10000 100000 1000000; do
  "$cur/bench/quorl_mapgen" "$n" "$tmp/gen-$((n / 1000))k.osu"
done

echo "== instructions per input byte (callgrind, whole process)"
"$root/bench/instructions.sh" "$cur" "$ref" | sed 's/^/  /'

echo
echo "== in-process: one full run in line scans (BM_full_vs_line_scan, median of 5)"
line_scans() {
  "$1/bench/quorl_bench" --benchmark_filter="BM_full_vs_line_scan/$2\$" \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$tmp/b.json" 2>/dev/null
  python3 - "$tmp/b.json" <<'PY'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        print(f"{b['line_scans']:.2f}")
PY
}
for map in gen-100k gen-100k-taiko; do
  a=$(line_scans "$ref" "$map")
  b=$(line_scans "$cur" "$map")
  printf '  %-16s reference %6s   current %6s\n' "$map" "$a" "$b"
done

# hyperfine medians of cat, the reference and the current build on one map,
# their runs interleaved by hyperfine's order.
vs_cat() {
  local map=$1
  shift
  hyperfine -N --warmup 10 --runs "$runs" --export-json "$tmp/h.json" \
    -n cat "cat $map" -n ref "$ref/cli/quorl $map $*" \
    -n cur "$cur/cli/quorl $map $*" >/dev/null 2>&1
  python3 - "$tmp/h.json" "$(basename "$map") $*" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
c = r["cat"]["median"]
print(f"  {sys.argv[2]:<22} cat {c*1e3:7.2f} ms   reference {r['ref']['median']/c:6.2f}x"
      f"   current {r['cur']['median']/c:6.2f}x")
PY
}
echo
echo "== whole process against cat (hyperfine medians, $runs runs)"
[ -f "$real" ] && vs_cat "$real"
vs_cat "$tmp/gen-100k.osu"
vs_cat "$tmp/gen-100k.osu" -taiko

echo
echo "== peak resident memory and minor page faults per hit object"
for n in 100000 1000000; do
  map=$tmp/gen-$((n / 1000))k.osu
  for side in ref cur; do
    dir=$ref
    [ $side = cur ] && dir=$cur
    /usr/bin/time -f '%M %R' -o "$tmp/t" "$dir/cli/quorl" "$map" >/dev/null
    read -r kib faults <"$tmp/t"
    python3 -c "print(f'  $(basename "$map") $side: {$kib*1024/$n:6.1f} bytes/object, {$faults/$n:7.4f} faults/object ({$kib} KiB, {$faults} faults)')"
  done
done

echo
echo "== time per object, whole process (hyperfine minimum, $runs runs)"
for n in 10000 100000 1000000; do
  map=$tmp/gen-$((n / 1000))k.osu
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$tmp/h.json" \
    -n ref "$ref/cli/quorl $map" -n cur "$cur/cli/quorl $map" >/dev/null 2>&1
  python3 - "$tmp/h.json" "$n" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
n = int(sys.argv[2])
print(f"  {n:>8} objects: reference {r['ref']['min']/n*1e9:7.1f} ns   "
      f"current {r['cur']['min']/n*1e9:7.1f} ns")
PY
done
