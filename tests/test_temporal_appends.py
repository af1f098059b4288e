"""Temporal values go into a column of another unit of their family where nothing is
lost: pandas' datetime64[ns] into TIMESTAMP columns of every kind of table when no
value has digits below the millisecond, a coarser unit into a finer column always;
otherwise the append is refused whole, naming the column, both types and the first
value that would lose digits."""
import time

import pandas as pd
import pytest

import _corvalithcpp as cv
from conftest import unique_name

EXACT = pd.DataFrame({"sym": ["a", "b"], "ts": pd.to_datetime(["2024-01-02 09:30:00.001", "2024-01-02 09:30:00.250"]),
                      "v": [1.0, 2.0]})
LOSSY = pd.DataFrame({"sym": ["a", "b"], "ts": pd.to_datetime(["2024-01-02 09:30:00.001", "2024-01-02 09:30:00.000000005"]),
                      "v": [1.0, 2.0]})
REFUSAL = ("The column 'ts' has type TIMESTAMP and can't take the NANOTIMESTAMP value 2024.01.02T09:30:00.000000005 "
           "without losing digits.")
SCHEMA = "table(100:0, `sym`ts`v, [SYMBOL, TIMESTAMP, DOUBLE])"


@pytest.fixture
def s():
    cv.pyobjs_init()
    cv.cr_init([])
    return cv.Session()


def oltp_table(s, tmp_path):
    conn = cv.OLTPConnectionImpl.connect(str(tmp_path / "oltp"), dict(
        readOnly=False, enableWAL=True, syncOnTxnCommit=False, enableCheckpoint=True, checkpointThreshold=100,
        checkpointInterval=31536000))
    conn.create_table("q", types={"sym": "SYMBOL", "ts": "TIMESTAMP", "v": "DOUBLE"}, primary="sym", secondary=[])
    return (lambda frame: conn.sql("tableInsert(q, x)", vars={"x": frame}),
            lambda: conn.sql("select * from q order by sym").to_pandas())


def script_table(s, make, read="select * from target"):
    s.exec(f"out = {SCHEMA}; target = {make}")
    return (lambda frame: s.exec("tableInsert(target, x)", {"x": frame}),
            lambda: s.exec(read).to_pandas())


# Each kind of table: (append a frame, read what the table holds as a frame).
TARGETS = {
    "plain table": lambda s, tmp: script_table(s, SCHEMA),
    "stream table": lambda s, tmp: script_table(s, f"streamTable({SCHEMA})"),
    "stream table from Python": lambda s, tmp: (lambda st: (lambda frame: cv._tableInsert(st, frame), st.to_pandas))(
        cv.create_stream_table({"sym": "SYMBOL", "ts": "TIMESTAMP", "v": "DOUBLE"}, 0, 0)),
    "database table": lambda s, tmp: script_table(
        s, f'createPartitionedTable(database("dfs://{unique_name("ns")}", VALUE, [2024.01.01]), {SCHEMA}, "t", "ts")'),
    "reactive state engine": lambda s, tmp: script_table(
        s, f'createReactiveStateEngine("{unique_name("rse")}", <[ts, v]>, {SCHEMA}, out, "sym")', "select * from out"),
    "OLTP table": lambda s, tmp: oltp_table(s, tmp),
}


@pytest.mark.parametrize("kind", TARGETS)
def test_nanosecond_frames_go_into_timestamp_columns_when_exact(s, tmp_path, kind):
    append, read = TARGETS[kind](s, tmp_path)
    append(EXACT)
    got = read()
    assert got["ts"].astype("datetime64[ns]").tolist() == EXACT["ts"].tolist()
    with pytest.raises(Exception) as refused:
        append(LOSSY)
    assert REFUSAL in str(refused.value)
    assert len(read()) == 2


def test_a_timestamp_stream_feeds_a_table_made_from_a_frame(s):
    # The frame's datetime64[ns] makes a NANOTIMESTAMP column; the subscription's
    # TIMESTAMP messages go into it.
    source = cv.create_stream_table({"sym": "SYMBOL", "ts": "TIMESTAMP", "v": "DOUBLE"}, 0, 0)
    source.share(unique_name("ticks"))
    dest = cv.Table.from_pandas(EXACT.iloc[:0])
    s.variable({"dest": dest})
    assert s.exec("exec typeString from schema(dest).colDefs where name = `ts").to_list() == ["NANOTIMESTAMP"]
    topic = source.subscribe("copy", dest).submit()
    try:
        cv._tableInsert(source, EXACT)
        deadline = time.monotonic() + 10
        while int(s.exec("exec count(*) from dest")) < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        assert s.exec("select * from dest").to_pandas()["ts"].tolist() == EXACT["ts"].tolist()
    finally:
        topic.unsubscribe()


@pytest.mark.parametrize("script, shown", [
    # Coarser units always, finer ones when exact; other pairs stay refused.
    ("t = table(100:0, [`d], [TIMESTAMP]); tableInsert(t, [2024.01.02]); t.d", "[2024.01.02T00:00:00.000]"),
    ("t = table(100:0, [`d], [DATE]); tableInsert(t, [2024.01.02T00:00:00.000]); t.d", "[2024.01.02]"),
    ("t = table(100:0, [`d], [NANOTIME]); tableInsert(t, [09:30:00]); t.d", "[09:30:00.000000000]"),
    ("t = table(100:0, [`d], [DATE]); tableInsert(t, [2024.01.02T00:00:01.000]); t.d",
     "The column 'd' has type DATE and can't take the TIMESTAMP value 2024.01.02T00:00:01.000 without losing digits."),
    ("t = table(100:0, [`d], [DATE]); tableInsert(t, [2024.01M]); t.d",
     "The column 'd' has type DATE and can't take a value of type MONTH."),
])
def test_script_appends_convert_units_the_same_way(s, script, shown):
    try:
        got = str(s.exec(script))
    except RuntimeError as e:
        got = str(e)
    assert shown in got
