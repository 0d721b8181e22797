"""Every number the module gives equals the quorl program's JSON output for
the same map and play, to the bit: floats are compared by their bytes."""

import codecs
import json
import math
import struct
import subprocess

import pytest

import quorl
from conftest import FIXTURES, shared_maps

# (command-line parameters, performance() arguments, mode)
PLAYS = [
    ([], {}, None),
    (["+HDDT", "98%", "1m"], dict(mods="HDDT", acc=98, misses=1), None),
    (["+hr", "95.5%"], dict(mods="hr", acc=95.5), None),
    (["3x100", "1x50", "2m", "20x"], dict(n100=3, n50=1, misses=2, combo=20), None),
    (["scorev2", "+HDFL", "97.5%"], dict(scorev=2, mods="HDFL", acc=97.5), None),
    (["ar5", "od10", "cs6.5", "+EZ", "0%"], dict(ar=5, od=10, cs=6.5, mods="EZ", acc=0), None),
    (["-st260", "+HT", "1x100"], dict(singletap_bpm=260, mods=quorl.Mods.HT, n100=1), None),
    (["+NC", "99%", "1000x"], dict(mods=512, acc=99, combo=1000), None),
    (["-taiko", "95%", "+HR"], dict(acc=95, mods="HR"), 1),
    (["-m1", "2x100", "1m"], dict(n100=2, misses=1), 1),
    # The calculator's verdict, not the module's: taiko ignores the score
    # version, standard refuses 3.
    (["scorev3", "97%"], dict(scorev=3, acc=97), None),
    (["-taiko", "scorev3", "97%"], dict(scorev=3, acc=97), 1),
]


def _latin1_bytes(error):
    # quorl's JSON writes a byte that is not well-formed UTF-8 as \u00xx.
    return error.object[error.start:error.end].decode("latin-1"), error.end


codecs.register_error("quorl-json-bytes", _latin1_bytes)


def json_text(raw):
    if raw is None:
        return "(null)"
    return raw.decode("utf-8", "quorl-json-bytes")


def as_json(value):
    """What quorl writes for a number: no infinities or NaNs in JSON."""
    if math.isnan(value):
        return 0.0
    if math.isinf(value):
        return -1.0
    return value


def bits(value):
    return struct.pack("<d", value).hex()


def run_quorl(binary, path, params):
    out = subprocess.run([binary, str(path)] + params + ["-ojson"],
                         capture_output=True, check=False).stdout
    return json.loads(out)


def check_against(binary, path, params, kwargs, mode):
    expected = run_quorl(binary, path, params)
    try:
        bm = quorl.Beatmap.from_path(path, mode=mode)
        got = bm.performance(**kwargs)
    except quorl.Error as e:
        assert expected["code"] == e.code, (path, params)
        return
    assert expected["code"] == 200, (path, params, "the module rated it")
    d = got.to_dict()
    for key in ["stars", "speed_stars", "aim_stars", "aim_pp", "speed_pp",
                "acc_pp", "pp"]:
        assert bits(float(expected[key])) == bits(as_json(d[key])), (path, params, key)
    for key in ["od", "ar", "cs", "hp"]:
        # Printed with %g from the float.
        assert "%g" % expected[key] == "%g" % as_json(d[key]), (path, params, key)
    for key in ["combo", "max_combo", "misses", "score_version", "mods",
                "num_circles", "num_sliders", "num_spinners"]:
        assert expected[key] == d[key], (path, params, key)
    for key in ["nsingles", "nsingles_threshold"]:
        assert expected[key] == d[key] % 65536, (path, params, key)
    for key, raw in [("artist", bm.artist_bytes), ("title", bm.title_bytes),
                     ("creator", bm.creator_bytes), ("version", bm.version_bytes)]:
        assert expected[key] == json_text(raw), (path, key)
    if "title_unicode" in expected:
        assert expected["title_unicode"] == json_text(bm.title_unicode_bytes)
    # The difficulty alone gives the same star ratings.
    alone = bm.difficulty(mods=kwargs.get("mods"), ar=kwargs.get("ar"),
                          od=kwargs.get("od"), cs=kwargs.get("cs"),
                          singletap_bpm=kwargs.get("singletap_bpm"))
    assert bits(alone.stars) == bits(got.difficulty.stars)


@pytest.mark.parametrize("path", FIXTURES, ids=lambda p: p.name)
@pytest.mark.parametrize("params,kwargs,mode", PLAYS, ids=lambda v: None)
def test_fixtures(quorl_binary, path, params, kwargs, mode):
    check_against(quorl_binary, path, params, kwargs, mode)


def test_generated_maps(quorl_binary, generated_maps):
    for path in generated_maps:
        for params, kwargs, mode in PLAYS:
            check_against(quorl_binary, path, params, kwargs, mode)


@pytest.mark.skipif(not shared_maps(), reason="no shared maps folder")
@pytest.mark.parametrize("path", shared_maps(), ids=lambda p: p.name)
def test_shared_maps(quorl_binary, path):
    for params, kwargs, mode in PLAYS:
        check_against(quorl_binary, path, params, kwargs, mode)


def test_parse_errors_match(quorl_binary, tmp_path):
    cases = {"unclosed.osu": None, "empty.osu": b"", "binary.osu": bytes(range(256)) * 4}
    for name, data in cases.items():
        path = tmp_path / name
        if data is None:
            path = [p for p in FIXTURES if p.name == name][0]
        else:
            path.write_bytes(data)
        expected = run_quorl(quorl_binary, path, [])
        try:
            quorl.Beatmap.from_path(path).performance()
        except quorl.Error as e:
            assert e.code == expected["code"], name
        else:
            assert expected["code"] == 200, name
