"""Shared fixtures: the quorl program, the map generator and the maps.

The CMake test run sets QUORL_BINARY, QUORL_MAPGEN, QUORL_SHARED_MAPS and
QUORL_SOURCE_DIR; run by hand, the tests look for a build in the usual
places and skip what they cannot find.
"""

import os
import pathlib
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(
    os.environ.get("QUORL_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
FIXTURES = sorted((SOURCE_DIR / "tests" / "cli" / "fixtures").glob("*.osu")) + [
    SOURCE_DIR / "examples" / "maps" / "demo.osu"
]
SHARED_MAPS = pathlib.Path(
    os.environ.get("QUORL_SHARED_MAPS", SOURCE_DIR.parent / "shared" / "maps"))


def shared_maps():
    return sorted(SHARED_MAPS.glob("*.osu")) if SHARED_MAPS.is_dir() else []


def _tool(env, *candidates):
    path = os.environ.get(env)
    if path and os.access(path, os.X_OK):
        return path
    for c in candidates:
        if os.access(SOURCE_DIR / c, os.X_OK):
            return str(SOURCE_DIR / c)
    return None


@pytest.fixture(scope="session")
def quorl_binary():
    path = _tool("QUORL_BINARY", "build/cli/quorl", "build-test/cli/quorl")
    if not path:
        pytest.skip("the quorl program is not built (set QUORL_BINARY)")
    return path


@pytest.fixture(scope="session")
def mapgen():
    path = _tool("QUORL_MAPGEN", "build-bench/bench/quorl_mapgen")
    if not path:
        pytest.skip("the map generator is not built (set QUORL_MAPGEN)")
    return path


@pytest.fixture(scope="session")
def generated_maps(mapgen, tmp_path_factory):
    """A few generated maps: plain ones of several sizes and seeds, and odd
    ones whose lines draw warnings."""
    folder = tmp_path_factory.mktemp("generated")
    maps = []
    for count, seed, odd in [(1, 1, False), (40, 2, False), (700, 3, False),
                             (2500, 4, False), (300, 5, True), (900, 6, True)]:
        path = folder / ("%s-%d-%d.osu" % ("odd" if odd else "map", count, seed))
        args = [mapgen] + (["--odd"] if odd else []) + [str(count), str(path), str(seed)]
        subprocess.run(args, check=True)
        maps.append(path)
    return maps
