#!/usr/bin/env python3
"""Rates replays (.osr) against the maps of a folder, matched by MD5.

    replay_pp.py REPLAY.osr|FOLDER... --maps SONGS_FOLDER [-j 8]

Writes one tab-separated line per replay: the replay, the player, the map,
the mods, the accuracy, the stars and the pp, or the reason it could not
be rated. The maps are hashed and the replays rated on a thread pool.
"""

import argparse
import concurrent.futures
import hashlib
import os
import pathlib
import sys

import quorl


def md5_of(path):
    return hashlib.md5(path.read_bytes()).hexdigest(), path


def rate(replay_path, maps):
    try:
        replay = quorl.Replay.from_path(replay_path)
        map_path = maps.get(replay.beatmap_md5)
        if map_path is None:
            return [replay_path, replay.player, "", "", "", "", "",
                    "no map with MD5 %s" % replay.beatmap_md5]
        data = map_path.read_bytes()
        bm = quorl.Beatmap.from_bytes(data, mode=replay.mode)
        p = bm.replay_performance(replay)
    except quorl.Error as e:
        return [replay_path, "", "", "", "", "", "", getattr(e, "reason", e.errstr)]
    return [replay_path, replay.player, map_path, p.mods_str, "%.2f%%" % (p.accuracy * 100),
            "%.2f" % p.stars, "%.2f" % p.pp, ""]


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("replays", nargs="+", type=pathlib.Path)
    ap.add_argument("--maps", type=pathlib.Path, required=True, help="a folder of .osu files")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count())
    args = ap.parse_args(argv)

    replays = []
    for r in args.replays:
        replays += sorted(r.rglob("*.osr")) if r.is_dir() else [r]
    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        maps = dict(pool.map(md5_of, sorted(args.maps.rglob("*.osu"))))
        print("replay\tplayer\tmap\tmods\taccuracy\tstars\tpp\terror")
        for row in pool.map(lambda r: rate(r, maps), replays):
            print("\t".join(str(v) if v is not None else "" for v in row))
    return 0


if __name__ == "__main__":
    sys.exit(main())
