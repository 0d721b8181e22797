#!/usr/bin/env python3
"""A second, independent implementation of quorl's calculation in Python.

It reads a .osu file, runs the difficulty and performance calculation for a
list of command-line parameters and yields the values that the JSON output
module prints, each as the exact text that printf would write. Single
precision is emulated by rounding every float operation's double result to
float32, which is exact for + - * / and sqrt of float operands.

Usage as a program: oracle.py MAP [parameters...] prints the expected JSON.
"""

import math
import struct
import sys

RC_MORE_DATA = -1
RC_SYNTAX = -2
RC_TRUNCATED = -3
RC_NOT_IMPLEMENTED = -4
RC_IO = -5
RC_FORMAT = -6
RC_OUT_OF_MEMORY = -7

MESSAGES = {
    RC_MORE_DATA: "call me again with more data",
    RC_SYNTAX: "syntax error",
    RC_TRUNCATED: "data was truncated, possibly because it was too big for the internal buffers",
    RC_NOT_IMPLEMENTED: "requested a feature that isn't implemented",
    RC_IO: "i/o error",
    RC_FORMAT: "invalid input format",
    RC_OUT_OF_MEMORY: "out of memory",
}

INF = float("inf")

MOD_NOFAIL = 1
MOD_EASY = 2
MOD_TOUCH_DEVICE = 4
MOD_HIDDEN = 8
MOD_HARDROCK = 16
MOD_DOUBLETIME = 64
MOD_HALFTIME = 256
MOD_NIGHTCORE = 512
MOD_FLASHLIGHT = 1024
MOD_SPUNOUT = 4096
MOD_MASK_SPEED_UP = 0x240
MOD_MASK_MAP_CHANGING = 0x352

STAT_AR, STAT_OD, STAT_CS, STAT_HP = 1, 2, 4, 8

HITOBJECT_CIRCLE = 1
HITOBJECT_SLIDER = 2
HITOBJECT_SPINNER = 8

OVERRIDE_AR = 1
OVERRIDE_OD = 2
OVERRIDE_CS = 4
OVERRIDE_SINGLETAP = 8
OVERRIDE_MODE = 16
OVERRIDE_SPEED_STARS = 32
OVERRIDE_AIM_STARS = 64


# Code of a case this oracle does not follow (a gap or a tick loop that
# the literal algorithm cannot finish); such runs are left out.
NOT_COVERED = "not covered"


class Failure(Exception):
    """A negative result code that ends the run."""

    def __init__(self, code):
        super().__init__(code)
        self.code = code


# ---------------------------------------------------------------- numbers

def f32(x):
    """Round a double to the nearest float32 (as a C cast does)."""
    try:
        return struct.unpack("f", struct.pack("f", x))[0]
    except OverflowError:
        return math.copysign(INF, x)


def u16(x):
    return x & 0xFFFF


def u32(x):
    return x & 0xFFFFFFFF


def i32(x):
    x &= 0xFFFFFFFF
    return x - 0x100000000 if x >= 0x80000000 else x


def ceil_d(x):
    if math.isinf(x) or math.isnan(x):
        return x
    return float(math.ceil(x))


def floor_d(x):
    if math.isinf(x) or math.isnan(x):
        return x
    return float(math.floor(x))


def d_to_i32(x):
    """Conversion of a double to a signed 32-bit integer; None when out of
    range or not a number (undefined in C)."""
    if math.isnan(x) or math.isinf(x):
        return None
    v = int(x)  # truncation towards zero
    if v < -2**31 or v > 2**31 - 1:
        return None
    return v


WS = b" \t\n\v\f\r"


def _skip_ws(b, i):
    while i < len(b) and b[i] in WS:
        i += 1
    return i


def scan_double(b):
    """Like "%lf": (ok, value). Skips whitespace, reads the longest number
    prefix (decimal, hexadecimal, inf, infinity, nan); "0x" followed by
    neither a hex digit nor a point is no number."""
    i = _skip_ws(b, 0)
    start = i
    if i < len(b) and b[i] in b"+-":
        i += 1
    low = b[i:i + 8].lower()
    if low.startswith(b"infinity"):
        return True, float(b[start:i] + b"inf")
    if low.startswith(b"inf"):
        # "%lf" takes an "i" after "inf" as the way to "infinity" and cannot
        # give it back: "infi" up to "infinit" are no number.
        if low[3:4] == b"i":
            return False, 0.0
        return True, float(b[start:i] + b"inf")
    if low.startswith(b"nan"):
        return True, float(b[start:i] + b"nan")
    if b[i:i + 2].lower() == b"0x":
        # "%lf" takes "0x" as the start of a hexadecimal number and cannot
        # give it back: without a hex digit or a point after it the
        # conversion fails, where strtod would read the "0".
        j = i + 2
        k = j
        while k < len(b) and chr(b[k]) in "0123456789abcdefABCDEF":
            k += 1
        nd = k - j
        if k < len(b) and b[k:k + 1] == b".":
            k += 1
            while k < len(b) and chr(b[k]) in "0123456789abcdefABCDEF":
                k += 1
                nd += 1
        if nd > 0:
            end = _exponent_end(b, k, (b"p", b"P"))
            txt = b[start:end].decode()
            if "p" not in txt.lower():
                txt += "p0"
            return True, float.fromhex(txt)
        if b[j:j + 1] == b".":
            # "0x." is read, as zero, even without a digit around the point.
            return True, -0.0 if b[start:start + 1] == b"-" else 0.0
        return False, 0.0
    j = i
    nd = 0
    while j < len(b) and b[j:j + 1].isdigit():
        j += 1
        nd += 1
    if j < len(b) and b[j:j + 1] == b".":
        j += 1
        while j < len(b) and b[j:j + 1].isdigit():
            j += 1
            nd += 1
    if nd == 0:
        return False, 0.0
    end = _exponent_end(b, j, (b"e", b"E"))
    return True, float(b[start:end])


def _exponent_end(b, k, marks):
    """Where a number ending at k ends with its exponent, if one follows:
    a mark, an optional sign and at least one digit."""
    if k < len(b) and b[k:k + 1] in marks:
        e = k + 1
        if e < len(b) and b[e] in b"+-":
            e += 1
        if e < len(b) and b[e:e + 1].isdigit():
            while e < len(b) and b[e:e + 1].isdigit():
                e += 1
            return e
    return k


def _scan_integer(b):
    i = _skip_ws(b, 0)
    neg = False
    if i < len(b) and b[i] in b"+-":
        neg = b[i:i + 1] == b"-"
        i += 1
    j = i
    while j < len(b) and b[j:j + 1].isdigit():
        j += 1
    if j == i:
        return False, 0, neg
    return True, int(b[i:j]), neg


def scan_int(b):
    """Like "%d" (strtol into a long, stored as int)."""
    ok, v, neg = _scan_integer(b)
    if not ok:
        return False, 0
    v = -v if neg else v
    v = max(-2**63, min(2**63 - 1, v))
    return True, i32(v)


def scan_unsigned(b, bits):
    """Like "%u" / "%hu" (strtoul, negation modulo 2^64, stored truncated)."""
    ok, v, neg = _scan_integer(b)
    if not ok:
        return False, 0
    if v > 2**64 - 1:
        v = 2**64 - 1
    elif neg:
        v = (-v) & (2**64 - 1)
    return True, v & ((1 << bits) - 1)


def read_number(b):
    sign = 1.0
    rest = b
    if b[:1] == b"-":
        sign = -1.0
        rest = b[1:]
    if rest[:3] == b"\xe2\x88\x9e":
        return True, sign * INF
    ok, v = scan_double(b)
    if not ok:
        return False, sign
    return True, v


def kind(typ):
    if typ & HITOBJECT_CIRCLE:
        return HITOBJECT_CIRCLE
    if typ & HITOBJECT_SPINNER:
        return HITOBJECT_SPINNER
    if typ & HITOBJECT_SLIDER:
        return HITOBJECT_SLIDER
    return 0


def trim(b):
    return b.strip(b" \t\r\n")


# ---------------------------------------------------------------- reader

class HitObject:
    __slots__ = ("time", "type", "sound_types", "pos", "distance",
                 "repetitions", "has_data", "scaled_pos", "strains",
                 "is_single")

    def __init__(self):
        self.time = 0.0
        self.type = 1
        self.sound_types = []
        self.pos = None
        self.distance = 0.0
        self.repetitions = 1
        self.has_data = False
        self.scaled_pos = [0.0, 0.0]
        self.strains = [0.0, 0.0]
        self.is_single = 0


class Beatmap:
    def __init__(self):
        self.format_version = 0
        self.mode = 0
        self.file_mode = 0
        self.texts = {}
        self.hitobjects = []
        self.timing_points = []  # (time, ms_per_beat, uninherited)
        self.ncircles = 0
        self.nsliders = 0
        self.nspinners = 0
        self.hp = 5.0
        self.cs = 5.0
        self.od = 5.0
        self.ar = 5.0
        self.slider_multiplier = 1.0
        self.slider_tick_rate = 1.0
        self.undefined_sound = False  # a reserved edge sound without text

    def text(self, key):
        if key == "title_unicode" and "title_unicode" not in self.texts:
            key = "title"
        if key == "artist_unicode" and "artist_unicode" not in self.texts:
            key = "artist"
        # Texts are zero-terminated: a NUL byte ends them.
        return self.texts.get(key, b"(null)").split(b"\0")[0]


META_KEYS = {b"Title": "title", b"TitleUnicode": "title_unicode",
             b"Artist": "artist", b"ArtistUnicode": "artist_unicode",
             b"Creator": "creator", b"Version": "version"}
DIFF_KEYS = {b"HPDrainRate": "hp", b"CircleSize": "cs",
             b"OverallDifficulty": "od", b"ApproachRate": "ar",
             b"SliderMultiplier": "slider_multiplier",
             b"SliderTickRate": "slider_tick_rate"}


class Reader:
    def __init__(self, mode_override=None):
        self.mode_override = mode_override
        self.section = b""
        self.ar_seen = False
        self.bm = Beatmap()

    # One line handed over by the line cutter (untrimmed).
    def parse_line(self, line):
        t = trim(line)
        if t[:2] == b"//":
            return
        if t[:1] == b"[":
            rest = t[1:]
            j = rest.find(b"]")
            if j < 0:
                raise Failure(RC_MORE_DATA)
            if j != len(rest) - 1:
                raise Failure(RC_SYNTAX)
            self.section = rest[:j][:63]
            return
        sec = self.section
        bm = self.bm
        if sec in (b"Metadata", b"General", b"Difficulty"):
            k = t.find(b":")
            if k < 0:
                return
            key = trim(t[:k])
            value = trim(t[k + 1:])
            if sec == b"Metadata":
                name = META_KEYS.get(key)
                if name is not None and name not in bm.texts:
                    bm.texts[name] = value
            elif sec == b"General":
                if key != b"Mode":
                    return
                ok, v = scan_int(value)
                if not ok:
                    raise Failure(RC_SYNTAX)
                bm.file_mode = v
                bm.mode = u32(self.mode_override if self.mode_override is not None else v)
                if bm.mode > 1:
                    raise Failure(RC_NOT_IMPLEMENTED)
            else:
                name = DIFF_KEYS.get(key)
                if name is None:
                    return
                if name == "ar":
                    self.ar_seen = True
                _, v = read_number(value)
                setattr(bm, name, f32(v))
            return
        if sec == b"TimingPoints":
            fields = t.split(b",")[:8]
            if len(fields) < 2:
                return
            fields = [trim(f) for f in fields]
            ok, time = read_number(fields[0])
            if not ok:
                return
            ok, ms = read_number(fields[1])
            if not ok:
                return
            unin = 1
            if len(fields) >= 7 and fields[6]:
                unin = 0 if fields[6][:1] == b"0" else 1
            bm.timing_points.append((time, ms, unin))
            return
        if sec == b"HitObjects":
            self.parse_hitobject(t)
            return
        k = t.find(b"file format v")
        if k >= 0 and k + 13 < len(t):
            ok, v = scan_int(t[k + 13:])
            if ok:
                bm.format_version = v

    def parse_hitobject(self, t):
        bm = self.bm
        fields = t.split(b",")[:11]
        if len(fields) < 5:
            return
        ho = HitObject()
        ok, ho.time = read_number(fields[2])
        if not ok:
            return
        ok, typ = scan_unsigned(fields[3], 32)
        if not ok or typ >= 256:
            typ = 1
        taiko = bm.mode == 1
        if taiko:
            ok, snd = scan_unsigned(fields[4], 32)
            if not ok or snd >= 256:
                snd = 1
            ho.sound_types = [snd]
        ho.type = typ
        if typ & HITOBJECT_CIRCLE:
            bm.ncircles = u16(bm.ncircles + 1)
            okx, x = read_number(fields[0])
            oky, y = read_number(fields[1])
            if not (okx and oky):
                return
            ho.pos = (x, y)
            ho.has_data = True
        elif typ & HITOBJECT_SPINNER:
            bm.nspinners = u16(bm.nspinners + 1)
        elif typ & HITOBJECT_SLIDER:
            bm.nsliders = u16(bm.nsliders + 1)
            if len(fields) < 7:
                return
            okx, x = read_number(fields[0])
            oky, y = read_number(fields[1])
            if not (okx and oky):
                return
            ho.pos = (x, y)
            ok, reps = scan_unsigned(fields[6], 32)
            ho.repetitions = i32(reps) if ok else 1
            if len(fields) >= 8:
                ok, dist = read_number(fields[7])
                ho.distance = dist if ok else 0.0
            if taiko and len(fields) >= 9 and fields[8] and ho.repetitions + 1 >= 1:
                # At most 131,072 edge sounds are kept. A roll has at most
                # 65,536 ticks, so its sound index never reaches the bound
                # and cycles the same way as over every edge.
                n = min(ho.repetitions + 1, 131072)
                entries = fields[8].split(b"|")
                sounds = []
                for e in entries[:n]:
                    ok, v = scan_unsigned(e, 32)
                    if not ok or v >= 256:
                        v = 1
                    sounds.append(v)
                if len(sounds) < n:
                    # Entries the field gives no text for repeat the
                    # object's own sound type.
                    sounds += [ho.sound_types[0]] * (n - len(sounds))
                ho.sound_types = sounds
            ho.has_data = True
        bm.hitobjects.append(ho)

    def handle_line(self, line):
        if not line:
            return
        if line[:1] in (b" ", b"_") or not line.strip(b" \t\r\n"):
            return
        self.parse_line(line)

    def parse_file_bytes(self, data):
        """The 64 KiB window of the stream reader, fed from a regular file."""
        fp = 0
        kept = b""
        seen_lf = False
        while True:
            req = 65536 - len(kept)
            chunk = data[fp:fp + req]
            fp += len(chunk)
            if not chunk:
                if kept:
                    if not seen_lf:
                        raise Failure(RC_TRUNCATED)
                    self.handle_line(kept)
                break
            eof = len(chunk) < req
            buf = kept + chunk
            kept = b""
            p = 0
            while True:
                i = buf.find(b"\n", p)
                if i >= 0:
                    seen_lf = True
                    self.handle_line(buf[p:i])
                    p = i + 1
                    if p == len(buf):
                        break
                elif len(buf) - p >= 65536:
                    raise Failure(RC_TRUNCATED)
                elif not eof:
                    kept = buf[p:]
                    break
                elif seen_lf:
                    self.handle_line(buf[p:])
                    break
                else:
                    raise Failure(RC_TRUNCATED)
        if not self.ar_seen:
            self.bm.ar = self.bm.od
        return self.bm


# ---------------------------------------------------------------- mods

class MapStats:
    def __init__(self, ar=0.0, od=0.0, cs=0.0, hp=0.0):
        self.ar = ar
        self.od = od
        self.cs = cs
        self.hp = hp
        self.speed_multiplier = 0.0
        self.hitwindow_300 = 0.0


OD_MS_STEP = (6.0, 3.0)
OD0_MS = (79.5, 49.5)
OD10_MS = (19.5, 19.5)


def mods_apply(mode, mods, st, selector):
    if mode > 1:
        return RC_NOT_IMPLEMENTED
    st.speed_multiplier = 1.0
    step, od0, od10 = OD_MS_STEP[mode], OD0_MS[mode], OD10_MS[mode]
    if not mods & MOD_MASK_MAP_CHANGING:
        if selector & STAT_OD:
            st.hitwindow_300 = f32(od0 - ceil_d(f32(step * st.od)))
        return 0
    speed = 1.5 if mods & MOD_MASK_SPEED_UP else 1.0
    if mods & MOD_HALFTIME:
        speed = f32(speed * 0.75)
    st.speed_multiplier = speed
    if selector == 0:
        return 0
    ez, hr = bool(mods & MOD_EASY), bool(mods & MOD_HARDROCK)
    if ez and hr:
        m = f32(f32(0.8) * f32(1.4))
    elif ez:
        m = f32(0.8)
    elif hr:
        m = f32(1.4)
    else:
        m = 1.0
    if selector & STAT_OD:
        x = ceil_d(f32(f32(st.od * m) * step))
        w = f32(od0 - x)
        if od10 > w:
            w = od10
        if od0 < w:
            w = od0
        st.hitwindow_300 = f32(w / speed)
        st.od = f32(f32(od0 - st.hitwindow_300) / step)
    if selector & STAT_AR:
        a = f32(st.ar * m)
        if a <= 5:
            t = f32(1800.0 - f32(120.0 * a))
        else:
            t = f32(1200.0 - f32(150.0 * f32(a - 5.0)))
        if t < 450:
            t = 450.0
        elif t > 1800:
            t = 1800.0
        t = f32(t / speed)
        if t > 1200:
            st.ar = f32(f32(1800.0 - t) / 120.0)
        else:
            st.ar = f32(f32(f32(1200.0 - t) / 150.0) + 5.0)
    if selector & STAT_CS:
        k = f32(0.8) if ez else (f32(1.3) if hr else 1.0)
        s = f32(st.cs * k)
        if s > 10:
            st.cs = 10.0
        else:
            st.cs = 0.0 if s < 0 else s
    if selector & STAT_HP:
        h = f32(st.hp * m)
        st.hp = h if h < 10 else 10.0
    return 0


# ---------------------------------------------------------------- strains

class StrainCalc:
    def __init__(self):
        self.speed_multiplier = 0.0
        self.interval_end = 0.0
        self.max_strain = 0.0
        self.highest = []
        self.zero_sections = 0
        self.singletap_threshold = 125.0
        self.stars = 0.0
        self.aim_stars = 0.0
        self.speed_stars = 0.0
        self.nsingles = 0
        self.nsingles_threshold = 0

    def start_pass(self):
        self.max_strain = 0.0
        self.highest = []
        self.zero_sections = 0
        self.interval_end = 400.0 * self.speed_multiplier

    def push(self, first, decay_base, time, prev_time, strain, prev_strain):
        if time > self.interval_end:
            step = 400.0 * self.speed_multiplier
            while True:
                self.highest.append(self.max_strain)
                if first:
                    self.max_strain = 0.0
                else:
                    self.max_strain = cpow(
                        decay_base, (self.interval_end - prev_time) / 1000.0) * prev_strain
                new_end = step + self.interval_end
                # Beyond about 2^62 ms a section no longer moves the end:
                # the object then falls into the open section.
                self.interval_end = new_end if new_end > self.interval_end else time
                carried = self.max_strain
                if (carried == 0.0 or math.isnan(carried)) and time > self.interval_end:
                    # Every further empty section records the same 0 (the
                    # decay only shrinks) or NaN: jump over them, counting
                    # the zeros instead of storing them.
                    k = floor_d((time - self.interval_end) / step)
                    if k >= 1:
                        if math.isnan(carried):
                            self.highest.append(carried)
                        else:
                            self.zero_sections += min(k, 1e6)
                        jumped = self.interval_end + k * step
                        self.interval_end = jumped if jumped > self.interval_end else time
                if not time > self.interval_end:
                    break
        if not self.max_strain > strain:
            self.max_strain = strain

    def weighted_sum(self):
        if any(math.isnan(v) for v in self.highest):
            # Wherever the sort puts it, one NaN makes the sum NaN (its sign
            # does not show in the JSON output, which prints NaN as 0).
            return float("nan")
        vals = sorted(self.highest, reverse=True)
        total = 0.0
        w = 1.0
        zeros = self.zero_sections
        for v in vals:
            if zeros and v < 0:
                # The counted zeros stand before the first negative value.
                while zeros:
                    nw = w * 0.9
                    zeros -= 1
                    if nw == w:
                        break
                    w = nw
                zeros = 0
            total = total + v * w
            w = w * 0.9
        return total


DECAY_BASE = (0.3, 0.15)
WEIGHT_SCALING = (1400.0, 26.25)


def std_object_strain(kind, obj, prev, speed_multiplier):
    delta = (obj.time - prev.time) / speed_multiplier
    decay = cpow(DECAY_BASE[kind], delta / 1000.0)
    v = 0.0
    if obj.type & (HITOBJECT_CIRCLE | HITOBJECT_SLIDER):
        dx = obj.scaled_pos[0] - prev.scaled_pos[0]
        dy = obj.scaled_pos[1] - prev.scaled_pos[1]
        d = csqrt(dx * dx + dy * dy)
        if kind == 0:
            if d > 125:
                v = 2.5
                obj.is_single = 1
            elif d > 110:
                v = 0.9 * (d - 110) / 15 + 1.6
            elif d > 90:
                v = 0.4 * (d - 90) / 20 + 1.2
            elif d > 45:
                v = 0.25 * (d - 45) / 45 + 0.95
            else:
                v = 0.95
        else:
            v = cpow(d, 0.99)
        v = v * WEIGHT_SCALING[kind]
    obj.strains[kind] = v / max(delta, 50.0) + decay * prev.strains[kind]


def calc_standard(calc, bm, mods):
    st = MapStats(cs=bm.cs)
    st.speed_multiplier = 1.0
    mods_apply(0, mods, st, STAT_CS)
    calc.speed_multiplier = st.speed_multiplier
    cs = st.cs
    radius = (1 - ((cs - 5) * 0.7) / 5) * 32
    scale = cdiv(52.0, radius)
    if radius < 30:
        if 30 - radius < 5:
            scale = scale * (1 + (30 - radius) / 50)
        else:
            scale = scale * 1.1
    objs = bm.hitobjects
    for o in objs:
        if o.type & HITOBJECT_SPINNER:
            o.scaled_pos = [256 * scale, 192 * scale]
        elif o.pos is not None:
            o.scaled_pos = [o.pos[0] * scale, o.pos[1] * scale]
        else:
            o.scaled_pos = [0.0, 0.0]  # no data: position left open
    sums = []
    for kind in (0, 1):
        calc.start_pass()
        for i, o in enumerate(objs):
            if i == 0:
                calc.push(1, DECAY_BASE[kind], o.time, 0.0, o.strains[kind], 0.0)
            else:
                p = objs[i - 1]
                std_object_strain(kind, o, p, calc.speed_multiplier)
                calc.push(0, DECAY_BASE[kind], o.time, p.time, o.strains[kind], p.strains[kind])
        sums.append(calc.weighted_sum())
    speed_sum, aim_sum = sums
    aim = csqrt(aim_sum) * 0.0675
    if mods & MOD_TOUCH_DEVICE:
        aim = cpow(aim, 0.8)
    speed = csqrt(speed_sum) * 0.0675
    calc.aim_stars = aim
    calc.speed_stars = speed
    calc.stars = aim + speed + abs(speed - aim) * 0.5
    if len(objs) > 1:
        for i in range(1, len(objs)):
            o = objs[i]
            if o.is_single:
                calc.nsingles = u16(calc.nsingles + 1)
            if (o.type & (HITOBJECT_CIRCLE | HITOBJECT_SLIDER)) and \
                    (o.time - objs[i - 1].time) / calc.speed_multiplier >= calc.singletap_threshold:
                calc.nsingles_threshold = u16(calc.nsingles_threshold + 1)
    return 0


class TaikoObj:
    __slots__ = ("is_hit", "strain", "time", "time_delta", "is_rim",
                 "same_type_count", "last_switch_parity")


def taiko_object_strain(obj, prev):
    decay = cpow(0.3, obj.time_delta / 1000.0)
    addition = 1.0
    if prev.is_hit and obj.is_hit and obj.time - prev.time < 1000:
        if obj.is_rim == prev.is_rim:
            obj.last_switch_parity = prev.last_switch_parity
            obj.same_type_count = prev.same_type_count + 1
        else:
            obj.last_switch_parity = 1 if prev.same_type_count % 2 == 0 else 0
            if prev.last_switch_parity >= 0 and prev.last_switch_parity != obj.last_switch_parity:
                addition = 1.75
        if obj.time_delta != 0 and prev.time_delta != 0:
            r1 = prev.time_delta / obj.time_delta
            r2 = obj.time_delta / prev.time_delta
            ratio = r1 if r1 > r2 else r2
            if ratio < 8:
                f = cfmod(clog(ratio) / 0.6931471805599453, 1.0)
                if f > 0.2 and f < 0.8:
                    addition = addition + 1
    if obj.time_delta < 50:
        addition = addition * (obj.time_delta * 0.6 / 50 + 0.4)
    obj.strain = decay * prev.strain + addition


def calc_taiko(calc, bm, mods):
    if not bm.timing_points:
        return RC_FORMAT
    if mods & MOD_MASK_SPEED_UP:
        sm = 1.125 if mods & MOD_HALFTIME else 1.5
    else:
        sm = 0.75 if mods & MOD_HALFTIME else 1.0
    calc.speed_multiplier = sm
    calc.start_pass()
    state = {"prev": None}

    def sound(o, s):
        # Objects read while the map was not yet in taiko mode have no sound
        # types: they are centre hits.
        return o.sound_types[s] if o.sound_types else 0

    def fill(is_hit, time, snd):
        cur = TaikoObj()
        cur.is_hit = is_hit
        cur.time = time
        prev = state["prev"]
        cur.time_delta = INF if prev is None else (time - prev.time) / sm
        cur.strain = 1.0
        cur.is_rim = 1 if snd & 0xA else 0
        cur.same_type_count = 1
        cur.last_switch_parity = -1
        return cur

    def push(cur):
        prev = state["prev"]
        if prev is None:
            calc.push(1, 0.3, cur.time, 0.0, cur.strain, 0.0)
        else:
            taiko_object_strain(cur, prev)
            calc.push(0, 0.3, cur.time, prev.time, cur.strain, prev.strain)
        state["prev"] = cur

    tps = bm.timing_points
    tp_index = -1
    next_time = -INF
    beat_length = 0.0
    tick_beat_length = INF
    velocity = None
    ticks_left = 4194304.0
    converted = bm.file_mode != 1
    for o in bm.hitobjects:
        if converted and kind(o.type) == HITOBJECT_SLIDER:
            while o.time > next_time:
                tp_index += 1
                next_time = tps[tp_index + 1][0] if tp_index + 1 < len(tps) else INF
                t_time, ms, unin = tps[tp_index]
                if unin:
                    beat_length = ms
                    sv = 1.0
                else:
                    sv = cdiv(-100.0, ms) if ms < 0 else 1.0
                tick_beat_length = cdiv(beat_length, sv)
                velocity = cdiv(bm.slider_multiplier * 100, tick_beat_length)
                if bm.format_version >= 8:
                    tick_beat_length = tick_beat_length * sv
            reps = float(u32(o.repetitions))
            if tp_index < 0:
                duration = 0.0
                spacing = -INF
            else:
                duration = cdiv(o.distance * reps, velocity)
                a = cdiv(tick_beat_length, bm.slider_tick_rate)
                b = cdiv(duration, reps)
                spacing = a if a < b else b
            if not (spacing <= 0 or duration >= 2 * tick_beat_length):
                end = (o.time + duration) + spacing * 0.125
                if not end > o.time:
                    continue
                # A roll of more than 65,536 ticks, or one that the rest of
                # the map's budget of 4,194,304 ticks cannot hold, is rated
                # as one long note.
                nticks = ceil_d(cdiv(0.125 * spacing + duration, spacing))
                if not (nticks > 65536 or nticks > ticks_left):
                    if nticks > 0:
                        ticks_left -= nticks
                    t = o.time
                    s = 0
                    while end > t:
                        push(fill(1, t, sound(o, s)))
                        nt = t + spacing
                        if not nt > t:
                            break
                        t = nt
                        s = (s + 1) % len(o.sound_types) if o.sound_types else 0
                    continue
        cur = fill(1 if o.type & HITOBJECT_CIRCLE else 0, o.time, sound(o, 0))
        push(cur)
    calc.stars = calc.speed_stars = calc.weighted_sum() * 0.04125
    return 0


def calc_difficulty(calc, bm, mods):
    if bm.mode == 0:
        return calc_standard(calc, bm, mods)
    if bm.mode == 1:
        return calc_taiko(calc, bm, mods)
    return RC_NOT_IMPLEMENTED


# ---------------------------------------------------------------- pp

def accuracy_shortfall(p, n, nmiss):
    """The misses that count (at most n) and X, for both conversions."""
    m = min(nmiss, n)
    hi = (300.0 * (n - m)) / (300.0 * n) * 100 if n != 0 else 0.0
    a = p
    # A percentage that is not a number is taken as the highest reachable
    # one, so that the counts stay defined.
    if not a <= hi:
        a = hi
    elif a < 0:
        a = 0.0
    return m, n * (a * 0.01 - 1) + m


def counts_from_accuracy(p, n, nmiss):
    m, x = accuracy_shortfall(p, n, nmiss)
    n100 = int(floor_d(-3 * x * 0.5 + 0.5))
    if n100 > n - m:
        n100 = 0
        n50 = int(floor_d(0.2 * (-6 * x) + 0.5))
        n50 = min(n50, n - m)
    else:
        n50 = 0
    n300 = n - n100 - n50 - m
    return u16(n300), u16(n100), u16(n50)


def taiko_counts_from_accuracy(p, n, nmiss):
    m, x = accuracy_shortfall(p, n, nmiss)
    goods = int(floor_d(-2 * x + 0.5))
    goods = min(goods, n - m)
    greats = n - goods - m
    return u16(greats), u16(goods)


def max_combo(bm):
    if not bm.timing_points:
        return RC_FORMAT
    mode = bm.mode
    if mode == 1:
        res = i32(len(bm.hitobjects) - bm.nsliders - bm.nspinners)
    else:
        res = i32(len(bm.hitobjects))
    tps = bm.timing_points
    tp_index = -1
    next_time = -INF
    # Before the first timing point is entered (only a slider at a time that
    # is not a number comes first) the tick value is not a number, so such
    # a slider counts 1.
    ppb = float("nan")
    beat_length = 0.0
    tick_beat_length = INF
    velocity = None
    converted = bm.file_mode != 1
    sm = bm.slider_multiplier
    for o in bm.hitobjects:
        if kind(o.type) != HITOBJECT_SLIDER:
            continue
        while tp_index + 1 < len(tps) and o.time >= next_time:
            tp_index += 1
            next_time = tps[tp_index + 1][0] if tp_index + 1 < len(tps) else INF
            _, ms, unin = tps[tp_index]
            if unin:
                sv = 1.0
            else:
                sv = cdiv(-100.0, ms) if ms < 0 else 1.0
            if mode == 0:
                ppb = sm * 100 * sv
                if bm.format_version <= 7:
                    ppb = cdiv(ppb, sv)
            elif mode == 1:
                if converted:
                    if unin:
                        beat_length = ms
                    tick_beat_length = beat_length if bm.format_version >= 8 else sv * beat_length
                    velocity = cdiv(sm * 100, tick_beat_length)
            else:
                return RC_NOT_IMPLEMENTED
        reps = float(u32(o.repetitions))
        if mode == 0:
            t = ceil_d(cdiv(cdiv(o.distance * reps, ppb) - 0.1, reps) * bm.slider_tick_rate)
            ticks = d_to_i32(t)
            if ticks is None:
                count = 1
            else:
                count = i32(u32(o.repetitions) * ticks + 1)
                if count <= 0:
                    count = 1
            res = i32(res + count - 1)
        else:
            if not converted:
                continue
            if tp_index < 0:
                duration = 0.0
                spacing = -INF
            else:
                duration = cdiv(o.distance * reps, velocity)
                a = cdiv(tick_beat_length, bm.slider_tick_rate)
                b = cdiv(duration, reps)
                spacing = a if a < b else b
            if spacing > 0 and duration < 2 * tick_beat_length:
                c = ceil_d(cdiv(0.125 * spacing + duration, spacing))
                if c <= 65536:
                    res = i32(res + int(c))
    return res


class PPInput:
    def __init__(self):
        self.aim_stars = 0.0
        self.speed_stars = 0.0
        self.base_ar = 0.0
        self.base_od = 0.0
        self.max_combo = 0
        self.nsliders = 0
        self.ncircles = 0
        self.nhitobjects = 0
        self.mode = 0
        self.mods = 0
        self.combo = -1
        self.n300 = 0xFFFF
        self.n100 = 0
        self.n50 = 0
        self.nmiss = 0
        self.score_version = 1


class PPResult:
    def __init__(self):
        self.pp = self.aim_pp = self.speed_pp = self.acc_pp = self.accuracy = 0.0


def ppv2p(res, pin):
    if pin.combo < 0:
        pin.combo = i32(pin.max_combo - pin.nmiss)
    if pin.n300 == 0xFFFF:
        pin.n300 = u16(pin.nhitobjects - pin.n100 - pin.n50 - pin.nmiss)
    if pin.mode not in (0, 1):
        return RC_NOT_IMPLEMENTED
    res.pp = res.aim_pp = res.speed_pp = res.acc_pp = res.accuracy = 0.0
    if pin.mode == 0:
        return ppv2p_standard(res, pin)
    return ppv2p_taiko(res, pin)


def ppv2p_standard(res, pin):
    n = pin.nhitobjects
    x = n / 2000.0
    L = 1.35 if x > 1 else 0.4 * x + 0.95
    if n > 2000:
        L = L + 0.5 * math.log10(x)
    M = cpow(0.97, 0.35 * pin.n50 + pin.nmiss)
    mc = pin.max_combo if pin.max_combo > 0 else 1
    Q = cpow(float(pin.combo), 0.8) / cpow(float(mc), 0.8)
    T = u16(pin.n300 + pin.n100 + pin.n50 + pin.nmiss)
    acc = (100.0 * pin.n100 + 50.0 * pin.n50 + 300.0 * pin.n300) / (300.0 * T) if T else 0.0
    res.accuracy = acc
    if pin.score_version == 1:
        s = u16(n - pin.nsliders - pin.ncircles)
        c300 = i32(pin.n300 - pin.nsliders - s)
        if c300 < 0:
            c300 = 0
        T1 = u16(c300 + pin.n100 + pin.n50 + pin.nmiss)
        acc_c = (100.0 * pin.n100 + 50.0 * pin.n50 + 300.0 * c300) / (300.0 * T1) if T1 else 0.0
        N = pin.ncircles
    elif pin.score_version == 2:
        acc_c = acc
        N = n
    else:
        return RC_NOT_IMPLEMENTED
    st = MapStats(ar=pin.base_ar, od=pin.base_od)
    st.speed_multiplier = 1.0
    mods_apply(0, pin.mods, st, STAT_AR | STAT_OD)
    AR, OD = st.ar, st.od
    if AR >= 10.87:
        B = (AR - 10.87) * 0.3 + 1
    elif AR <= 10:
        B = f32(10.0 - AR) * 0.01 + 1
    else:
        B = 1.0
    a = pin.aim_stars / 0.0675
    base = 1.0 if a < 1 else 5 * a - 4
    aim = cpow(base, 3.0) / 100000 * L * M * Q * B
    if pin.mods & MOD_HIDDEN:
        aim = (0.05 * cpow(f32(11.0 - AR), 0.7) + 1.03) * aim
    if pin.mods & MOD_FLASHLIGHT:
        aim = aim * (L * 1.35)
    A = acc * 0.5 + 0.5
    D = OD * OD / 2500 + 0.98
    res.aim_pp = aim * A * D
    v = pin.speed_stars / 0.0675
    base = 1.0 if v < 1 else 5 * v - 4
    res.speed_pp = cpow(base, 3.0) / 100000 * L * M * Q * A * D
    F = cpow(N / 750.0, 0.4)
    if F > 1.15:
        F = 1.15
    res.acc_pp = cpow(acc_c, 24.0) * cpow(1.52163, OD) * 2.83 * F
    res.pp = cpow(cpow(res.aim_pp, 1.2165) + cpow(res.acc_pp, 1.1125), 0.8999999999999999)
    return 0


def ppv2p_taiko(res, pin):
    g = pin.max_combo - pin.n100 - pin.nmiss
    g = i32(g)
    if g < 0:
        g = 0
    g = u16(g)
    st = MapStats(od=pin.base_od)
    st.speed_multiplier = 1.0
    rc = mods_apply(1, pin.mods, st, STAT_OD)
    if rc < 0:
        return rc
    W = st.hitwindow_300
    T = u16(g + pin.n100 + pin.nmiss)
    acc = (150.0 * pin.n100 + 300.0 * g) / (300.0 * T) if T else 0.0
    res.accuracy = acc
    F = cpow(pin.max_combo / 1500.0, 0.3)
    if F > 1.15:
        F = 1.15
    res.acc_pp = cpow(acc, 15.0) * 22 * cpow(cdiv(150.0, W), 1.1) * F
    s = pin.speed_stars / 0.0075
    if s < 1:
        strain = 0.00001
    else:
        q = 5 * s - 4
        strain = q * q / 100000
    y = pin.max_combo / 1500.0
    Lt = 1.1 if y > 1 else y * 0.1 + 1
    strain = strain * Lt
    strain = strain * cpow(0.985, float(pin.nmiss))
    if pin.mods & MOD_HIDDEN:
        strain = strain * 1.025
    if pin.mods & MOD_FLASHLIGHT:
        strain = strain * (Lt * 1.05)
    res.speed_pp = strain * acc
    K = 1.1
    if pin.mods & MOD_HIDDEN:
        K = K * 1.1
    if pin.mods & MOD_NOFAIL:
        K = K * 0.9
    res.pp = cpow(cpow(res.speed_pp, 1.1) + cpow(res.acc_pp, 1.1), 0.9090909090909091) * K
    res.aim_pp = 0.0
    return 0


def cdiv(a, b):
    """IEEE division (Python raises on division by zero)."""
    if b == 0:
        if a == 0 or math.isnan(a):
            return float("nan")
        return math.copysign(INF, a) * math.copysign(1.0, b)
    return a / b


def clog(x):
    if x > 0:
        return math.log(x)
    if x == 0:
        return -INF
    return float("nan")


def cfmod(x, y):
    if math.isinf(x) or math.isnan(x):
        return float("nan")
    return math.fmod(x, y)


def csqrt(x):
    return math.sqrt(x) if not x < 0 else float("nan")


def cpow(x, y):
    """The C library's pow, including its special cases, which Python's
    math.pow reports as errors."""
    try:
        return math.pow(x, y)
    except ValueError:
        return float("nan")
    except OverflowError:
        if x < 0 and y == int(y) and int(y) % 2 == 1:
            return -INF
        return INF


def ppv2p_from_beatmap(bm, res, pin):
    pin.base_ar = bm.ar
    pin.base_od = bm.od
    mc = max_combo(bm)
    pin.max_combo = mc
    if mc < 0:
        return mc
    pin.nsliders = bm.nsliders
    pin.ncircles = bm.ncircles
    pin.nhitobjects = u16(len(bm.hitobjects))
    pin.mode = bm.mode
    if pin.combo < 0:
        pin.combo = i32(pin.max_combo - pin.nmiss)
    if pin.n300 == 0xFFFF:
        pin.n300 = u16(pin.nhitobjects - pin.n100 - pin.n50 - pin.nmiss)
    return ppv2p(res, pin)


# ---------------------------------------------------------------- command line

class CliParams:
    def __init__(self):
        self.output_module_name = "text"
        self.mods_str = None
        self.mods = 0
        self.overrides = 0
        self.accuracy_given = 0
        self.accuracy_percent = 100.0
        self.ar_override = 0.0
        self.od_override = 0.0
        self.cs_override = 0.0
        self.mode_override = 0
        self.singletap_threshold = 125.0
        self.speed_stars_override = 0.0
        self.aim_stars_override = 0.0


def _literal_form(p, lit):
    """"lit%..." scan from the start: 'mismatch', 'end' (input ended before a
    number) or the remaining text after the literal."""
    for i, ch in enumerate(lit):
        if i >= len(p):
            return "end", None
        if p[i] != ch:
            return "mismatch", None
    rest = p[len(lit):]
    if not rest.strip(WS):
        return "end", None
    return "rest", rest


MODS_TABLE = [(b"NF", MOD_NOFAIL), (b"EZ", MOD_EASY), (b"HD", MOD_HIDDEN),
              (b"HR", MOD_HARDROCK), (b"DT", MOD_DOUBLETIME),
              (b"HT", MOD_HALFTIME), (b"NC", MOD_NIGHTCORE),
              (b"FL", MOD_FLASHLIGHT), (b"SO", MOD_SPUNOUT),
              (b"NOMOD", 0), (b"TD", MOD_TOUCH_DEVICE)]


def parse_params(args, cli, pin):
    for arg in args:
        p = arg.encode() if isinstance(arg, str) else arg
        if not p.strip(b" \t\n\r"):
            continue
        p = bytes(c + 32 if 65 <= c <= 90 else c for c in p)
        if p[:2] == b"-o":
            cli.output_module_name = p[2:].decode("latin-1")
            continue
        if len(p) > 2 and p[:3] == b"-st":
            ok, v = scan_double(p[3:])
            if ok:
                cli.singletap_threshold = cdiv(60000.0, v) * 0.5
                cli.overrides |= OVERRIDE_SINGLETAP
                continue
        if p.endswith(b"%"):
            ok, v = scan_double(p)
            if ok:
                cli.accuracy_percent = v
                cli.accuracy_given = 1
                continue
        if p.endswith(b"x100"):
            ok, v = scan_unsigned(p, 16)
            if ok:
                pin.n100 = v
                continue
        if p.endswith(b"x50"):
            ok, v = scan_unsigned(p, 16)
            if ok:
                pin.n50 = v
                continue
        if p.endswith(b"xm") or p.endswith(b"xmiss") or (p.endswith(b"m") and not p.endswith(b"aim")):
            ok, v = scan_unsigned(p, 16)
            if ok:
                pin.nmiss = v
                continue
        if p.endswith(b"x"):
            ok, v = scan_int(p)
            if ok:
                pin.combo = v
                continue
        r, rest = _literal_form(p, b"scorev")
        if r == "end":
            continue
        if r == "rest":
            ok, v = scan_unsigned(rest, 32)
            if ok:
                pin.score_version = v
                continue
        done = False
        for lit, attr, bit in ((b"ar", "ar_override", OVERRIDE_AR),
                               (b"od", "od_override", OVERRIDE_OD),
                               (b"cs", "cs_override", OVERRIDE_CS)):
            r, rest = _literal_form(p, lit)
            if r == "end":
                cli.overrides |= bit
                done = True
                break
            if r == "rest":
                ok, v = scan_double(rest)
                if ok:
                    setattr(cli, attr, f32(v))
                    cli.overrides |= bit
                    done = True
                    break
        if done:
            continue
        if p[:2] == b"-m":
            ok, v = scan_unsigned(p[2:], 32)
            if ok:
                cli.mode_override = v
                cli.overrides |= OVERRIDE_MODE
                continue
        if p == b"-taiko":
            cli.mode_override = 1
            cli.overrides |= OVERRIDE_MODE
            continue
        if p.endswith(b"speed"):
            ok, v = scan_double(p)
            if ok:
                cli.speed_stars_override = v
                cli.overrides |= OVERRIDE_SPEED_STARS
                continue
        if p.endswith(b"aim"):
            ok, v = scan_double(p)
            if ok:
                cli.aim_stars_override = v
                cli.overrides |= OVERRIDE_AIM_STARS
                continue
        if p == b"-touch":
            cli.mods |= MOD_TOUCH_DEVICE
            continue
        if p[:1] == b"+":
            text = bytes(c - 32 if 97 <= c <= 122 else c for c in p[1:])
            cli.mods_str = text
            i = 0
            while i < len(text):
                for acr, bit in MODS_TABLE:
                    if text[i:i + len(acr)] == acr:
                        cli.mods |= bit
                        i += len(acr)
                        break
                else:
                    i += 1
            continue
        return RC_SYNTAX
    return 0


# ---------------------------------------------------------------- run

def run(map_bytes, args):
    """One run of the command line: (code, fields) where fields maps every
    JSON key to the text that printf writes for it."""
    cli = CliParams()
    pin = PPInput()
    rc = parse_params(args, cli, pin)
    if rc < 0:
        return rc, None
    try:
        reader = Reader(cli.mode_override if cli.overrides & OVERRIDE_MODE else None)
        bm = reader.parse_file_bytes(map_bytes)
    except Failure as e:
        return e.code, None
    if cli.overrides & OVERRIDE_AR:
        bm.ar = cli.ar_override
    if cli.overrides & OVERRIDE_OD:
        bm.od = cli.od_override
    if cli.overrides & OVERRIDE_CS:
        bm.cs = cli.cs_override
    calc = StrainCalc()
    if cli.overrides & OVERRIDE_SINGLETAP:
        calc.singletap_threshold = cli.singletap_threshold
    try:
        rc = calc_difficulty(calc, bm, cli.mods)
    except Failure as e:
        return e.code, None
    if rc < 0:
        return rc, None
    if cli.overrides & OVERRIDE_AIM_STARS:
        calc.aim_stars = cli.aim_stars_override
    if cli.overrides & OVERRIDE_SPEED_STARS:
        calc.speed_stars = cli.speed_stars_override
        if bm.mode == 1:
            calc.stars = cli.speed_stars_override
    disp = MapStats(bm.ar, bm.od, bm.cs, bm.hp)
    mods_apply(bm.mode, cli.mods, disp, -1)
    pin.mods = cli.mods
    pin.aim_stars = calc.aim_stars
    pin.speed_stars = calc.speed_stars
    res = PPResult()
    try:
        if cli.accuracy_given and bm.mode == 0:
            pin.n300, pin.n100, pin.n50 = counts_from_accuracy(
                cli.accuracy_percent, u16(len(bm.hitobjects)), pin.nmiss)
        elif cli.accuracy_given and bm.mode == 1:
            mc = max_combo(bm)
            if mc < 0:
                return mc, None
            pin.n300, pin.n100 = taiko_counts_from_accuracy(cli.accuracy_percent, u16(mc), pin.nmiss)
        rc = ppv2p_from_beatmap(bm, res, pin)
    except Failure as e:
        return e.code, None
    if rc < 0:
        return rc, None

    def fin(v):
        if math.isinf(v):
            return -1.0
        if math.isnan(v):
            return 0.0
        return v

    for k in ("pp", "aim_pp", "speed_pp", "acc_pp"):
        setattr(res, k, fin(getattr(res, k)))
    calc.stars = fin(calc.stars)
    calc.aim_stars = fin(calc.aim_stars)
    calc.speed_stars = fin(calc.speed_stars)
    for k in ("od", "ar", "cs", "hp"):
        setattr(disp, k, fin(getattr(disp, k)))

    def g(v):
        return "%g" % v

    def d17(v):
        return "%.17g" % v

    fields = {
        "artist": bm.text("artist"),
        "artist_unicode": bm.text("artist_unicode"),
        "title": bm.text("title"),
        "title_unicode": bm.text("title_unicode"),
        "creator": bm.text("creator"),
        "version": bm.text("version"),
        "mods_str": cli.mods_str if cli.mods_str is not None else b"",
        "mods": str(pin.mods),
        "od": g(disp.od), "ar": g(disp.ar), "cs": g(disp.cs), "hp": g(disp.hp),
        "combo": str(pin.combo), "max_combo": str(pin.max_combo),
        "num_circles": str(bm.ncircles), "num_sliders": str(bm.nsliders),
        "num_spinners": str(bm.nspinners), "misses": str(pin.nmiss),
        "score_version": str(pin.score_version),
        "stars": d17(calc.stars), "speed_stars": d17(calc.speed_stars),
        "aim_stars": d17(calc.aim_stars),
        "nsingles": str(calc.nsingles),
        "nsingles_threshold": str(calc.nsingles_threshold),
        "aim_pp": d17(res.aim_pp), "speed_pp": d17(res.speed_pp),
        "acc_pp": d17(res.acc_pp), "pp": d17(res.pp),
    }
    return 200, fields


def main(argv):
    if len(argv) < 2:
        sys.stderr.write("usage: oracle.py MAP [parameters...]\n")
        return 2
    with open(argv[1], "rb") as fh:
        data = fh.read()
    code, fields = run(data, argv[2:])
    if fields is None:
        print("code %s (%s)" % (code, MESSAGES.get(code, "?")))
        return 0
    for k, v in fields.items():
        print("%s: %s" % (k, v.decode("utf-8", "replace") if isinstance(v, bytes) else v))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
