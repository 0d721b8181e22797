"""examples/python/rate_folder.py as a user runs it: CSV on stdout, progress
on stderr only when that is a terminal, and a line that ends."""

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
