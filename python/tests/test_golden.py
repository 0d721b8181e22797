"""The reviewed golden values (tests/golden/cases.tsv, quorl's own results
as hex doubles) through the Python surface, by bits. The star overrides are
the command's alone (the C interface has none), so those rows are left to
the rating layer's test."""

import pytest

import quorl
from conftest import SOURCE_DIR

CASES = SOURCE_DIR / "tests" / "golden" / "cases.tsv"


def load():
    if not CASES.exists():
        return []
    lines = [l for l in CASES.read_text().splitlines() if l and not l.startswith("#")]
    header = lines[0].split("\t")
    return [dict(zip(header, l.split("\t"))) for l in lines[1:]]


def number(text):
    return None if text == "" else float(text)


def integer(text):
    return None if text == "" else int(text)


ROWS = load()


@pytest.mark.skipif(not ROWS, reason="no tests/golden/cases.tsv")
@pytest.mark.parametrize("row", [r for r in ROWS if not (r["aim_stars"] or r["speed_stars"])],
                         ids=lambda r: r["name"])
def test_golden_case(row):
    mode = int(row["mode"])
    bm = quorl.Beatmap.from_path(SOURCE_DIR / row["map"], mode=None if mode == -1 else mode)
    passed = integer(row["passed_objects"])
    got = bm.performance(
        mods=integer(row["mods"]), acc=number(row["accuracy_percent"]),
        n100=integer(row["n100"]), n50=integer(row["n50"]),
        misses=integer(row["misses"]) or 0, combo=integer(row["combo"]),
        scorev=integer(row["score_version"]) or 1, ar=number(row["ar"]),
        od=number(row["od"]), cs=number(row["cs"]),
        singletap_bpm=number(row["singletap_bpm"]),
        passed_objects=passed or None).to_dict()
    for key, expected in row.items():
        if not key.startswith("="):
            continue
        field = key[1:]
        if expected.startswith(("0x", "-0x")):
            assert got[field].hex() == float.fromhex(expected).hex(), field
        else:
            assert got[field] == int(expected), field

