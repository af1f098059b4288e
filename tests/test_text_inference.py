"""loadText's inferred column types and parsed values on tricky fields, pinned as a
table: each case is a column of field texts, the type the column must get and the text
of each loaded value ("" for null). Every case is loaded from a small file (read in one
pass) and from a large one of about 10 MB (read in chunks on every core), where the
case's fields repeat down the file and its `late` fields come only at the very end, so
that a type decided by the first rows must give way to the last ones."""
import pytest

import _corvalithcpp as cv

E = cv._global_exec


@pytest.fixture(autouse=True)
def runtime():
    cv.cr_init([])
    cv.pyobjs_init()


# (name, fields, late fields, type, loaded texts of fields + late fields)
CASES = [
    ("ints", ["1", "-2", "+3", " 4\t", ""], [], "INT", ["1", "-2", "3", "4", ""]),
    ("int_bounds", ["2147483647", "-2147483647"], [], "INT", ["2147483647", "-2147483647"]),
    ("int_null_is_long", ["5", "-2147483648"], [], "LONG", ["5", "-2147483648"]),
    ("beyond_int", ["5"], ["2147483648"], "LONG", ["5", "2147483648"]),
    ("long_null_is_double", ["5", "-9223372036854775808"], [], "DOUBLE", ["5", "-9223372036854775808"]),
    ("beyond_long", ["5", "9223372036854775808"], [], "DOUBLE", ["5", "9223372036854775808"]),
    ("int_then_double", ["1", "2"], ["2.5"], "DOUBLE", ["1", "2", "2.5"]),
    ("double_forms", ["1.5", "-.5", "5.", "+2e3", "1E-2", "0.1"], [], "DOUBLE",
     ["1.5", "-0.5", "5", "2000", "0.01", "0.1"]),
    ("double_nan_payload", ["1.5", "nan(1)"], [], "DOUBLE", ["1.5", ""]),
    ("double_overflow_is_text", ["1.5", "1e400"], [], "STRING", ["1.5", "1e400"]),
    ("nan_is_text", ["1.5", "nan"], [], "STRING", ["1.5", "nan"]),
    ("hex_is_text", ["1", "0x10"], [], "STRING", ["1", "0x10"]),
    ("double_then_text", ["1.5"], ["word"], "STRING", ["1.5", "word"]),
    ("bools", ["true", "FALSE", " True "], [], "BOOL", ["true", "false", "true"]),
    ("bool_and_int", ["true", "1"], [], "STRING", ["true", "1"]),
    ("bool_then_int", ["false"], ["0"], "STRING", ["false", "0"]),
    ("dates", ["2024.01.02", "2024-01-03", "2024/1/4", "20240105"], [], "DATE",
     ["2024.01.02", "2024.01.03", "2024.01.04", "2024.01.05"]),
    ("date_digits_alone_are_int", ["20240105", "20240106"], [], "INT", ["20240105", "20240106"]),
    ("bad_date_is_text", ["2024.01.02", "2024.02.30"], [], "STRING", ["2024.01.02", "2024.02.30"]),
    ("months", ["2024.01M", "2024.02", "1999.12M"], [], "MONTH", ["2024.01M", "2024.02M", "1999.12M"]),
    ("month_digits_alone_are_double", ["2024.01", "2024.02"], [], "DOUBLE", ["2024.01", "2024.02"]),
    ("minutes", ["13:30", "09:05m", "0:00"], [], "MINUTE", ["13:30m", "09:05m", "00:00m"]),
    ("seconds", ["13:30:01", "23:59:59"], [], "SECOND", ["13:30:01", "23:59:59"]),
    ("seconds_then_millis", ["13:30:01"], ["13:30:01.5"], "TIME", ["13:30:01.000", "13:30:01.500"]),
    ("times", ["13:30:01.123", "13:30:01.1"], [], "TIME", ["13:30:01.123", "13:30:01.100"]),
    ("nanotimes", ["13:30:01.1234", "13:30:01"], [], "NANOTIME", ["13:30:01.123400000", "13:30:01.000000000"]),
    ("minute_then_second", ["13:30"], ["13:30:01"], "STRING", ["13:30", "13:30:01"]),
    ("datetimes", ["2024.01.02T13:30:01", "2024.01.02 13:30:02", "2024-01-02T13:30"], [], "DATETIME",
     ["2024.01.02T13:30:01", "2024.01.02T13:30:02", "2024.01.02T13:30:00"]),
    ("timestamps", ["2024.01.02T13:30:01.123", "2024.01.02T13:30:01"], [], "TIMESTAMP",
     ["2024.01.02T13:30:01.123", "2024.01.02T13:30:01.000"]),
    ("timestamps_then_micros", ["2024.01.02T13:30:01.123"], ["2024.01.02T13:30:01.123456"], "NANOTIMESTAMP",
     ["2024.01.02T13:30:01.123000000", "2024.01.02T13:30:01.123456000"]),
    ("nanotimestamps", ["2024.01.02T09:30:00.000001", "2024.01.02 09:30:00.123456789"], [], "NANOTIMESTAMP",
     ["2024.01.02T09:30:00.000001000", "2024.01.02T09:30:00.123456789"]),
    ("date_then_datetime", ["2024.01.02"], ["2024.01.02T10:00:00"], "STRING",
     ["2024.01.02", "2024.01.02T10:00:00"]),
    ("double_exact_edges",
     ["-0.0", "9007199254740993", "123456789012345678901", "1.0000000000000000000001", "00012.50",
      "0.30000000000000004", "-1234567.125"], [], "DOUBLE",
     ["-0", "9007199254740992", "123456789012345683968", "1", "12.5", "0.30000000000000004", "-1234567.125"]),
    ("timestamp_edges",
     ["1969.12.31T23:59:59.5", "2024.02.29T23:59:59.999", "2024.01.02 9:30:00", "1900.03.01T00:00:00.001"], [],
     "TIMESTAMP",
     ["1969.12.31T23:59:59.500", "2024.02.29T23:59:59.999", "2024.01.02T09:30:00.000", "1900.03.01T00:00:00.001"]),
    ("nanotimestamp_edges",
     ["1969.12.31T23:59:59.000000001", "2262.04.11T23:47:16.854775807", "1677.09.21T00:12:43.145224193",
      "2024.01.02T10:00:00.1234"], [], "NANOTIMESTAMP",
     ["1969.12.31T23:59:59.000000001", "2262.04.11T23:47:16.854775807", "1677.09.21T00:12:43.145224193",
      "2024.01.02T10:00:00.123400000"]),
    ("datetime_edges", ["1969.12.31T23:59:59", "2038.01.19T03:14:07", "1901.12.13T20:45:53"], [], "DATETIME",
     ["1969.12.31T23:59:59", "2038.01.19T03:14:07", "1901.12.13T20:45:53"]),
    ("datetime_beyond_int_is_timestamp", ["2024.01.02T10:00:00"], ["2038.01.19T03:14:08"], "TIMESTAMP",
     ["2024.01.02T10:00:00.000", "2038.01.19T03:14:08.000"]),
    ("bad_leap_day_is_text", ["2024.01.02T10:00:00", "2023.02.29T10:00:00"], [], "STRING",
     ["2024.01.02T10:00:00", "2023.02.29T10:00:00"]),
    ("hour_24_is_text", ["2024.01.02T10:00:00", "2024.01.02T24:00:00"], [], "STRING",
     ["2024.01.02T10:00:00", "2024.01.02T24:00:00"]),
    ("date_forms", ["2024.1.2", "1970.01.01", "1969-12-31", "0001.01.01"], [], "DATE",
     ["2024.01.02", "1970.01.01", "1969.12.31", "0001.01.01"]),
    ("uuids", ["5d2a7e4c-0b7e-4c47-9b1a-2f1f0f6b8d11", "5D2A7E4C-0B7E-4C47-9B1A-2F1F0F6B8D12"], [], "UUID",
     ["5d2a7e4c-0b7e-4c47-9b1a-2f1f0f6b8d11", "5d2a7e4c-0b7e-4c47-9b1a-2f1f0f6b8d12"]),
    ("ips", ["1.2.3.4", "::1", "fe80::1:2"], [], "IPADDR", ["1.2.3.4", "::1", "fe80::1:2"]),
    ("symbols_stay_text", ["AAPL", "MSFT", "AAPL"], [], "STRING", ["AAPL", "MSFT", "AAPL"]),
    ("blank_fields_stay_text", ["", " ", "\t"], [], "STRING", ["", " ", "\t"]),
    ("empty_until_late", ["", ""], ["2024.01.02"], "DATE", ["", "", "2024.01.02"]),
    ("carriage_return_in_field", ["12", "12\r"], [], "STRING", ["12", "12\r"]),
    ("last", ["x"], [], "STRING", ["x"]),
]

NAMES = [c[0] for c in CASES]


def write_table(path, columns, quoted=False):
    """Writes a header of the case names and the columns (lists of field texts, padded
    with empty fields); with `quoted`, every field is written in double quotes."""
    rows = max(len(c) for c in columns)
    with open(path, "w", newline="") as f:
        f.write(",".join(NAMES) + "\n")
        for r in range(rows):
            fields = [c[r] if r < len(c) else "" for c in columns]
            if quoted:
                fields = ['"' + x.replace('"', '""') + '"' for x in fields]
            f.write(",".join(fields) + "\n")


def loaded(path):
    """The column types and the text of every value (null as "") of loadText's table."""
    table = E(f't = loadText("{path}"); [exec type from extractTextSchema("{path}"), '
              f'each(x -> string(x), values(t)), columnNames(t), exec typeString from schema(t).colDefs]', {})
    schema_types, values, names, loaded_types = table
    assert [str(t) for t in loaded_types] == [str(t) for t in schema_types]
    return [str(t) for t in schema_types], [[str(x) for x in v] for v in values], [str(n) for n in names]


def large_columns(repeat):
    """Each case's fields repeated `repeat` times, then its late fields; and the texts
    loadText must give for them."""
    columns, expected = [], []
    for _, fields, late, _, texts in CASES:
        early_texts = texts[:len(fields)]
        late_texts = texts[len(fields):]
        columns.append(fields * repeat + late)
        expected.append(early_texts * repeat + late_texts)
    rows = max(len(c) for c in columns)
    for c in expected:  # short columns read as null
        c.extend([""] * (rows - len(c)))
    return columns, expected


def check(path, expected_texts):
    types, values, names = loaded(path)
    assert names == NAMES
    assert dict(zip(NAMES, types)) == {c[0]: c[3] for c in CASES}
    for name, got, want in zip(NAMES, values, expected_texts):
        assert got == want, name


@pytest.mark.parametrize("quoted", [False, True], ids=["plain", "quoted"])
def test_small_text_infers_and_parses_the_pinned_table(tmp_path, quoted):
    path = tmp_path / "small.csv"
    columns = [fields + late for _, fields, late, _, _ in CASES]
    write_table(path, columns, quoted)
    rows = max(len(c) for c in columns)
    check(path, [texts + [""] * (rows - len(texts)) for *_, texts in CASES])


@pytest.mark.parametrize("quoted", [False, True], ids=["plain", "quoted"])
def test_large_text_infers_and_parses_the_pinned_table(tmp_path, quoted):
    path = tmp_path / "large.csv"
    columns, expected = large_columns(12_000)  # about 10 MB: several chunks
    write_table(path, columns, quoted)
    assert path.stat().st_size > 9_000_000
    check(path, expected)


QUOTED_TEXT = (
    'name,qty,note,price\r\n'
    '"a,b",1,"say ""hi""",1.5\r\n'
    '"two\nlines","2","x",2\r\n'
    '"",,"",\r\n'
    'plain, 4 ,"line\r\nbreak",  \r\n'
    '"q"tail,5,"",3e2\r\n'
)
QUOTED_EXPECTED = {
    "name": ["a,b", "two\nlines", "", "plain", "q"],
    "qty": ["1", "2", "", "4", "5"],
    "note": ['say "hi"', "x", "", "line\r\nbreak", ""],
    "price": ["1.5", "2", "", "", "300"],
}


@pytest.mark.parametrize("copies", [1, 120_000], ids=["small", "large"])
def test_quoted_fields_hold_delimiters_quotes_and_line_breaks(tmp_path, copies):
    path = tmp_path / "quoted.csv"
    header, body = QUOTED_TEXT.split("\r\n", 1)
    path.write_bytes((header + "\r\n" + body * copies).encode())
    types, values, names = loaded(path)
    assert names == list(QUOTED_EXPECTED)
    assert types == ["STRING", "INT", "STRING", "DOUBLE"]
    for name, got in zip(names, values):
        assert got == QUOTED_EXPECTED[name] * copies, name


SCHEMA = ('table(`sym`day`price`n`t`b as name, ["SYMBOL", "DATE", "DECIMAL32(2)", "SHORT", "TIMESTAMP", "BOOL"] as type, '
          '[NULL, "dd/MM/yyyy", NULL, NULL, NULL, NULL] as format)')


@pytest.mark.parametrize("copies", [1, 200_000], ids=["small", "large"])
def test_a_schema_gives_the_types_and_formats(tmp_path, copies):
    """A schema's type holds whatever the fields read as (a field of another form is
    parsed as the type, or null); a short row's missing fields are null."""
    path = tmp_path / "schema.csv"
    body = "AAPL,02/01/2024,12.345,7,2024.01.02T09:30:00.5,1\nMSFT,bad,x\nIBM,,,70000,2024.01.02 09:30:00,false\n"
    path.write_text("sym,day,price,n,t,b\n" + body * copies)
    types, values, _ = E(f't = loadText("{path}", ",", {SCHEMA}); '
                         f'[each(typestr, values(t)), each(x -> string(x), values(t)), 0]', {})
    assert [str(t) for t in types] == ["SYMBOL VECTOR", "DATE VECTOR", "DECIMAL32 VECTOR", "SHORT VECTOR",
                                       "TIMESTAMP VECTOR", "BOOL VECTOR"]
    assert [[str(x) for x in v] for v in values] == [
        ["AAPL", "MSFT", "IBM"] * copies, ["2024.01.02", "", ""] * copies, ["12.35", "", ""] * copies,
        ["7", "", ""] * copies, ["2024.01.02T09:30:00.500", "", "2024.01.02T09:30:00.000"] * copies,
        ["true", "", "false"] * copies]


STREAM_CHILD = r"""
import sys
import _corvalithcpp as cv
cv.pyobjs_init()
cv.cr_init(["-workerNum", sys.argv[1]])
E = cv._global_exec
plain, quoted = sys.argv[2], sys.argv[3]
a = E(f'loadText("{plain}")', {})
b = E(f'loadText("{quoted}")', {})
types = E(f'exec typeString from schema(loadText("{plain}")).colDefs', {})
same = E(f'a = loadText("{plain}"); b = loadText("{quoted}"); '
         f'[eqObj(columnNames(a), columnNames(b)), each(eqObj, values(a), values(b)), size(a)]', {})
print(",".join(str(t) for t in types))
print(bool(same[0]), all(bool(x) for x in same[1]), same[2])
typed = E(f's = extractTextSchema("{plain}"); update s set type = "SYMBOL" where name == "name"; '
          f'a = loadText("{plain}", ",", s); b = loadText("{quoted}", ",", s); '
          f'[typestr(a.name), each(eqObj, values(a), values(b))]', {})
print(typed[0], all(bool(x) for x in typed[1]))
"""


def stable_text(rows, quoted):
    """Columns whose fields keep the type of the first rows down the file: numbers,
    temporal values, UUID, IP, BOOL and text, with blank fields, short rows, a blank line
    and CRLF line ends; with `quoted`, one field in quotes with bytes after its closing
    quote that hold a quote (dropped, as bytes after a closing quote are), which only the
    one-pass reader reads."""
    lines = ["i,l,x,b,d,ts,nts,dt,tm,u,ip,name,sparse"]
    for r in range(rows):
        fields = [str(r - rows // 2), str(r * 3_000_000_000), "%d.%03d" % (r % 977, r % 1000),
                  "true" if r % 3 else "false", "2024.%02d.%02d" % (r % 12 + 1, r % 28 + 1),
                  "2024.01.02T09:30:%02d.%03d" % (r % 60, r % 1000),
                  "2024.01.02 09:30:00.%09d" % r, "1999.12.31T23:59:%02d" % (r % 60),
                  "13:30:%02d.%d" % (r % 60, r % 10), "5d2a7e4c-0b7e-4c47-9b1a-%012x" % r,
                  "10.0.%d.%d" % (r // 256 % 256, r % 256), "S%04d" % (r % 1000), str(r) if r % 5 == 0 else ""]
        if quoted and r == 7:
            fields[11] = '"S%04d"x"' % (r % 1000)
        if r % 101 == 0:
            fields = fields[:6]  # a short row: the rest is null
        if r % 17 == 0:
            fields[r % 13 if r % 101 else 2] = " "
        lines.append(",".join(fields) + ("\r\n" if r % 7 == 0 else "\n"))
        if r == rows // 3:
            lines.append("\n")
    return lines[0] + "\n" + "".join(lines[1:])


@pytest.mark.parametrize("workers", [1, 4])
def test_large_file_read_a_part_at_a_time_is_the_text_read_whole(tmp_path, workers):
    """A large file is read into its columns a part of the file at a time (parts of a few
    chunks per thread: several with one thread); the table is the one the one-pass reader
    gives for the same text, inferred or with a schema."""
    import subprocess
    import sys
    rows = 180_000  # about 28 MB
    plain, quoted = tmp_path / "plain.csv", tmp_path / "quoted.csv"
    plain.write_text(stable_text(rows, False))
    quoted.write_text(stable_text(rows, True))
    assert plain.stat().st_size > 24_000_000
    out = subprocess.run([sys.executable, "-c", STREAM_CHILD, str(workers), str(plain), str(quoted)],
                         capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stderr
    types, same, typed = out.stdout.split("\n")[:3]
    assert types == "INT,LONG,DOUBLE,BOOL,DATE,TIMESTAMP,NANOTIMESTAMP,DATETIME,TIME,UUID,IPADDR,STRING,INT"
    assert same == f"True True {rows}"
    assert typed == "SYMBOL VECTOR True"  # a schema's SYMBOL column, read the same way
