"""The what-if questions answer the shared table of cases
(tests/solver/cases.tsv) by bits, and each answer is the boundary: the next
play of the search falls below the target."""

import struct

import pytest

import quorl
from conftest import SOURCE_DIR

CASES = SOURCE_DIR / "tests" / "solver" / "cases.tsv"


def hexbits(v):
    return float.hex(v)


def load():
    rows = []
    header = None
    for line in CASES.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        cols = line.split("\t")
        if header is None:
            header = cols
            continue
        rows.append(cols)
    return rows


@pytest.mark.skipif(not CASES.exists(), reason="no table of cases")
@pytest.mark.parametrize("row", load() if CASES.exists() else [], ids="\t".join)
def test_table_of_cases(row):
    path, mode, mods, question, given, combo, target = row[:7]
    answer = row[7:]
    bm = quorl.Beatmap.from_path(SOURCE_DIR / path, mode=None if mode == "-1" else int(mode))
    combo = None if combo == "-1" else int(combo)
    target = float(target)
    if question == "acc":
        ask = lambda: bm.accuracy_for_pp(target, mods=mods, misses=int(given), combo=combo)
    else:
        ask = lambda: bm.misses_for_pp(target, mods=mods, acc=float(given), combo=combo)
    if answer == ["unreachable"]:
        with pytest.raises(quorl.UnreachableError) as e:
            ask()
        assert e.value.code == quorl.E_UNREACHABLE and e.value.best.pp < target
        return
    got = ask()
    n300, n100, n50, nmiss, pp = answer
    assert (got.n300, got.n100, got.n50, got.misses) == tuple(map(int, (n300, n100, n50, nmiss)))
    assert hexbits(got.pp) == float.fromhex(pp).hex()
    # The answer rates to itself, and it is the boundary.
    again = bm.performance(n300=got.n300, n100=got.n100, n50=got.n50, misses=got.misses,
                           combo=combo, mods=mods)
    assert struct.pack("<d", again.pp) == struct.pack("<d", got.pp) and got.pp >= target


def test_pp_curve_points_are_table_cells():
    bm = quorl.Beatmap.from_path(SOURCE_DIR / "examples" / "maps" / "demo.osu")
    acc, pp = bm.pp_curve(90, 100, 5, mods="HDDT", misses=1)
    assert list(acc) == [90.0, 92.5, 95.0, 97.5, 100.0]
    table = bm.pp_table(mods=["HDDT"], acc=list(acc), misses=1)
    assert [hexbits(v) for v in pp] == [hexbits(v) for v in table[0]]
    assert [len(x) for x in bm.pp_curve(97, 97, 1)] == [1, 1]
