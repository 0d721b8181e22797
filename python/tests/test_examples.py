"""The examples as a user runs them: rate_folder.py writes CSV on stdout
and progress on stderr only when that is a terminal, with a line that ends;
replay_pp.py rates replays against a folder of maps by MD5."""

import csv
import io
import os
import pty
import shutil
import subprocess
import sys

import pytest

import quorl
from conftest import SOURCE_DIR

SCRIPT = SOURCE_DIR / "examples" / "python" / "rate_folder.py"


@pytest.fixture
def folder(tmp_path):
    shutil.copy(SOURCE_DIR / "examples" / "maps" / "demo.osu", tmp_path / "a.osu")
    shutil.copy(SOURCE_DIR / "tests" / "cli" / "fixtures" / "unclosed.osu", tmp_path / "b.osu")
    return tmp_path


def run(folder, stderr):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, str(SCRIPT), str(folder), "--mods", "HDDT",
                           "--acc", "98", "-j", "2"], stdout=subprocess.PIPE,
                          stderr=stderr, env=env, check=True, timeout=60)


def test_into_a_pipe_only_the_rows(folder):
    r = run(folder, subprocess.PIPE)
    assert r.stderr == b""
    rows = list(csv.DictReader(io.StringIO(r.stdout.decode())))
    assert [row["path"].rsplit("/", 1)[1] for row in rows] == ["a.osu", "b.osu"]
    expected = quorl.Beatmap.from_path(folder / "a.osu").performance(acc=98, mods="HDDT")
    assert rows[0]["pp"] == repr(expected.pp) and rows[0]["error"] == ""
    assert rows[1]["error"] == "call me again with more data (-1)"


def test_many_maps_keep_the_folder_order(folder):
    # More maps than one task of the pool takes, some failing.
    for i in range(40):
        shutil.copy(folder / ("a.osu" if i % 3 else "b.osu"), folder / ("m%02d.osu" % i))
    rows = list(csv.DictReader(io.StringIO(run(folder, subprocess.PIPE).stdout.decode())))
    assert [row["path"] for row in rows] == sorted(str(p) for p in folder.glob("*.osu"))
    assert [row["error"] != "" for row in rows[2:]] == [i % 3 == 0 for i in range(40)]


def test_on_a_terminal_progress_ends_its_line(folder):
    master, slave = pty.openpty()
    try:
        run(folder, slave)
        os.close(slave)
        shown = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(master)
    assert b"2/2" in shown and shown.endswith((b"\n", b"\r\n")), shown


def test_replay_pp_matches_replays_to_their_maps(folder, tmp_path):
    from test_replay import replay

    import hashlib

    md5 = hashlib.md5((folder / "a.osu").read_bytes()).hexdigest()
    replays = tmp_path / "replays"
    replays.mkdir()
    (replays / "good.osr").write_bytes(replay(md5=md5, mods=72, counts=(33, 2, 0, 0, 0, 2), combo=30))
    (replays / "lost.osr").write_bytes(replay(md5="f" * 32))
    (replays / "mania.osr").write_bytes(replay(mode=3, md5=md5))
    (replays / "cut.osr").write_bytes(replay()[:20])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, str(SOURCE_DIR / "examples" / "python" / "replay_pp.py"),
                          str(replays), "--maps", str(folder)], capture_output=True, env=env,
                         check=True, timeout=60, text=True).stdout
    rows = {line.split("\t")[0].rsplit("/", 1)[-1]: line.split("\t")
            for line in out.splitlines()[1:]}
    expected = quorl.Beatmap.from_path(folder / "a.osu").performance(
        n100=2, misses=2, combo=30, mods="HDDT")
    assert rows["good.osr"][6] == "%.2f" % expected.pp and rows["good.osr"][3] == "HDDT"
    assert rows["lost.osr"][7] == "no map with MD5 " + "f" * 32
    assert "mania" in rows["mania.osr"][7]
    assert "truncated" in rows["cut.osr"][7]
