#!/usr/bin/env python3
"""Runs the commands that the documents show, as a user would copy them:
the README's loop that rates a folder (on the repository's maps) and the
CSV reader of doc/output-fields.md (on maps and a mods text with every byte
that CSV escapes).

usage: doc_commands.py SOURCE_DIR QUORL_BINARY
"""

import json
import os
import subprocess
import sys
import tempfile


def block_after(path, marker):
    """The body of the first fenced code block after `marker`."""
    text = open(path, encoding="utf-8").read()
    at = text.index(marker)
    start = text.index("```", at)
    start = text.index("\n", start) + 1
    return text[start:text.index("```", start)]


def check_folder_loop(src, env, failures):
    loop = block_after(os.path.join(src, "README.md"), "<!-- folder-loop -->")
    run = subprocess.run(["sh", "-c", loop], cwd=src, env=env,
                         capture_output=True, timeout=600)
    if run.returncode != 0:
        failures.append("folder loop: status %d: %r" % (run.returncode, run.stderr[-500:]))
        return
    maps = sorted(os.path.relpath(os.path.join(d, f), src)
                  for top in ("examples", "tests")
                  for d, _, files in os.walk(os.path.join(src, top))
                  for f in files if f.endswith(".osu"))
    lines = run.stdout.split(b"\n")
    if lines[-1] != b"":
        failures.append("folder loop: the last line has no line feed")
    lines = lines[:-1]
    paths = sorted(line.partition(b"\t")[0].decode() for line in lines)
    if paths != maps:
        failures.append("folder loop: paths %r, maps %r" % (paths, maps))
    for line in lines:
        path, _, obj = line.partition(b"\t")
        alone = subprocess.run(["quorl", path, "-ojson"], cwd=src, env=env,
                               capture_output=True).stdout
        if obj != alone:
            failures.append("folder loop: %s: %r is not its own run %r" % (path, obj[:80], alone[:80]))
        try:
            json.loads(obj)
        except ValueError as e:
            failures.append("folder loop: %s: %s" % (path, e))


def check_csv_recipe(env, failures):
    recipe = block_after(os.path.join(SRC, "doc", "output-fields.md"), "<!-- csv-recipe -->")
    scope = {}
    old_path = os.environ["PATH"]
    os.environ["PATH"] = env["PATH"]
    try:
        exec(compile(recipe, "output-fields.md", "exec"), scope)
        with tempfile.TemporaryDirectory() as tmp:
            texts = {
                "title": b"a;b\\c\\\\n \\n end\rmid\xe9 ;;\\",
                "artist": b"\\r\\\\r;",
                "version": b"plain",
                "creator": b"\\",
            }
            lines = [b"osu file format v14", b"[Metadata]"]
            lines += [b"Title:" + texts["title"], b"Artist:" + texts["artist"],
                      b"Version:" + texts["version"], b"Creator:" + texts["creator"],
                      b"[TimingPoints]", b"0,500,4,2,1,60,1,0", b"[HitObjects]", b"64,64,0,1,0"]
            path = os.path.join(tmp, "odd.osu")
            with open(path, "wb") as fh:
                fh.write(b"\n".join(lines) + b"\n")
            mods = "HD;\n\r\\X\\N"
            fields = scope["rate"](path, "+" + mods)
            for key, want in list(texts.items()) + [("mods_str", mods.upper().encode())]:
                if fields.get(key) != want:
                    failures.append("csv recipe: %s gave %r, the text is %r" % (key, fields.get(key), want))
            if fields.get("code") != b"200" or float(fields["pp"]) <= 0:
                failures.append("csv recipe: %r" % fields)
            fields = scope["rate"](os.path.join(tmp, "missing.osu"))
            if fields != {"quorl_version": b"1.1.40", "code": b"-5", "errstr": b"i/o error"}:
                failures.append("csv recipe: failure record %r" % fields)
    finally:
        os.environ["PATH"] = old_path


def main(argv):
    global SRC
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    SRC = os.path.abspath(argv[1])
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(os.path.abspath(argv[2])) + os.pathsep + env.get("PATH", "")
    failures = []
    check_folder_loop(SRC, env, failures)
    check_csv_recipe(env, failures)
    for f in failures:
        print(f)
    print("doc commands: %s" % ("%d failures" % len(failures) if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
