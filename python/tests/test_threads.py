"""Handles shared between threads and maps rated side by side give the
numbers a single thread gives."""

import concurrent.futures
import os
import struct
import sys
import sysconfig
import threading
import time

import pytest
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


def test_threads_beside_python_work(generated_maps):
    # Rating threads take the GIL back while other threads run Python code,
    # sleep and wait on locks: every thread ends, with the numbers of one.
    paths = sorted(generated_maps)[:4]
    datas = [p.read_bytes() for p in paths]
    expected = [bits(quorl.Beatmap.from_bytes(d).performance(acc=97, mods="HD").pp)
                for d in datas]
    stop = threading.Event()
    lock = threading.Lock()

    def python_work(kind):
        n = 0
        while not stop.is_set():
            if kind == 0:
                n += sum(range(1000))
            elif kind == 1:
                time.sleep(0)
            else:
                with lock:
                    n += 1
        return n

    def rate(i):
        return bits(quorl.Beatmap.from_bytes(datas[i % 4]).performance(acc=97, mods="HD").pp)

    with concurrent.futures.ThreadPoolExecutor(3) as others:
        busy = [others.submit(python_work, k) for k in range(3)]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            got = list(pool.map(rate, range(400)))
        stop.set()
        for f in busy:
            f.result()
    assert got == [expected[i % 4] for i in range(400)]


@pytest.mark.skipif(
    sys.implementation.name != "cpython" or sys.version_info[:2] != (3, 11)
    or not os.path.isfile(os.path.join(sysconfig.get_paths()["include"], "internal",
                                       "pycore_runtime.h")),
    reason="the GIL's state is read on CPython 3.11 with its internal headers")
def test_gil_state_is_read():
    # The module found the GIL where the headers put it: a thread that takes
    # it back after a call waits for it awake, not asleep.
    assert quorl._quorl._gil_handoff_waits


def test_gil_left_to_cpython_when_asked(generated_maps):
    # QUORL_GIL_HANDOFF=0 at import: the module takes the GIL back as CPython
    # does, and threads still give the numbers of one.
    import subprocess
    path = sorted(generated_maps)[0]
    script = (
        "import concurrent.futures, quorl, struct\n"
        "assert not quorl._quorl._gil_handoff_waits\n"
        "data = open(%r, 'rb').read()\n"
        "rate = lambda _: struct.pack('<d', quorl.Beatmap.from_bytes(data)"
        ".performance(acc=97).pp)\n"
        "one = rate(0)\n"
        "with concurrent.futures.ThreadPoolExecutor(8) as pool:\n"
        "    assert list(pool.map(rate, range(64))) == [one] * 64\n" % str(path))
    env = dict(os.environ, QUORL_GIL_HANDOFF="0")
    subprocess.run([sys.executable, "-c", script], env=env, check=True)


def test_daemon_threads_rating_while_the_interpreter_ends(generated_maps):
    # Threads that come back from a rating while the main thread shuts the
    # interpreter down stop there: the process ends normally.
    import subprocess
    path = sorted(generated_maps)[0]
    script = (
        "import threading, time, quorl\n"
        "data = open(%r, 'rb').read()\n"
        "def work():\n"
        "    while True:\n"
        "        quorl.Beatmap.from_bytes(data).performance()\n"
        "for _ in range(4):\n"
        "    threading.Thread(target=work, daemon=True).start()\n"
        "time.sleep(0.2)\n" % str(path))
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", script], timeout=60)
        assert done.returncode == 0
