#!/usr/bin/env python3
"""The Python module against the C interface, side by side in one run.

    bench/python_bench.py [--build DIR] [--map MAP.osu] [--collection DIR]
                          [--threads-only] [--thread-maps MAP.osu ...]
                          [--before DIR [--thread-counts N ...]]

Times, in one process each and as the best of several rounds (the machine
may be shared): one play from the map's bytes (open + rate), the default pp
table (4 mods x 4 accuracies), and one call on an already rated setting,
through the C interface (bench/python_bench_c.c, compiled here against the
build's libquorl.a) and through Python; then examples/python/rate_folder.py
with 1 and 8 threads on a generated collection of 2,000 maps; and the
scaling of a thread pool on real maps: Beatmap.from_bytes plus one
performance() over four maps in turn, at 1, 2, 4 and 8 threads (each worker
rating its share), beside the same work from pthreads through the C
interface (python_bench_c.c's threads mode), the same C calls from threads
that hold the GIL between them (its gil mode, linked against this
interpreter's libpython: the GIL taken back as CPython does and as the
module does), and hashlib calls of the same length, with the load and idle
time of the machine while measuring. Prints the figures and their ratios.
--before DIR runs the thread pool with an earlier package and this build's
in turn, at --thread-counts threads.

The Python module is the one importable (pip-installed, or DIR/python of a
build with -DQUORL_BUILD_PYTHON=ON, which is tried first).
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import sysconfig
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEFAULT_MAP = ROOT.parent / "shared" / "maps" / "osu-1124896.osu"
THREAD_MAPS = [ROOT.parent / "shared" / "maps" / n for n in
               ("osu-1124896.osu", "osu-2593923.osu", "osu-1341554.osu",
                "taiko-diffcalc-test.osu")]


def best(fn, rounds):
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def build_c_side(build, tmp):
    lib = build / "libquorl.a"
    if not lib.exists():
        sys.exit("python_bench: %s not found (build the project first)" % lib)
    exe = tmp / "python_bench_c"
    subprocess.run(["cc", "-O2", "-ffp-contract=off", "-std=c99", "-pthread",
                    str(ROOT / "bench" / "python_bench_c.c"), "-I", str(ROOT / "include"),
                    str(lib), "-lstdc++", "-lm", "-o", str(exe)], check=True)
    return exe


def c_side(exe, map_path, iterations, calls, rounds):
    runs = [json.loads(subprocess.run([str(exe), str(map_path), str(iterations), str(calls)],
                                      check=True, capture_output=True, text=True).stdout)
            for _ in range(rounds)]
    return {k: min(r[k] for r in runs) for k in ("one_play", "pp_table", "cached_call")}


def python_side(quorl, map_path, iterations, calls, rounds):
    data = map_path.read_bytes()

    def one_play():
        for _ in range(iterations):
            quorl.Beatmap.from_bytes(data).performance(acc=98, mods="HDDT")

    def table():
        for _ in range(iterations):
            quorl.Beatmap.from_bytes(data).pp_table()

    bm = quorl.Beatmap.from_bytes(data)
    bm.performance(acc=98, mods="HDDT")

    def cached():
        perf = bm.performance
        for _ in range(calls):
            perf(acc=98, mods="HDDT")

    return {"one_play": best(one_play, rounds) / iterations,
            "pp_table": best(table, rounds) / iterations,
            "cached_call": best(cached, rounds) / calls}


def cpu_times():
    """(idle, total) jiffies of the machine, from /proc/stat."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    return fields[3] + fields[4], sum(fields)


def measuring(fn):
    """fn's result, with the load average and the share of idle CPU time
    over the run."""
    idle0, total0 = cpu_times()
    result = fn()
    idle1, total1 = cpu_times()
    idle = (idle1 - idle0) / max(1, total1 - total0)
    return result, os.getloadavg()[0], idle


def thread_scaling(quorl, paths, total, rounds, counts=(1, 2, 4, 8)):
    """maps/s at each thread count, each the best of rounds runs, with the
    load average and the machine's idle share over each."""
    import concurrent.futures  # noqa: PLC0415

    datas = [p.read_bytes() for p in paths]
    n = len(datas)

    def share(count):
        from_bytes = quorl.Beatmap.from_bytes
        for i in range(count):
            from_bytes(datas[i % n]).performance(acc=98, mods="HD")

    out = {}
    for threads in counts:
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            def run():
                list(pool.map(share, [total // threads] * threads))
            run()  # the threads started, the maps' pages touched
            (t, load, idle) = measuring(lambda: best(run, rounds))
        out[threads] = (total // threads * threads / t, load, idle)
    return out


def task_sizes(quorl, paths, total, rounds, sizes=(1, 16), counts=(1, 8)):
    """maps/s of pool.map() over tasks of `size` maps each (a task per map is
    how a pool is most often used): {size: {threads: maps/s}}."""
    import concurrent.futures  # noqa: PLC0415

    datas = [p.read_bytes() for p in paths]
    items = [datas[i % len(datas)] for i in range(total)]

    def rate(chunk):
        return [quorl.Beatmap.from_bytes(d).performance(acc=98, mods="HD").pp for d in chunk]

    out = {}
    for size in sizes:
        chunks = [items[i:i + size] for i in range(0, total, size)]
        out[size] = {}
        for threads in counts:
            with concurrent.futures.ThreadPoolExecutor(threads) as pool:
                def run():
                    for _ in pool.map(rate, chunks):
                        pass
                out[size][threads] = total / best(run, rounds)
    return out


def beside_busy_python(quorl, paths, total, counts):
    """The thread pool beside a thread that runs Python code all along:
    {threads: [maps/s, the busy thread's loops/s]}."""
    import concurrent.futures  # noqa: PLC0415
    import threading  # noqa: PLC0415

    datas = [p.read_bytes() for p in paths]
    n = len(datas)

    def share(count):
        from_bytes = quorl.Beatmap.from_bytes
        for i in range(count):
            from_bytes(datas[i % n]).performance(acc=98, mods="HD")

    out = {}
    for threads in counts:
        done = threading.Event()
        loops = [0]

        def busy():
            while not done.is_set():
                k = 0
                for _ in range(1000):
                    k += 1
                loops[0] += 1

        count = max(threads, total // 20) // threads
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            list(pool.map(share, [1] * threads))
            other = threading.Thread(target=busy)
            other.start()
            t = time.perf_counter()
            list(pool.map(share, [count] * threads))
            t = time.perf_counter() - t
            done.set()
            other.join()
        out[threads] = [count * threads / t, loops[0] / t]
    return out


def stdlib_thread_scaling(seconds_per_map, total, rounds):
    """The same pattern with a standard library call that holds the GIL for
    almost nothing: two hashlib.sha256 calls per item (each releases the GIL
    over its buffer), sized so that they take what one map takes. What this
    reaches is what CPython's hand-off of the GIL allows on the machine."""
    import concurrent.futures  # noqa: PLC0415
    import hashlib  # noqa: PLC0415

    size = 1 << 20
    data = os.urandom(size)
    t = best(lambda: hashlib.sha256(data).digest(), 3)
    data = data[:max(4096, int(size * seconds_per_map / 2 / t))]

    def share(count):
        sha = hashlib.sha256
        for _ in range(count):
            sha(data).digest()
            sha(data).digest()

    out = {}
    for threads in (1, 2, 4, 8):
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            def run():
                list(pool.map(share, [total // threads] * threads))
            out[threads] = total // threads * threads / best(run, rounds)
    return out


def build_gil_side(build, tmp):
    """python_bench_c with its GIL mode: linked against this interpreter's
    libpython, with the module's python/src/gil_handoff.c. None (and why)
    when it does not build."""
    exe = tmp / "python_bench_c_gil"
    var = sysconfig.get_config_var
    libs = ["-L" + (var("LIBDIR") or ""), "-lpython%s%s" % (var("VERSION"), var("ABIFLAGS") or "")]
    libs += (var("LIBS") or "").split() + (var("SYSLIBS") or "").split()
    r = subprocess.run(["cc", "-O2", "-ffp-contract=off", "-std=c99", "-pthread",
                        "-DQUORL_BENCH_GIL", "-I", sysconfig.get_paths()["include"],
                        "-I", str(ROOT / "python" / "src"), "-I", str(ROOT / "include"),
                        str(ROOT / "bench" / "python_bench_c.c"),
                        str(ROOT / "python" / "src" / "gil_handoff.c"),
                        str(build / "libquorl.a"), "-lstdc++"] + libs + ["-o", str(exe)],
                       capture_output=True, text=True)
    if r.returncode != 0:
        return None, (r.stderr.strip().splitlines() or ["cc failed"])[-1]
    return exe, None


def c_thread_scaling(exe, paths, total, gil=None):
    """maps/s at 1, 2, 4, 8 threads: pthreads without the GIL, or with gil =
    (held_ns, pairs, wait), threads that hold it between the C calls."""
    mode = ["threads", str(total)]
    if gil:
        mode = ["gil", str(total)] + [str(v) for v in gil]
    out = subprocess.run([str(exe)] + mode + [str(p) for p in paths],
                         check=True, capture_output=True, text=True).stdout
    return {int(t): float(v) for t, v in (line.split() for line in out.splitlines())}


def reference_scaling(build, paths, total, rounds, python_rate):
    """The C references, each the best of rounds runs: pthreads, and the
    same work from threads that hold the GIL between the C calls (two
    releases a map, as the module makes, and under the GIL the time per
    map that Python adds to C at one thread), taking it back as CPython
    does and as the module does. Returns (columns, note)."""
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)

        def bestof(exe, mode):
            got = [c_thread_scaling(exe, paths, total, mode) for _ in range(rounds)]
            return {t: max(g[t] for g in got) for t in (1, 2, 4, 8)}

        cols = {"C/s": bestof(build_c_side(build, tmp), None)}
        held_ns = max(0, int((1 / python_rate - 1 / cols["C/s"][1]) * 1e9))
        gil, why = build_gil_side(build, tmp)
        if not gil:
            return cols, "C+GIL: not built (%s)" % why
        cols["C+GIL/s"] = bestof(gil, (held_ns, 2, 0))
        cols["C+GIL w/s"] = bestof(gil, (held_ns, 2, 1))
    return cols, ("C+GIL: the same C calls from threads that hold the GIL between them, "
                  "%d ns under it per map (what Python adds at one thread), two releases a "
                  "map; taken back as CPython does, and (w) as the module does" % held_ns)


def print_table(columns, footer):
    names = list(columns)
    print("%8s" % "threads" + "".join(" %10s %6s" % (n, "x 1") for n in names))
    for t in (1, 2, 4, 8):
        print("%8d" % t + "".join(" %10.0f %6.2f" % (columns[n][t], columns[n][t] / columns[n][1])
                                  for n in names))
    for line in footer:
        print(line)


def print_thread_scaling(quorl, build, paths, total, rounds):
    missing = [p for p in paths if not p.exists()]
    if missing:
        print("thread scaling: skipped, %s not found" % missing[0])
        return
    (py, load, idle) = measuring(lambda: thread_scaling(quorl, paths, total, rounds))
    ((refs, note), c_load, c_idle) = measuring(
        lambda: reference_scaling(build, paths, total, rounds, py[1][0]))
    stdlib = stdlib_thread_scaling(1 / py[1][0], total, rounds)
    print("thread pool, Beatmap.from_bytes + performance() over %s (quorl from %s):"
          % (", ".join(p.stem for p in paths), pathlib.Path(quorl.__file__).parent))
    columns = {"Python/s": {t: py[t][0] for t in py}}
    columns.update(refs)
    columns["hashlib/s"] = stdlib
    print_table(columns, [
        "C: the same from pthreads, without the GIL",
        note,
        "hashlib: two sha256 calls of the same time per item, from a thread pool",
        "Python run: load %.1f, idle %.0f%%; C runs: load %.1f, idle %.0f%%; on %d cores"
        % (load, idle * 100, c_load, c_idle * 100, os.cpu_count()),
        "gil handoff in the module: %s" % ("waits awake" if getattr(
            quorl._quorl, "_gil_handoff_waits", False) else "CPython's")])
    sizes = task_sizes(quorl, paths, total, rounds)
    print("pool.map() over tasks of several maps (the same work, one result per task):")
    for size, rates in sizes.items():
        print("  %2d map%s a task: %s" % (size, "" if size == 1 else "s", ", ".join(
            "%d threads %.0f/s (%.2fx)" % (t, r, r / rates[1]) for t, r in rates.items())))


def print_before_after(before, after, paths, total, rounds, counts):
    def once(folder):
        out = subprocess.run([sys.executable, __file__, "--pool-json", str(folder),
                              "--thread-total", str(total), "--thread-counts"]
                             + [str(c) for c in counts] + ["--thread-maps"]
                             + [str(p) for p in paths],
                             check=True, capture_output=True, text=True).stdout
        return {int(t): v for t, v in json.loads(out).items()}

    runs = {"before": [], "after": []}
    idle0, total0 = cpu_times()
    for _ in range(rounds):
        runs["before"].append(once(before))
        runs["after"].append(once(after))
    idle1, total1 = cpu_times()
    bestof = {k: {t: max(r[t] for r in v) for t in counts} for k, v in runs.items()}
    print("thread pool, Beatmap.from_bytes + performance() over %s, best of %d runs each, "
          "in turn:" % (", ".join(p.stem for p in paths), rounds))
    print("  before: %s\n  after:  %s" % (before, after))
    print("%8s %12s %6s %12s %6s %8s" % ("threads", "before/s", "x 1", "after/s", "x 1",
                                         "after/before"))
    for t in counts:
        b, a = bestof["before"][t], bestof["after"][t]
        print("%8d %12.0f %6.2f %12.0f %6.2f %8.2f" % (t, b, b / bestof["before"][counts[0]], a,
                                                       a / bestof["after"][counts[0]], a / b))
    print("load %.1f, idle %.0f%% over the runs, on %d cores"
          % (os.getloadavg()[0], 100 * (idle1 - idle0) / max(1, total1 - total0),
             os.cpu_count()))

    # The same beside a thread that runs Python code all along (a twentieth
    # of the maps).
    busy = {"before": [], "after": []}
    for _ in range(rounds):
        for key, folder in (("before", before), ("after", after)):
            out = subprocess.run([sys.executable, __file__, "--pool-json", str(folder), "--busy",
                                  "--thread-total", str(total), "--thread-counts"]
                                 + [str(c) for c in counts] + ["--thread-maps"]
                                 + [str(p) for p in paths],
                                 check=True, capture_output=True, text=True).stdout
            busy[key].append({int(t): v for t, v in json.loads(out).items()})
    print("beside a thread running Python code, best of %d runs each (its loops of "
          "1,000 additions per second alongside):" % rounds)
    print("%8s %12s %10s %12s %10s" % ("threads", "before/s", "loops/s", "after/s", "loops/s"))
    for t in counts:
        b = max(busy["before"], key=lambda r: r[t][0])[t]
        a = max(busy["after"], key=lambda r: r[t][0])[t]
        print("%8d %12.0f %10.0f %12.0f %10.0f" % (t, b[0], b[1], a[0], a[1]))


def collection(build, folder, count=2000):
    maps = sorted(folder.glob("*.osu"))
    if len(maps) >= count:
        return maps[:count]
    gen = None
    for c in (build / "python" / "quorl_python_mapgen", build / "bench" / "quorl_mapgen"):
        if c.exists():
            gen = c
    if not gen:
        sys.exit("python_bench: no map generator in %s" % build)
    folder.mkdir(parents=True, exist_ok=True)
    for i in range(count):
        # Sizes of ordinary maps: 200 to 2,000 objects.
        subprocess.run([str(gen), str(200 + (i * 37) % 1800),
                        str(folder / ("m%04d.osu" % i)), str(i)], check=True)
    return sorted(folder.glob("*.osu"))[:count]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", type=pathlib.Path, default=ROOT / "build")
    ap.add_argument("--map", type=pathlib.Path, default=DEFAULT_MAP)
    ap.add_argument("--collection", type=pathlib.Path,
                    default=pathlib.Path(tempfile.gettempdir()) / "quorl-bench-collection")
    ap.add_argument("--iterations", type=int, default=50)
    ap.add_argument("--calls", type=int, default=200000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--threads-only", action="store_true",
                    help="only the thread pool's scaling on real maps")
    ap.add_argument("--thread-maps", type=pathlib.Path, nargs="+", default=THREAD_MAPS)
    ap.add_argument("--thread-total", type=int, default=8000,
                    help="maps rated per thread count")
    ap.add_argument("--thread-counts", type=int, nargs="+", default=[1, 2, 4, 8],
                    help="thread counts of --before (the first is the base of the ratios)")
    ap.add_argument("--before", type=pathlib.Path,
                    help="a folder holding an earlier quorl package (an earlier "
                         "build's python/): its thread pool figures beside this "
                         "build's, the two run in turn")
    ap.add_argument("--pool-json", type=pathlib.Path, help=argparse.SUPPRESS)
    ap.add_argument("--busy", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.pool_json:
        # One run of the thread pool with the package in that folder.
        sys.path.insert(0, str(args.pool_json))
        import quorl  # noqa: PLC0415

        if args.busy:
            print(json.dumps(beside_busy_python(quorl, args.thread_maps, args.thread_total,
                                                args.thread_counts)))
            return
        figures = thread_scaling(quorl, args.thread_maps, args.thread_total, 1,
                                 args.thread_counts)
        print(json.dumps({t: v[0] for t, v in figures.items()}))
        return
    build = args.build.resolve()
    sys.path.insert(0, str(build / "python"))
    import quorl  # noqa: PLC0415

    if args.before:
        print_before_after(args.before.resolve(), build / "python", args.thread_maps,
                           args.thread_total, args.rounds, args.thread_counts)
        return
    if args.threads_only:
        print_thread_scaling(quorl, build, args.thread_maps, args.thread_total, args.rounds)
        return

    if not args.map.exists():
        sys.exit("python_bench: %s not found (give --map)" % args.map)
    with tempfile.TemporaryDirectory() as tmp:
        exe = build_c_side(build, pathlib.Path(tmp))
        c = c_side(exe, args.map, args.iterations, args.calls, args.rounds)
    py = python_side(quorl, args.map, args.iterations, args.calls // 4, args.rounds)

    print("map: %s (quorl %s from %s)" % (args.map.name, quorl.__version__,
                                         pathlib.Path(quorl.__file__).parent))
    print("%-34s %12s %12s %8s" % ("", "C (us)", "Python (us)", "ratio"))
    for key, label in [("one_play", "one play (open + rate)"),
                       ("pp_table", "pp table 4x4 (open + table)"),
                       ("cached_call", "one call, setting already rated")]:
        print("%-34s %12.2f %12.2f %8.3f" % (label, c[key] * 1e6, py[key] * 1e6,
                                            py[key] / c[key]))
    print("per-call overhead of Python: %.2f us" % ((py["cached_call"] - c["cached_call"]) * 1e6))
    print("pp table / one play (Python): %.2f" % (py["pp_table"] / py["one_play"]))

    sys.path.insert(0, str(ROOT / "examples" / "python"))
    import rate_folder  # noqa: PLC0415

    maps = collection(build, args.collection)
    folder = maps[0].parent
    times = {}
    for jobs in (1, 8):
        def run(jobs=jobs):
            rate_folder.main([str(folder), "-j", str(jobs), "-q", "-o", os.devnull])
        times[jobs] = best(run, max(1, args.rounds // 2))
    print("rate_folder.py on %d maps: 1 thread %.3f s, 8 threads %.3f s, speed-up %.2fx"
          % (len(maps), times[1], times[8], times[1] / times[8]))
    print("load average while measuring: %.1f on %d cores" % (os.getloadavg()[0], os.cpu_count()))
    print_thread_scaling(quorl, build, args.thread_maps, args.thread_total,
                         max(1, args.rounds // 2))


if __name__ == "__main__":
    main()
