#!/usr/bin/env bash
# The C interface's cost against reading the files (capi_maps_bench) for two
# builds, their runs alternating, so that a shared machine's drift falls on
# both alike: open + one play per map over COPIES x four real maps.
#
# usage: bench/capi_side_by_side.sh REFERENCE_BUILD_DIR CURRENT_BUILD_DIR
#   Both hold bench/quorl_capi_maps_bench (-DQUORL_BUILD_BENCH=ON). The maps
#   are looked for in $QUORL_SHARED_MAPS, by default ../shared/maps beside
#   the checkout. TURNS (default 3) runs of each, ROUNDS (20) rounds a run,
#   COPIES (250) copies of the four maps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 2 ] || { sed -n '2,10p' "$0" >&2; exit 2; }
shared=${QUORL_SHARED_MAPS:-$root/../shared/maps}
maps=()
for i in $(seq "${COPIES:-250}"); do
  for m in osu-1124896 osu-2593923 osu-1341554 taiko-diffcalc-test; do
    maps+=("$shared/$m.osu")
  done
done
[ -f "${maps[0]}" ] || { echo "no maps in $shared" >&2; exit 1; }
for turn in $(seq "${TURNS:-3}"); do
  for build in "$1" "$2"; do
    printf '%-40s %s\n' "$build" \
      "$("$build/bench/quorl_capi_maps_bench" "${ROUNDS:-20}" "${maps[@]}")"
  done
done
