"""Errors and results cross process boundaries: a process pool rating a bad
map gets the error back instead of a broken pool or a hang."""

import concurrent.futures
import multiprocessing
import pickle

import pytest

import quorl
from conftest import SOURCE_DIR

DEMO = str(SOURCE_DIR / "examples" / "maps" / "demo.osu")
UNCLOSED = str(SOURCE_DIR / "tests" / "cli" / "fixtures" / "unclosed.osu")
NO_TIMING = b"osu file format v14\n[HitObjects]\n64,192,500,2,0,L|100:100,1,100\n"
# Long enough for a loaded machine to start a pool, short enough that a
# regression fails rather than hangs.
TIMEOUT = 60


def rate(job):
    kind, value = job
    if kind == "path":
        return quorl.Beatmap.from_path(value).performance(acc=98)
    if kind == "bytes":
        return quorl.Beatmap.from_bytes(value).performance()
    return quorl.Beatmap.from_path(DEMO).performance(**value)


def exceptions():
    try:
        quorl.Beatmap.from_path(UNCLOSED)
    except quorl.ParseError as e:
        parse = e
    try:
        quorl.Beatmap.from_path(DEMO).accuracy_for_pp(10**6)
    except quorl.UnreachableError as e:
        unreachable = e
    return [parse, unreachable, quorl.CalculationError(quorl.E_FORMAT, "invalid input format"),
            quorl.ArgumentError(quorl.E_UNKNOWN_MODS, "unknown mods")]


def test_errors_pickle_with_every_field():
    for e in exceptions():
        e.note = "kept"
        back = pickle.loads(pickle.dumps(e))
        assert type(back) is type(e) and str(back) == str(e)
        assert vars(back) == vars(e)
    parse = exceptions()[0]
    back = pickle.loads(pickle.dumps(parse))
    assert (back.code, back.errstr, back.last_line, back.last_position, back.warnings) == (
        parse.code, parse.errstr, parse.last_line, parse.last_position, parse.warnings)


JOBS = [("path", DEMO), ("path", UNCLOSED), ("bytes", NO_TIMING),
        ("play", {"scorev": 3}), ("play", {"acc": 101}), ("play", {"mods": "HD"})]


def expected():
    out = []
    for job in JOBS:
        try:
            out.append(rate(job))
        except quorl.Error as e:
            out.append((type(e), e.code))
    return out


def outcome(future):
    try:
        return future.result(timeout=TIMEOUT)
    except quorl.Error as e:
        return (type(e), e.code)


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_process_pool_executor(method):
    context = multiprocessing.get_context(method)
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as pool:
        got = [outcome(pool.submit(rate, job)) for job in JOBS]
    assert got == expected()
    assert {type(g) for g in got} == {quorl.Performance, tuple}


def test_multiprocessing_pool_map():
    with multiprocessing.get_context("fork").Pool(2) as pool:
        pending = pool.map_async(rate, [("path", DEMO), ("path", UNCLOSED)])
        with pytest.raises(quorl.ParseError) as e:
            pending.get(timeout=TIMEOUT)
    assert e.value.code == quorl.E_MORE_DATA and e.value.last_line == "[Metadata"
