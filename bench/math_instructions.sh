#!/usr/bin/env bash
# Instructions per call of the exact functions under callgrind: pow, log and
# log10 of each build of base/exact_math (soft, and fma where the build has
# it) and of this host's libm, on quorl_math_check --speed's arguments; with
# a second bench build, its counts beside (the same arguments, the same
# harness), and the ratio.
#
# usage: bench/math_instructions.sh [BUILD_DIR [REFERENCE_BUILD_DIR]] [CALLS]
#   BUILD_DIR (default: build-bench) holds bench/quorl_math_check; CALLS
#   (default 200000) calls of each function are counted.
# needs: valgrind (apt-get install valgrind)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-bench}" && pwd)
reference=""
if [ $# -ge 2 ] && [ -d "$2" ]; then reference=$(cd "$2" && pwd); fi
calls=${3:-200000}
command -v valgrind >/dev/null || { echo "valgrind is missing (apt-get install valgrind)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# per_call BUILD VARIANT FUNC: instructions per call, or "-" where the build
# has no such variant.
per_call() {
  local check=$1/bench/quorl_math_check variant=$2 func=$3 sym
  case $variant in
    soft) sym="quorl::exact_detail::soft_path::$func(double*" ;;
    fma) sym="quorl::exact_detail::fma_path::$func(double*" ;;
    libm) sym="$func*" ;;
  esac
  "$check" --calls "$variant" "$func" 1 >/dev/null 2>&1 || { echo "-"; return; }
  valgrind --tool=callgrind --callgrind-out-file="$tmp/out" \
    --toggle-collect="$sym" "$check" --calls "$variant" "$func" "$calls" \
    >/dev/null 2>"$tmp/err"
  awk -v n="$calls" '/Collected/ { printf "%.1f", $4 / n }' "$tmp/err"
}

if [ -n "$reference" ]; then
  printf '%-6s %-6s %12s %12s %8s\n' variant func instr/call reference ratio
else
  printf '%-6s %-6s %12s\n' variant func instr/call
fi
for variant in soft fma libm; do
  for func in pow log log10; do
    cur=$(per_call "$build" "$variant" "$func")
    [ "$cur" = "-" ] && continue
    if [ -n "$reference" ]; then
      ref=$(per_call "$reference" "$variant" "$func")
      ratio=$(awk -v a="$cur" -v b="$ref" 'BEGIN { if (b == "-" || b == 0) print "-"; else printf "%.3f", a / b }')
      printf '%-6s %-6s %12s %12s %8s\n' "$variant" "$func" "$cur" "$ref" "$ratio"
    else
      printf '%-6s %-6s %12s\n' "$variant" "$func" "$cur"
    fi
  done
done
