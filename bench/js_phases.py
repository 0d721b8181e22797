#!/usr/bin/env python3
"""Where a one-shot script's time goes (bench/js_phases.mjs: import,
instantiate, read the map, parse, rate, print, and the wait before Node's
exit), for each package side by side: the runs interleave, and each step's
median is printed. The floor is a stub package, as in bench/js_cold.py.

usage: bench/js_phases.py [--runs N] [--map MAP] [PACKAGE_DIR ...]"""
import argparse
import json
import os
import statistics
import subprocess
import tempfile

here = os.path.dirname(os.path.abspath(__file__))


def floor_package(folder):
    os.mkdir(os.path.join(folder, "dist"))
    with open(os.path.join(folder, "dist/quorl.mjs"), "w") as f:
        f.write("const stub = { parse() { return { performance() { return { pp: 0 }; } }; } };\n"
                "export async function loadQuorl() { return stub; }\n")
    return folder


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--map", help="the map to rate (default: examples/maps/demo.osu)")
    parser.add_argument("packages", nargs="*", default=[os.path.join(here, "../js")])
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="quorl-floor-") as scratch:
        packages = [floor_package(scratch)] + [os.path.abspath(p) for p in args.packages]
        names = ["floor"] + [os.path.relpath(p) for p in args.packages]
        steps = [[] for _ in packages]
        for _ in range(args.runs):
            for i, pkg in enumerate(packages):
                argv = ["node", os.path.join(here, "js_phases.mjs"), pkg]
                if args.map:
                    argv.append(os.path.abspath(args.map))
                run = subprocess.run(argv, capture_output=True, text=True, check=True)
                steps[i].append(json.loads(run.stderr.strip().splitlines()[-1]))
    for name, runs in zip(names, steps):
        keys = list(runs[0])
        medians = {k: statistics.median(r[k] for r in runs) for k in keys}
        ours = sum(v for k, v in medians.items() if k not in ("read", "print"))
        print(f"{name:30} " + "  ".join(f"{k} {v:5.2f}" for k, v in medians.items()) +
              f"   all but read and print {ours:5.2f} ms")


main()
