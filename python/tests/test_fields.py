"""Every field the module gives is named as the table of result fields
(doc/fields.tsv) names it: the attributes and to_dict() keys of the
records, the texts and facts of a map, a replay's header and the errors."""

import pytest

import quorl
from conftest import SOURCE_DIR

TABLE = SOURCE_DIR / "doc" / "fields.tsv"
DEMO = SOURCE_DIR / "examples" / "maps" / "demo.osu"

# Attributes that are no result field: the raw bytes beside a text field,
# a record inside a record, the handle's message lists, a table's and a
# timeline's shape, and deprecated names.
NOT_FIELDS = {"difficulty", "warnings", "warning_counts", "rows", "acc", "kind",
              "times", "values", "best", "offset", "message"}


def table():
    if not TABLE.exists():
        pytest.skip("no doc/fields.tsv")
    lines = TABLE.read_text().splitlines()
    return {line.split("\t")[0] for line in lines[1:] if line}


def attributes(cls):
    return {name for name, value in vars(cls).items()
            if isinstance(value, property) and not name.startswith("_")}


def fields_of(names):
    return {n for n in names if n not in NOT_FIELDS and not n.endswith("_bytes")}


def test_record_names_are_in_the_table():
    names = table()
    bm = quorl.Beatmap.from_path(DEMO)
    p = bm.performance(acc=98)
    replay_bytes = (b"\x00" + (20210520).to_bytes(4, "little") + b"\x0b\x20" + b"0" * 32
                    + b"\x0b\x01p\x0b\x20" + b"1" * 32 + bytes(12) + bytes(4) + bytes(2)
                    + bytes(1) + bytes(4) + b"\x00" + bytes(8) + bytes(4))
    records = {
        "Difficulty": (quorl.Difficulty, bm.difficulty().to_dict()),
        "Performance": (quorl.Performance, p.to_dict()),
        "MapInfo": (quorl.MapInfo, bm.info("DT").to_dict()),
        "Beatmap": (quorl.Beatmap, bm.to_dict()),
        "Replay": (quorl.Replay, quorl.Replay.from_bytes(replay_bytes).to_dict()),
        "PPTable": (quorl.PPTable, {}),
        "Strains": (quorl.Strains, {}),
    }
    for name, (cls, as_dict) in records.items():
        missing = (fields_of(attributes(cls)) | set(as_dict)) - names
        assert not missing, (name, sorted(missing))
    # Every key of to_dict() is an attribute as well.
    for cls, as_dict in records.values():
        assert set(as_dict) <= attributes(cls), cls


def test_error_fields_are_in_the_table():
    names = table()
    for e in [quorl.ParseError(-1, "call me again with more data", "[Metadata", "Metadata"),
              quorl.CalculationError(-6, "invalid input format", "beatmap has no timing points")]:
        assert fields_of(vars(e)) <= names, sorted(fields_of(vars(e)) - names)
    assert {"code", "errstr", "reason", "last_line", "last_position"} <= names
