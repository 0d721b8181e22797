#!/usr/bin/env bash
# The WebAssembly build's pow, log, log10 and fma (base/exact_math's software
# build) against this host's C library, by bits: quorl_math_check --write
# makes the arguments and the host's results, a file per 10 million argument
# sets (SEED, SEED+1, ...), and quorl_wasm_math_check compares under node.
# Exits 1 on any mismatch (the first ones are printed with their arguments).
#
# usage: bench/wasm_math_check.sh BUILD_NATIVE BUILD_WASM COUNT [SEED]
#   BUILD_NATIVE  a bench build (cmake --preset bench; target quorl_math_check)
#   BUILD_WASM    a wasm build (cmake --preset wasm; target
#                 quorl_wasm_math_check)
#   COUNT         argument sets: COUNT calls of pow, log and log10, COUNT/4
#                 of fma
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 BUILD_NATIVE BUILD_WASM COUNT [SEED]" >&2
  exit 2
fi
gen=$1/bench/quorl_math_check
check=$2/wasm/quorl_wasm_math_check.js
count=$3
seed=${4:-1}
for f in "$gen" "$check"; do
  [ -f "$f" ] || { echo "$0: $f is missing" >&2; exit 2; }
done
node=$(command -v node || command -v nodejs)
chunk=10000000
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

status=0
done_sets=0
while [ "$done_sets" -lt "$count" ]; do
  n=$((count - done_sets < chunk ? count - done_sets : chunk))
  "$gen" --write "$tmp/cases" "$n" "$seed"
  rc=0
  "$node" "$check" "$tmp/cases" > "$tmp/out" || rc=$?
  grep -v '^wasm ' "$tmp/out" || true
  grep '^wasm ' "$tmp/out" >> "$tmp/tallies"
  if [ "$rc" -ne 0 ]; then
    status=1
    [ "$rc" -eq 1 ] || echo "$0: quorl_wasm_math_check exited $rc (seed $seed)" >&2
  fi
  done_sets=$((done_sets + n))
  seed=$((seed + 1))
done
# Lines: wasm NAME CALLS calls MISMATCHES mismatches
awk '{ calls[$2] += $3; bad[$2] += $5; if (!($2 in order)) order[$2] = n++ }
     END { for (f in order) names[order[f]] = f
           for (i = 0; i < n; ++i)
             printf "wasm   %-6s %12.0f calls %8.0f mismatches\n",
                    names[i], calls[names[i]], bad[names[i]] }' "$tmp/tallies"
exit "$status"
