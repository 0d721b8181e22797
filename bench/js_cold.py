#!/usr/bin/env python3
"""The cost of a one-shot script of the JavaScript package (import or
require, instantiate, parse, rate one map, print) over `node -e 0`, side by
side: the commands' runs interleave, so that the drift of a shared machine
falls on each alike. Prints each command's median wall time and median CPU
time (user + system, all threads, from wait4), and what each adds to
`node -e 0`.

The floor is the same script on a package whose entries export a stub
loadQuorl (no module, no rating): what Node's loaders cost on their own for
an import or a require of a module, which no package can cut. Each package
line also says what it adds over the floor of its kind.

usage: bench/js_cold.py [--runs N] [--map MAP] [PACKAGE_DIR ...]
  The map is the demo map unless --map names another (a real map shows
  what V8's optimising compiles cost a script that exits right after).
  Each package folder (default: js/) holds dist/quorl.mjs and dist/quorl.cjs,
  or, for a build from before they existed, src/index.js and
  dist/quorl_wasm.mjs (then only the ES module script runs)."""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))


def run(argv):
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"{' '.join(argv)}: {proc.stderr.read().decode()}")
    proc.stderr.close()
    return wall * 1e3, (usage.ru_utime + usage.ru_stime) * 1e3


# The floor's package: entries of the same names, with nothing behind them.
STUB = """const stub = { parse() { return { performance() { return { pp: 0 }; } }; } };
"""


def floor_package(folder):
    os.mkdir(os.path.join(folder, "dist"))
    with open(os.path.join(folder, "dist/quorl.mjs"), "w") as f:
        f.write(STUB + "export async function loadQuorl() { return stub; }\n")
    with open(os.path.join(folder, "dist/quorl.cjs"), "w") as f:
        f.write(STUB + "module.exports = { loadQuorl: async () => stub };\n")
    return folder


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=60)
    parser.add_argument("--map", help="the map to rate (default: examples/maps/demo.osu)")
    parser.add_argument("packages", nargs="*", default=[os.path.join(here, "../js")])
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="quorl-floor-") as scratch:
        measure(args, floor_package(scratch))


def measure(args, floor):
    commands = [("node -e 0", ["node", "-e", "0"])]
    kinds = []  # "import" or "require" per command after the first
    for pkg in [floor] + args.packages:
        pkg = os.path.abspath(pkg)
        name = "floor" if pkg == floor else os.path.relpath(pkg)
        map_arg = [os.path.abspath(args.map)] if args.map else []
        commands.append((f"import, {name}", ["node", os.path.join(here, "js_oneshot.mjs"), pkg] + map_arg))
        kinds.append("import")
        if os.path.exists(os.path.join(pkg, "dist/quorl.cjs")):
            commands.append((f"require, {name}",
                             ["node", os.path.join(here, "js_oneshot.cjs"), pkg] + map_arg))
            kinds.append("require")
    walls = [[] for _ in commands]
    cpus = [[] for _ in commands]
    for r in range(-3, args.runs):
        for i, (_, argv) in enumerate(commands):
            wall, cpu = run(argv)
            if r >= 0:
                walls[i].append(wall)
                cpus[i].append(cpu)
    base_wall = statistics.median(walls[0])
    base_cpu = statistics.median(cpus[0])
    floor_wall = {"import": statistics.median(walls[1])}
    if kinds[1] == "require":
        floor_wall["require"] = statistics.median(walls[2])
    for i, (name, _) in enumerate(commands):
        wall = statistics.median(walls[i])
        cpu = statistics.median(cpus[i])
        line = f"{name:40} wall {wall:6.1f} ms  cpu {cpu:6.1f} ms"
        if i:
            line += f"  adds: wall {wall - base_wall:5.1f} ms, cpu {cpu - base_cpu:5.1f} ms"
            kind = kinds[i - 1]
            if not name.endswith(", floor") and kind in floor_wall:
                line += f"; over the floor: wall {wall - floor_wall[kind]:5.1f} ms"
        print(line)


main()
