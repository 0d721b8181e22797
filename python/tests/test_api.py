"""The Python surface: opening maps, texts, mods, settings, results,
tables, strain timelines, warnings and errors."""

import dataclasses
import os
import pathlib
import struct
import subprocess

import pytest

import quorl
from conftest import FIXTURES, SOURCE_DIR

DEMO = SOURCE_DIR / "examples" / "maps" / "demo.osu"
FIXTURE_DIR = SOURCE_DIR / "tests" / "cli" / "fixtures"


def bits(v):
    return struct.pack("<d", v)


@pytest.fixture(scope="module")
def demo():
    return quorl.Beatmap.from_path(DEMO)


def test_path_bytes_and_pathlike_open_the_same_map():
    data = DEMO.read_bytes()
    maps = [quorl.Beatmap.from_path(DEMO), quorl.Beatmap.from_path(str(DEMO)),
            quorl.Beatmap.from_path(os.fsencode(DEMO)), quorl.Beatmap.from_bytes(data),
            quorl.Beatmap.from_bytes(bytearray(data)),
            quorl.Beatmap.from_bytes(memoryview(data))]
    pps = {bits(m.performance(acc=97, mods="HD").pp) for m in maps}
    assert len(pps) == 1


def test_facts_and_texts(demo):
    assert (demo.artist, demo.title, demo.title_unicode, demo.version) == (
        "The Quorl Developers", "Quorl Demo", "クオール・デモ", "Demo")
    assert demo.title_unicode_bytes == "クオール・デモ".encode()
    assert (demo.num_circles, demo.num_sliders, demo.num_spinners,
            demo.num_objects, demo.max_combo) == (30, 6, 1, 37, 49)
    assert (demo.ar, demo.od, demo.cs, demo.hp) == (9.0, 8.0, 4.0, 5.0)
    assert demo.mode == 0
    info = demo.info("DT")
    assert info.rate == 1.5 and info.rate_length_ms == demo.length_ms / 1.5
    assert info.rate_bpm_main == demo.bpm_main * 1.5
    d = demo.to_dict()
    assert d["title"] == "Quorl Demo" and d["num_circles"] == 30


def test_texts_not_utf8_are_replaced_and_kept_raw():
    bm = quorl.Beatmap.from_path(FIXTURE_DIR / "malformed-utf8.osu")
    raw = bm.artist_unicode_bytes
    assert isinstance(raw, bytes)
    assert bm.artist_unicode == raw.decode("utf-8", "replace")
    assert "\ufffd" in bm.artist_unicode


def test_missing_texts_are_none():
    bm = quorl.Beatmap.from_bytes(b"osu file format v14\n[HitObjects]\n")
    assert bm.title is None and bm.title_bytes is None and bm.num_objects == 0


@pytest.mark.parametrize("mods", ["HDDT", "+HDDT", "+hddt", "DTHD", 72,
                                  quorl.Mods.HD | quorl.Mods.DT, "HD" "DT"])
def test_mods_spellings(demo, mods):
    assert bits(demo.difficulty(mods).stars) == bits(demo.difficulty(72).stars)
    assert demo.difficulty(mods).mods_str == "HDDT"


def test_no_mods_spellings(demo):
    for mods in [None, "", "NM", "nomod", 0, quorl.Mods.NM]:
        assert demo.difficulty(mods).mods == 0
    assert str(quorl.Mods.parse("+hrhd")) == "HDHR"


@pytest.mark.parametrize("mods,named", [("HDXY", "'XY'"), ("Q", "'Q'"),
                                        ("+HDDTx", "'x'"), ("HDé", "'é'")])
def test_unknown_mod_is_named(demo, mods, named):
    with pytest.raises(ValueError, match=named):
        demo.difficulty(mods)


@pytest.mark.parametrize("call,error,text", [
    (lambda b: b.difficulty(1 << 30), ValueError, "unknown mods bits"),
    (lambda b: b.difficulty(-1), ValueError, "unknown mods"),
    (lambda b: b.difficulty(True), TypeError, "mods"),
    (lambda b: b.difficulty(2.0), TypeError, "mods"),
    (lambda b: b.performance(acc=101), ValueError, "acc"),
    (lambda b: b.performance(acc=float("nan")), ValueError, "acc"),
    (lambda b: b.performance(acc="98"), TypeError, "acc"),
    (lambda b: b.performance(acc=98, n100=2), ValueError, "either acc"),
    (lambda b: b.performance(n100=70000), ValueError, "n100"),
    (lambda b: b.performance(misses=-1), ValueError, "misses"),
    (lambda b: b.performance(n50=1.0), TypeError, "n50"),
    (lambda b: b.performance(combo=-2), ValueError, "combo"),
    (lambda b: b.performance(scorev=3), ValueError, "scorev"),
    (lambda b: b.performance(passed_objects=38), ValueError, "above the map's 37"),
    (lambda b: b.performance(passed_objects=0), ValueError, "passed_objects"),
    (lambda b: b.difficulty(ar=float("inf")), ValueError, "ar"),
    (lambda b: b.difficulty(od=1e300), ValueError, "fit a float"),
    (lambda b: b.difficulty(singletap_bpm=0), ValueError, "singletap_bpm"),
    (lambda b: b.difficulty(cs=10**400), ValueError, "cs"),
    (lambda b: b.strains(kind="tap"), ValueError, "kind"),
    (lambda b: b.pp_table(mods="HD"), TypeError, "list of mods"),
    (lambda b: b.pp_table(acc=[100, None]), TypeError, "acc"),
    (lambda b: b.pp_table(acc=[-1]), ValueError, "acc"),
    (lambda b: quorl.Beatmap.from_path(DEMO, mode="mania"), ValueError, "mode"),
    (lambda b: quorl.Beatmap.from_path(DEMO, mode=-3), ValueError, "mode"),
    (lambda b: quorl.Beatmap.from_bytes("text"), TypeError, ""),
    (lambda b: quorl.Beatmap.from_path(3), TypeError, ""),
    (lambda b: quorl.Beatmap(), TypeError, ""),
])
def test_bad_arguments(demo, call, error, text):
    with pytest.raises(error, match=text):
        call(demo)


def test_parse_error_fields():
    with pytest.raises(quorl.ParseError) as e:
        quorl.Beatmap.from_path(FIXTURE_DIR / "unclosed.osu")
    assert e.value.code == quorl.E_MORE_DATA
    assert e.value.message == "call me again with more data"
    assert (e.value.last_line, e.value.last_position) == ("[Metadata", "Metadata")
    assert isinstance(e.value, quorl.Error)

    with pytest.raises(quorl.ParseError) as e:
        quorl.Beatmap.from_path("/nonexistent/map.osu")
    assert e.value.code == quorl.E_IO
    assert e.value.message == "fopen: No such file or directory"


def test_calculation_error():
    # A slider without timing points has no maximum combo to give.
    bm = quorl.Beatmap.from_bytes(b"osu file format v14\n[HitObjects]\n"
                                  b"64,192,500,2,0,L|100:100,1,100\n")
    assert bm.max_combo is None
    with pytest.raises(quorl.CalculationError) as e:
        bm.performance()
    assert e.value.code == quorl.E_FORMAT
    assert "beatmap has no timing points" in bm.warnings
    # The handle stays usable after a failed call.
    assert bm.difficulty().num_objects == 1


def test_results_are_frozen_and_readable(demo):
    p = demo.performance(acc=98, misses=1, mods="HDDT")
    for obj, field in [(p, "pp"), (p.difficulty, "stars")]:
        with pytest.raises(AttributeError):
            setattr(obj, field, 1.0)
    assert repr(p).startswith("Performance(pp=87.45846695359097, ")
    assert "mods_str='HDDT'" in repr(p.difficulty)
    d = p.to_dict()
    json_keys = {"stars", "aim_stars", "speed_stars", "pp", "aim_pp", "speed_pp",
                 "acc_pp", "od", "ar", "cs", "hp", "combo", "max_combo", "misses",
                 "num_circles", "num_sliders", "num_spinners", "mods", "mods_str",
                 "score_version", "nsingles", "nsingles_threshold"}
    assert json_keys <= set(d)
    assert d["pp"] == p.pp and d["misses"] == 1 and d["combo"] == 48
    assert not dataclasses.is_dataclass(p)


def test_pp_if_fc_is_the_play_without_misses(demo):
    fc = demo.pp_if_fc(n100=2, misses=3, combo=10, mods="HR")
    same = demo.performance(n100=2, misses=0, mods="HR")
    assert bits(fc.pp) == bits(same.pp)
    assert (fc.misses, fc.combo, fc.n300) == (0, 49, 35)


def test_pp_table_cells_are_single_plays(demo):
    table = demo.pp_table()
    assert table.mods == ["NM", "HD", "HR", "DT"] and table.acc == [95, 98, 99, 100]
    for i, mods in enumerate(table.mods):
        for j, acc in enumerate(table.acc):
            single = demo.performance(acc=acc, mods=mods).pp
            assert bits(table.rows[i][j]) == bits(single)
            assert bits(table[mods, acc]) == bits(single)
        assert table[i] == table.rows[i]
    assert table.to_dict()["HD"][98.0] == table["HD", 98]
    empty = demo.pp_table(mods=[], acc=[])
    assert len(empty) == 0 and empty.rows == []


def test_strains(demo):
    speed = demo.strains("DT")
    aim = demo.strains("DT", kind="aim")
    times, values = speed
    assert len(times) == len(values) == len(speed) > 0
    assert list(times) == sorted(times) and times[0] == 0.0
    # Sections are 400 ms of real time: 600 map ms under DT.
    assert all(t % 600 == 0 for t in times)
    assert len(aim) > 0 and aim.kind == "aim"
    try:
        import numpy
    except ImportError:
        assert isinstance(times, list)
    else:
        assert isinstance(times, numpy.ndarray) and times.dtype == numpy.float64
    taiko = quorl.Beatmap.from_path(DEMO, mode="taiko")
    assert len(taiko.strains()) > 0
    with pytest.raises(ValueError, match="taiko"):
        taiko.strains(kind="aim")


def test_partial_play_is_the_cut_map(demo):
    text = DEMO.read_bytes()
    head, objects = text.split(b"[HitObjects]")
    lines = [l for l in objects.splitlines() if l.strip()]
    for n in [1, 5, 20, 37]:
        cut = quorl.Beatmap.from_bytes(head + b"[HitObjects]\n" + b"\n".join(lines[:n]) + b"\n")
        whole = demo.performance(acc=96, mods="HD", passed_objects=n)
        alone = cut.performance(acc=96, mods="HD")
        assert bits(whole.pp) == bits(alone.pp), n
        assert whole.max_combo == alone.max_combo == cut.max_combo
        assert whole.difficulty.num_objects == n
        for key in ("num_circles", "num_sliders", "num_spinners"):
            assert whole.to_dict()[key] == alone.to_dict()[key], (n, key)


def test_warnings_are_those_quorl_prints(quorl_binary, generated_maps):
    odd = [p for p in generated_maps if p.name.startswith("odd-")][0]
    stderr = subprocess.run([quorl_binary, str(odd), "-onull"],
                            capture_output=True).stderr
    bm = quorl.Beatmap.from_path(odd)
    bm.performance()
    assert bm.warnings
    assert "\n".join(bm.warnings) + "\n" == stderr.decode("utf-8", "replace")
    bm.clear_warnings()
    assert bm.warnings == []


def test_help_is_useful():
    doc = quorl.Beatmap.__doc__
    assert "from_path" in doc and "GIL" in doc
    assert "acc" in quorl.Beatmap.performance.__doc__
