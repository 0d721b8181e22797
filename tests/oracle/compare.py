#!/usr/bin/env python3
"""Runs the quorl binary and the Python oracle over maps and parameter sets
and compares every key of the JSON output exactly.

usage: compare.py QUORL_BINARY MAPS_DIR [EXAMPLE_MAP...] [--random N] [--seed S]
                  [--odd N] [--mutants N] [--extended] [--mapgen MAPGEN]

By default: the shared maps (when MAPS_DIR exists), the example maps given,
seeded random maps, maps at the edges of the reader's window, two long maps
and a map of odd texts, under the standard parameter sets. --mapgen adds
maps from bench's generator (the program quorl_mapgen): standard maps, the
same maps as taiko maps, and maps of odd number spellings. --odd adds maps
of unusual values, --mutants adds mutated copies of the maps, --extended
adds parameter sets.

Exit status: 0 when everything agrees, 1 on any disagreement.
"""

import json
import os
import random
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle  # noqa: E402

PARAMETER_SETS = [
    [], ["+HD"], ["+HR"], ["+DT"], ["+HT"], ["+EZ"], ["+HDDTHR"], ["+EZHT"],
    ["+FL"], ["+NF"], ["+TD"], ["-touch"], ["98%"], ["95%", "1m"],
    ["90%", "3x100", "2m", "300x"], ["scorev2"], ["85%", "scorev2", "+HDFL"],
    ["-taiko"], ["-taiko", "+DT", "96%"], ["-taiko", "+HDNF", "3m"],
    ["ar11", "od11", "cs7"], ["ar0", "od0", "cs0"], ["3.5speed", "2.4aim"],
    ["-st260"],
]

# Further sets for a longer exploration run (--extended).
EXTENDED_SETS = [
    ["+NC"], ["+DTHT"], ["+EZHR"], ["+HRTD"], ["+HDFL"], ["+SO"], ["50%"],
    ["0%"], ["100%"], ["120%"], ["-5%"], ["10m"], ["500x"], ["0x"], ["-1x"],
    ["2x50"], ["2x50", "4x100", "1m"], ["scorev1"], ["ar10.5"], ["od10"],
    ["cs10"], ["AR9.9"], ["-m1"], ["-m0"], ["-st0"], ["-st1e9"], ["-st30"],
    ["0speed"], ["0aim"], ["100speed"], ["ar"], ["s"], ["-taiko", "+HR"],
    ["-taiko", "+EZ"], ["-taiko", "+HT", "90%"], ["-taiko", "50%", "5m"],
    ["-taiko", "+FL"], ["-taiko", "+HDNFFL", "80%", "2x100"],
    ["-taiko", "4.2speed"], ["-taiko", "0%"], ["-taiko", "99.9%", "65535m"],
    ["+HDHRDTFLTD", "93.5%", "2x50", "1m", "400x", "scorev2"],
    ["+hdhr"], ["+NOMOD"], ["+HDXHR"], ["+"], ["scorev3"], ["x"], ["-m2"],
    ["ar-3", "od-2", "cs-1"], ["ar12.5", "od15", "cs12"], ["1e3x100"],
    ["99.5%", "+HT"], ["-1m"], ["70000x100"], ["2.5x100"], ["1xmiss"],
    ['+HD"x'], ["+HD\\x"], ["nan%"], ["inf%"], ["1e308speed"], ["-taiko", "nanspeed"],
    ["ar1e40"], ["od-1e40"], ["cs0x1p3"], ["-st-100"], ["  "], ["-m1", "-m0"],
    ["-taiko", "100%", "65535x100"], ["0x7fffffffx"], ["-2147483649x"],
]

NUMERIC_KEYS = ["mods", "od", "ar", "cs", "hp", "combo", "max_combo",
                "num_circles", "num_sliders", "num_spinners", "misses",
                "score_version", "stars", "speed_stars", "aim_stars",
                "nsingles", "nsingles_threshold", "aim_pp", "speed_pp",
                "acc_pp", "pp"]


def utf8_length(b, i):
    """The length of the well-formed UTF-8 sequence at b[i], or 0 (Unicode's
    table of well-formed byte sequences)."""
    c = b[i]
    if c < 0x80:
        return 1
    if 0xC2 <= c <= 0xDF:
        n, lo, hi = 2, 0x80, 0xBF
    elif 0xE0 <= c <= 0xEF:
        n = 3
        lo = 0xA0 if c == 0xE0 else 0x80
        hi = 0x9F if c == 0xED else 0xBF
    elif 0xF0 <= c <= 0xF4:
        n = 4
        lo = 0x90 if c == 0xF0 else 0x80
        hi = 0x8F if c == 0xF4 else 0xBF
    else:
        return 0
    if i + n > len(b) or not lo <= b[i + 1] <= hi:
        return 0
    if any(not 0x80 <= b[k] <= 0xBF for k in range(i + 2, i + n)):
        return 0
    return n


def json_string(b):
    """Backslash and double quote escaped; bytes below 0x20, and bytes that
    are not part of well-formed UTF-8, as \\u00xx."""
    out = bytearray(b'"')
    i = 0
    while i < len(b):
        ch = b[i]
        n = utf8_length(b, i) if ch >= 0x80 else 1
        if ch in (0x5C, 0x22):
            out += b"\\" + bytes([ch])
        elif ch < 0x20 or n == 0:
            out += b"\\u%04x" % ch
        else:
            out += b[i:i + n]
            i += n
            continue
        i += 1
    return bytes(out + b'"')


def project_version():
    """The version written once, as the project version of the root
    CMakeLists.txt."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*quorl\s+VERSION\s+([0-9.]+)", f.read())
    return found.group(1).encode()


VERSION = project_version()


def expected_json(code, fields):
    """The exact bytes that the JSON module prints for the oracle's values."""
    out = b'{"quorl_version":"' + VERSION + b'",'
    if fields is None:
        msg = oracle.MESSAGES.get(code, "unknown error").encode()
        return out + b'"code":%d,"errstr":' % code + json_string(msg) + b"}"
    out += b'"code":200,"errstr":"no error",'
    out += b'"artist":' + json_string(fields["artist"])
    if fields["artist"] != fields["artist_unicode"]:
        out += b',"artist_unicode":' + json_string(fields["artist_unicode"])
    out += b',"title":' + json_string(fields["title"])
    if fields["title"] != fields["title_unicode"]:
        out += b',"title_unicode":' + json_string(fields["title_unicode"])
    out += b',"creator":' + json_string(fields["creator"])
    out += b',"version":' + json_string(fields["version"]) + b","
    out += b'"mods_str":' + json_string(fields["mods_str"])
    for k in NUMERIC_KEYS:
        out += b',"%s":%s' % (k.encode(), fields[k].encode())
    return out + b"}"


def tokenize(out):
    """Splits one printed JSON object into (key, raw value) pairs. String
    values are unescaped to their bytes; numbers stay as printed."""
    pairs = []
    i = 1 if out[:1] == b"{" else 0

    def read_string(i):
        assert out[i:i + 1] == b'"', "expected a string at %d" % i
        i += 1
        buf = bytearray()
        while out[i:i + 1] != b'"':
            if out[i:i + 2] == b"\\u":
                buf.append(int(out[i + 2:i + 6], 16))
                i += 6
                continue
            if out[i:i + 1] == b"\\":
                i += 1
            buf += out[i:i + 1]
            i += 1
            if i >= len(out):
                raise ValueError("unterminated string")
        return bytes(buf), i + 1

    while i < len(out) and out[i:i + 1] != b"}":
        key, i = read_string(i)
        assert out[i:i + 1] == b":"
        i += 1
        if out[i:i + 1] == b'"':
            val, i = read_string(i)
        else:
            j = i
            while j < len(out) and out[j:j + 1] not in (b",", b"}"):
                j += 1
            val, i = out[i:j], j
        pairs.append((key.decode("utf-8", "replace"), val))
        if out[i:i + 1] == b",":
            i += 1
    return pairs


def run_binary(binary, path, params):
    proc = subprocess.run([binary, path, "-ojson"] + params,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=60)
    return proc.returncode, proc.stdout


def compare_one(binary, path, params, stats, report):
    with open(path, "rb") as fh:
        data = fh.read()
    code, fields = oracle.run(data, params)
    label = "%s %s" % (os.path.basename(path), " ".join(params) or "(none)")
    if code == oracle.NOT_COVERED:
        stats["uncovered"].append(label)
        return
    status, out = run_binary(binary, path, params)
    exp = expected_json(code, fields)
    label = "%s %s" % (os.path.basename(path), " ".join(params) or "(none)")
    stats["runs"] += 1
    if fields is not None and "_undefined_sound" in fields:
        stats["undefined"].append(label)
    try:
        json.loads(out.decode("utf-8", "surrogateescape"), strict=False)
    except ValueError as e:
        report.append("%s: output is not valid JSON (%s): %r" % (label, e, out[:200]))
    exp_pairs = tokenize(exp)
    try:
        got_pairs = tokenize(out)
    except (AssertionError, ValueError) as e:
        report.append("%s: cannot read output (%s): %r" % (label, e, out[:300]))
        return
    stats["keys"] += len(exp_pairs)
    want_status = 1 if fields is None else 0
    if status != want_status:
        report.append("%s: exit status %d, oracle expects %d" % (label, status, want_status))
    if out == exp:
        return
    got = dict(got_pairs)
    want = dict(exp_pairs)
    for k in list(want) + [k for k in got if k not in want]:
        if got.get(k) != want.get(k):
            report.append("%s: key %s: quorl %r, oracle %r" % (label, k, got.get(k), want.get(k)))
    if [k for k, _ in got_pairs] != [k for k, _ in exp_pairs] and got.keys() == want.keys():
        report.append("%s: key order differs" % label)


# ---------------------------------------------------------------- random maps

def fmt_num(rng, v):
    """A number in one of the spellings that maps use."""
    r = rng.random()
    if r < 0.6:
        return "%d" % round(v)
    if r < 0.9:
        return "%.3f" % v
    return repr(float(v))


def random_map(rng, kind):
    """kind: 'std', 'taiko' or 'convert'. Returns the map's bytes."""
    fv = rng.choice([5, 7, 8, 10, 14, 14, 14])
    eol = "\r\n" if rng.random() < 0.3 else "\n"
    lines = ["osu file format v%d" % fv, ""]
    lines += ["[General]", "AudioFilename: audio.mp3",
              "Mode: %d" % (1 if kind == "taiko" else 0), ""]
    lines += ["[Metadata]", "Title:Random %s" % rng.randrange(1000),
              "Artist:Oracle \"quoted\" \\ back", "Creator:oracle",
              "Version:seeded", ""]
    cs = rng.choice([2, 3.5, 4, 4.2, 5, 6, 7, 7.7, 9, 10])
    od = rng.choice([0, 3, 5, 7.3, 8, 9, 10])
    ar = rng.choice([None, 0, 4.5, 8, 9.3, 10])
    sm = rng.choice([0.4, 1, 1.4, 1.6, 1.9, 2.6, 3.6])
    tr = rng.choice([0.5, 1, 2, 3, 4])
    lines += ["[Difficulty]", "HPDrainRate:%s" % rng.choice([0, 4, 5.5, 7, 10]),
              "CircleSize:%s" % cs, "OverallDifficulty:%s" % od]
    if ar is not None:
        lines.append("ApproachRate:%s" % ar)
    lines += ["SliderMultiplier:%s" % sm, "SliderTickRate:%s" % tr, ""]
    lines += ["[Events]", "//Background and Video events", ""]
    t = float(rng.randrange(0, 3000))
    tps = []
    tt = t
    beat = rng.choice([250, 300, 333.333333333333, 400, 461.538461538462, 600])
    for k in range(rng.randrange(1, 8)):
        if k == 0 or rng.random() < 0.3:
            tps.append("%s,%s,4,2,1,60,1,0" % (fmt_num(rng, tt), repr(beat)))
        else:
            ms = rng.choice([-25, -50, -66.6666666666667, -100, -133.333333333333, -200, -400, -1000])
            tps.append("%s,%s,4,2,1,60,0,%d" % (fmt_num(rng, tt), repr(ms), rng.randrange(2)))
        tt += rng.randrange(500, 20000)
    lines += ["[TimingPoints]"] + tps + [""]
    lines += ["[HitObjects]"]
    n = rng.randrange(1, 400)
    x, y = 256.0, 192.0
    for _ in range(n):
        t += rng.choice([0, 1, 15, 30, 45, 60, 75, 90, 100, 120, 150, 187.5,
                         200, 250, 300, 400, 600, 900, 1500, 2500])
        x = min(512, max(0, x + rng.uniform(-200, 200)))
        y = min(384, max(0, y + rng.uniform(-150, 150)))
        snd = rng.choice([0, 0, 0, 2, 4, 8, 10, 12])
        r = rng.random()
        if r < 0.55:
            typ = rng.choice([1, 5, 1 | 64, 1])
            lines.append("%s,%s,%s,%d,%d,0:0:0:0:" % (fmt_num(rng, x), fmt_num(rng, y), fmt_num(rng, t), typ, snd))
        elif r < 0.92:
            typ = rng.choice([2, 6, 2])
            reps = rng.choice([1, 1, 1, 2, 3, 5])
            dist = rng.choice([0, 10, 35, 70, 100, 140, 200, 280, 450, 900, 1600])
            extra = ""
            if rng.random() < 0.5:
                edges = "|".join(str(rng.choice([0, 2, 8, 10])) for _ in range(reps + 1))
                extra = ",%s,0:0|0:0,0:0:0:0:" % edges
            lines.append("%s,%s,%s,%d,%d,B|%d:%d|%d:%d,%d,%s%s" % (
                fmt_num(rng, x), fmt_num(rng, y), fmt_num(rng, t), typ, snd,
                x + 40, y, x + 80, y + 30, reps, fmt_num(rng, dist), extra))
            t += rng.choice([0, 100, 300, 800])
        else:
            typ = rng.choice([8, 12])
            end = t + rng.randrange(200, 3000)
            lines.append("256,192,%s,%d,%d,%d,0:0:0:0:" % (fmt_num(rng, t), typ, snd, end))
            t = end
    return (eol.join(lines) + eol).encode()


ODD_NUMBERS = ["∞", "-∞", "nan", "-nan", "inf", "1e400", "-0", "0x1p4", " 12",
               "12abc", "x", "", "-", "1e-320", "3.4028236e38", "+7", "07",
               "1e7", "-1e7", "-∞x"]


def odd_map(rng):
    """A map with unusual values: infinities, unordered or odd timing points,
    malformed fields, zero or huge counts. Sliders never carry the circle
    bit, and edge sound lists are complete."""
    mode = rng.choice([0, 0, 1])
    fv = rng.choice([3, 7, 8, 14])
    L = []
    if rng.random() < 0.9:
        L.append("\ufeffosu file format v%d" % fv if rng.random() < 0.2 else "osu file format v%d" % fv)
    L += ["[General]", "Mode: %d" % mode if rng.random() < 0.9 else "Mode:%d " % mode]

    def num(v):
        return rng.choice(ODD_NUMBERS) if rng.random() < 0.08 else str(v)

    L += ["[Metadata]", "Title:T;\\x\"", "TitleUnicode:T;\\x\"" if rng.random() < 0.5 else "TitleUnicode:U",
          "Artist: A ", "Version:" + rng.choice(["", "v", "\t"])]
    L.append("[Difficulty]")
    for key in ("HPDrainRate", "CircleSize", "OverallDifficulty", "ApproachRate",
                "SliderMultiplier", "SliderTickRate"):
        if rng.random() < 0.9:
            L.append("%s:%s" % (key, num(rng.choice([0, 0.5, 1, 2, 4, 5, 6.5, 9, 10, 11, 13.7]))))
    L.append("[TimingPoints]")
    t0 = rng.choice([-5000, -100, 0, 0, 500, 2000])
    tps = []
    for k in range(rng.randrange(0 if rng.random() < 0.05 else 1, 10)):
        tt = t0 + rng.randrange(-1000, 60000) if rng.random() < 0.2 else t0 + 3000 * k
        ms = rng.choice([-10, -50, -100, -250, -1000, -0.5, 0, 50, 300, 500, 1000, 10000])
        seventh = rng.choice(["1", "0", "", "07", "x", None])
        f = [num(tt), num(ms), "4", "2", "1", "60"]
        if seventh is not None:
            f.append(seventh)
            if rng.random() < 0.3:
                f += ["0"] + (["9"] if rng.random() < 0.3 else [])
        tps.append(",".join(f))
    L += tps
    L.append("[HitObjects]")
    t = rng.choice([-2000, 0, 100, 1000])
    for _ in range(rng.randrange(0, 250)):
        t += rng.choice([-50, 0, 1, 10, 49, 50, 51, 100, 150, 200, 333, 999, 1000, 1001, 5000])
        x = rng.uniform(-50, 560)
        y = rng.uniform(-50, 430)
        snd = rng.choice(["0", "2", "8", "10", "300", "x", "4294967295"])
        r = rng.random()
        if r < 0.45:
            typ = rng.choice([1, 5, 17, 33, 65, 128 + 1, 300, -3])
            L.append("%s,%s,%s,%d,%s,0:0:0:0:" % (num(x), num(y), num(t), typ, snd))
        elif r < 0.85:
            typ = rng.choice([2, 6, 34, 10])
            reps = rng.choice([0, 1, 1, 2, 3, 4, 9, 100])
            dist = num(rng.choice([0, 1, 50, 99.99, 100, 250, 500, 2000, -100]))
            f = [num(x), num(y), num(t), str(typ), snd, "L|1:1", str(reps)]
            if rng.random() < 0.9:
                f.append(dist)
                if rng.random() < 0.5 and reps < 20:
                    f.append("|".join(rng.choice(["0", "2", "8", "x", "999"]) for _ in range(reps + 1 + rng.randrange(2))))
                    if rng.random() < 0.3:
                        f += ["0:0", "0:0:0:0:", "extra"]
            L.append(",".join(f))
        else:
            typ = rng.choice([8, 12, 8 + 64])
            L.append("256,192,%s,%d,%s,%d" % (num(t), typ, snd, t + 1000))
        if rng.random() < 0.02:
            L.append(rng.choice(["// comment", " indented 1,2,3,1,0", "_x", "1,2", "1,2,3,4"]))
    return ("\n".join(L) + rng.choice(["\n", ""])).encode()


def boundary_maps(rng):
    """Maps whose last line, or a line without a line feed, meets the edges
    of the reader's 64 KiB window: (name, bytes) pairs."""
    base = random_map(rng, "std").replace(b"\r\n", b"\n")
    head, objs = base.split(b"[HitObjects]\n")
    lines = objs.rstrip(b"\n").split(b"\n")
    out = []

    def build(total, final_lf, last):
        # Pads the [Events] comments so that the file is `total` bytes long.
        body = b"[HitObjects]\n" + b"\n".join(lines[:-1]) + b"\n" + last + (b"\n" if final_lf else b"")
        pad = total - len(head) - len(body)
        filler = b""
        while pad > 0:
            n = min(pad, 200)
            if n == 1:
                filler += b"\n"
            else:
                filler += b"/" * (n - 1) + b"\n"
            pad -= n
        return head + filler + body

    last = lines[-1]
    for total in (65535, 65536, 65537, 65536 + len(last) // 2, 131072, 131073):
        for lf in (True, False):
            m = build(total, lf, last)
            if len(m) == total:
                out.append(("window-%d-%s.osu" % (total, "lf" if lf else "nolf"), m))
    # A line of exactly 65,535 bytes plus its line feed fits; 65,536 does not.
    for n in (65535, 65536):
        out.append(("longline-%d.osu" % n, head + b"//" + b"x" * (n - 2) + b"\n" + b"[HitObjects]\n" + objs))
    return out


def big_map(rng, n, taiko):
    """A long map (more than 2000 objects, several window fills)."""
    m = random_map(rng, "taiko" if taiko else "std")
    head, objs = m.split(b"[HitObjects]")
    eol = b"\r\n" if b"\r\n" in m else b"\n"
    out = [head + b"[HitObjects]"]
    t = 1000.0
    x, y = 256.0, 192.0
    for i in range(n):
        t += rng.choice([75, 100, 150, 200, 300])
        x = min(512, max(0, x + rng.uniform(-120, 120)))
        y = min(384, max(0, y + rng.uniform(-90, 90)))
        if rng.random() < 0.75:
            out.append(b"%d,%d,%d,1,%d,0:0:0:0:" % (x, y, t, rng.choice([0, 2, 8])))
        else:
            out.append(b"%d,%d,%d,2,%d,L|%d:%d,%d,%d" % (x, y, t, rng.choice([0, 2, 8]), x + 50, y,
                                                       rng.choice([1, 2]), rng.choice([50, 100, 200])))
            t += 200
    return eol.join(out) + eol


def self_check():
    """The oracle against worked examples of the calculation; returns the
    list of failures (a failure here is the oracle's own fault)."""
    bad = []

    def check(what, got, want, tol=0.0):
        if not (got == want or (tol and abs(got - want) <= tol)):
            bad.append("self-check %s: got %r, want %r" % (what, got, want))

    O = oracle
    cases = [  # mode, mods, ar, od, cs, hp, selector, expected fields
        (0, 0, 0, 5, 0, 0, O.STAT_OD, dict(hitwindow_300=49.5, od=5, speed_multiplier=1)),
        (0, 0, 0, 11, 0, 0, O.STAT_OD, dict(hitwindow_300=13.5)),
        (0, O.MOD_DOUBLETIME, 9, 5, 4, 6, 15, dict(ar=10.333334, od=7.75, hitwindow_300=33,
                                                   speed_multiplier=1.5, cs=4, hp=6)),
        (0, O.MOD_HARDROCK, 9, 9, 4, 6, 15, dict(ar=10, od=10, hitwindow_300=19.5, cs=5.2, hp=8.4)),
        (0, O.MOD_EASY, 9, 8, 4, 6, 15, dict(ar=7.2, od=6.5, hitwindow_300=40.5, cs=3.2, hp=4.8)),
        (0, O.MOD_EASY | O.MOD_HARDROCK, 9, 8, 4, 6, 15,
         dict(ar=10, od=9, hitwindow_300=25.5, cs=3.2, hp=6.72)),
        (0, O.MOD_HALFTIME, 9, 8, 4, 6, 15, dict(speed_multiplier=0.75, ar=7.666667, od=6.25,
                                                 hitwindow_300=42)),
        (0, O.MOD_HALFTIME | O.MOD_DOUBLETIME, 9, 8, 4, 6, 15,
         dict(speed_multiplier=1.125, ar=9.444445, od=8.583333, hitwindow_300=28)),
        (0, O.MOD_DOUBLETIME, 10, 10, 10, 10, 15, dict(ar=11, od=11.083333, hitwindow_300=13,
                                                       cs=10, hp=10)),
        (1, O.MOD_DOUBLETIME, 0, 5, 0, 0, O.STAT_OD, dict(hitwindow_300=23, od=8.833333)),
    ]
    for mode, mods, ar, od, cs, hp, sel, want in cases:
        st = O.MapStats(O.f32(ar), O.f32(od), O.f32(cs), O.f32(hp))
        O.mods_apply(mode, mods, st, sel)
        for k, v in want.items():
            check("mods %d/%d %s" % (mode, mods, k), getattr(st, k), v, 5e-7 * max(1, v))
    for p, n, m, want in [(95, 100, 0, (93, 7, 0)), (99, 1000, 0, (985, 15, 0)),
                          (50, 100, 0, (25, 75, 0)), (10, 100, 0, (0, 0, 100)),
                          (100, 100, 10, (90, 0, 0)), (100, 100, 120, (0, 0, 0)),
                          (95, 0, 0, (0, 0, 0)), (0, 50000, 0, (0, 0, 50000))]:
        check("counts %r" % ((p, n, m),), O.counts_from_accuracy(p, n, m), want)
    for p, n, m, want in [(97.5, 200, 0, (190, 10)), (90, 300, 3, (243, 54))]:
        check("taiko counts %r" % ((p, n, m),), O.taiko_counts_from_accuracy(p, n, m), want)
    calc = O.StrainCalc()
    calc.highest = [1.0, 3.0, 2.0]
    check("weighted sum", calc.weighted_sum(), 3 + 1.8 + 0.81, 1e-12)

    def combo(head, tps, objs, mode_line="Mode: 0", override=None):
        text = "osu file format %s\n[General]\n%s\n[Difficulty]\n%s\n[TimingPoints]\n%s\n[HitObjects]\n%s\n" % (
            head[0], mode_line, head[1], "\n".join(tps), "\n".join(objs))
        bm = O.Reader(override).parse_file_bytes(text.encode())
        return O.max_combo(bm) - len(bm.hitobjects) + bm.nsliders + bm.nspinners * (bm.mode == 1)

    std = ("v14", "SliderMultiplier:2\nSliderTickRate:1")
    for dist, reps, add in [(200, 1, 1), (400, 1, 2), (200, 2, 2), (20, 1, 0), (0, 1, 0)]:
        check("std combo %d/%d" % (dist, reps),
              combo(std, ["0,500"], ["0,0,1000,2,0,L|1:1,%d,%d" % (reps, dist)]) - 1, add)
    check("tick rate 2", combo(("v14", "SliderMultiplier:2\nSliderTickRate:2"), ["0,500"],
                               ["0,0,1000,2,0,L|1:1,1,200"]) - 1, 2)
    for v, add in (("v14", 2), ("v5", 3)):
        check("sv2 %s" % v, combo((v, "SliderMultiplier:2\nSliderTickRate:1"),
                                  ["0,500", "500,-50,4,2,1,60,0"], ["0,0,1000,2,0,L|1:1,1,600"]) - 1, add)
    tk = ("v14", "SliderMultiplier:2\nSliderTickRate:1")
    check("convert 100x3", combo(tk, ["0,600"], ["0,0,1000,2,0,L|1:1,3,100"], override=1), 4)
    for v in ("v14", "v5"):
        check("convert sv2 %s" % v, combo((v, tk[1]), ["0,600", "500,-50,4,2,1,60,0"],
                                          ["0,0,1000,2,0,L|1:1,1,100"], override=1), 2)
    check("convert roll", combo(tk, ["0,500"], ["0,0,1000,2,0,L|1:1,1,400"], override=1), 0)
    cli, pin = O.CliParams(), O.PPInput()
    O.parse_params(["-st260"], cli, pin)
    check("-st260", cli.singletap_threshold, 115.38461538461539)
    for cs, scale in ((4, 1.4254386), (6, 1.9832558), (7, 2.4826389)):
        bm = O.Reader().parse_file_bytes(b"[Difficulty]\nCircleSize:%d\n[HitObjects]\n1,0,0,1,0\n" % cs)
        O.calc_standard(O.StrainCalc(), bm, 0)
        check("scale cs%d" % cs, bm.hitobjects[0].scaled_pos[0], scale, 5e-7)
    return bad


TEXTS_MAP = (b"osu file format v14\n[Metadata]\nTitle:a\x01b\x1f\"q\\\\\nTitleUnicode:x\tz\n"
             b"Version:v\0after\n"
             b"Artist:\xff\xfe;\n[Difficulty]\nApproachRate:\xe2\x88\x9e\nCircleSize:-\xe2\x88\x9e\n"
             b"[TimingPoints]\n0,500\n[HitObjects]\n1,1,0,1,0\n100,1,500,1,0\n")

MUTANT_VALUES = [b"\xe2\x88\x9e", b"-\xe2\x88\x9e", b"nan", b"inf", b"1e400", b"-0", b"0x1p4",
                 b" 12", b"12abc", b"x", b"", b"-", b"1e-320", b"3.4028236e38", b"+7", b"07",
                 b"1e7", b"-1e7", b"99999999999", b"-1", b"4294967296", b"255", b"256", b"1.5",
                 b"  ", b"\t3"]
MUTANT_LINES = [b"Mode: 1", b"Mode: 0", b"[HitObjects]", b"[General]", b"[Difficulty]",
                b"ApproachRate:11", b"CircleSize:\xe2\x88\x9e", b"SliderTickRate:0",
                b"SliderMultiplier:-1", b"[TimingPoints]", b"0,-0,4,2,1,60,0", b"100,nan",
                b"Title:\x01\x1f\"\\", b"osu file format v3", b"[metadata]"]


def mutant(rng, data):
    """A map with a few lines deleted, repeated, swapped, cut or given odd
    values."""
    lines = data.split(b"\n")
    for _ in range(rng.randrange(1, 6)):
        if not lines:
            lines = [b""]
        op = rng.randrange(10)
        i = rng.randrange(len(lines))
        if op == 0:
            del lines[i]
        elif op == 1:
            lines.insert(i, lines[rng.randrange(len(lines))])
        elif op == 2:
            j = rng.randrange(len(lines))
            lines[i], lines[j] = lines[j], lines[i]
        elif op in (3, 4, 5):
            f = lines[i].split(b",")
            f[rng.randrange(len(f))] = rng.choice(MUTANT_VALUES)
            lines[i] = b",".join(f)
        elif op == 6:
            lines.insert(i, rng.choice(MUTANT_LINES))
        elif op == 7:
            lines[i] = lines[i][:rng.randrange(len(lines[i]) + 1)]
        elif op == 8:
            lines[i] = lines[i] + rng.choice([b"\r", b",", b",,", b"|", b" ", b":"])
        else:
            f = lines[i].split(b":")
            if len(f) > 1:
                f[-1] = rng.choice(MUTANT_VALUES)
                lines[i] = b":".join(f)
    out = b"\n".join(lines)
    if rng.random() < 0.1:
        out = out[:rng.randrange(len(out) + 1)]
    return out


def generated_maps(mapgen, folder):
    """Maps of bench's generator: for each of 12 seeds a standard map, the
    same map as a taiko map, and a map of odd number spellings; 36 in all."""
    paths = []
    for seed in range(1, 13):
        std = os.path.join(folder, "gen-%02d.osu" % seed)
        subprocess.run([mapgen, str(150 + 25 * seed), std, str(seed)], check=True)
        with open(std, "rb") as fh:
            text = fh.read()
        taiko = os.path.join(folder, "gen-%02d-taiko.osu" % seed)
        with open(taiko, "wb") as fh:
            fh.write(text.replace(b"\nMode: 0\n", b"\nMode: 1\n", 1))
        odd = os.path.join(folder, "gen-%02d-odd.osu" % seed)
        subprocess.run([mapgen, "--odd", str(100 + 10 * seed), odd, str(seed)], check=True)
        paths += [std, taiko, odd]
    return paths


def main(argv):
    args = argv[1:]
    nrandom = 12
    seed = 20261220
    if "--random" in args:
        i = args.index("--random")
        nrandom = int(args[i + 1])
        del args[i:i + 2]
    if "--seed" in args:
        i = args.index("--seed")
        seed = int(args[i + 1])
        del args[i:i + 2]
    if len(args) < 2:
        sys.stderr.write(__doc__)
        return 2
    sets = PARAMETER_SETS
    if "--extended" in args:
        args.remove("--extended")
        sets = PARAMETER_SETS + EXTENDED_SETS
    mutants = 0
    if "--mutants" in args:
        i = args.index("--mutants")
        mutants = int(args[i + 1])
        del args[i:i + 2]
    odd = 0
    if "--odd" in args:
        i = args.index("--odd")
        odd = int(args[i + 1])
        del args[i:i + 2]
    mapgen = None
    if "--mapgen" in args:
        i = args.index("--mapgen")
        mapgen = args[i + 1]
        del args[i:i + 2]
    binary, maps_dir, extra = args[0], args[1], args[2:]
    paths = []
    if os.path.isdir(maps_dir):
        paths = sorted(os.path.join(maps_dir, f) for f in os.listdir(maps_dir)
                       if f.endswith(".osu"))
    else:
        print("note: no shared maps folder at %s; comparing the repository's "
              "and generated maps only (configure with "
              "-DQUORL_SHARED_MAPS=/path/to/maps to add real maps)" % maps_dir)
    paths += extra
    stats = {"runs": 0, "keys": 0, "undefined": [], "uncovered": []}
    report = self_check()
    tmp = tempfile.TemporaryDirectory()
    rng = random.Random(seed)
    for k in range(nrandom):
        kind = ("std", "taiko", "convert")[k % 3]
        p = os.path.join(tmp.name, "random-%02d-%s.osu" % (k, kind))
        with open(p, "wb") as fh:
            fh.write(random_map(rng, kind))
        paths.append(p)
    for name, data in boundary_maps(rng):
        p = os.path.join(tmp.name, name)
        with open(p, "wb") as fh:
            fh.write(data)
        paths.append(p)
    for k, n in enumerate((2500, 4100)):
        p = os.path.join(tmp.name, "big-%d.osu" % n)
        with open(p, "wb") as fh:
            fh.write(big_map(rng, n, k == 1))
        paths.append(p)
    if sets is not PARAMETER_SETS:
        # 70 drum rolls of 65,001 ticks each: more than the map's tick budget.
        lines = ["osu file format v14", "[General]", "Mode: 0", "[Metadata]",
                 "Title:ab\0cd", "TitleUnicode:ab", "[Difficulty]", "SliderMultiplier:1",
                 "SliderTickRate:65000", "[TimingPoints]", "0,500", "[HitObjects]"]
        lines += ["64,64,%d,2,0,L|204:64,1,100" % (1000 + i * 1000) for i in range(70)]
        p = os.path.join(tmp.name, "many-rolls.osu")
        with open(p, "w") as fh:
            fh.write("\n".join(lines) + "\n")
        paths.append(p)
    p = os.path.join(tmp.name, "texts.osu")
    with open(p, "wb") as fh:
        fh.write(TEXTS_MAP)
    paths.append(p)
    if mapgen:
        paths += generated_maps(mapgen, tmp.name)
    sources = list(paths)
    for k in range(mutants):
        with open(rng.choice(sources), "rb") as fh:
            data = mutant(rng, fh.read())
        p = os.path.join(tmp.name, "mutant-%04d.osu" % k)
        with open(p, "wb") as fh:
            fh.write(data)
        paths.append(p)
    for k in range(odd):
        p = os.path.join(tmp.name, "odd-%03d.osu" % k)
        with open(p, "wb") as fh:
            fh.write(odd_map(rng))
        paths.append(p)
    for path in paths:
        for params in sets:
            compare_one(binary, path, params, stats, report)
    for line in report:
        print(line)
    for label in stats["undefined"]:
        print("note: %s reads an edge sound that its line gives no text for" % label)
    for label in stats["uncovered"]:
        print("note: %s is outside what the oracle follows; not compared" % label)
    print("compared %d maps x %d parameter sets = %d runs, %d keys; %d disagreements"
          % (len(paths), len(sets), stats["runs"], stats["keys"], len(report)))
    return 1 if report else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
