"""Handles shared between threads and maps rated side by side give the
numbers a single thread gives."""

import concurrent.futures
import struct

import quorl
from conftest import FIXTURES


def bits(v):
    return struct.pack("<d", v)


def test_one_map_many_threads(generated_maps):
    path = max(generated_maps, key=lambda p: p.stat().st_size)
    plays = [dict(mods=m, acc=a, ar=ar) for m in ["NM", "HD", "DT", "HR", "HT"]
             for a in [90, 97.5, 100] for ar in [None, 7.5]]
    expected = [bits(quorl.Beatmap.from_path(path).performance(**p).pp) for p in plays]
    shared = quorl.Beatmap.from_path(path)

    def rate(i):
        p = plays[i % len(plays)]
        if i % 3 == 0:
            shared.strains(p["mods"], kind="aim")
        if i % 5 == 0:
            shared.pp_table()
        shared.warnings
        return i, bits(shared.performance(**p).pp)

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for i, got in pool.map(rate, range(len(plays) * 6)):
            assert got == expected[i % len(plays)]


def test_many_maps_many_threads(generated_maps):
    paths = list(generated_maps) + [p for p in FIXTURES if p.name != "unclosed.osu"]

    def rate(path):
        bm = quorl.Beatmap.from_bytes(path.read_bytes())
        try:
            return bits(bm.performance(acc=95, mods="HDDT").pp)
        except quorl.Error as e:
            return e.code

    expected = [rate(p) for p in paths]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        assert list(pool.map(rate, paths * 4)) == expected * 4
