"""The cross-sectional engine: metrics over the latest row of every key on each
trigger (per batch, per row, key count, data interval, system-time interval)."""
import os
import time

import pandas as pd
import pytest

import _corvalithcpp as cv
from conftest import run_python

E = cv._global_exec


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("cross_sectional_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


_names = iter(range(1_000_000))


def unique(prefix="cse"):
    return f"{prefix}_{next(_names)}_{os.getpid()}"


def engine(metrics, out_types, *options, out_names=None):
    E("csd = table(1:0, `ts`sym`grp`px, [TIMESTAMP, SYMBOL, SYMBOL, DOUBLE])")
    names = out_names or ("`ts" + "".join(f"`m{i}" for i in range(len(metrics))))
    E(f"cso = table(1:0, {names}, [TIMESTAMP, {out_types}])")
    e = cv._create_engine(cv.EngineType.CrossSectionalEngine, unique(), E("[" + ", ".join(f"<{m}>" for m in metrics) + "]"),
                          E("csd"), E("cso"), "sym", *options)
    return e, E("cso")


def rows(offsets, syms, pxs, grps=None):
    grps = grps or ["g"] * len(syms)
    ts = "2024.01.02T09:30:00.000 + " + " ".join(str(o) for o in offsets)
    return E(f"table({ts} as ts, `{'`'.join(syms)} as sym, `{'`'.join(grps)} as grp, "
             f"[{', '.join(str(p) for p in pxs)}] as px)")


def test_per_batch_aggregates_over_the_latest_row_of_each_key():
    e, out = engine(["avg(px)", "count(px)"], "DOUBLE, LONG")
    cv._tableInsert(e, rows([0, 1, 2], ["a", "b", "a"], [1.0, 2.0, 3.0]))
    cv._tableInsert(e, rows([3], ["c"], [7.0]))
    got = out.to_pandas()
    assert got["m0"].tolist() == [2.5, 4.0] and got["m1"].tolist() == [2, 3]
    # The engine reads as its table of latest rows.
    latest = e.to_pandas()
    assert latest["sym"].tolist() == ["a", "b", "c"] and latest["px"].tolist() == [3.0, 2.0, 7.0]
    stat = e.stat
    assert stat["triggering_pattern"] == "per_batch" and stat["num_rows"] == 4 and stat["metrics"] == "avg(px), count(px)"


def test_per_row_vector_metrics_give_one_row_per_key():
    e, out = engine(["sym", "rank(px)"], "SYMBOL, INT", "perRow", 1000, False, "ts")
    cv._tableInsert(e, rows([0, 1, 2], ["a", "b", "a"], [1.0, 2.0, 3.0]))
    got = out.to_pandas()
    assert got["m0"].tolist() == ["a", "a", "b", "a", "b"]
    assert got["m1"].tolist() == [0, 0, 1, 1, 0]
    assert [t.microsecond // 1000 for t in got["ts"]] == [0, 1, 1, 2, 2]


@pytest.mark.parametrize("pattern, expected", [
    # Two keys reach time 1; a newer time also closes a time that had fewer keys.
    ("keyCount", [(0, 1.0), (1, 2.0), (2, 4.0), (14, 2.5)]),
    ("dataInterval", [(0, 4.0), (10, 2.5)]),
])
def test_triggers_on_the_time_column(pattern, expected):
    interval = 2 if pattern == "keyCount" else 10
    e, out = engine(["avg(px)"], "DOUBLE", pattern, interval, False, "ts")
    cv._tableInsert(e, rows([0, 1, 1, 2], ["a", "a", "b", "a"], [1.0, 1.0, 3.0, 5.0]))
    cv._tableInsert(e, rows([14, 25], ["b", "b"], [0.0, 9.0]))
    got = out.to_pandas()
    assert [(t.microsecond // 1000, v) for t, v in zip(got["ts"], got["m0"])] == expected
    assert e.stat["triggering_pattern"] == {"keyCount": "key_count", "dataInterval": "data_interval"}[pattern]


@pytest.mark.parametrize("pattern, interval", [("dataInterval", 10), ("keyCount", 2)])
def test_rows_without_a_time_are_kept_but_trigger_nothing(pattern, interval):
    e, out = engine(["sum(px)"], "DOUBLE", pattern, interval, False, "ts")
    cv._tableInsert(e, E("table([NULL, NULL, 2024.01.02T09:30:00.000, 2024.01.02T09:30:00.000, 2024.01.02T09:30:00.010] "
                         "as ts, `a`b`c`b`b as sym, `g`g`g`g`g as grp, [1.0, 2.0, 4.0, 3.0, 5.0] as px)"))
    got = out.to_pandas()
    assert got["ts"].tolist() == [pd.Timestamp("2024-01-02 09:30:00")] and got["m0"].tolist() == [8.0]


def test_an_integer_time_column_stamps_the_output_with_its_own_values():
    # In a child process: such a column once ended the process at the first trigger.
    printed = run_python("""
        import tempfile
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-home", tempfile.mkdtemp()])
        E = cv._global_exec
        for t in ["CHAR", "SHORT", "INT", "LONG"]:
            E(f"d = table(1:0, `sym`t`v, [SYMBOL, {t}, DOUBLE]); out = table(1:0, `t`s, [{t}, DOUBLE])")
            E(f'eng = createCrossSectionalEngine("int_{t}", [<sum(v)>], d, out, `sym, "perRow", 1, false, `t)')
            E("tableInsert(eng, table(`a`b`a as sym, [1, 2, NULL] as t, [1.0, 2.0, 4.0] as v))")
            print(t, E("exec string(t) + ':' + string(s) from out").to_list())
    """)
    for t in ["CHAR", "SHORT", "INT", "LONG"]:
        assert f"{t} ['1:1', '2:3', ':6']" in printed


@pytest.mark.parametrize("type_name, smallest", [
    ("CHAR", -127), ("SHORT", -32767), ("INT", -2147483647), ("LONG", -9223372036854775807)])
def test_an_interval_that_starts_below_the_smallest_time_is_stamped_with_it(type_name, smallest):
    # The interval of the smallest time starts 50 below it, past what the type holds: it
    # is stamped with the smallest time, not with a value wrapped around to a large one.
    name = unique()
    E(f"d = table(1:0, `sym`t`v, [SYMBOL, {type_name}, DOUBLE]); o = table(1:0, `t`s, [{type_name}, DOUBLE])")
    e = E(f'createCrossSectionalEngine("{name}", <sum(v)>, d, o, `sym, "dataInterval", 50, false, `t)')
    cv._tableInsert(e, E(f"table(`a`b`c as sym, {type_name.lower()}([{smallest}, {smallest} + 50, 0]) as t, "
                         "1.0 2.0 4.0 as v)"))
    got = E("select string(t) as t, s from o").to_pandas()
    first = (smallest // 50 + 1) * 50
    assert got.values.tolist() == [[str(smallest), 1.0], [str(first), 3.0]]


def test_select_reads_the_latest_row_of_each_key_as_it_is_at_the_query():
    e, out = engine(["avg(px)"], "DOUBLE")
    cv._tableInsert(e, rows([0, 1, 2], ["a", "b", "a"], [1.0, 2.0, 3.0], ["x", "y", "x"]))
    bound = {"e": e}
    assert E("select sym, px from e", bound).to_pandas().values.tolist() == [["a", 3.0], ["b", 2.0]]
    assert E("exec sym from e where px > 2.5", bound).to_list() == ["a"]
    assert E("select sum(px) as s from e group by grp", bound).to_pandas().values.tolist() == [["x", 3.0], ["y", 2.0]]
    # The result is the query's own: changing it leaves the engine's rows as they are.
    E("latest = select * from e; update latest set px = 0.0", bound)
    assert e.to_pandas()["px"].tolist() == [3.0, 2.0]
    cv._tableInsert(e, rows([3], ["c"], [7.0]))
    assert E("exec px from e", bound).to_list() == [3.0, 2.0, 7.0]
    assert E("exec px from latest").to_list() == [0.0, 0.0]


@pytest.mark.parametrize("change", [
    "fill!(e.col(3), 0, 9.0)",
    "append!(values(e)[1], `z)",
    "v = [e.col(3), 1]; sort!(v[0], false)",
    "def setFirst(mutable c) { c[0] = 9.0 }; setFirst(e.col(3))",
    "e.px[0] = 9.0",
])
def test_its_latest_rows_take_no_change_in_place_however_reached(change):
    # The engine reads its latest rows again on the next trigger: a change of a column
    # would show in its later outputs (or leave the rows of different lengths).
    e, out = engine(["avg(px)"], "DOUBLE")
    cv._tableInsert(e, rows([0, 1], ["a", "b"], [1.0, 2.0]))
    with pytest.raises(RuntimeError, match=r"^The columns of this table can't be changed in place\."):
        E(change, {"e": e})
    assert e.to_pandas()["px"].tolist() == [1.0, 2.0]
    cv._tableInsert(e, rows([2], ["c"], [6.0]))
    assert out.to_pandas()["m0"].tolist() == [1.5, 3.0]


def test_group_column_and_latest_batch_only():
    e, out = engine(["sum(px)"], "SYMBOL, DOUBLE", "perBatch", 1000, True, None, False, "grp", out_names="`ts`grp`s")
    cv._tableInsert(e, rows([0, 1, 2], ["a", "b", "c"], [1.0, 2.0, 4.0], ["x", "y", "x"]))
    got = out.to_pandas()
    assert got["grp"].tolist() == ["x", "y"] and got["s"].tolist() == [5.0, 2.0]
    only, only_out = engine(["sum(px)"], "DOUBLE", "perBatch", 1000, True, None, True)
    cv._tableInsert(only, rows([0, 1], ["a", "b"], [1.0, 2.0]))
    cv._tableInsert(only, rows([2], ["b"], [10.0]))
    assert only_out.to_pandas()["m0"].tolist() == [3.0, 10.0]


def test_the_interval_trigger_runs_on_the_timer():
    e, out = engine(["count(px)"], "LONG", "interval", 50)
    cv._tableInsert(e, rows([0, 1], ["a", "b"], [1.0, 2.0]))
    deadline = time.time() + 10
    while len(out.to_pandas()) < 2 and time.time() < deadline:
        time.sleep(0.02)
    assert set(out.to_pandas()["m0"].tolist()) == {2}
    E(f'dropStreamEngine("{e.name}")')


def test_creation_errors():
    E("d = table(1:0, `ts`sym`px, [TIMESTAMP, SYMBOL, DOUBLE]); o = table(1:0, `ts`m, [TIMESTAMP, DOUBLE])")
    for call, message in [
        ('<sum(px)>, d, o, `sym, "sometimes"', "triggeringPattern must be"),
        ('<sum(px)>, d, o, `sym, "dataInterval", 10, true', "needs a time column"),
        ('<px>, d, o, `sym, "perBatch", 1000, true, NULL, false, `sym', "every metric must aggregate"),
        ('[<sum(px)>, <avg(px)>], d, o, `sym', "the output table has 2 columns; the engine gives 3"),
    ]:
        with pytest.raises(RuntimeError, match=message):
            E(f'createCrossSectionalEngine("{unique()}", {call})')
