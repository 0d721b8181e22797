#!/usr/bin/env bash
# The README's Python install, run exactly as written (the command is read
# from README.md) in a scratch copy of the tracked tree, so that the tree
# stays clean; then the installed package rates the demo map from outside
# the copy.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
command=$(grep -m1 '^python3 -m venv ' "$root/README.md")
[ -n "$command" ] || { echo "venv_install: no 'python3 -m venv' command in README.md" >&2; exit 1; }
grep -qxF "$command" "$root/python/README.md" ||
  { echo "venv_install: python/README.md does not give the README's command" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$root" && git ls-files -z | xargs -0 cp --parents -t "$scratch")
echo "+ $command"
(cd "$scratch" && bash -euo pipefail -c "$command")
cd /
"$scratch/.venv/bin/python" -c '
import sys, quorl
pp = quorl.Beatmap.from_path(sys.argv[1]).performance(acc=98, mods="HDDT", misses=1).pp
print("quorl", quorl.__version__, "from", quorl.__file__, pp)
assert pp.hex() == "0x1.5dd5785c6fe14p+6", pp.hex()
' "$scratch/examples/maps/demo.osu"
