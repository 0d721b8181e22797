#!/usr/bin/env bash
# quorl-batch against one quorl process per map, side by side in one run,
# over a generated collection in a temporary folder: throughput against
# find | xargs, scaling with the thread count, peak memory at two
# collection sizes, the cost of a 5 x 4 pp table against a single play, and
# the library database (--db) against JSON Lines with its second run.
# Figures are ratios measured here and now; the machine may be shared, so
# run it on a quiet one and read the core count it prints.
#
# usage: bench/batch_bench.sh BUILD_DIR [MAPS]   (MAPS: 10000 by default)
# BUILD_DIR holds cli/quorl, batch/quorl-batch and a map generator
# (bench/quorl_mapgen or tests/batch/quorl_batch_mapgen). With
# BASELINE=OTHER_BUILD_DIR the scaling runs that build's quorl-batch too,
# each thread count side by side.
#
# Beside each scaling figure: the cores left idle during the run (from
# /proc/stat; a scaling figure means little unless the cores it asks for
# were free) and the voluntary context switches per map (how often a
# thread slept).
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR [MAPS]}" && pwd)
maps=${2:-10000}
quorl=$build/cli/quorl
batch=$build/batch/quorl-batch
mapgen=$build/bench/quorl_mapgen
[[ -x $mapgen ]] || mapgen=$build/tests/batch/quorl_batch_mapgen
for tool in "$quorl" "$batch" "$mapgen"; do
  [[ -x $tool ]] || { echo "missing $tool" >&2; exit 1; }
done
cores=$(nproc)
objects=870  # about 45 KB of map text, as a typical map
small=$((maps / 10))

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A Songs folder: one folder per hundred maps, each map its own seed.
echo "generating $maps maps of $objects objects in $tmp ..."
seq 1 "$maps" | xargs -P "$cores" -n 200 bash -c '
  root=$0 gen=$1; shift
  for i; do
    d=$root/songs/$((i / 100)); mkdir -p "$d"; "$gen" '"$objects"' "$d/map$i.osu" "$i"
  done' "$tmp" "$mapgen"
mkdir -p "$tmp/small"
find "$tmp/songs" -name '*.osu' | sort | awk -v n="$small" 'NR <= n' |
  while read -r f; do ln "$f" "$tmp/small/$(basename "$f")"; done
size=$(du -sk "$tmp/songs" | cut -f1)
echo "collection: $maps maps, $((size / 1024)) MB; cores: $cores"
cat "$tmp"/songs/*/*.osu > /dev/null  # into the page cache for every run

# measure LABEL COMMAND...: wall seconds, CPU seconds, peak resident
# memory, idle cores during the run and voluntary context switches of the
# command (run by bash, output to /dev/null), best of three.
measure() {
  python3 - "$@" <<'EOF'
import os, resource, subprocess, sys, time
label, cmd = sys.argv[1], sys.argv[2:]
def cpu_times():
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    return v[3] + v[4], sum(v)  # idle + iowait, all
best = None
for _ in range(3):
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    i0, a0 = cpu_times()
    t0 = time.monotonic()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=False)
    wall = time.monotonic() - t0
    i1, a1 = cpu_times()
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
    idle = (i1 - i0) / max(1, a1 - a0) * os.cpu_count()
    sleeps = r1.ru_nvcsw - r0.ru_nvcsw
    if best is None or wall < best[0]:
        best = (wall, cpu, idle, sleeps)
# ru_maxrss of the children is the largest of any child, in KB.
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print("%s %.6f %.6f %d %.2f %d" % (label, best[0], best[1], peak, best[2],
                                  best[3]))
EOF
}
field() { awk -v k="$1" -v n="$2" '$1 == k { print $n }' "$tmp/results"; }
: > "$tmp/results"

echo "== throughput, one play (98%), $maps maps"
measure batch_all "$batch" -q -j "$cores" 98% "$tmp/songs" >> "$tmp/results"
measure xargs_all bash -c "find '$tmp/songs' -name '*.osu' -print0 |
  xargs -0 -P $cores -I{} '$quorl' {} 98% -ojson" >> "$tmp/results"
python3 - "$maps" "$(field batch_all 2)" "$(field xargs_all 2)" <<'EOF'
import sys
n, b, x = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
print("quorl-batch -j N:     %8.0f maps/s" % (n / b))
print("find | xargs -P N:    %8.0f maps/s" % (n / x))
print("ratio:                %8.2f x  (target >= 3)" % (x / b))
EOF

echo "== scaling, $maps maps"
jobs_list="1 2 4 8"
[[ $cores -gt 8 ]] && jobs_list="$jobs_list $cores"
builds="new:$batch"
if [[ -n ${BASELINE:-} ]]; then
  builds="old:$(cd "$BASELINE" && pwd)/batch/quorl-batch $builds"
fi
for j in $jobs_list; do
  for b in $builds; do
    measure "${b%%:*}_j$j" "${b#*:}" -q -j "$j" 98% "$tmp/songs" >> "$tmp/results"
  done
done
for b in $builds; do
  name=${b%%:*}
  for j in $jobs_list; do
    # shellcheck disable=SC2046
    python3 - "$name" "$j" "$maps" "$(field "${name}_j1" 2)" \
      $(awk -v k="${name}_j$j" '$1 == k { print $2, $3, $5, $6 }' "$tmp/results") <<'EOF'
import sys
name, j, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
one, t, cpu, idle, sleeps = (float(x) for x in sys.argv[4:9])
# CPU per map that stays flat while the rate stops growing means the cores
# were busy with other work, not that the threads wait on each other.
print("%s -j %-3d %8.0f maps/s  %5.2f x the -j 1 rate  %.3f ms CPU/map"
      "  %.2f sleeps/map  %.1f cores idle" %
      (name, j, n / t, one / t, cpu / n * 1000, sleeps / n, idle))
EOF
  done
done
echo "(targets: -j 8 >= 5.6 x and -j $cores >= 9 x the -j 1 rate, and -j $cores" \
  "never below -j 8, with the cores free)"

echo "== peak memory, -j $cores"
measure mem_small "$batch" -q -j "$cores" "$tmp/small" >> "$tmp/results"
measure mem_all "$batch" -q -j "$cores" "$tmp/songs" >> "$tmp/results"
measure mem_table "$batch" -q -j "$cores" --strains --mods NM,HD,HR,DT,HDDT \
  --acc 95,98,99,100 "$tmp/songs" >> "$tmp/results"
echo "$small maps:  $(field mem_small 4) KB"
echo "$maps maps: $(field mem_all 4) KB"
echo "$maps maps, 5 x 4 table with strains: $(field mem_table 4) KB"

echo "== pp table (NM,HD,HR,DT,HDDT x 95,98,99,100) against one play, -j 1, $small maps"
measure one_play "$batch" -q -j 1 98% "$tmp/small" >> "$tmp/results"
measure table "$batch" -q -j 1 --mods NM,HD,HR,DT,HDDT --acc 95,98,99,100 \
  "$tmp/small" >> "$tmp/results"
python3 - "$small" "$(field one_play 3)" "$(field table 3)" <<'EOF'
import sys
n, one, table = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
print("one play:  %.3f ms of CPU per map" % (one / n * 1000))
print("table:     %.3f ms of CPU per map (20 records)" % (table / n * 1000))
print("ratio:     %.2f x  (target < 2)" % (table / one))
EOF

echo "== library: --db against JSON Lines, MD5, and a second run, $maps maps, -j $cores"
# Each --db run of the first kind starts from no database; each second run
# follows a first one and finds one map changed. Then the same for a whole
# table of plays (5 mods sets x 3 accuracies), as a library is kept.
db=$tmp/lib.sqlite
one=$(find "$tmp/songs" -name '*.osu' | sort | sed -n 1p)
table="--mods NM,HD,HR,DT,HDDT --acc 95,98,100"
measure db_first bash -c "rm -f '$db' '$db-wal' '$db-shm'
  '$batch' -q -j $cores --db '$db' 98% '$tmp/songs'" >> "$tmp/results"
measure db_second bash -c "echo >> '$one'
  '$batch' -q -j $cores --db '$db' 98% '$tmp/songs'" >> "$tmp/results"
measure jsonl_table "$batch" -q -j "$cores" $table "$tmp/songs" >> "$tmp/results"
measure db_first_table bash -c "rm -f '$db' '$db-wal' '$db-shm'
  '$batch' -q -j $cores --db '$db' $table '$tmp/songs'" >> "$tmp/results"
measure db_second_table bash -c "echo >> '$one'
  '$batch' -q -j $cores --db '$db' $table '$tmp/songs'" >> "$tmp/results"
measure md5_only bash -c "find '$tmp/songs' -name '*.osu' -print0 |
  xargs -0 -n 1000 md5sum" >> "$tmp/results"
python3 - "$maps" "$(field batch_all 2)" "$(field db_first 2)" \
  "$(field db_second 2)" "$(field batch_all 3)" "$(field db_first 3)" \
  "$(field md5_only 3)" "$(field jsonl_table 2)" "$(field db_first_table 2)" \
  "$(field db_second_table 2)" <<'EOF'
import sys
n = int(sys.argv[1])
(jsonl, first, second, jsonl_cpu, first_cpu, md5_cpu, tj, tf,
 ts) = map(float, sys.argv[2:])
print("one play (98%):")
print("  JSON Lines:        %.3f s  %.3f ms CPU/map" % (jsonl, jsonl_cpu / n * 1000))
print("  --db, new file:    %.3f s  %.3f ms CPU/map  %+.1f%% wall over JSON Lines"
      "  (target <= +25%%)" % (first, first_cpu / n * 1000, (first / jsonl - 1) * 100))
print("  MD5 (md5sum):      %.3f ms CPU/map, %.1f%% of the JSON Lines run's CPU"
      % (md5_cpu / n * 1000, md5_cpu / jsonl_cpu * 100))
print("  --db, one changed: %.3f s  %.1f%% of the first run  (target <= 5%%)"
      % (second, second / first * 100))
print("a table of 15 plays:")
print("  JSON Lines:        %.3f s" % tj)
print("  --db, new file:    %.3f s  %+.1f%% wall over JSON Lines" % (tf, (tf / tj - 1) * 100))
print("  --db, one changed: %.3f s  %.1f%% of the first run" % (ts, ts / tf * 100))
EOF
