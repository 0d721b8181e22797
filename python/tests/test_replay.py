"""Replays (.osr): every header field reads back, broken files raise
ReplayError with the byte, and a replay rates as quorl rates its counts,
combo and mods, by bits."""

import datetime
import hashlib
import pickle
import struct

import pytest

import quorl
from conftest import SOURCE_DIR
from test_exact import bits, run_quorl

DEMO = SOURCE_DIR / "examples" / "maps" / "demo.osu"
SHARED = SOURCE_DIR.parent / "shared" / "replays"


def text(t):
    if t is None:
        return b"\0"
    raw = t.encode() if isinstance(t, str) else t
    n, uleb = len(raw), b""
    while True:
        b, n = n & 0x7F, n >> 7
        uleb += bytes([b | (0x80 if n else 0)])
        if not n:
            return b"\x0b" + uleb + raw


def replay(mode=0, version=20210520, md5="0" * 32, player="peppy", counts=(35, 1, 1, 3, 2, 0),
           score=123456, combo=40, perfect=0, mods=0, ticks=638000000000000000):
    return (struct.pack("<Bi", mode, version) + text(md5) + text(player) + text("f" * 32)
            + struct.pack("<6HiHBI", *counts, score, combo, perfect, mods) + text("0,1|")
            + struct.pack("<qi", ticks, 5) + b"\x5d\x00\x00\x20\x00" + struct.pack("<q", 4321))


def test_every_field_reads_back():
    md5 = hashlib.md5(DEMO.read_bytes()).hexdigest()
    r = quorl.Replay.from_bytes(replay(mode=1, version=-7, md5=md5, player=b"a\0b\xff",
                                       counts=(65535, 1, 2, 3, 4, 5), score=-1, combo=65535,
                                       perfect=1, mods=8 | 128))
    assert (r.mode, r.game_version, r.n300, r.n100, r.n50, r.ngeki, r.nkatu, r.misses,
            r.score, r.combo, r.perfect) == (1, -7, 65535, 1, 2, 3, 4, 5, -1, 65535, True)
    assert r.beatmap_md5 == md5 and r.replay_md5 == "f" * 32
    assert r.player_bytes == b"a\0b\xff" and r.player == "a\0b\ufffd"
    assert (r.mods, r.mods_str, r.unrated_mods) == (136, "HDRX", 128)
    assert r.timestamp_ticks == 638000000000000000
    assert r.timestamp == datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + \
        datetime.timedelta(milliseconds=r.timestamp_unix_ms)
    assert r.timestamp.year == 2022
    d = r.to_dict()
    assert d["misses"] == 5 and d["combo"] == 65535 and d["player"] == r.player
    assert quorl.Replay.from_bytes(replay(player=None)).player is None


def test_broken_replays_name_the_byte(tmp_path):
    good = replay()
    for cut in range(len(good) - 13):  # the frames and score id are not read
        if cut == 0:
            continue
        with pytest.raises(quorl.ReplayError) as e:
            quorl.Replay.from_bytes(good[:cut])
        assert e.value.code == quorl.E_TRUNCATED and 0 <= e.value.offset <= cut
    with pytest.raises(quorl.ReplayError) as e:
        quorl.Replay.from_bytes(replay(md5="not hex"))
    assert e.value.code == quorl.E_FORMAT and "byte" in e.value.errstr
    huge = struct.pack("<Bi", 0, 1) + b"\x0b" + b"\xff" * 9 + b"\x7f"
    with pytest.raises(quorl.ReplayError):
        quorl.Replay.from_bytes(huge)
    with pytest.raises(quorl.ReplayError) as e:
        quorl.Replay.from_path(tmp_path / "missing.osr")
    assert e.value.code == quorl.E_IO and "No such file" in e.value.errstr
    back = pickle.loads(pickle.dumps(e.value))
    assert (back.code, back.errstr, back.offset) == (e.value.code, e.value.errstr, e.value.offset)


# (header mods, counts 300/100/50/miss, combo, the command's parameters)
PLAYS = [
    (0, (35, 1, 1, 0), 49, ["1x100", "1x50", "49x"]),
    (8 | 64, (33, 2, 0, 2), 30, ["+HDDT", "2x100", "2m", "30x"]),
    (512 | 16, (37, 0, 0, 0), 49, ["+HRDTNC", "49x"]),  # NC adds DT
    (32 | 16384 | 8, (36, 1, 0, 0), 20, ["+HD", "1x100", "20x"]),  # SD and PF rate as nothing
    (1 << 29 | 8, (30, 5, 1, 1), 25, ["+HD", "scorev2", "5x100", "1x50", "1m", "25x"]),
]


@pytest.mark.parametrize("mods,counts,combo,params", PLAYS)
def test_replays_rate_as_quorl_does(quorl_binary, mods, counts, combo, params):
    n300, n100, n50, nmiss = counts
    r = quorl.Replay.from_bytes(replay(mods=mods, counts=(n300, n100, n50, 0, 0, nmiss),
                                       combo=combo))
    got = quorl.Beatmap.from_path(DEMO, mode=r.mode).replay_performance(r)
    expected = run_quorl(quorl_binary, DEMO, params)
    for key in ("pp", "aim_pp", "speed_pp", "acc_pp", "stars"):
        assert bits(got.to_dict()[key]) == bits(float(expected[key])), key
    assert (got.combo, got.misses, got.mods) == (expected["combo"], expected["misses"],
                                                 expected["mods"])
    assert got == quorl.Beatmap.from_path(DEMO).performance(**r.play())


def test_taiko_replay_on_a_converted_map(quorl_binary):
    r = quorl.Replay.from_bytes(replay(mode=1, counts=(40, 4, 0, 0, 0, 1), combo=30))
    with pytest.raises(quorl.ArgumentError, match="mode=replay.mode"):
        quorl.Beatmap.from_path(DEMO).replay_performance(r)
    got = quorl.Beatmap.from_path(DEMO, mode=r.mode).replay_performance(r)
    expected = run_quorl(quorl_binary, DEMO, ["-taiko", "4x100", "1m", "30x"])
    assert bits(got.pp) == bits(float(expected["pp"]))


def test_replays_quorl_does_not_rate():
    bm = quorl.Beatmap.from_path(DEMO)
    relax = quorl.Replay.from_bytes(replay(mods=128 | 8))
    with pytest.raises(quorl.ArgumentError, match="cannot rate: RX") as e:
        bm.replay_performance(relax)
    assert e.value.code == quorl.E_UNKNOWN_MODS
    assert bm.replay_performance(relax, allow_unrated=True) == bm.performance(
        **relax.play(allow_unrated=True))
    assert relax.play(allow_unrated=True)["mods"] == 8
    for mode in (2, 3):
        other = quorl.Replay.from_bytes(replay(mode=mode))
        with pytest.raises(quorl.CalculationError, match="quorl rates standard and taiko") as e:
            other.play()
        assert e.value.code == quorl.E_NOT_IMPLEMENTED


@pytest.mark.skipif(not SHARED.is_dir(), reason="no shared replays folder")
def test_real_replays_read():
    for path in sorted(SHARED.glob("*.osr")):
        r = quorl.Replay.from_path(path)
        assert r.mode in (1, 3) and len(r.beatmap_md5) == 32
        assert r.timestamp.year >= 2007
        assert quorl.Replay.from_bytes(path.read_bytes()).to_dict() == r.to_dict()
