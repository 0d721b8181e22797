#!/usr/bin/env python3
"""Rates every .osu file under a folder and writes one CSV row per map.

    rate_folder.py FOLDER [--mods HDDT] [--acc 98] [--misses 0] [-j 8] [-o out.csv]

The maps are parsed and rated on a thread pool: quorl releases the GIL while
it works, so the threads run on separate cores. When stderr is a terminal,
a progress bar comes from tqdm when it is installed, a plain counter
otherwise; into a pipe or a file nothing but errors is written there.
"""

import argparse
import concurrent.futures
import csv
import os
import pathlib
import sys

import quorl

# Maps per task of the thread pool.
CHUNK = 16

FIELDS = ["path", "artist", "title", "version", "creator", "mods", "stars",
          "aim_stars", "speed_stars", "pp", "max_combo", "error"]


def rate(path, mods, acc, misses):
    row = {"path": str(path), "mods": mods}
    try:
        bm = quorl.Beatmap.from_path(path)
        p = bm.performance(acc=acc, misses=misses, mods=mods)
    except quorl.Error as e:
        row["error"] = "%s (%d)" % (e.errstr, e.code)
        return row
    row.update(artist=bm.artist, title=bm.title, version=bm.version,
               creator=bm.creator, stars=repr(p.difficulty.stars),
               aim_stars=repr(p.difficulty.aim_stars),
               speed_stars=repr(p.difficulty.speed_stars), pp=repr(p.pp),
               max_combo=p.max_combo, error="")
    return row


class Counter:
    """The fallback progress display: "done/total" on one stderr line,
    ended when the work ends."""

    def __init__(self, total):
        self.total, self.done, self.shown = total, 0, False

    def update(self, n):
        self.done += n
        if self.done == self.total or self.done // 50 != (self.done - n) // 50:
            sys.stderr.write("\r%d/%d maps" % (self.done, self.total))
            sys.stderr.flush()
            self.shown = True

    def close(self):
        if self.shown:
            sys.stderr.write("\n")
            sys.stderr.flush()


def progress(total, quiet):
    # Progress is for a person watching: none into a pipe or a log file.
    if quiet or not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return Counter(total)
    return tqdm(total=total, unit="map")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("folder", type=pathlib.Path)
    ap.add_argument("--mods", default="NM")
    ap.add_argument("--acc", type=float, default=100.0)
    ap.add_argument("--misses", type=int, default=0)
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count())
    ap.add_argument("-o", "--output", help="CSV file (default: standard output)")
    ap.add_argument("-q", "--quiet", action="store_true", help="no progress display")
    args = ap.parse_args(argv)
    quorl.parse_mods(args.mods)  # a bad mods text fails before the work

    paths = sorted(args.folder.rglob("*.osu"))
    bar = progress(len(paths), args.quiet)
    out = open(args.output, "w", newline="", encoding="utf-8") if args.output else sys.stdout
    try:
        writer = csv.DictWriter(out, FIELDS)
        writer.writeheader()
        with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
            # A task rates a few maps: handing each map to a thread on its
            # own costs the pool more than a map's rating. map() keeps the
            # folder's order in the output.
            chunks = [paths[i:i + CHUNK] for i in range(0, len(paths), CHUNK)]
            for rows in pool.map(lambda c: [rate(p, args.mods, args.acc, args.misses)
                                            for p in c], chunks):
                for row in rows:
                    writer.writerow(row)
                if bar:
                    bar.update(len(rows))
    finally:
        if bar:
            bar.close()
        if out is not sys.stdout:
            out.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
