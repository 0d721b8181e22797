"""The stub is accepted by mypy in strict mode, describes what the module
has, and types a sample of ordinary use."""

import importlib.util
import os
import pathlib
import subprocess
import sys

import pytest

import quorl

HERE = pathlib.Path(__file__).resolve().parent
STUB = pathlib.Path(quorl.__file__).with_name("__init__.pyi")

pytestmark = pytest.mark.skipif(importlib.util.find_spec("mypy") is None,
                                reason="mypy is not installed")


def mypy(*args):
    env = dict(os.environ, MYPYPATH=str(STUB.parent.parent))
    return subprocess.run([sys.executable, "-m", "mypy", "--strict",
                           "--no-incremental", "--cache-dir", os.devnull,
                           "--python-version", "3.9", *args],
                          capture_output=True, text=True, env=env)


def test_stub_and_sample_pass_strict_mypy():
    r = mypy(str(STUB), str(HERE / "typing_sample.py"))
    assert r.returncode == 0, r.stdout + r.stderr


def test_stub_names_what_the_module_has():
    import ast

    tree = ast.parse(STUB.read_text())
    stub_names = {n.name for n in tree.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    for name in quorl.__all__:
        assert name in stub_names or name.startswith(("E_", "__")), name
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    for cls in classes.values():
        if cls.name.startswith("_"):
            continue  # a name of the stub only, checked through its subclasses
        runtime = getattr(quorl, cls.name)
        bodies = [cls.body] + [classes[b.id].body for b in cls.bases
                               if isinstance(b, ast.Name) and b.id in classes]
        for member in (m for body in bodies for m in body):
            if isinstance(member, ast.FunctionDef) and not member.name.startswith("__"):
                assert hasattr(runtime, member.name), (cls.name, member.name)
