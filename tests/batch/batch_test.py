#!/usr/bin/env python3
"""Tests of quorl-batch as its users run it.

The records must carry quorl's own numbers to the bit: each one is checked
against `quorl MAP WORDS -ojson` for the same map and play, over the
repository's fixtures, generated maps and, when present, the shared maps.
Then the behaviour around it: order under threads, failure records, usage
errors, CSV, lists on standard input, folder walks, a closed or full
output, and Ctrl-C.

Run by ctest with the paths of the programs:
  batch_test.py --batch B --quorl Q --mapgen G --source DIR [--shared DIR]
                [unittest arguments]
"""

import argparse
import csv
import io
import json
import math
import os
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None

# The quorl program of a sanitizer build frees nothing before it exits.
QUORL_ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")


def bits(x):
    return struct.pack("<d", float(x))


def run_batch(args, stdin=None, check_status=None, **kwargs):
    # A hang (a FIFO opened for reading, say) fails the test instead of
    # stopping the suite.
    p = subprocess.run([ARGS.batch] + args, input=stdin, capture_output=True,
                       timeout=120, **kwargs)
    if check_status is not None and p.returncode != check_status:
        raise AssertionError(
            "quorl-batch %r: status %d, stderr %r"
            % (args, p.returncode, p.stderr.decode(errors="replace")))
    return p


def records(out):
    # Strict UTF-8 first: every record must be valid UTF-8 JSON.
    return [json.loads(line) for line in out.decode("utf-8").splitlines()]


def quorl_json(path, words):
    p = subprocess.run([ARGS.quorl, path] + words + ["-ojson"],
                       capture_output=True, env=QUORL_ENV)
    return json.loads(p.stdout.decode("utf-8")), p.stderr


def quorl_csv(path, words):
    """quorl's CSV fields as texts: it writes non-finite numbers as such."""
    p = subprocess.run([ARGS.quorl, path] + words + ["-ocsv"],
                       capture_output=True, env=QUORL_ENV)
    return dict(line.split(";", 1) for line in
                p.stdout.decode("utf-8", "replace").split("\n"))


def generate(folder, count, objects, odd=False, seed0=1):
    paths = []
    for i in range(count):
        path = os.path.join(folder, "gen%03d.osu" % i)
        cmd = [ARGS.mapgen] + (["--odd"] if odd else [])
        cmd += [str(objects + 37 * i), path, str(seed0 + i)]
        subprocess.run(cmd, check=True)
        paths.append(path)
    return paths


def fixture_maps():
    maps = []
    for folder in ("tests/cli/fixtures", "examples/maps"):
        d = os.path.join(ARGS.source, folder)
        if os.path.isdir(d):
            maps += sorted(os.path.join(d, f) for f in os.listdir(d)
                           if f.endswith(".osu"))
    return maps


def shared_maps():
    d = ARGS.shared
    if not d or not os.path.isdir(d):
        return []
    return sorted(os.path.join(d, f) for f in os.listdir(d)
                  if f.endswith(".osu"))


# quorl's JSON field -> the record's field, compared by bits.
DOUBLE_FIELDS = [("stars", "stars"), ("speed_stars", "speed_stars"),
                 ("aim_stars", "aim_stars"), ("aim_pp", "aim_pp"),
                 ("speed_pp", "speed_pp"), ("acc_pp", "acc_pp"),
                 ("pp", "pp"), ("od", "od"), ("ar", "ar"), ("cs", "cs"),
                 ("hp", "hp")]
INT_FIELDS = [("mods", "mods"), ("combo", "combo"),
              ("max_combo", "max_combo"), ("num_circles", "num_circles"),
              ("num_sliders", "num_sliders"),
              ("num_spinners", "num_spinners"), ("misses", "misses"),
              ("score_version", "score_version"), ("nsingles", "nsingles"),
              ("nsingles_threshold", "nsingles_threshold")]


def text_of(q, key, fallback):
    return q.get(key, q[fallback]) if fallback else q[key]


class Exactness(unittest.TestCase):
    """Every number equals quorl's, to the bit, for several plays."""

    PLAYS = [[], ["+HDDT", "98%"], ["95%", "2m", "scorev2"], ["-taiko"],
             ["+HR", "ar9", "od8", "cs4", "-st260", "500x", "2x100"],
             ["-touch", "1m", "3x50", "+ht"], ["-m1", "97.5%", "+EZ"],
             ["scorev3"], ["-taiko", "scorev3"]]

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.maps = (fixture_maps() + generate(cls.tmp.name, 4, 120) +
                    shared_maps())
        odd = os.path.join(cls.tmp.name, "odd")
        os.mkdir(odd)
        cls.maps += generate(odd, 3, 80, odd=True, seed0=7)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def check_record(self, path, words, r, fc_words=None):
        q, _ = quorl_json(path, words)
        where = "%s %s" % (path, words)
        self.assertEqual(r["path"], path, where)
        if q["code"] != 200:
            self.assertEqual(r["code"], q["code"], where)
            self.assertEqual(r["errstr"], q["errstr"], where)
            return
        self.assertEqual(r["code"], 0, where)
        texts = None
        for qk, rk in DOUBLE_FIELDS:
            if r[rk] is None:
                # Not finite: quorl's JSON has -1 or 0 there, its CSV the
                # value itself.
                texts = texts or quorl_csv(path, words)
                self.assertFalse(math.isfinite(float(texts[qk])),
                                 "%s %s" % (where, qk))
                continue
            self.assertEqual(bits(r[rk]), bits(q[qk]), "%s %s" % (where, qk))
        for qk, rk in INT_FIELDS:
            self.assertEqual(r[rk], q[qk], "%s %s" % (where, qk))
        for key, fallback in (("artist", None), ("title", None),
                              ("creator", None), ("version", None),
                              ("artist_unicode", "artist"),
                              ("title_unicode", "title")):
            mine = r[key] if r[key] is not None else "(null)"
            self.assertEqual(mine, text_of(q, key, fallback), where)
        if fc_words is not None and r["pp_if_fc"] is not None:
            fc, _ = quorl_json(path, fc_words)
            self.assertEqual(bits(r["pp_if_fc"]), bits(fc["pp"]), where)

    def test_single_plays(self):
        for words in self.PLAYS:
            with self.subTest(words=words):
                p = run_batch(["-q", "-j", "4"] + words + self.maps)
                rs = records(p.stdout)
                self.assertEqual([r["path"] for r in rs], self.maps)
                # Without misses, "if FC" is the play at full combo.
                fc_words = None
                if not any(w.endswith("m") for w in words):
                    fc_words = [w for w in words if not w.endswith("x")]
                for path, r in zip(self.maps, rs):
                    self.check_record(path, words, r, fc_words)

    def test_lists_are_every_combination(self):
        mods = ["NM", "HD", "HR", "DT", "HDDT"]
        accs = ["95", "99.5", "100"]
        maps = self.maps
        p = run_batch(["-q", "--mods", ",".join(mods), "--acc", ",".join(accs),
                       "+FL", "1m"] + maps)
        rs = records(p.stdout)
        at = 0
        for path in maps:
            if "last_line" in rs[at]:  # it could not be opened: one record
                self.check_record(path, ["+FL", "1m"], rs[at])
                at += 1
                continue
            for m in mods:
                for a in accs:
                    words = ["+FL" + ("" if m == "NM" else m), a + "%", "1m"]
                    self.check_record(path, words, rs[at])
                    self.assertEqual(rs[at]["accuracy_percent"], float(a))
                    at += 1
        self.assertEqual(at, len(rs))


    def test_target_pp_answers_the_shared_cases(self):
        table = os.path.join(ARGS.source, "tests", "solver", "cases.tsv")
        rows = [line.rstrip("\n").split("\t") for line in open(table)
                if line.strip() and not line.startswith("#")]
        header, rows = rows[0], rows[1:]
        for row in rows:
            case = dict(zip(header, row))
            with self.subTest(case=row):
                args = ["-q", "--target-pp", case["target"], "--mods",
                        case["mods"]]
                if case["mode"] == "1":
                    args.append("-taiko")
                if case["question"] == "acc":
                    args.append(case["given"] + "m")
                else:
                    args += ["--acc", case["given"]]
                if case["combo"] != "-1":
                    args.append(case["combo"] + "x")
                rs = records(run_batch(
                    args + [os.path.join(ARGS.source, case["map"])],
                    check_status=0).stdout)
                self.assertEqual(len(rs), 1)
                r = rs[0]
                self.assertEqual(r["target_pp"], float(case["target"]))
                if case["n300"] == "unreachable":
                    self.assertEqual(r["code"], -24)
                    self.assertLess(r["pp"], float(case["target"]))
                    continue
                self.assertEqual(r["code"], 0)
                self.assertEqual([r[k] for k in ("n300", "n100", "n50",
                                                  "misses")],
                                 [int(case[k]) for k in ("n300", "n100", "n50",
                                                         "nmiss")])
                self.assertEqual(r["pp"].hex(), case["pp"])


class Behaviour(unittest.TestCase):
    """Order, failures, formats, inputs and the ends of a run."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.coll = os.path.join(cls.tmp.name, "coll")
        os.makedirs(os.path.join(cls.coll, "a"))
        cls.maps = generate(os.path.join(cls.coll, "a"), 40, 60)
        for f in fixture_maps():
            with open(f, "rb") as src, open(
                    os.path.join(cls.coll, os.path.basename(f)), "wb") as dst:
                dst.write(src.read())

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_thread_count_changes_no_byte(self):
        # The last: maps of more than a megabyte of records each, which go
        # through temporary files while earlier maps are written.
        many = ",".join("%.2f" % (90 + i * 0.025) for i in range(400))
        for extra, inputs in (
                (["--mods", "NM,DT", "--acc", "95,100", "--strains"],
                 [self.coll]),
                (["--csv", "--mods", "HR,HDDT", "1m"], [self.coll]),
                (["--mods", "NM,HD,HR,DT", "--acc", many, "--strains"],
                 self.maps[:6])):
            with self.subTest(extra=extra[:4]):
                one = run_batch(["-q", "-j", "1"] + extra + inputs)
                eight = run_batch(["-q", "-j8"] + extra + inputs)
                self.assertEqual(one.returncode, eight.returncode)
                self.assertEqual(one.stdout, eight.stdout)
                self.assertGreater(len(one.stdout), 0)
        # The timelines: aim and speed in standard, speed alone in taiko,
        # sections in time order.
        for r in records(run_batch(
                ["-q", "--strains", "-taiko", self.maps[0]]).stdout +
                run_batch(["-q", "--strains", self.maps[0]]).stdout):
            kinds = ["speed"] if r["mode"] == 1 else ["speed", "aim"]
            self.assertEqual(list(r["strains"].keys()), kinds)
            for k in kinds:
                times = [t for t, _ in r["strains"][k]]
                self.assertGreater(len(times), 1)
                self.assertEqual(times, sorted(times))

    def test_failure_records_do_not_stop_the_run(self):
        d = os.path.join(self.tmp.name, "fail")
        os.makedirs(d, exist_ok=True)
        mania = os.path.join(d, "mania.osu")
        with open(mania, "w") as f:
            f.write("osu file format v14\n\n[General]\nMode: 3\n")
        truncated = os.path.join(d, "truncated.osu")
        with open(truncated, "w") as f:
            f.write("osu file format v14\n\n[General]\nMode: 0\n[Difficulty")
        missing = os.path.join(d, "missing.osu")
        good = self.maps[1]
        inputs = [mania, good, missing, truncated, good]
        p = run_batch(["-q"] + inputs, check_status=1)
        rs = records(p.stdout)
        self.assertEqual([r["path"] for r in rs], inputs)
        codes = [quorl_json(i, [])[0]["code"] for i in inputs]
        self.assertEqual([r["code"] for r in rs],
                         [0 if c == 200 else c for c in codes])
        self.assertEqual(rs[0]["last_line"], "Mode: 3")
        # The code's text as quorl gives it, and the reason in plain words.
        self.assertEqual(
            [(r.get("errstr"), r.get("reason")) for r in rs[:4]],
            [(quorl_json(mania, [])[0]["errstr"],
              "osu!mania maps are not supported"), (None, None),
             ("i/o error", "fopen: No such file or directory"),
             (quorl_json(truncated, [])[0]["errstr"],
              "a section header has no closing ]")])
        # The failure tells what quorl tells on stderr.
        _, err = quorl_json(truncated, [])
        self.assertIn(b"last parser line: " + rs[3]["last_line"].encode(), err)
        # Not quiet and not a terminal: the summary line only.
        p = run_batch(inputs, check_status=1)
        self.assertRegex(p.stderr.decode(),
                         r"^quorl-batch: 2 rated, 3 failed, [0-9.]+ s\n$")

    def test_usage_errors_name_the_problem(self):
        cases = [(["--bogus", self.coll], "--bogus"),
                 (["-x", self.coll], "-x"),
                 (["-j", "0", self.coll], "'0'"),
                 (["-j"], "-j needs a value"),
                 (["--acc", "95,abc", self.coll], "'abc'"),
                 (["--acc", "101", self.coll], "'101'"),
                 (["--mods", "HD,XY", self.coll], "'XY'"),
                 (["--format", "xml", self.coll], "'xml'"),
                 (["+HDXY", self.coll], "at 'XY'"),
                 (["150%", self.coll], "150"),
                 (["3.5speed", self.coll], "'3.5speed'"),
                 (["-ojson", self.coll], "--format"),
                 (["-st0", self.coll], "'-st0'"),
                 (["--csv", "--strains", self.coll], "--strains"),
                 (["--target-pp", "abc", self.coll], "'abc'"),
                 ([], "no input")]
        for args, named in cases:
            with self.subTest(args=args):
                p = run_batch(args, check_status=2)
                self.assertEqual(p.stdout, b"")
                err = p.stderr.decode()
                self.assertIn(named, err)
                self.assertTrue(err.startswith("quorl-batch: "), err)
        for args in (["--help"], ["-h"], ["--version"], ["-V"]):
            p = run_batch(args, check_status=0)
            self.assertIn(b"quorl-batch", p.stdout)

    def test_csv_reads_back_as_the_json(self):
        inputs = [self.coll, os.path.join(self.tmp.name, "missing.osu")]
        js = records(run_batch(["-q"] + inputs).stdout)
        p = run_batch(["-q", "--csv"] + inputs, check_status=1)
        rows = list(csv.reader(io.StringIO(p.stdout.decode("utf-8"),
                                           newline="")))
        header, rows = rows[0], rows[1:]
        self.assertEqual(len(rows), len(js))
        for row, r in zip(rows, js):
            self.assertEqual(len(row), len(header))
            rec = dict(zip(header, row))
            for key in header:
                v = r.get(key)
                if v is None:
                    self.assertIn(rec[key], ("", "nan", "inf", "-inf"), key)
                elif isinstance(v, str):
                    self.assertEqual(rec[key], v, key)
                else:
                    self.assertEqual(bits(float(rec[key])), bits(v), key)
        # The success records hold every column, in the header's order.
        self.assertEqual(
            [k for k in header if k not in ("path_hex", "errstr", "reason",
                                            "last_line", "last_position",
                                            "target_pp")],
            list(js[0].keys()))

    def test_field_names_are_the_tables(self):
        table = os.path.join(ARGS.source, "doc", "fields.tsv")
        rows = [line.rstrip("\n").split("\t") for line in
                open(table, encoding="utf-8")][1:]
        batch_names = {r[0] for r in rows if "batch" in r[3].split(",")}
        failing = os.path.join(self.tmp.name, "missing.osu")
        names = set()
        for extra in ([], ["--strains", "--target-pp", "20,900"]):
            for r in records(run_batch(["-q"] + extra +
                                       [self.coll, failing]).stdout):
                names |= set(r)
        header = run_batch(["-q", "--csv", failing]).stdout.split(b"\r\n")[0]
        names |= set(header.decode().split(","))
        self.assertEqual(names - batch_names, set())

    def test_odd_bytes_stay_valid_utf8(self):
        odd = [f for f in fixture_maps()
               if os.path.basename(f) in ("malformed-utf8.osu",
                                          "odd-texts.osu")]
        for fmt in ("--json", "--csv"):
            p = run_batch(["-q", fmt] + odd)
            p.stdout.decode("utf-8")  # strict
        for r in records(run_batch(["-q"] + odd).stdout):
            q, _ = quorl_json(r["path"], [])
            self.assertEqual(r["title"], q["title"])

    def test_stdin_lists(self):
        weird = os.path.join(self.tmp.name, "new\nline.osu")
        with open(self.maps[2], "rb") as src, open(weird, "wb") as dst:
            dst.write(src.read())
        order = [self.maps[5], weird, self.maps[3]]
        p = run_batch(["-q", "-0", "-"],
                      stdin=b"".join(o.encode() + b"\0" for o in order),
                      check_status=0)
        self.assertEqual([r["path"] for r in records(p.stdout)], order)
        # One path a line; a CRLF list works too, and a folder is walked.
        lines = [self.maps[7], os.path.join(self.coll, "a")]
        p = run_batch(["-q", self.maps[1], "-"],
                      stdin="\r\n".join(lines).encode() + b"\r\n")
        paths = [r["path"] for r in records(p.stdout)]
        self.assertEqual(paths, [self.maps[1], self.maps[7]] + self.maps)

    def test_folder_walk_order_and_loops(self):
        root = os.path.join(self.tmp.name, "walk")
        for d in ("b", "a/deep", "C"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        src = self.maps[0]
        names = ["b/2.osu", "b/10.osu", "a/deep/x.OSU", "a/z.osu", "C/c.osu",
                 "0.osu"]
        for n in names:
            os.link(src, os.path.join(root, n))
        open(os.path.join(root, "a", "notes.txt"), "w").close()
        os.symlink("..", os.path.join(root, "a", "deep", "loop"))
        os.symlink(os.path.join(root, "C"), os.path.join(root, "b", "linked"))
        p = run_batch(["-q", root + "/"], check_status=0)
        got = [os.path.relpath(r["path"], root) for r in records(p.stdout)]
        self.assertEqual(got, ["0.osu", "C/c.osu", "a/deep/x.OSU", "a/z.osu",
                               "b/10.osu", "b/2.osu", "b/linked/c.osu"])

    def test_closed_output_ends_cleanly(self):
        p = subprocess.run(
            "'%s' -q -j4 --mods NM,HD,DT '%s' | head -n 5; "
            "echo \"status ${PIPESTATUS[0]}\"" %
            (ARGS.batch, os.path.join(self.coll, "a")),
            shell=True, executable="/bin/bash", capture_output=True)
        lines = p.stdout.decode().splitlines()
        self.assertEqual(lines[-1], "status 0")
        self.assertEqual(len(records("\n".join(lines[:-1]).encode())), 5)
        self.assertEqual(p.stderr, b"")
        # The same for the help, and for a reader gone before the first
        # byte: status 0 and nothing said.
        for args in (["--help"], ["-q", os.path.join(self.coll, "a")]):
            r, w = os.pipe()
            os.close(r)
            p = subprocess.run([ARGS.batch] + args, stdout=w,
                               stderr=subprocess.PIPE, timeout=60)
            os.close(w)
            self.assertEqual((p.returncode, p.stderr), (0, b""), args)

    def test_full_disk_is_an_error(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        with open("/dev/full", "wb") as full:
            p = subprocess.run([ARGS.batch, "-q", self.coll], stdout=full,
                               stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"quorl-batch: stdout: No space left on device",
                      p.stderr)

    def test_signals_leave_whole_records(self):
        # The list on standard input stays open, so the run is still going
        # when the signal comes, whatever the machine's speed.
        # The last case: maps of megabytes of records, which go out
        # directly or through temporary files.
        many = ",".join("%.2f" % (90 + i * 0.025) for i in range(400))
        for sig, lists in ((signal.SIGINT, []), (signal.SIGTERM, []),
                           (signal.SIGHUP, []),
                           (signal.SIGTERM, ["--acc", many, "--strains"])):
            with self.subTest(signal=sig, lists=bool(lists)):
                proc = subprocess.Popen(
                    [ARGS.batch, "-q", "-j2", "--mods", "NM,HD,DT"] + lists +
                    ["-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                proc.stdin.write(
                    "".join(m + "\n" for m in self.maps[:3]).encode())
                proc.stdin.flush()
                first = proc.stdout.readline()
                proc.send_signal(sig)
                rest = proc.stdout.read()
                proc.wait(timeout=60)
                proc.stdin.close()
                self.assertEqual(proc.returncode, -sig)
                out = first + rest
                self.assertTrue(out.endswith(b"\n"))
                self.assertGreater(len(records(out)), 0)

    def test_only_regular_files_are_opened(self):
        d = os.path.join(self.tmp.name, "kinds")
        os.makedirs(d)
        good = self.maps[0]
        os.link(good, os.path.join(d, "a.osu"))
        os.mkfifo(os.path.join(d, "realfifo"))
        os.symlink("realfifo", os.path.join(d, "b.osu"))
        os.link(good, os.path.join(d, "c.osu"))
        os.mkfifo(os.path.join(d, "d.osu"))
        os.mkfifo(os.path.join(d, "notes"))  # not a map's name: not found
        fifo = os.path.join(d, "realfifo")
        kinds = [(fifo, "a FIFO")]
        if os.path.exists("/dev/null"):
            kinds.append(("/dev/null", "a character device"))
        expect = [("a.osu", None), ("b.osu", "a FIFO"), ("c.osu", None),
                  ("d.osu", "a FIFO")]
        cases = [([d], expect),
                 ([fifo, good] + [k for k, _ in kinds[1:]],
                  [(fifo, "a FIFO"), (good, None)] + kinds[1:])]
        for args, want in cases:
            with self.subTest(args=args):
                p = run_batch(args, check_status=1)
                rs = records(p.stdout)
                got = [(os.path.basename(r["path"]) if args == [d]
                        else r["path"], r.get("reason")) for r in rs]
                self.assertEqual(
                    got, [(n, None if k is None else "not a regular file: " + k)
                          for n, k in want])
                for r in rs:
                    if r["code"] != 0:
                        self.assertEqual(r["code"], -5)
                        self.assertEqual(r["errstr"], "i/o error")
                failed = sum(1 for _, k in want if k)
                self.assertIn(("%d rated, %d failed" % (len(want) - failed,
                                                         failed)).encode(),
                              p.stderr)
        # In a list on standard input, each separator.
        for sep, opts in ((b"\0", ["-0"]), (b"\n", [])):
            p = run_batch(["-q"] + opts + ["-"], check_status=1,
                          stdin=sep.join([fifo.encode(), good.encode()]))
            self.assertEqual([(r["path"], r.get("reason"))
                              for r in records(p.stdout)],
                             [(fifo, "not a regular file: a FIFO"),
                              (good, None)])

    def test_names_that_are_not_utf8(self):
        d = os.path.join(self.tmp.name, "names")
        os.makedirs(d)
        # The same letter twice: in UTF-8 (first in byte order), and as a
        # Latin-1 byte.
        latin = os.path.join(d, "x").encode() + b"\xff.osu"
        utf8 = os.path.join(d, "x").encode() + b"\xc3\xbf.osu"
        for n in (latin, utf8):
            os.link(self.maps[0], n)
        rs = records(run_batch(["-q", d], check_status=0).stdout)
        self.assertEqual([r["path"] for r in rs],
                         [os.path.join(d, "x\u00ff.osu")] * 2)
        self.assertEqual([r.get("path_hex") for r in rs], [None, latin.hex()])
        p = run_batch(["-q", "--csv", d], check_status=0)
        rows = list(csv.DictReader(io.StringIO(p.stdout.decode("utf-8"),
                                               newline="")))
        self.assertEqual([r["path_hex"] for r in rows], ["", latin.hex()])
        self.assertEqual(rows[0]["path"], rows[1]["path"])

    def test_non_finite_numbers(self):
        d = os.path.join(self.tmp.name, "inf")
        os.makedirs(d)
        path = os.path.join(d, "ar.osu")
        with open(self.maps[0]) as src, open(path, "w") as dst:
            dst.write("".join("ApproachRate:1e39\n"
                              if line.startswith("ApproachRate:") else line
                              for line in src))
        q = quorl_csv(path, [])
        r = records(run_batch(["-q", path], check_status=0).stdout)[0]
        row = next(csv.DictReader(io.StringIO(
            run_batch(["-q", "--csv", path]).stdout.decode(), newline="")))
        seen = 0
        for key in ("ar", "pp", "aim_pp", "speed_pp", "acc_pp", "stars"):
            v = float(q[key])
            if math.isfinite(v):
                self.assertEqual(bits(r[key]), bits(v), key)
                continue
            seen += 1
            self.assertIsNone(r[key], key)
            self.assertEqual(row[key], "nan" if math.isnan(v) else
                             ("inf" if v > 0 else "-inf"), key)
        self.assertGreater(seen, 0)

    def test_memory_is_bounded_by_threads_not_lists(self):
        # Held whole, about 60 MB of text each: 20,000 records with strain
        # timelines for one map (written as it is rated), and 40 maps of
        # records just short of that (each held until written).
        mods = "NM,HD,HR,DT,HT,EZ,FL,HDHR,HDDT,NF"
        cases = [(2000, self.maps[:1], 20000), (2, self.maps, 40 * 20)]
        code = ("import resource, subprocess, sys\n"
                "p = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE)\n"
                "n = p.stdout.count(b'\\n')\n"
                "rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss\n"
                "print(n, len(p.stdout), rss)\n")
        build = os.path.basename(os.path.dirname(os.path.dirname(
            os.path.abspath(ARGS.batch))))
        for naccs, maps, nrecords in cases:
            with self.subTest(accuracies=naccs, maps=len(maps)):
                accs = ",".join("%.3f" % (90 + i * 0.005)
                                for i in range(naccs))
                run = subprocess.run(
                    [sys.executable, "-c", code, ARGS.batch, "-q", "-j2",
                     "--strains", "--mods", mods, "--acc", accs] + maps,
                    capture_output=True, timeout=300, env=QUORL_ENV)
                n, size, rss_kb = map(int, run.stdout.split())
                self.assertEqual(n, nrecords)
                self.assertGreater(size, 20 << 20)
                # A sanitizer's allocator keeps what is freed for a while.
                if "asan" not in build and "tsan" not in build:
                    self.assertLess(rss_kb * 1024, size * 2 // 3)

    def test_many_quick_failures_end(self):
        # Maps that fail at once (empty files) run the walker against the
        # full window and wake threads by the thousand: a lost wake-up
        # shows as a run that never ends (the harness's timeout).
        d = os.path.join(self.tmp.name, "empty")
        for k in range(100):
            os.makedirs(os.path.join(d, "%02d" % k))
            for i in range(100):
                open(os.path.join(d, "%02d" % k, "%02d.osu" % i), "w").close()
        for _ in range(8):
            p = run_batch(["-q", "-j15", d], check_status=1)
            self.assertEqual(p.stdout.count(b"\n"), 10000)

    def test_threads_that_cannot_start(self):
        import resource

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (300 << 20, 300 << 20))

        probe = subprocess.run([ARGS.batch, "-q", "-j1", self.maps[0]],
                               preexec_fn=limit, capture_output=True)
        if probe.returncode != 0:
            self.skipTest("this build does not run in 300 MB of address "
                          "space")
        p = run_batch(["-j", "4096", self.maps[0], self.maps[1]],
                      preexec_fn=limit)
        self.assertIn(p.returncode, (0, 2), p.stderr)
        if p.returncode == 0:
            self.assertEqual(len(records(p.stdout)), 2)
            self.assertIn(b"threads started", p.stderr)
        else:
            self.assertIn(b"cannot start a thread", p.stderr)


class Golden(unittest.TestCase):
    """The reviewed golden values (tests/golden/cases.tsv) through
    quorl-batch, by bits: each row's play words on its map. The star
    overrides are the command's alone, and a partial play has no word, so
    those rows are left to the other surfaces."""

    def test_cases(self):
        path = os.path.join(ARGS.source, "tests", "golden", "cases.tsv")
        with open(path, encoding="utf-8") as f:
            lines = [l for l in f.read().splitlines()
                     if l and not l.startswith("#")]
        header = lines[0].split("\t")
        rows = [dict(zip(header, l.split("\t"))) for l in lines[1:]]
        rated = 0
        for row in rows:
            if row["aim_stars"] or row["speed_stars"]:
                continue
            if row["passed_objects"] not in ("", "0"):
                continue
            words = row["args"].split()
            if row["mode"] == "1":
                words.append("-m1")
            p = run_batch(["-q"] + words +
                          [os.path.join(ARGS.source, row["map"])],
                          check_status=0)
            (r,) = records(p.stdout)
            for key, expected in row.items():
                if not key.startswith("="):
                    continue
                field = key[1:]
                with self.subTest(case=row["name"], field=field):
                    if expected.startswith(("0x", "-0x")):
                        self.assertEqual(bits(r[field]),
                                         bits(float.fromhex(expected)))
                    else:
                        self.assertEqual(r[field], int(expected))
            rated += 1
        self.assertGreater(rated, 20)


class Readme(unittest.TestCase):
    """The README's quorl-batch commands run as a user would copy them."""

    def test_rating_a_folder(self):
        text = open(os.path.join(ARGS.source, "README.md"),
                    encoding="utf-8").read()
        at = text.index("<!-- batch-folder -->")
        start = text.index("\n", text.index("```", at)) + 1
        block = text[start:text.index("```", start)]
        with tempfile.TemporaryDirectory() as tmp:
            # The repository's folders, without writing into the tree.
            for top in ("examples", "tests"):
                os.symlink(os.path.join(ARGS.source, top),
                           os.path.join(tmp, top))
            env = dict(os.environ, PATH=os.path.dirname(ARGS.batch) +
                       os.pathsep + os.environ["PATH"])
            run = subprocess.run(["sh", "-c", block], cwd=tmp, env=env,
                                 capture_output=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(os.path.join(tmp, "ratings.jsonl"), "rb") as f:
                rs = records(f.read())
        maps = [os.path.relpath(os.path.join(d, f), ARGS.source)
                for top in ("examples", "tests")
                for d, _, files in os.walk(os.path.join(ARGS.source, top))
                for f in files if f.endswith(".osu")]
        self.assertEqual(sorted(set(r["path"] for r in rs)), sorted(maps))
        lines = run.stdout.decode().splitlines()
        self.assertEqual(len(lines), len(rs))
        self.assertTrue(all(line.startswith(r["path"] + " ")
                            for line, r in zip(lines, rs)))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--batch", required=True)
    parser.add_argument("--quorl", required=True)
    parser.add_argument("--mapgen", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--shared", default="")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
