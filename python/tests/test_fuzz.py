"""Random arguments of random types to every entry point: each call returns
or raises one of the documented exceptions; the interpreter survives."""

import math
import random

import pytest

import quorl
from conftest import FIXTURES

VALUES = [None, 0, 1, -1, 2, 37, 65535, 65536, 2**31, 2**63, -(2**63), 10**30,
          0.0, -0.0, 0.5, 98.5, 100.0, 100.1, -1e-300, 1e308, math.inf, -math.inf,
          math.nan, True, False, "", "HD", "+hddt", "NM", "XX", "h", "\0", "é",
          "HD" * 50, b"", b"HD", bytearray(b"x"), [], ["HD"], [95, 100], ["ZZ"],
          [None], (1, 2), {}, object(), quorl.Mods.DT, 1j, "speed", "aim", "taiko"]

ALLOWED = (TypeError, ValueError, KeyError, IndexError, quorl.Error)

KEYWORDS = {
    "difficulty": ["mods", "ar", "od", "cs", "singletap_bpm", "passed_objects"],
    "performance": ["acc", "n300", "n100", "n50", "misses", "combo", "scorev",
                    "mods", "ar", "od", "cs", "singletap_bpm", "passed_objects"],
    "pp_table": ["mods", "acc", "misses", "combo", "scorev", "ar", "passed_objects"],
    "strains": ["mods", "kind", "ar", "singletap_bpm", "passed_objects"],
    "info": ["mods"],
}
KEYWORDS["pp_if_fc"] = KEYWORDS["performance"]
KEYWORDS["accuracy_for_pp"] = ["pp", "misses", "combo", "scorev", "mods", "ar",
                               "passed_objects"]
KEYWORDS["misses_for_pp"] = ["pp", "acc", "n100", "n50", "combo", "mods", "od"]
KEYWORDS["pp_curve"] = ["acc_from", "acc_to", "points", "misses", "combo", "mods"]


def random_value(rng):
    return rng.choice(VALUES)


@pytest.mark.parametrize("seed", range(4))
def test_random_calls(seed):
    rng = random.Random(seed)
    maps = [quorl.Beatmap.from_path(p) for p in FIXTURES if p.name != "unclosed.osu"]
    for _ in range(3000):
        bm = rng.choice(maps)
        name = rng.choice(sorted(KEYWORDS))
        kwargs = {k: random_value(rng) for k in rng.sample(KEYWORDS[name], rng.randint(0, min(4, len(KEYWORDS[name]))))}
        args = [random_value(rng)] if rng.random() < 0.2 else []
        try:
            result = getattr(bm, name)(*args, **kwargs)
            repr(result)
            if hasattr(result, "to_dict"):
                result.to_dict()
        except ALLOWED:
            pass
    for m in maps:
        m.warnings


@pytest.mark.parametrize("seed", range(3))
def test_random_bytes_and_mutations(seed):
    rng = random.Random(100 + seed)
    sources = [p.read_bytes() for p in FIXTURES]
    for _ in range(300):
        data = bytearray(rng.choice(sources))
        for _ in range(rng.randint(0, 20)):
            op = rng.random()
            at = rng.randrange(len(data) + 1)
            if op < 0.4 and data:
                data[min(at, len(data) - 1)] = rng.randrange(256)
            elif op < 0.7:
                data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
            else:
                del data[at:at + rng.randint(1, 40)]
        mode = rng.choice([None, 0, 1, 2, 7])
        try:
            bm = quorl.Beatmap.from_bytes(bytes(data), mode=mode)
        except quorl.ParseError as e:
            assert e.code < 0 and isinstance(e.errstr, str) and isinstance(e.reason, str)
            continue
        for call in (lambda: bm.difficulty("HDDT"), lambda: bm.performance(acc=90, misses=1),
                     lambda: bm.pp_table(), lambda: bm.strains(), lambda: bm.info("HT")):
            try:
                call()
            except ALLOWED:
                pass
        bm.warnings
        repr(bm)


def test_random_replays():
    from test_replay import replay

    rng = random.Random(7)
    bm = quorl.Beatmap.from_path(FIXTURES[-1])
    good = replay(mods=72)
    for _ in range(2000):
        data = bytearray(good)
        for _ in range(rng.randint(1, 6)):
            at = rng.randrange(len(data))
            if rng.random() < 0.7:
                data[at] = rng.randrange(256)
            else:
                del data[at:at + rng.randint(1, 30)]
        try:
            r = quorl.Replay.from_bytes(bytes(data))
        except quorl.ReplayError as e:
            assert e.code < 0 and 0 <= e.offset <= len(data)
            continue
        repr(r)
        r.to_dict()
        try:
            bm.replay_performance(r, allow_unrated=rng.random() < 0.5)
        except ALLOWED:
            pass
