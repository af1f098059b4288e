"""dumps/loads and dump/load: engine values to bytes and files in the marshal format
and back, exactly (form, type, scale, elements and nulls)."""
import decimal
import io
import struct

import pytest

import _corvalithcpp as cv


@pytest.fixture(scope="module", autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


def run(script):
    return cv._global_exec(script)


def flag_of(value):
    """The 16-bit flag a value's encoding starts with: form * 256 + type."""
    return struct.unpack("<h", cv.dumps(value)[:2])[0]


def assert_same(a, b):
    assert type(a) is type(b)
    assert str(a.form) == str(b.form) and str(a.type) == str(b.type)
    assert repr(a) == repr(b)
    assert cv.dumps(a) == cv.dumps(b)


SCALARS = [
    "true", "false", "bool(NULL)",
    "3h", "short(NULL)", "-2147483647", "00i", "9223372036854775807l", "00l",
    "1.5f", "00f", "-2.25", "00F",
    "2024.01.02", "date(NULL)", "2024.01M", "13:30:00.001", "13:30m", "13:30:00",
    "2024.01.02T13:30:00", "2024.01.02T13:30:00.001", "13:30:00.000000001",
    "2024.01.02T13:30:00.000000001", "datehour(2024.01.02T13:30:00)",
    "`sym", '"text"', 'string(NULL)', '"naïve ünïcode"', 'blob("a" + "b")',
    'uuid("5d212a78-cc48-e3b1-4235-b4d91473ee87")', 'ipaddr("192.168.1.1")',
    'int128("e1671797c52e15f763380b45e841ec32")',
    'decimal32("1.25", 2)', 'decimal64("-3.125", 5)', 'decimal128("-123456789012.3456789", 10)',
    "decimal64(NULL, 3)", "5m", "1y", "3B",
]


@pytest.mark.parametrize("script", SCALARS)
def test_scalars_round_trip(script):
    value = run(script)
    assert_same(cv.loads(cv.dumps(value)), value)


def test_scalar_values_survive_exactly():
    assert cv.loads(cv.dumps(run('decimal64("-3.125", 5)'))).to_python() == decimal.Decimal("-3.12500")
    assert cv.loads(cv.dumps(run("2.5"))).to_python() == 2.5
    assert cv.loads(cv.dumps(run("00i"))).is_null
    assert cv.loads(cv.dumps(cv.Blob(b"a\x00b\xff"))).to_python() == b"a\x00b\xff"
    assert cv.loads(cv.dumps(cv.Char(97))).to_python() == 97
    assert repr(cv.loads(cv.dumps(cv.Point(1.0, -2.5)))) == repr(cv.Point(1.0, -2.5))


@pytest.mark.parametrize("void,nothing", [("NULL_VALUE", False), ("VOID_VALUE", True), ("DFLT_VALUE", False)])
def test_voids_keep_their_kind(void, nothing):
    original = getattr(cv.Void, void)
    back = cv.loads(cv.dumps(original))
    assert cv.check_is_nothing(back) is nothing
    assert cv.dumps(back) == cv.dumps(original)


CONTAINERS = [
    "[true, false, NULL]", "[1h, NULL]", "1 2 NULL", "[1l, NULL]", "[1.5f, NULL]", "[2.5, NULL]",
    "[2024.01.02, NULL]", "[2024.01M, NULL]", "[13:30:00.001, NULL]", "[13:30m, NULL]",
    "[2024.01.02T13:30:00, NULL]", "[2024.01.02T13:30:00.001, NULL]", "[13:30:00.000000001, NULL]",
    "`a`b`a", '["a", "", NULL]', "decimal32([1.25, NULL], 2)", "decimal128(['1.5', NULL], 20)",
    "take(00i, 3)", "1..5000", "string(1..3000)", "[]",
    '(1, (2, "x"), NULL, 2024.01.02)', "[5m, 1y]",
    "arrayVector(2 3 3 5, [1.5, NULL, 2.0, 4.0, 5.0])", "arrayVector(1 2, 7 8)",
    "1:2", '"a":"b"', "matrix(1 2, 3 4)", "matrix([1.5, NULL], [3.0, 4.0])",
    "set(1 2 3)", "set(`a`b)", "set(take(1, 0))",
    "dict(`a`b, 1 2)", "dict(`a`b, 1 2, true)", 'dict(1 2, (1, "a"))', "dict(take(`a, 0), take(1, 0))",
]


@pytest.mark.parametrize("script", CONTAINERS)
def test_containers_round_trip(script):
    value = run(script)
    assert_same(cv.loads(cv.dumps(value)), value)


@pytest.mark.parametrize("columns,rows", [
    ({"a": "INT", "b": "SYMBOL", "c": "STRING", "d": "DECIMAL64(3)", "e": "TIMESTAMP", "f": "BLOB",
      "g": "UUID", "h": "BOOL"}, 3),
    ({"f": "INT[]", "x": "DOUBLE"}, 0),
    ({}, 0),
])
def test_tables_round_trip_with_their_name_and_column_types(columns, rows):
    table = cv.create_table(columns, rows, rows)
    back = cv.loads(cv.dumps(table))
    assert_same(back, table)
    assert back.name == table.name
    assert [str(t) for t in back.types.values()] == [str(t) for t in table.types.values()]


def mixed_table():
    import numpy as np
    import pandas as pd

    frame = pd.DataFrame({
        "i8": np.array([1, -2, 3], dtype=np.int8), "i16": np.array([1, 2, 3], dtype=np.int16),
        "i32": np.array([1, 2, 3], dtype=np.int32), "i64": np.array([1, -(2 ** 62), 3], dtype=np.int64),
        "f32": np.array([1.5, np.nan, 2], dtype=np.float32), "f64": [1.5, np.nan, 2.0],
        "flag": [True, False, True], "text": ["x", "", None],
        "ts": pd.to_datetime(["2024-01-01 09:30", None, "2024-01-03 00:00"]),
        "dec": [decimal.Decimal("1.25"), None, decimal.Decimal("-3.50")],
        "raw": [b"a\x00", b"", b"\xff"],
    })
    return cv._global_exec("t", {"t": frame})


def test_tables_with_values_of_many_types_round_trip():
    table = mixed_table()
    back = cv.loads(cv.dumps(table))
    assert_same(back, table)
    assert back.name == table.name


@pytest.mark.parametrize("make,kind,upserted", [
    # (the table, the kind in its flag, its rows after inserting key `a again and key `c)
    ("keyedTable(`sym, table(`a`b as sym, 1 2 as time, 1.5 2.5 as px))", 10, "a:9:9.5 b:2:2.5 c:3:3.5"),
    ("indexedTable(`sym, table(`a`b as sym, 1 2 as time, 1.5 2.5 as px))", 11, "a:9:9.5 b:2:2.5 c:3:3.5"),
    # a latest keyed table refuses the older time 0 for `a
    ("latestKeyedTable(`sym, `time, table(`a`b as sym, 1 2 as time, 1.5 2.5 as px))", 10, "a:1:1.5 b:2:2.5 c:3:3.5"),
    ("latestIndexedTable(`sym, `time, table(`a`b as sym, 1 2 as time, 1.5 2.5 as px))", 11, "a:1:1.5 b:2:2.5 c:3:3.5"),
])
def test_keyed_tables_keep_their_keys_through_dumps_and_loads(make, kind, upserted):
    table = run(make)
    assert flag_of(table) == 6 * 256 + kind
    back = cv.loads(cv.dumps(table))
    assert cv.dumps(back) == cv.dumps(table)
    time = 0 if "latest" in make else 9
    s = cv.Session()
    s.variable({"t": back})
    rows = s.exec(f"insert into t values (`a`c, {time} 3, 9.5 3.5); "
                  "exec string(sym) + \":\" + string(time) + \":\" + string(px) from t").to_list()
    assert " ".join(rows) == upserted
    assert flag_of(run("table(1 2 as a)")) == 6 * 256 + 27   # plain tables as before


def test_ordered_dictionaries_keep_their_order():
    keys = "`z`a`m`b"
    back = cv.loads(cv.dumps(run(f"dict({keys}, 1 2 3 4, true)")))
    assert cv.dumps(cv._global_exec("keys(d)", {"d": back})) == cv.dumps(run(keys))


@pytest.mark.parametrize("script,form,dtype", [
    ("1", 0, 4), ("1 2", 1, 4), ("1:2", 2, 4), ("matrix(1 2, 3 4)", 3, 4), ("set(1.5 2.5)", 4, 16),
    ("dict(`a`b, 1 2)", 5, 4), ("`a", 0, 17), ("arrayVector(2 3, 1 2 3)", 1, 68),
])
def test_encoding_starts_with_form_and_type(script, form, dtype):
    assert flag_of(run(script)) == form * 256 + dtype


def test_bytes_after_the_value_are_ignored():
    value = run("1 2 3")
    assert_same(cv.loads(cv.dumps(value) + b"\x01\x02garbage"), value)


def test_loads_takes_bytes_subclasses_and_refuses_other_types():
    class Payload(bytes):
        pass

    assert_same(cv.loads(Payload(cv.dumps(run("1 2")))), run("1 2"))
    for data in ("ab", bytearray(b"ab"), memoryview(b"ab"), None):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            cv.loads(data)


@pytest.mark.parametrize("data,message", [
    (b"", "Failed to read flag."),
    (b"\x04", "Failed to read flag."),
    (struct.pack("<h", 12 * 256 + 4), "Failed to deserialize pybind_velmora Constant."),
    (struct.pack("<h", -1), "Failed to deserialize pybind_velmora Constant."),
    (struct.pack("<h", 7 * 256 + 4) + b"\0" * 16, "Failed to deserialize pybind_velmora Constant."),
    (struct.pack("<h", 99), "Failed to deserialize pybind_velmora Constant."),
    (struct.pack("<hi", 256 + 4, 3) + b"\1\0\0\0", "Failed to deserialize pybind_velmora Constant."),
    (struct.pack("<hi", 256 + 4, 1 << 30), "Failed to deserialize pybind_velmora Constant."),
])
def test_loads_refuses_damaged_data(data, message):
    with pytest.raises(cv.DataError) as e:
        cv.loads(data)
    assert str(e.value) == message


def test_loads_refuses_data_of_two_gigabytes_or_more():
    data = bytes(1 << 31)  # zero pages: not touched by the refusal
    with pytest.raises(cv.DataError, match="2\\^31"):
        cv.loads(data)


@pytest.mark.parametrize("dump", [cv.dumps, lambda v: cv.dump(v, io.BytesIO())])
def test_only_constants_are_serialized(dump):
    for obj in (1, "x", None, [1]):
        with pytest.raises(TypeError) as e:
            dump(obj)
        assert str(e.value) == "Parameter obj must be a Constant."
    with pytest.raises(cv.InterfaceError, match="Invalid Reference of Object."):
        dump(cv.Constant())


def test_dump_checks_the_value_before_touching_the_file():
    class Recorder:
        calls = 0

        def write(self, data):
            Recorder.calls += 1

    with pytest.raises(TypeError):
        cv.dump(1, Recorder())
    assert Recorder.calls == 0


@pytest.mark.parametrize("script", ["f", "(1, (f, 2))", "dict(1 2, (f, 1))"])
def test_functions_over_python_callables_are_refused_wherever_they_sit(script):
    value = cv._global_exec(script, {"f": cv.FunctionDef(lambda x: x)})
    for dump in (cv.dumps, lambda v: cv.dump(v, io.BytesIO())):
        with pytest.raises(cv.NotSupportedError) as e:
            dump(value)
        assert str(e.value) == "unsupport serialize PythonFunctionDef."


def test_functions_and_code_are_not_serialized():
    # Engine functions and unevaluated code have no encoding in the format.
    for value in (run("def (x) { return x + 1 }"), cv._abs, run("<a + b>")):
        with pytest.raises(cv.DataError) as e:
            cv.dumps(value)
        assert str(e.value) == "Failed to serialize pybind_velmora Constant."


# ---- files -----------------------------------------------------------------------------


class Pieces(io.BytesIO):
    """A file that records the size of every write and every read request."""

    def __init__(self, data=b"", seekable=True):
        super().__init__(data)
        self.writes, self.requests = [], []
        self.can_seek = seekable

    def seekable(self):
        return self.can_seek

    def write(self, data):
        assert type(data) is bytes
        self.writes.append(len(data))
        return super().write(data)

    def read(self, n=-1):
        self.requests.append(n)
        return super().read(n)


def test_several_values_in_one_file_load_one_after_another(tmp_path):
    values = [run("1 2 NULL"), run('dict(`a`b, ("x", 2.5))'), mixed_table(), run("2024.01.02"),
              run("string(1..2000)"), run("arrayVector(2 3, 1 2 3)"), cv.Void.VOID_VALUE]
    path = tmp_path / "values.bin"
    with open(path, "wb") as f:
        for v in values:
            cv.dump(v, f)
    assert path.read_bytes() == b"".join(cv.dumps(v) for v in values)
    with open(path, "rb") as f:
        for v in values:
            assert_same(cv.load(f), v)
        assert f.read() == b""
        with pytest.raises(cv.DataError, match="Failed to read flag."):
            cv.load(f)


@pytest.mark.parametrize("seekable", [True, False])
def test_load_leaves_the_file_at_the_end_of_the_value(seekable):
    # A seekable binary file is read in pieces and seeked back; any other is asked for
    # no more bytes than the value needs.
    encoded = cv.dumps(run("string(1..500)"))
    f = Pieces(encoded + b"next", seekable)
    assert_same(cv.load(f), run("string(1..500)"))
    assert f.read() == b"next"
    assert max(f.requests[:-1]) <= 2048
    damaged = Pieces(struct.pack("<h", 12 * 256) + b"rest", seekable)
    with pytest.raises(cv.DataError):
        cv.load(damaged)
    assert damaged.read() == b"rest"


def test_large_values_reach_the_file_in_pieces_of_at_most_2048_bytes():
    value = run("1..5000")
    f = Pieces()
    cv.dump(value, f)
    assert f.getvalue() == cv.dumps(value)
    assert len(f.writes) > 1 and max(f.writes) == 2048
    f.seek(0)
    assert_same(cv.load(f), value)
    assert max(f.requests) <= 2048


def test_file_read_results_of_every_kind():
    encoded = cv.dumps(run("1 2 3"))

    class Reader:
        def __init__(self, kind):
            self.data, self.kind = encoded, kind

        def read(self, n):
            piece, self.data = self.data[:n], self.data[n:]
            return self.kind(piece)

    for kind in (bytes, bytearray, lambda b: b.decode("latin-1") if max(b, default=0) < 128 else b):
        assert_same(cv.load(Reader(kind)), run("1 2 3"))


def test_short_reads_are_read_on():
    encoded = cv.dumps(run("string(1..100)"))

    class Trickle:
        def __init__(self):
            self.data = encoded

        def read(self, n):
            piece, self.data = self.data[:1], self.data[1:]
            return piece

    assert_same(cv.load(Trickle()), run("string(1..100)"))


def test_text_files_give_the_utf8_of_their_text():
    assert_same(cv.load(io.StringIO(cv.dumps(run("1 2 3")).decode("ascii"))), run("1 2 3"))


@pytest.mark.parametrize("data", [b"", b"\x04\x01\x03\x00\x00\x00\x01\x00\x00\x00"])
def test_load_of_an_empty_or_truncated_file(data):
    expected = "Failed to read flag." if not data else "Failed to deserialize pybind_velmora Constant."
    with pytest.raises(cv.DataError) as e:
        cv.load(io.BytesIO(data))
    assert str(e.value) == expected


def test_file_errors_pass_through_unchanged():
    with pytest.raises(AttributeError):
        cv.dump(run("1"), object())
    with pytest.raises(AttributeError):
        cv.load(object())

    class Broken:
        def write(self, data):
            raise OSError("disk full")

        def read(self, n):
            raise OSError("unreadable")

    with pytest.raises(OSError, match="disk full"):
        cv.dump(run("1"), Broken())
    with pytest.raises(OSError, match="unreadable"):
        cv.load(Broken())


def test_file_reads_that_break_the_read_contract_are_refused():
    class TooMuch:
        def read(self, n):
            return b"\x04\x00" + b"\x00" * n

    class Numbers:
        def read(self, n):
            return 42

    with pytest.raises(ValueError, match="more than were asked for"):
        cv.load(TooMuch())
    with pytest.raises(TypeError, match="must return bytes, bytearray or str, not int"):
        cv.load(Numbers())
