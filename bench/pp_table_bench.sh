#!/usr/bin/env bash
# The cost of quorl-batch's 5 x 4 pp table (NM,HD,HR,DT,HDDT x 95,98,99,100)
# against one play (98%) per map, -j 1, in CPU time and in callgrind
# instructions, for one build or two side by side (the runs of the two
# builds take turns, so that both see the same load).
#
# usage: bench/pp_table_bench.sh BUILD_DIR [OTHER_BUILD_DIR] [MAPS]
#   MAPS (default 1000) generated maps of 870 objects, as batch_bench.sh's
#   pp table runs; the instruction counts use the first 100 of them.
# needs: valgrind, python3
set -euo pipefail
builds=("$(cd "${1:?usage: $0 BUILD_DIR [OTHER_BUILD_DIR] [MAPS]}" && pwd)")
if [[ -n ${2:-} && -d $2 ]]; then
  builds+=("$(cd "$2" && pwd)")
  shift
fi
maps=${2:-1000}
mapgen=${builds[0]}/bench/quorl_mapgen
[[ -x $mapgen ]] || mapgen=${builds[0]}/tests/batch/quorl_batch_mapgen
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/maps" "$tmp/few"
seq 1 "$maps" | xargs -P "$(nproc)" -n 100 bash -c '
  dir=$0 gen=$1; shift
  for i; do "$gen" 870 "$dir/map$i.osu" "$i"; done' "$tmp/maps" "$mapgen"
for i in $(seq 1 100); do ln "$tmp/maps/map$i.osu" "$tmp/few/"; done
cat "$tmp"/maps/*.osu >/dev/null
table=(--mods NM,HD,HR,DT,HDDT --acc 95,98,99,100)

# cpu BATCH ARGS...: user + system seconds of one run.
cpu() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys
r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=False)
r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.6f" % (r1.ru_utime - r0.ru_utime + r1.ru_stime - r0.ru_stime))
PY
}
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" "$@" \
    >/dev/null 2>"$tmp/cg.err" || true
  awk '/^totals:/ {print $2}' "$tmp/cg.out"
}

declare -A one_best table_best
for round in 1 2 3 4 5; do
  for b in "${builds[@]}"; do
    t=$(cpu "$b/batch/quorl-batch" -q -j 1 98% "$tmp/maps")
    [[ -z ${one_best[$b]:-} ]] || (( $(python3 -c "print(int($t < ${one_best[$b]}))") )) && one_best[$b]=$t
    t=$(cpu "$b/batch/quorl-batch" -q -j 1 "${table[@]}" "$tmp/maps")
    [[ -z ${table_best[$b]:-} ]] || (( $(python3 -c "print(int($t < ${table_best[$b]}))") )) && table_best[$b]=$t
  done
done
printf '%-40s %12s %12s %7s %14s %14s %7s\n' build one_ms/map table_ms/map ratio one_Ir/map table_Ir/map ratio
for b in "${builds[@]}"; do
  i1=$(instructions "$b/batch/quorl-batch" -q -j 1 98% "$tmp/few")
  i2=$(instructions "$b/batch/quorl-batch" -q -j 1 "${table[@]}" "$tmp/few")
  python3 -c "
o, t, i1, i2 = ${one_best[$b]}, ${table_best[$b]}, $i1, $i2
print('%-40s %12.4f %12.4f %7.3f %14.0f %14.0f %7.3f' % ('$b'[-40:], o / $maps * 1000,
      t / $maps * 1000, t / o, i1 / 100, i2 / 100, i2 / i1))"
done
echo "(target: a table below 2 x one play, in CPU time)"
