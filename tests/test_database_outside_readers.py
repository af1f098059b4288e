"""Other programs read a database table's directory where it lies, with their defaults:
for every partition scheme and key type, pyarrow (dataset with hive partitioning, and
read_table), pandas, polars (hive partitioning by default and on) and duckdb (its
defaults, and hive partitioning on) give exactly the rows, types and values of the
engine's own query. No directory name shadows a column."""
import duckdb
import pandas as pd
import polars as pl
import pyarrow as pa
import pyarrow.dataset as ds
import pyarrow.parquet as pq
import pytest

import _corvalithcpp as cv
from conftest import restarted_at_home


@pytest.fixture(scope="module")
def home(tmp_path_factory):
    yield from restarted_at_home(tmp_path_factory, "readershome")


@pytest.fixture(scope="module")
def s(home):
    cv.pyobjs_init()
    session = cv.Session()
    # Rows crossing days and a month end, with intraday times, text that needs
    # escaping in a directory name (a leading "_", a blank, an "="), negative keys and
    # a null.
    session.exec("""
        n = 60
        rows = table(0..(n - 1) as id,
                     2024.01.30T09:30:00.000 + (0..(n - 1)) * 36000123 as ts,
                     date(2024.01.30T09:30:00.000 + (0..(n - 1)) * 36000123) as d,
                     symbol(take(["AAPL", "MSFT", "_IBM", "a b"], n)) as sym,
                     take(["x", "y=1", "z"], n) as str,
                     (0..(n - 1)) % 7 - 3 as k,
                     iif((0..(n - 1)) % 5 == 0, double(NULL), double(0..(n - 1)) * 1.5) as px)
    """)
    return session


# (scheme type, scheme, partition columns), in script; COMPO schemes list their levels.
CASES = {
    "value-date-of-timestamp": ("VALUE", "[2024.01.30]", '"ts"'),
    "value-date": ("VALUE", "[2024.01.30]", '"d"'),
    "value-month-of-date": ("VALUE", "[2024.01M]", '"d"'),
    "value-timestamp": ("VALUE", "[2024.01.30T09:30:00.000]", '"ts"'),
    "value-symbol": ("VALUE", "symbol([\"AAPL\"])", '"sym"'),
    "value-string": ("VALUE", "[\"x\"]", '"str"'),
    "value-int": ("VALUE", "[0]", '"k"'),
    "range-date-of-timestamp": ("RANGE", "2024.01.01 2024.02.01 2024.04.01", '"ts"'),
    "range-month-of-date": ("RANGE", "2024.01M 2024.02M 2024.04M", '"d"'),
    "range-timestamp": ("RANGE", "2024.01.01T00:00:00.000 2024.02.10T00:00:00.000 2024.12.31T00:00:00.000", '"ts"'),
    "range-string": ("RANGE", "[\"a\", \"y\", \"zz\"]", '"str"'),
    "range-int": ("RANGE", "-10 0 10", '"k"'),
    "hash-symbol": ("HASH", "[SYMBOL, 3]", '"sym"'),
    "hash-string": ("HASH", "[STRING, 2]", '"str"'),
    "hash-int": ("HASH", "[INT, 4]", '"k"'),
    "hash-date": ("HASH", "[DATE, 5]", '"d"'),
    "hash-timestamp": ("HASH", "[TIMESTAMP, 4]", '"ts"'),
    "list-symbol": ("LIST", "[symbol([\"AAPL\", \"MSFT\"]), symbol([\"_IBM\", \"a b\"])]", '"sym"'),
    "list-string": ("LIST", "[[\"x\"], [\"y=1\", \"z\"]]", '"str"'),
    "list-int": ("LIST", "[[-3, -2, -1], 0 1 2 3]", '"k"'),
    "list-date": ("LIST", "[2024.01.30 + (0..9), 2024.02.09 + (0..30)]", '"d"'),
    "compo-date-hash-symbol": ("COMPO", ["VALUE, [2024.01.30]", "HASH, [SYMBOL, 3]"], "`ts`sym"),
    "compo-month-list-value": ("COMPO", ["VALUE, [2024.01M]", "LIST, [[-3, -2, -1], 0 1 2 3]", "VALUE, [\"x\"]"], "`d`k`str"),
    "compo-range-value-hash": ("COMPO", ["RANGE, 2024.01.01 2024.02.01 2024.04.01", "VALUE, symbol([\"AAPL\"])",
                                         "HASH, [INT, 4]"], "`ts`sym`k"),
}

# The engine's types as the Parquet files give them to other programs.
ARROW_TYPES = {"INT": pa.int32(), "TIMESTAMP": pa.timestamp("ms"), "DATE": pa.date32(), "SYMBOL": pa.string(),
               "STRING": pa.string(), "DOUBLE": pa.float64()}


def normalised(arrow_type):
    """Text columns come as string, large_string or string_view; duckdb keeps every
    timestamp as its TIMESTAMP (microseconds) with the same values."""
    if pa.types.is_string(arrow_type) or pa.types.is_large_string(arrow_type) or pa.types.is_string_view(arrow_type):
        return "string"
    if pa.types.is_timestamp(arrow_type):
        return f"timestamp[tz={arrow_type.tz}]"
    return str(arrow_type)


def readers(directory):
    files = f"{directory}/**/*.parquet"
    return {
        "pyarrow dataset (hive)": lambda: ds.dataset(directory, format="parquet", partitioning="hive").to_table(),
        "pyarrow read_table": lambda: pq.read_table(directory),
        "pandas read_parquet": lambda: pa.Table.from_pandas(pd.read_parquet(directory), preserve_index=False),
        "polars scan_parquet": lambda: pl.scan_parquet(files).collect().to_arrow(),
        "polars scan_parquet (hive)": lambda: pl.scan_parquet(files, hive_partitioning=True).collect().to_arrow(),
        "duckdb read_parquet": lambda: duckdb.sql(f"select * from read_parquet('{files}')").to_arrow_table(),
        "duckdb read_parquet (hive)": lambda: duckdb.sql(
            f"select * from read_parquet('{files}', hive_partitioning = 1)").to_arrow_table(),
    }


@pytest.mark.parametrize("case", CASES)
def test_other_programs_read_every_scheme_as_the_engine_does(s, home, case):
    kind, scheme, columns = CASES[case]
    name = case.replace("-", "_")
    if kind == "COMPO":
        scheme = "[" + ", ".join(f'database("", {level})' for level in scheme) + "]"
    s.exec(f'pt = createPartitionedTable(database("dfs://{name}", {kind}, {scheme}), rows, "t", {columns})')
    # Two appends, so partitions hold several files.
    s.exec("append!(pt, select * from rows where id < 30); append!(pt, select * from rows where id >= 30)")
    engine_types = dict(zip(*(s.exec("schema(pt).colDefs").to_pandas()[c] for c in ("name", "typeString"))))
    frame = s.exec("select * from pt order by id").to_pandas()
    want = pa.Table.from_pandas(frame, preserve_index=False)
    want = want.cast(pa.schema([(c, ARROW_TYPES[engine_types[c]]) for c in want.column_names]))
    assert want.num_rows == 60

    for reader, read in readers(str(home / "data" / name / "t")).items():
        got = read()
        assert got.column_names == want.column_names, reader
        assert [normalised(f.type) for f in got.schema] == [normalised(f.type) for f in want.schema], reader
        assert got.sort_by("id").to_pylist() == want.to_pylist(), reader


def test_the_files_keep_the_engines_types_where_readers_use_them_as_stored(s, home):
    # pyarrow, pandas and polars see TIMESTAMP in milliseconds, as stored.
    s.exec('pt = createPartitionedTable(database("dfs://units", VALUE, [2024.01.30]), rows, "t", "ts"); append!(pt, rows)')
    directory = str(home / "data" / "units" / "t")
    assert pq.read_table(directory).schema.field("ts").type == pa.timestamp("ms")
    assert str(pd.read_parquet(directory)["ts"].dtype) == "datetime64[ms]"
    assert pl.scan_parquet(f"{directory}/**/*.parquet").collect_schema()["ts"] == pl.Datetime("ms")
