#!/usr/bin/env bash
# Runs the README's "Installing to a prefix" commands exactly as written, in
# a scratch copy of the checkout with a scratch home folder, and checks what
# a user would see: rate prints the demo map's numbers, and man finds the
# page.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

block=$(awk '/<!-- prefix-install -->/ {on = 1; next}
             on && /^```sh/ {body = 1; next}
             body && /^```/ {exit}
             body {print}' "$src/README.md")
[ -n "$block" ] || { echo "prefix_install: no block in README.md" >&2; exit 1; }

mkdir -p "$tmp/home" "$tmp/src"
(cd "$src" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$tmp/src"
out=$(cd "$tmp/src" && env -u PKG_CONFIG_PATH -u MANPATH HOME="$tmp/home" \
  bash -euo pipefail -c "$block" 2>"$tmp/err") ||
  { cat "$tmp/err" >&2; echo "prefix_install: the commands failed" >&2; exit 1; }

expected="stars 4.5796080086947963 aim 2.3671815321606564 speed 2.057671420907623"
printf '%s\n' "$out" | grep -qx "$expected" ||
  { printf '%s\n' "$out" >&2; echo "prefix_install: rate did not print the demo map's stars" >&2; exit 1; }
printf '%s\n' "$out" | grep -qx "$tmp/home/.local/share/man/man1/quorl.1.*" ||
  { printf '%s\n' "$out" >&2; echo "prefix_install: man -w did not find the installed page" >&2; exit 1; }
echo "prefix_install: the README's commands build and run rate.c, and man finds quorl.1"
