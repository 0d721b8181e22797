# Checked with mypy --strict against the package's stub (test_typing.py).
from typing import Optional

import quorl


def rate(path: str) -> float:
    bm = quorl.Beatmap.from_path(path, mode=None)
    d: quorl.Difficulty = bm.difficulty("HDDT", ar=9.5)
    p = bm.performance(acc=98.5, misses=1, mods=quorl.Mods.HD | quorl.Mods.DT)
    fc = bm.pp_if_fc(n100=3, mods=72)
    table = bm.pp_table(["NM", "HD"], [95, 99.5])
    cell: float = table["HD", 99.5]
    strains = bm.strains("DT", kind="aim")
    first: tuple[float, float] = strains[0]
    times, values = strains.time_ms, strains.strain
    goal = bm.accuracy_for_pp(150, mods="HD", misses=1)
    accs, pps = bm.pp_curve(95, 100, 6)
    replay = quorl.Replay.from_path("play.osr")
    scored: float = quorl.Beatmap.from_path(path, mode=replay.mode).replay_performance(replay).pp
    when = replay.timestamp.isoformat()
    del scored, when
    title: Optional[str] = bm.title
    warnings: list[str] = bm.warnings
    try:
        quorl.Beatmap.from_bytes(b"")
    except quorl.ParseError as e:
        line: str = e.last_line
        code: int = e.code
        del line, code
    except quorl.UnreachableError as e:
        best: Optional[quorl.Performance] = e.best
        del best
    except quorl.ArgumentError as e:
        text: str = e.errstr
        del text
    del times, values, title, warnings, first, accs, pps
    assert goal == goal
    return d.stars + p.pp + fc.pp + cell + table.rows[0][0]
