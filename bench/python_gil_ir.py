#!/usr/bin/env python3
"""Instructions per map outside the C calls, in callgrind, for the thread
pool's loop of bench/python_bench.py on one thread.

    bench/python_gil_ir.py [--build DIR] [--before DIR] [--count N]
                           [--thread-maps MAP.osu ...]

A thread of the pool runs `Beatmap.from_bytes(data).performance(acc=98,
mods="HD")` over the maps in turn; all of it but the C calls (open, facts,
rating, free) holds the GIL. This counts, per map, the instructions of the
whole loop and those inside the C interface's calls, for from_bytes() alone
and for both calls, in a run of N maps less a run of none. What is left is
the work under the GIL: argument conversion, the objects made and dropped,
the loop itself, and the GIL's release and return. With --before, an
earlier package (a folder holding quorl/) is counted beside this build's.
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
THREAD_MAPS = [ROOT.parent / "shared" / "maps" / n for n in
               ("osu-1124896.osu", "osu-2593923.osu", "osu-1341554.osu",
                "taiko-diffcalc-test.osu")]
# The C calls the loop makes, run without the GIL.
C_CALLS = ("quorl_map_open_buffer", "quorl_map_get_info", "quorl_map_performance",
           "quorl_map_free")


def child(folder, what, count, paths):
    sys.path.insert(0, folder)
    import quorl  # noqa: PLC0415

    datas = [pathlib.Path(p).read_bytes() for p in paths]
    n = len(datas)
    from_bytes = quorl.Beatmap.from_bytes
    # Warm: the first calls make the module's caches.
    for i in range(2 * n):
        from_bytes(datas[i % n]).performance(acc=98, mods="HD")
    if what == "open":
        for i in range(count):
            from_bytes(datas[i % n])
    else:
        for i in range(count):
            from_bytes(datas[i % n]).performance(acc=98, mods="HD")


def counts(folder, what, count, paths, tmp):
    """(total, inside the C calls) instructions of one run."""
    out = tmp / ("cg.%s.%d" % (what, count))
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=%s" % out,
                    sys.executable, __file__, "--child", str(folder), what, str(count)]
                   + [str(p) for p in paths],
                   check=True, capture_output=True)
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", str(out)],
                          check=True, capture_output=True, text=True).stdout
    total = inside = 0
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(\S.*)$", line)
        if not m:
            continue
        ir = int(m.group(1).replace(",", ""))
        name = m.group(2)
        if "PROGRAM TOTALS" in name:
            total = ir
        elif "'" not in name and any(re.search(r"[:\s]%s\s" % c, " " + name + " ")
                                     for c in C_CALLS):
            inside += ir
    return total, inside


def per_map(folder, count, paths):
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        out = {}
        for what in ("open", "full"):
            t1, c1 = counts(folder, what, count, paths, tmp)
            t0, c0 = counts(folder, what, 0, paths, tmp)
            out[what] = ((t1 - t0) / count, (c1 - c0) / count)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", type=pathlib.Path, default=ROOT / "build")
    ap.add_argument("--before", type=pathlib.Path)
    ap.add_argument("--count", type=int, default=400)
    ap.add_argument("--thread-maps", type=pathlib.Path, nargs="+", default=THREAD_MAPS)
    ap.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    args, rest = ap.parse_known_args()
    if args.child:
        child(args.child[0], args.child[1], int(args.child[2]), rest)
        return
    missing = [p for p in args.thread_maps if not p.exists()]
    if missing:
        sys.exit("python_gil_ir: %s not found" % missing[0])
    folders = [("after", args.build.resolve() / "python")]
    if args.before:
        folders.insert(0, ("before", args.before.resolve()))
    print("callgrind instructions per map, %d maps over %s, one thread:"
          % (args.count, ", ".join(p.stem for p in args.thread_maps)))
    print("%-8s %12s %12s %14s %14s %14s" % ("", "per map", "C calls", "outside C",
                                             "from_bytes()", "performance()"))
    for label, folder in folders:
        r = per_map(folder, args.count, args.thread_maps)
        total, inside = r["full"]
        open_total, open_inside = r["open"]
        outside = total - inside
        open_outside = open_total - open_inside
        print("%-8s %12.0f %12.0f %14.0f %14.0f %14.0f" % (
            label, total, inside, outside, open_outside, outside - open_outside))
    print("(outside C: the loop's work under the GIL; from_bytes(): the loop with the "
          "open alone, and the map dropped; performance(): the rest)")


if __name__ == "__main__":
    os.environ.setdefault("PYTHONDONTWRITEBYTECODE", "1")
    main()
