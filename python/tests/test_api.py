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


@pytest.mark.parametrize("call,mode", [
    (lambda d: quorl.Beatmap.from_bytes(d), 0),
    (lambda d: quorl.Beatmap.from_bytes(d, None), 0),
    (lambda d: quorl.Beatmap.from_bytes(d, "taiko"), 1),
    (lambda d: quorl.Beatmap.from_bytes(d, mode=1), 1),
    (lambda d: quorl.Beatmap.from_bytes(data=d), 0),
    (lambda d: quorl.Beatmap.from_bytes(mode="taiko", data=d), 1),
])
def test_from_bytes_arguments(call, mode):
    assert call(DEMO.read_bytes()).mode == mode


@pytest.mark.parametrize("call", [
    lambda b, d: quorl.Beatmap.from_bytes(),
    lambda b, d: quorl.Beatmap.from_bytes(mode=0),
    lambda b, d: quorl.Beatmap.from_bytes(d, 0, 1),
    lambda b, d: quorl.Beatmap.from_bytes(d, data=d),
    lambda b, d: quorl.Beatmap.from_bytes(d, 0, mode=0),
    lambda b, d: quorl.Beatmap.from_bytes(d, zzz=1),
    lambda b, d: b.performance(98),
    lambda b, d: b.pp_if_fc(98, mods="HD"),
])
def test_wrong_calls_name_the_signature(demo, call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(demo, DEMO.read_bytes())


def test_keywords_built_at_run_time(demo):
    # Names made at run time are not the interned ones of a call site.
    acc, mods = "".join(["ac", "c"]), "".join(["mo", "ds"])
    assert demo.performance(**{acc: 97, mods: "HD"}) == demo.performance(acc=97, mods="HD")
    assert demo.pp_if_fc(**{acc: 97}) == demo.pp_if_fc(acc=97)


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


# Types are the module's to check; values are the C interface's, which
# answers with a code (ArgumentError is a ValueError).
@pytest.mark.parametrize("call,error,text", [
    (lambda b: b.difficulty(True), TypeError, "mods"),
    (lambda b: b.difficulty(2.0), TypeError, "mods"),
    (lambda b: b.performance(acc="98"), TypeError, "acc"),
    (lambda b: b.performance(acc=98, n100=2), TypeError, "either acc"),
    (lambda b: b.performance(n50=1.0), TypeError, "n50"),
    (lambda b: b.performance(misses=True), TypeError, "misses"),
    (lambda b: b.performance(accuracy=98), TypeError, "unexpected keyword argument 'accuracy'"),
    (lambda b: b.performance(98), TypeError, ""),
    (lambda b: b.pp_table(mods="HD"), TypeError, "list of mods"),
    (lambda b: b.pp_table(mods=8), TypeError, "list of mods"),
    (lambda b: b.pp_table(acc=[100, None]), TypeError, "acc"),
    (lambda b: b.accuracy_for_pp("300"), TypeError, "pp"),
    (lambda b: quorl.Beatmap.from_bytes("text"), TypeError, ""),
    (lambda b: quorl.Beatmap.from_path(3), TypeError, ""),
    (lambda b: quorl.Beatmap(), TypeError, ""),
])
def test_bad_types(demo, call, error, text):
    with pytest.raises(error, match=text):
        call(demo)


@pytest.mark.parametrize("call,code", [
    (lambda b: b.difficulty(1 << 30), quorl.E_UNKNOWN_MODS),
    (lambda b: b.difficulty(-1), quorl.E_UNKNOWN_MODS),
    (lambda b: b.difficulty("HDXY"), quorl.E_UNKNOWN_MODS),
    (lambda b: b.performance(acc=float("nan")), quorl.E_INVALID_ARGUMENT),
    (lambda b: b.performance(n100=70000), quorl.E_INVALID_ARGUMENT),
    (lambda b: b.performance(misses=-1), quorl.E_INVALID_ARGUMENT),
    (lambda b: b.performance(combo=-2), quorl.E_INVALID_ARGUMENT),
    (lambda b: b.performance(combo=2**40), quorl.E_INVALID_ARGUMENT),
    (lambda b: b.performance(passed_objects=38), quorl.E_OUT_OF_RANGE),
    (lambda b: b.performance(passed_objects=-1), quorl.E_INVALID_ARGUMENT),
    (lambda b: b.difficulty(ar=float("inf")), quorl.E_INVALID_ARGUMENT),
    (lambda b: b.difficulty(od=1e300), quorl.E_INVALID_ARGUMENT),
    (lambda b: b.difficulty(cs=10**400), quorl.E_INVALID_ARGUMENT),
    (lambda b: b.difficulty(singletap_bpm=0), quorl.E_INVALID_ARGUMENT),
    (lambda b: b.strains(kind="tap"), quorl.E_INVALID_ARGUMENT),
    (lambda b: quorl.Beatmap.from_path(DEMO, mode="taiko").strains(kind="aim"),
     quorl.E_INVALID_ARGUMENT),
    (lambda b: b.pp_table(mods=[0] * 4097, acc=[]), quorl.E_INVALID_ARGUMENT),
    (lambda b: b.pp_table(mods=[0] * 4097, acc=[98]), quorl.E_INVALID_ARGUMENT),
    (lambda b: b.pp_table(mods=[0] * 5000, acc=[98] * 5000), quorl.E_INVALID_ARGUMENT),
    (lambda b: b.pp_curve(90, 101), quorl.E_INVALID_ARGUMENT),
    (lambda b: b.pp_curve(points=10**12), quorl.E_INVALID_ARGUMENT),
    (lambda b: b.accuracy_for_pp(float("nan")), quorl.E_INVALID_ARGUMENT),
    (lambda b: quorl.Beatmap.from_path(DEMO, mode="mania"), quorl.E_INVALID_ARGUMENT),
    (lambda b: quorl.Beatmap.from_path(DEMO, mode=-3), quorl.E_INVALID_ARGUMENT),
    (lambda b: quorl.parse_mods(1 << 5), quorl.E_UNKNOWN_MODS),
])
def test_refused_values_carry_the_c_code(demo, call, code):
    with pytest.raises(quorl.ArgumentError) as e:
        call(demo)
    assert e.value.code == code
    assert isinstance(e.value, ValueError) and isinstance(e.value, quorl.Error)
    assert len(str(e.value)) < 400


def test_score_version_is_judged_by_the_mode(demo):
    # Taiko ignores the score version; standard knows 1 and 2 only.
    taiko = quorl.Beatmap.from_path(DEMO, mode="taiko")
    assert bits(taiko.performance(scorev=3).pp) == bits(taiko.performance().pp)
    with pytest.raises(quorl.CalculationError) as e:
        demo.performance(scorev=3)
    assert e.value.code == quorl.E_NOT_IMPLEMENTED
    assert e.value.reason  # the calculation's account, or errstr
    assert not isinstance(e.value, ValueError)


def test_numpy_values_are_their_python_values(demo):
    np = pytest.importorskip("numpy")
    table = demo.pp_table(mods=np.array([0, 8, 72]), acc=np.array([95.0, 100.0]))
    assert table.mods == [0, 8, 72] and table.mods_str == ["NM", "HD", "HDDT"]
    assert table.rows == demo.pp_table(mods=[0, 8, 72], acc=[95, 100]).rows
    same = demo.performance(misses=np.int64(1), combo=np.int32(30), mods=np.uint8(72),
                            passed_objects=np.int16(20), acc=np.float32(97.5))
    assert same == demo.performance(misses=1, combo=30, mods=72, passed_objects=20,
                                    acc=float(np.float32(97.5)))
    for flag in (np.True_, True):
        with pytest.raises(TypeError, match="misses"):
            demo.performance(misses=flag)
        with pytest.raises(TypeError, match="mods"):
            demo.difficulty(flag)


def test_results_equal_by_value_and_pickle(demo):
    import pickle

    p = demo.performance(acc=98, misses=1, mods="HDDT")
    q = demo.performance(acc=98, misses=1, mods="HDDT")
    assert p is not q and p == q and hash(p) == hash(q) and len({p, q}) == 1
    assert p != demo.performance(acc=98, misses=1, mods="HD") and p != p.pp
    assert p.difficulty == q.difficulty != demo.difficulty("HD")
    for r in (p, p.difficulty):
        assert pickle.loads(pickle.dumps(r)) == r


def test_parse_error_text_cuts_the_map_line():
    line = "\x1b[2J" + "x" * 300
    e = quorl.ParseError(quorl.E_SYNTAX, "syntax error", line, "", [])
    assert e.last_line == line and len(str(e)) < 120 and "\x1b" not in str(e)


def test_parse_error_fields():
    with pytest.raises(quorl.ParseError) as e:
        quorl.Beatmap.from_path(FIXTURE_DIR / "unclosed.osu")
    assert e.value.code == quorl.E_MORE_DATA
    assert e.value.errstr == "call me again with more data"
    with pytest.deprecated_call():
        assert e.value.message == e.value.errstr
    assert (e.value.last_line, e.value.last_position) == ("[Metadata", "Metadata")
    assert e.value.reason == "a section header has no closing ]"
    assert isinstance(e.value, quorl.Error)

    with pytest.raises(quorl.ParseError) as e:
        quorl.Beatmap.from_path("/nonexistent/map.osu")
    assert e.value.code == quorl.E_IO
    assert e.value.errstr == "fopen: No such file or directory"


def test_calculation_error():
    # A slider without timing points has no maximum combo to give.
    bm = quorl.Beatmap.from_bytes(b"osu file format v14\n[HitObjects]\n"
                                  b"64,192,500,2,0,L|100:100,1,100\n")
    assert bm.max_combo is None
    with pytest.raises(quorl.CalculationError) as e:
        bm.performance()
    assert e.value.code == quorl.E_FORMAT
    assert e.value.errstr == "invalid input format"
    assert e.value.reason == "beatmap has no timing points"
    assert "beatmap has no timing points" in bm.warnings
    with pytest.raises(quorl.CalculationError):
        bm.performance(acc=95)
    # Each distinct message once, with its count.
    assert [text for text, _ in bm.warning_counts] == bm.warnings
    assert all(count >= 1 for _, count in bm.warning_counts)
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
    assert table.mods_str == ["NM", "HD", "HR", "DT"] and table.acc == [95, 98, 99, 100]
    assert table.mods == [0, 8, 16, 64]
    for i, mods in enumerate(table.mods_str):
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
    times, values = speed.time_ms, speed.strain
    with pytest.deprecated_call():
        assert speed.times is times and speed.values is values
    assert len(times) == len(values) == len(speed) > 0
    assert list(times) == sorted(times) and times[0] == 0.0
    # Sections are 400 ms of real time: 600 map ms under DT.
    assert all(t % 600 == 0 for t in times)
    # A sequence of (time_ms, strain) points.
    assert speed[0] == (times[0], values[0]) and speed[-1] == (times[-1], values[-1])
    assert speed[1:3] == [speed[1], speed[2]] and list(speed) == speed[:]
    with pytest.raises(IndexError):
        speed[len(speed)]
    assert len(aim) > 0 and aim.kind == "aim" and aim.mods_str == "DT"
    try:
        import numpy
    except ImportError:
        assert isinstance(times, list)
    else:
        assert isinstance(times, numpy.ndarray) and times.dtype == numpy.float64
        assert speed[numpy.int64(2)] == speed[2]
    taiko = quorl.Beatmap.from_path(DEMO, mode="taiko")
    assert len(taiko.strains()) > 0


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
    # The handle keeps each distinct message (one or more lines) once, with
    # how often it came: as many lines as quorl printed, the same ones.
    printed = stderr.decode("utf-8", "replace").splitlines()
    messages = bm.warning_counts
    assert [line for text, _ in messages for line in text.split("\n")] == bm.warnings
    assert sum(count * len(text.split("\n")) for text, count in messages) == len(printed)
    assert set(printed) == set(bm.warnings)
    bm.clear_warnings()
    assert bm.warnings == []


def test_help_shows_real_signatures():
    doc = quorl.Beatmap.__doc__
    assert "from_path" in doc and "GIL" in doc
    for method, start in [
        (quorl.Beatmap.performance, "performance(self, *, acc: float | None = None, "
                                    "n300: int | None = None, "),
        (quorl.Beatmap.pp_if_fc, "pp_if_fc(self, *, acc: float | None = None, "),
        (quorl.Beatmap.difficulty, "difficulty(self: quorl._quorl.Beatmap, "
                                   "mods: str | int | Mods | None = None, *, ar: "),
        (quorl.Beatmap.accuracy_for_pp, "accuracy_for_pp(self: quorl._quorl.Beatmap, "
                                        "pp: float, *, misses: int | None = 0, "),
    ]:
        assert method.__doc__.startswith(start), method.__doc__.splitlines()[0]
    assert "**kwargs" not in quorl.Beatmap.performance.__doc__
    assert "passed_objects: int | None = None) -> Performance" in \
        quorl.Beatmap.performance.__doc__


def test_impossible_plays_are_rated_with_a_warning(demo):
    # As quorl rates them: 101% is the highest reachable, a combo above the
    # maximum is taken as given; the handle says what the map cannot give.
    demo.clear_warnings()
    assert demo.performance(acc=101) == demo.performance(acc=100)
    assert demo.pp_table(acc=[-1])[0][0] == demo.pp_table(acc=[0])[0][0]
    demo.performance(combo=500)
    assert demo.warnings == [
        "W: accuracy 101% is above 100%; rated as the highest the misses allow",
        "W: accuracy -1% is below 0%; rated as 0%",
        "W: combo 500 is above the map's maximum combo of 49",
    ]


@pytest.mark.parametrize("name", ["Beatmap", "Replay", "PPTable", "Strains", "MapInfo"])
def test_blank_instances_cannot_be_made(name):
    # A blank map or record made without its reader would be read as if it
    # held a handle: the type refuses to make one.
    cls = getattr(quorl, name)
    with pytest.raises(TypeError):
        cls.__new__(cls)
    with pytest.raises(TypeError):
        cls()
