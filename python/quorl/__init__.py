"""quorl: exact star ratings and performance points of osu! beatmaps.

>>> import quorl
>>> bm = quorl.Beatmap.from_path("examples/maps/demo.osu")  # doctest: +SKIP
>>> bm.performance(acc=98, misses=1, mods="HDDT").pp  # doctest: +SKIP
87.45846695359097

Every number equals the one the ``quorl`` program prints in its JSON output
for the same map and play, to the bit. The work runs in native code without
the GIL, so a thread pool rates a folder of maps on every core.
"""

import enum as _enum

from ._quorl import (
    E_FORMAT,
    E_INVALID_ARGUMENT,
    E_IO,
    E_MORE_DATA,
    E_NOT_IMPLEMENTED,
    E_NULL_ARGUMENT,
    E_OUT_OF_MEMORY,
    E_OUT_OF_RANGE,
    E_SYNTAX,
    E_TRUNCATED,
    E_UNKNOWN_MODS,
    E_UNREACHABLE,
    ArgumentError,
    Beatmap,
    CalculationError,
    Difficulty,
    Error,
    MapInfo,
    ParseError,
    Performance,
    PPTable,
    Replay,
    ReplayError,
    Strains,
    UnreachableError,
    __version__,
    format_mods,
    parse_mods,
)


class Mods(_enum.IntFlag):
    """The mods bits; combine with ``|``, e.g. ``Mods.HD | Mods.DT``.

    Anywhere quorl takes mods, a text such as ``"HDDT"`` or ``"+hddt"`` and
    a plain int work as well.
    """

    NM = 0
    NF = 1
    EZ = 2
    TD = 4
    HD = 8
    HR = 16
    DT = 64
    HT = 256
    NC = 512
    FL = 1024
    SO = 4096

    @classmethod
    def parse(cls, text: str) -> "Mods":
        """The Mods of a text such as ``"HDDT"``; ValueError names an
        unknown acronym."""
        return cls(parse_mods(text))

    def __str__(self) -> str:
        return format_mods(int(self))


__all__ = [
    "ArgumentError",
    "Beatmap",
    "CalculationError",
    "Difficulty",
    "E_FORMAT",
    "E_INVALID_ARGUMENT",
    "E_IO",
    "E_MORE_DATA",
    "E_NOT_IMPLEMENTED",
    "E_NULL_ARGUMENT",
    "E_OUT_OF_MEMORY",
    "E_OUT_OF_RANGE",
    "E_SYNTAX",
    "E_TRUNCATED",
    "E_UNKNOWN_MODS",
    "E_UNREACHABLE",
    "Error",
    "MapInfo",
    "Mods",
    "PPTable",
    "ParseError",
    "Performance",
    "Replay",
    "ReplayError",
    "Strains",
    "UnreachableError",
    "__version__",
    "format_mods",
    "parse_mods",
]
