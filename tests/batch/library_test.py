#!/usr/bin/env python3
"""Tests of quorl-batch over a player's library: .osz archives, the --db
database and --replays.

The archives, databases and replays are written here: small zip files of
generated maps (and hostile ones: damaged, cut, encrypted, bombs, unsafe and
repeated names), replays of those maps. The real ones of ../shared are used
when present.

Run by ctest with the paths of the programs:
  library_test.py --batch B --quorl Q --mapgen G --source DIR [--shared DIR]
                  [unittest arguments]
"""

import argparse
import json
import os
import random
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

ARGS = None


def bits(x):
    return struct.pack("<d", float(x))


def run_batch(args, stdin=None, status=None):
    p = subprocess.run([ARGS.batch] + args, input=stdin, capture_output=True)
    if status is not None and p.returncode != status:
        raise AssertionError("quorl-batch %r: status %d, stderr %r"
                             % (args, p.returncode, p.stderr))
    return p


def records(out):
    return [json.loads(line) for line in out.decode("utf-8").splitlines()]


def generate(folder, count, objects, seed0=1, prefix="gen"):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i in range(count):
        path = os.path.join(folder, "%s%03d.osu" % (prefix, i))
        subprocess.run([ARGS.mapgen, str(objects + 37 * i), path,
                        str(seed0 + i)], check=True)
        paths.append(path)
    return paths


def read(path):
    with open(path, "rb") as f:
        return f.read()


def without_path(r):
    return {k: v for k, v in r.items() if k != "path"}


class Archives(unittest.TestCase):
    """Members of .osz archives rate as the same files extracted."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = cls.tmp.name
        cls.maps = generate(os.path.join(cls.root, "set"), 5, 70)
        cls.osz = os.path.join(cls.root, "songs", "1 A - B.osz")
        os.makedirs(os.path.dirname(cls.osz))
        with zipfile.ZipFile(cls.osz, "w", zipfile.ZIP_DEFLATED) as z:
            for i, m in enumerate(cls.maps):
                # Members in subfolders and in the archive's own order.
                name = ("sub/" if i == 2 else "") + os.path.basename(m)
                z.writestr(name, read(m))
            z.writestr("audio.mp3", b"\xff\xfb" * 100)
            z.writestr("bg.jpg", b"\xff\xd8")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def hostile(self, name, build):
        path = os.path.join(self.root, "hostile", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(build())
        return path

    def test_members_rate_as_extracted_files(self):
        words = ["--mods", "NM,HDDT", "--acc", "95,100", "-j", "3", "-q"]
        files = records(run_batch(words + self.maps, status=0).stdout)
        members = records(run_batch(words + [self.osz], status=0).stdout)
        self.assertEqual(len(files), len(members))
        names = [os.path.basename(m) for m in self.maps]
        names[2] = "sub/" + names[2]
        want = [self.osz + "/" + n for n in names for _ in range(4)]
        self.assertEqual([r["path"] for r in members], want)
        for f, m in zip(files, members):
            # Compared as text: every number by its printed bits.
            self.assertEqual(json.dumps(without_path(f)),
                             json.dumps(without_path(m)))

    def test_found_by_walk_list_and_name(self):
        folder = os.path.dirname(self.osz)
        walked = run_batch(["-q", folder], status=0).stdout
        listed = run_batch(["-q", "-0", "-"],
                           stdin=self.osz.encode() + b"\0", status=0).stdout
        named = run_batch(["-q", self.osz], status=0).stdout
        self.assertEqual(walked, named)
        self.assertEqual(listed, named)
        self.assertEqual(len(records(named)), 5)
        csv = run_batch(["-q", "--csv", self.osz], status=0).stdout
        self.assertIn(('"' if "," in self.osz else "") + self.osz +
                      "/sub/", csv.decode())

    def test_hostile_archives_give_failure_records(self):
        good = read(self.osz)
        m0 = read(self.maps[0])

        def zipped(entries, method=zipfile.ZIP_DEFLATED):
            import io
            b = io.BytesIO()
            with zipfile.ZipFile(b, "w", method) as z:
                for name, data in entries:
                    z.writestr(name, data)
            return b.getvalue()

        def encrypted():
            data = bytearray(zipped([("a.osu", m0)], zipfile.ZIP_STORED))
            # The encryption flag in the local and central headers.
            for sig, at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
                i = data.find(sig)
                data[i + at] |= 1
            return bytes(data)

        def lying_size():
            data = bytearray(zipped([("a.osu", m0)]))
            # Declared 100 bytes in both headers; the stream holds more.
            for sig, at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
                i = data.find(sig)
                data[i + at:i + at + 4] = struct.pack("<I", 100)
            return bytes(data)

        bomb = b"\0" * (65 << 20)
        cases = [
            # name, bytes, {member: code} (None: the whole archive fails)
            ("garbage.osz", lambda: b"not a zip file at all" * 10, None),
            ("empty.osz", lambda: b"", None),
            ("cut-half.osz", lambda: good[:len(good) // 2], None),
            ("cut-end.osz", lambda: good[:-1], None),
            ("encrypted.osz", encrypted, {"a.osu": -4}),
            ("bomb.osz", lambda: zipped([("bomb.osu", bomb), ("ok.osu", m0)]),
             {"bomb.osu": -7, "ok.osu": 0}),
            ("lying.osz", lying_size, {"a.osu": -6}),
            ("names.osz", lambda: zipped([("../evil.osu", m0),
                                          ("/abs.osu", m0),
                                          ("a/../../x.osu", m0),
                                          ("fine..osu", m0)]),
             {"../evil.osu": -6, "/abs.osu": -6, "a/../../x.osu": -6,
              "fine..osu": 0}),
        ]
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # zipfile warns of duplicates
            # Which of the two would be the map? The archive fails.
            cases.append(("twice.osz", lambda: zipped([("d.osu", m0),
                                                       ("d.osu", m0),
                                                       ("e.osu", m0)]),
                          None))
            paths = [(self.hostile(n, b), want) for n, b, want in cases]
        for path, want in paths:
            with self.subTest(archive=os.path.basename(path)):
                p = run_batch(["-q", path])
                self.assertEqual(p.returncode, 1 if want is None or
                                 any(want.values()) else 0, p.stderr)
                rs = records(p.stdout)
                if want is None:
                    self.assertEqual(len(rs), 1)
                    self.assertEqual(rs[0]["path"], path)
                    self.assertLess(rs[0]["code"], 0)
                    self.assertTrue(rs[0]["reason"])
                    continue
                got = {}
                for r in rs:
                    got.setdefault(r["path"][len(path) + 1:], r["code"])
                self.assertEqual(got, want)

    def test_every_cut_and_flipped_byte(self):
        # Small archive, every prefix and a flipped byte every few: failure
        # records or ratings, never a crash.
        small = os.path.join(self.root, "small.osz")
        with zipfile.ZipFile(small, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("a.osu", read(self.maps[0])[:600])
        data = read(small)
        folder = os.path.join(self.root, "cuts")
        os.makedirs(folder, exist_ok=True)
        for n in range(0, len(data), 7):
            with open(os.path.join(folder, "cut%05d.osz" % n), "wb") as f:
                f.write(data[:n])
            flipped = bytearray(data)
            flipped[n] ^= 0x5a
            with open(os.path.join(folder, "flip%05d.osz" % n), "wb") as f:
                f.write(flipped)
        p = run_batch(["-q", folder])
        self.assertIn(p.returncode, (0, 1), p.stderr)
        for r in records(p.stdout):
            self.assertTrue(r["path"].startswith(folder), r)

    def test_shared_archives(self):
        d = os.path.join(ARGS.shared, "..", "archives") if ARGS.shared else ""
        if not d or not os.path.isdir(d):
            self.skipTest("no shared archives")
        for name in sorted(os.listdir(d)):
            if not name.endswith(".osz"):
                continue
            path = os.path.join(d, name)
            with tempfile.TemporaryDirectory() as out:
                with zipfile.ZipFile(path) as z:
                    names = [n for n in z.namelist()
                             if n.lower().endswith(".osu")]
                    z.extractall(out, names)
                files = [os.path.join(out, n) for n in names]
                words = ["-q", "--mods", "NM,HR", "-taiko"]
                a = records(run_batch(words + files).stdout)
                b = records(run_batch(words + [path]).stdout)
                self.assertEqual([without_path(r) for r in a],
                                 [without_path(r) for r in b], name)


def query(db, sql, args=()):
    con = sqlite3.connect(db)
    try:
        return con.execute(sql, args).fetchall()
    finally:
        con.close()


# Record fields stored in each table (the map's and the play's).
MAP_FIELDS = ["code", "mode", "title", "title_unicode", "artist",
              "artist_unicode", "creator", "version", "num_objects",
              "num_circles", "num_sliders", "num_spinners", "max_combo", "length_ms", "bpm_min",
              "bpm_max", "bpm_main"]
RATING_FIELDS = ["code", "mods_str", "mods", "rate", "rate_length_ms",
                 "rate_bpm_main", "stars", "aim_stars", "speed_stars",
                 "nsingles", "nsingles_threshold", "ar", "od", "cs", "hp",
                 "accuracy_percent", "n300", "n100", "n50", "misses", "combo",
                 "score_version", "accuracy", "pp", "aim_pp", "speed_pp",
                 "acc_pp", "pp_if_fc"]


def same_value(a, b):
    if isinstance(a, float) or isinstance(b, float):
        return a is not None and b is not None and bits(a) == bits(b)
    return a == b


class Database(unittest.TestCase):
    """--db: the same numbers as JSONL, incremental runs, refusals, kills."""

    WORDS = ["--mods", "NM,HR,DT", "--acc", "96,100", "1m"]

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.songs = os.path.join(self.root, "songs")
        self.maps = generate(os.path.join(self.songs, "a"), 6, 60)
        self.maps += generate(os.path.join(self.songs, "b"), 4, 90, seed0=20)
        # One map above 4 MiB, which is hashed as a stream and rated from
        # its file.
        self.maps += generate(os.path.join(self.songs, "c"), 1, 90000,
                              seed0=40, prefix="big")
        self.osz = os.path.join(self.songs, "set.osz")
        with zipfile.ZipFile(self.osz, "w", zipfile.ZIP_DEFLATED) as z:
            for m in self.maps[:3]:
                z.writestr("in/" + os.path.basename(m), read(m))
        # Failures too: a map that cannot be rated, a catch map, an archive
        # that is no zip file.
        with open(os.path.join(self.songs, "bad.osu"), "wb") as f:
            f.write(b"osu file format v14\n[HitObjects]\nnonsense\n")
        with open(os.path.join(self.songs, "broken.osz"), "wb") as f:
            f.write(b"PK not really")
        self.db = os.path.join(self.root, "lib.sqlite")

    def tearDown(self):
        self.tmp.cleanup()

    def run_db(self, extra=(), status=None):
        return run_batch(["-q", "--db", self.db] + list(extra) + self.WORDS +
                         [self.songs], status=status)

    def stored(self):
        """Every stored record, as {path: [fields of each rating]}."""
        con = sqlite3.connect(self.db)
        con.row_factory = sqlite3.Row
        out = {}
        for m in con.execute("SELECT * FROM maps ORDER BY path"):
            rows = con.execute("SELECT * FROM ratings WHERE map = ? "
                               "ORDER BY rowid", (m["id"],)).fetchall()
            out[m["path"]] = (dict(m), [dict(r) for r in rows])
        con.close()
        return out

    def test_every_value_equals_jsonl(self):
        self.run_db(status=1)
        jsonl = records(run_batch(["-q"] + self.WORDS + [self.songs]).stdout)
        stored = self.stored()
        by_path = {}
        for r in jsonl:
            by_path.setdefault(r["path"], []).append(r)
        self.assertEqual(sorted(by_path), sorted(stored))
        for path, rs in by_path.items():
            m, ratings = stored[path]
            if "title" not in rs[0]:
                # Not rated: the map's code and reason are the first
                # record's.
                for k in ("code", "errstr", "reason"):
                    self.assertEqual(m[k], rs[0][k], path)
            if "last_line" in rs[0]:
                self.assertEqual(ratings, [])
                for k in ("code", "errstr", "reason", "last_line",
                          "last_position"):
                    self.assertEqual(m[k], rs[0][k], path)
                continue
            self.assertEqual(len(ratings), len(rs), path)
            for k in MAP_FIELDS if "title" in rs[0] else []:
                self.assertTrue(same_value(m[k], rs[0][k]), (path, k))
            for r, row in zip(rs, ratings):
                for k in RATING_FIELDS:
                    self.assertTrue(same_value(row[k], r.get(k)),
                                    (path, k, row[k], r.get(k)))
                self.assertIsNone(row["mode_override"])
        # The file's own facts.
        for path in self.maps:
            m = stored[path][0]
            data = read(path)
            import hashlib
            self.assertEqual(m["md5"], hashlib.md5(data).hexdigest())
            self.assertEqual(m["size"], len(data))
            self.assertEqual(m["file_size"], len(data))
            self.assertEqual(m["set_path"], os.path.dirname(path))
        member = stored[self.osz + "/in/" + os.path.basename(self.maps[0])][0]
        self.assertEqual((member["archive"], member["member"],
                          member["set_path"]),
                         (self.osz, "in/" + os.path.basename(self.maps[0]),
                          self.osz))

    def summary(self, p):
        line = p.stderr.decode().strip().splitlines()[-1]
        return line.split(": ", 2)[2].rsplit(",", 1)[0]

    def test_incremental_runs(self):
        self.run_db(status=1)
        before = self.stored()
        # Nothing changed: nothing rated, every stored value as it was.
        p = run_batch(["--db", self.db] + self.WORDS + [self.songs])
        self.assertEqual(self.summary(p),
                         "0 maps rated, 0 failed, 16 unchanged, 0 removed")
        self.assertEqual(self.stored(), before)
        # Touched (same bytes), changed, gone, new, and a changed archive.
        os.utime(self.maps[0], (1, 1))
        with open(self.maps[1], "ab") as f:
            f.write(b"\n")
        os.remove(self.maps[2])
        shutil.copy(self.maps[3], os.path.join(self.songs, "new.osu"))
        with zipfile.ZipFile(self.osz, "a") as z:
            z.writestr("in/more.osu", read(self.maps[4]))
        p = run_batch(["--db", self.db] + self.WORDS + [self.songs])
        # Rated: the changed map and the archive's new member; the failures
        # are unchanged.
        self.assertEqual(self.summary(p),
                         "3 maps rated, 0 failed, 14 unchanged, 1 removed")
        after = self.stored()
        self.assertNotIn(self.maps[2], after)
        self.assertEqual(after[self.maps[0]][0]["file_mtime_ns"], 10 ** 9)
        self.assertEqual(after[self.maps[0]][1], before[self.maps[0]][1])
        # Another request, another version, or --rerate: everything again.
        p = run_batch(["--db", self.db, "--mods", "NM", self.songs])
        self.assertEqual(self.summary(p),
                         "15 maps rated, 2 failed, 0 unchanged, 0 removed")
        con = sqlite3.connect(self.db)
        con.execute("UPDATE runs SET version = '0.0.1'")
        con.commit()
        con.close()
        p = run_batch(["--db", self.db, "--mods", "NM", self.songs])
        self.assertEqual(self.summary(p),
                         "15 maps rated, 2 failed, 0 unchanged, 0 removed")
        p = run_batch(["--db", self.db, "--rerate", "--mods", "NM",
                       self.songs])
        self.assertEqual(self.summary(p),
                         "15 maps rated, 2 failed, 0 unchanged, 0 removed")
        runs = query(self.db, "SELECT count(*), count(ended) FROM runs")
        self.assertEqual(runs, [(6, 6)])

    def test_other_files_are_refused_and_kept(self):
        other = os.path.join(self.root, "other.sqlite")
        con = sqlite3.connect(other)
        con.execute("CREATE TABLE notes (t TEXT)")
        con.commit()
        con.close()
        newer = os.path.join(self.root, "newer.sqlite")
        self.run_db(status=1)
        shutil.copy(self.db, newer)
        con = sqlite3.connect(newer)
        con.execute("PRAGMA user_version = 2")
        con.commit()
        con.close()
        text = os.path.join(self.root, "notes.txt")
        with open(text, "wb") as f:
            f.write(b"my notes, not a database\n" * 200)
        for path, why in ((other, "not a quorl-batch database"),
                          (newer, "a quorl-batch database of schema 2"),
                          (text, "not an SQLite database")):
            with self.subTest(path=os.path.basename(path)):
                data = read(path)
                p = run_batch(["--db", path, self.songs])
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stdout, b"")
                self.assertIn(why, p.stderr.decode())
                self.assertIn("left as it is", p.stderr.decode())
                self.assertEqual(read(path), data)
                self.assertFalse(os.path.exists(path + "-wal"))
        for args in (["--db", self.db, "--csv", self.songs],
                     ["--db", self.db, "--strains", self.songs],
                     ["--rerate", self.songs]):
            self.assertEqual(run_batch(args).returncode, 2, args)

    def test_killed_runs_leave_whole_maps(self):
        many = generate(os.path.join(self.songs, "many"), 300, 150, seed0=50)
        nplays = 3 * 2
        rng = random.Random(5)
        for attempt in range(8):
            proc = subprocess.Popen(
                [ARGS.batch, "-q", "-j", "2", "--db", self.db] + self.WORDS +
                [self.songs], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            deadline = rng.uniform(0.02, 0.6)
            import time
            start = time.monotonic()
            # Readers may query while the run writes.
            while time.monotonic() - start < deadline and proc.poll() is None:
                if os.path.exists(self.db):
                    try:
                        query(self.db, "SELECT count(*) FROM ratings")
                    except sqlite3.OperationalError as e:
                        # Only before the schema is there.
                        self.assertIn("no such table", str(e))
                time.sleep(0.01)
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            if not os.path.exists(self.db):
                continue
            self.assertEqual(query(self.db, "PRAGMA integrity_check"),
                             [("ok",)])
            partial = query(self.db, "SELECT count(*) FROM maps m WHERE "
                            "code = 0 AND (SELECT count(*) FROM ratings r "
                            "WHERE r.map = m.id) != ?", (nplays,))
            self.assertEqual(partial, [(0,)], attempt)
        # A last whole run finishes the work: the same as one from scratch.
        # (Its status is this run's: the failed maps, known, are not tried
        # again.)
        self.run_db()
        resumed = self.stored()
        os.remove(self.db)
        for suffix in ("-wal", "-shm"):
            if os.path.exists(self.db + suffix):
                os.remove(self.db + suffix)
        self.run_db(status=1)
        fresh = self.stored()
        strip = lambda d: {p: ({k: v for k, v in m.items()
                                if k not in ("id", "run")},
                               [{k: v for k, v in r.items() if k != "map"}
                                for r in rs])
                           for p, (m, rs) in d.items()}
        self.assertEqual(strip(resumed), strip(fresh))
        self.assertEqual(len(fresh), 16 + len(many))


def osr(mode, md5, counts, combo, mods, player=b"player", ticks=None):
    """A replay of the format's public description."""
    def text(t):
        if t is None:
            return b"\x00"
        n, uleb = len(t), b""
        while True:
            b = n & 0x7f
            n >>= 7
            uleb += bytes([b | (0x80 if n else 0)])
            if not n:
                break
        return b"\x0b" + uleb + t
    n300, n100, n50, nmiss = counts
    ticks = 638000000000000000 if ticks is None else ticks
    return (struct.pack("<Bi", mode, 20210520) + text(md5.encode()) +
            text(player) + text(b"0" * 32) +
            struct.pack("<6H", n300, n100, n50, 0, 0, nmiss) +
            struct.pack("<iHBi", 1000000, combo, 0, mods) + text(b"") +
            struct.pack("<qi", ticks, 3) + b"\x5d\x00\x00" +
            struct.pack("<q", 7))


def quorl_json(path, words):
    p = subprocess.run([ARGS.quorl, path] + words + ["-ojson"],
                       capture_output=True,
                       env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    return json.loads(p.stdout.decode("utf-8"))


class Replays(unittest.TestCase):
    """--replays: matched by MD5, rated as quorl rates the replay's play."""

    @classmethod
    def setUpClass(cls):
        import hashlib
        cls.tmp = tempfile.TemporaryDirectory()
        root = cls.tmp.name
        cls.songs = os.path.join(root, "songs")
        cls.maps = generate(cls.songs, 3, 200)
        cls.osz = os.path.join(cls.songs, "set.osz")
        with zipfile.ZipFile(cls.osz, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("x/in.osu", read(cls.maps[2]))
        os.remove(cls.maps[2])
        cls.md5 = [hashlib.md5(read(m)).hexdigest() if os.path.exists(m)
                   else hashlib.md5(read(cls.maps[0])).hexdigest()
                   for m in cls.maps]
        with zipfile.ZipFile(cls.osz) as z:
            cls.md5[2] = hashlib.md5(z.read("x/in.osu")).hexdigest()
        cls.replays = os.path.join(root, "replays")
        os.makedirs(cls.replays)
        # The archive's member, extracted, for quorl to rate.
        cls.member = os.path.join(root, "in.osu")
        with zipfile.ZipFile(cls.osz) as z, open(cls.member, "wb") as f:
            f.write(z.read("x/in.osu"))
        files = cls.maps[:2] + [cls.member]

        def objects(path, words):
            q = quorl_json(path, words)
            return q["num_circles"] + q["num_sliders"] + q["num_spinners"]
        # name: (mode, map, 300s 100s 50s misses, combo, mods, quorl words);
        # every object judged, as in a replay.
        cls.cases = {
            "a-hddt.osr": (0, 0, (objects(files[0], []) - 6, 3, 1, 2), 90,
                           8 | 64 | 512, ["+HDDTNC"]),
            "b-hr-v2.osr": (0, 1, (objects(files[1], []) - 4, 4, 0, 0), 150,
                            16 | (1 << 29), ["+HR", "scorev2"]),
            "c-taiko.osr": (1, 0, (objects(files[0], ["-taiko"]) - 3, 2, 0,
                                   1), 50, 16, ["+HR", "-taiko"]),
            "d-member.osr": (0, 2, (objects(files[2], []) - 3, 2, 0, 1), 40,
                             0, []),
        }
        cls.files = files
        for name, (mode, m, counts, combo, mods, _) in cls.cases.items():
            with open(os.path.join(cls.replays, name), "wb") as f:
                f.write(osr(mode, cls.md5[m], counts, combo, mods))
        # Failures: no such map, catch, mania, Relax, a broken file.
        for name, data in (
                ("e-missing.osr", osr(0, "f" * 32, (1, 0, 0, 0), 1, 0)),
                ("f-catch.osr", osr(2, cls.md5[0], (1, 0, 0, 0), 1, 0)),
                ("g-mania.osr", osr(3, cls.md5[0], (1, 0, 0, 0), 1, 0)),
                ("h-relax.osr", osr(0, cls.md5[0], (1, 0, 0, 0), 1, 128)),
                ("i-broken.osr", osr(0, cls.md5[0], (1, 0, 0, 0), 1, 0)[:30])):
            with open(os.path.join(cls.replays, name), "wb") as f:
                f.write(data)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def check(self, rs):
        by_name = {os.path.basename(r["replay"]): r for r in rs}
        self.assertEqual(sorted(by_name), sorted(os.listdir(self.replays)))
        for name, (mode, m, counts, combo, mods, words) in self.cases.items():
            r = by_name[name]
            self.assertEqual(r["code"], 0, r)
            want_path = (self.maps[m] if m < 2 else self.osz + "/x/in.osu")
            self.assertEqual(r["map_path"], want_path)
            self.assertEqual((r["n300"], r["n100"], r["n50"], r["misses"]),
                             counts)
            self.assertEqual(r["player"], "player")
            self.assertEqual(r["timestamp"], "2022-09-28T22:13:20.000Z")
            path = self.files[m]
            qwords = words + ["%dx100" % counts[1], "%dx50" % counts[2],
                              "%dm" % counts[3], "%dx" % combo]
            q = quorl_json(path, qwords)
            self.assertEqual(bits(r["pp"]), bits(q["pp"]), name)
            self.assertEqual(bits(r["stars"]), bits(q["stars"]), name)
            fc = quorl_json(path, words + ["%dx100" % counts[1],
                                           "%dx50" % counts[2]])
            self.assertEqual(bits(r["pp_if_fc"]), bits(fc["pp"]), name)
        want = {"e-missing.osr": -5, "f-catch.osr": -4, "g-mania.osr": -4,
                "h-relax.osr": -22, "i-broken.osr": -3}
        for name, code in want.items():
            r = by_name[name]
            self.assertEqual(r["code"], code, r)
            self.assertTrue(r["errstr"] and r["reason"], r)
            self.assertNotIn("pp", r)
        self.assertIn("f" * 32, by_name["e-missing.osr"]["reason"])
        self.assertEqual(by_name["f-catch.osr"]["mode"], 2)
        self.assertEqual(by_name["h-relax.osr"]["unrated_mods"], "RX")

    def test_maps_from_folders_and_archives(self):
        p = run_batch(["-q", "--replays", self.replays, self.songs], status=1)
        self.check(records(p.stdout))

    def test_maps_from_the_database(self):
        db = os.path.join(self.tmp.name, "lib.sqlite")
        run_batch(["-q", "--db", db, self.songs], status=0)
        p = run_batch(["-q", "--db", db, "--replays", self.replays],
                      status=1)
        self.assertEqual(p.stdout, b"")
        con = sqlite3.connect(db)
        con.row_factory = sqlite3.Row
        rows = [dict(r) for r in con.execute("SELECT * FROM scores")]
        con.close()
        for r in rows:
            for k in [k for k, v in r.items() if v is None]:
                del r[k]
        self.check(rows)
        # The maps stay: a run of replays removes nothing.
        self.assertEqual(query(db, "SELECT count(*) FROM maps"), [(3,)])

    def test_shared_replays(self):
        d = os.path.join(ARGS.shared, "..", "replays") if ARGS.shared else ""
        if not d or not os.path.isdir(d):
            self.skipTest("no shared replays")
        p = run_batch(["-q", "--replays", d, self.songs], status=1)
        rs = records(p.stdout)
        self.assertEqual(len(rs), 3)
        codes = sorted(r["code"] for r in rs)
        # Their maps are not here; the mania one is refused for its mode,
        # the Autoplay one for its mods.
        self.assertEqual(codes, [-22, -5, -4])


class Docs(unittest.TestCase):
    """doc/index.md's queries run as written on a database of a library."""

    def test_queries(self):
        import re
        with open(os.path.join(ARGS.source, "doc", "index.md"),
                  encoding="utf-8") as f:
            text = f.read()
        blocks = re.findall(r"<!-- query -->\n```sh\n(.*?)```", text, re.S)
        self.assertGreaterEqual(len(blocks), 4)
        with tempfile.TemporaryDirectory() as tmp:
            songs = os.path.join(tmp, "songs")
            maps = generate(os.path.join(songs, "set"), 4, 300)
            with open(os.path.join(songs, "bad.osu"), "wb") as f:
                f.write(b"not a map")
            os.makedirs(os.path.join(tmp, "replays"))
            import hashlib
            with open(os.path.join(tmp, "replays", "a.osr"), "wb") as f:
                q = quorl_json(maps[0], [])
                total = (q["num_circles"] + q["num_sliders"] +
                         q["num_spinners"])
                f.write(osr(0, hashlib.md5(read(maps[0])).hexdigest(),
                            (total - 1, 1, 0, 0), 100, 64))
            db = os.path.join(tmp, "lib.sqlite")
            run_batch(["-q", "--db", db, "--mods", "NM,DT", "--acc", "98",
                       songs])
            run_batch(["-q", "--db", db, "--replays",
                       os.path.join(tmp, "replays")], status=0)
            outputs = []
            for block in blocks:
                p = subprocess.run(["sh", "-c", block], cwd=tmp,
                                   capture_output=True)
                self.assertEqual(p.returncode, 0, (block, p.stderr))
                self.assertEqual(p.stderr, b"", block)
                outputs.append(p.stdout.decode())
            self.assertIn("Seed", outputs[1])      # the hardest of the set
            self.assertIn("bad.osu", outputs[2])   # the failure
            self.assertIn("player:", outputs[3])   # the replay's score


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
