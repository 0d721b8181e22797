#!/usr/bin/env python3
"""Writes tests/golden/cases.tsv: golden values of the exact program.

usage: tests/golden/make_cases.py REFERENCE_QUORL > tests/golden/cases.tsv

Each case is a map of the repository, a game mode and the command's
parameters; the expected values are what REFERENCE_QUORL (a reviewed build,
at first quorl 1.1.40 of main at 1ed2903) prints in its JSON output, with
the doubles written as hexadecimal floats, so that a runner compares bits.
A partial play (passed_objects N) is rated by the reference on the map cut
after its N-th hit object line, which is the same play when [HitObjects] is
the file's last section, as in every map used here.

The input columns give the case both as the command's words (`args`) and
one value a column, for the surfaces without the command's grammar; an
empty cell is the default. Columns that start with "=" are the expected
values, named as the command's JSON names them (doc/output-fields.md).
"""
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

MODS = {"NF": 1, "EZ": 2, "TD": 4, "HD": 8, "HR": 16, "DT": 64, "HT": 256,
        "NC": 512, "FL": 1024, "SO": 4096}

STD = "examples/maps/demo.osu"
STD2 = "tests/cli/fixtures/std.osu"
TAIKO = "tests/cli/fixtures/taiko.osu"

# name, map, mode (-1 the map's own, 1 taiko), words, passed objects
CASES = [
    ("std nomod", STD, -1, "", 0),
    ("std HDDT 95% 1 miss", STD, -1, "+HDDT 95% 1m", 0),
    ("std NC 97% scorev2", STD, -1, "+NC 97% scorev2", 0),
    ("std HT 99%", STD, -1, "+HT 99%", 0),
    ("std HR 98%", STD, -1, "+HR 98%", 0),
    ("std EZ 90% 2 misses", STD, -1, "+EZ 90% 2m", 0),
    ("std HDHR FL 93%", STD, -1, "+HDHRFL 93%", 0),
    ("std HDHRDT 30x 1m", STD, -1, "+HDHRDT 30x 1m", 0),
    ("std counts", STD, -1, "3x100 1x50 1m 25x", 0),
    ("std counts scorev2", STD, -1, "+HD 4x100 2x50 scorev2", 0),
    ("std TD SO NF", STD, -1, "+TDSONF 96%", 0),
    ("std overrides", STD, -1, "ar9.5 od8 cs4.2 -st200 97%", 0),
    ("std overrides HR", STD, -1, "+HR ar10 od9.3 cs5 99%", 0),
    ("std star overrides", STD, -1, "3.5speed 2.4aim 98%", 0),
    ("std aim override DT", STD, -1, "+DT 1.8aim", 0),
    ("std partial 10", STD, -1, "97%", 10),
    ("std partial 20 HDDT", STD, -1, "+HDDT 95% 1m", 20),
    ("std partial 1", STD, -1, "", 1),
    ("std2 nomod", STD2, -1, "", 0),
    ("std2 DT 96%", STD2, -1, "+DT 96%", 0),
    ("std2 HR counts", STD2, -1, "+HR 2x100 1m", 0),
    ("std2 partial 5", STD2, -1, "+HD 98%", 5),
    ("convert nomod", STD, 1, "", 0),
    ("convert HDDT 95% 1m", STD, 1, "+HDDT 95% 1m", 0),
    ("convert HR 98%", STD, 1, "+HR 98%", 0),
    ("convert EZHT 92%", STD, 1, "+EZHT 92%", 0),
    ("convert FL NF counts", STD, 1, "+FLNF 3x100 2m", 0),
    ("convert scorev2", STD, 1, "+HD 97% scorev2", 0),
    ("convert star override", STD, 1, "+DT 2.75speed", 0),
    ("convert partial 12", STD, 1, "+HD 96%", 12),
    ("taiko nomod", TAIKO, -1, "", 0),
    ("taiko HDDT 95%", TAIKO, -1, "+HDDT 95%", 0),
    ("taiko HR 1 miss", TAIKO, -1, "+HR 99% 1m", 0),
    ("taiko EZ HT counts", TAIKO, -1, "+EZHT 1x100 1m", 0),
    ("taiko NC scorev3", TAIKO, -1, "+NC scorev3", 0),
    ("taiko star override", TAIKO, -1, "3.1speed", 0),
    ("taiko od override", TAIKO, -1, "od7 +HR 97%", 0),
    ("taiko partial 3", TAIKO, -1, "+HD", 3),
]

INPUTS = ["name", "map", "mode", "args", "mods", "accuracy_percent", "n100",
          "n50", "misses", "combo", "score_version", "ar", "od", "cs",
          "singletap_bpm", "aim_stars", "speed_stars", "passed_objects"]
DOUBLES = ["stars", "aim_stars", "speed_stars", "aim_pp", "speed_pp",
           "acc_pp", "pp"]
INTEGERS = ["max_combo", "combo", "misses", "score_version", "num_circles",
            "num_sliders", "num_spinners", "nsingles", "nsingles_threshold"]


def inputs_of(words):
    """The one-value-a-column form of the command's words."""
    v = {}
    for w in words.split():
        if w.startswith("+"):
            bits, s = 0, w[1:].upper()
            for i in range(0, len(s), 2):
                bits |= MODS[s[i:i + 2]]
            v["mods"] = str(bits)
        elif w.endswith("%"):
            v["accuracy_percent"] = w[:-1]
        elif w.endswith("x100"):
            v["n100"] = w[:-4]
        elif w.endswith("x50"):
            v["n50"] = w[:-3]
        elif w.endswith("aim"):
            v["aim_stars"] = w[:-3]
        elif w.endswith("m"):
            v["misses"] = w[:-1]
        elif w.endswith("x"):
            v["combo"] = w[:-1]
        elif w.startswith("scorev"):
            v["score_version"] = w[6:]
        elif w.startswith("-st"):
            v["singletap_bpm"] = w[3:]
        elif w.endswith("speed"):
            v["speed_stars"] = w[:-5]
        elif w[:2] in ("ar", "od", "cs"):
            v[w[:2]] = w[2:]
        else:
            sys.exit("make_cases.py: no column for " + w)
    return v


def cut(text, n):
    """The map cut after its n-th hit object line."""
    out, seen, in_objects = [], 0, False
    for line in text.splitlines(keepends=True):
        if in_objects and line.strip() and not line.startswith("["):
            if seen == n:
                break
            seen += 1
        if line.strip() == "[HitObjects]":
            in_objects = True
        out.append(line)
    return "".join(out)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    quorl = argv[1]
    print("\t".join(INPUTS + ["=" + c for c in DOUBLES + INTEGERS]))
    with tempfile.TemporaryDirectory() as tmp:
        for name, path, mode, words, passed in CASES:
            target = os.path.join(ROOT, path)
            if passed:
                with open(target, encoding="utf-8", newline="") as f:
                    text = cut(f.read(), passed)
                target = os.path.join(tmp, "cut.osu")
                with open(target, "w", encoding="utf-8", newline="") as f:
                    f.write(text)
            args = [quorl, target] + words.split() + ["-ojson"]
            if mode >= 0:
                args.append("-m%d" % mode)
            run = subprocess.run(args, capture_output=True, check=False)
            out = json.loads(run.stdout)
            if out["code"] != 200:
                sys.exit("make_cases.py: %s: %s" % (name, out["errstr"]))
            v = inputs_of(words)
            row = [name, path, str(mode), words] + [v.get(c, "") for c in INPUTS[4:-1]]
            row.append(str(passed))
            row += [float(out[c]).hex() for c in DOUBLES]
            row += [str(out[c]) for c in INTEGERS]
            print("\t".join(row))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
