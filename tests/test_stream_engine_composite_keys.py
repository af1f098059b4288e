"""Stream engines keyed by several columns keep every distinct tuple of key values apart,
as the bulk `context by` / `group by` query over the same rows does: texts that hold
control bytes, the null text and signed zeros included."""
import os

import pandas as pd
import pytest

import _corvalithcpp as cv

E = cv._global_exec


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("composite_keys_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


_names = iter(range(1_000_000))


def unique(prefix="ck"):
    return f"{prefix}_{next(_names)}_{os.getpid()}"


# Two keys A and B alternating over rows 0..3 (A B A B), at times 1, 2, 25, 25 with
# v = 1 .. 4, unless the key values say otherwise.
KEYS = [
    # (k1 type, k2 type, k1 values, k2 values).
    # A joined text makes ("a\x1fb", "c") and ("a", "b\x1fc") one text.
    pytest.param(("STRING", "STRING", ["a\x1fb", "a", "a\x1fb", "a"], ["c", "b\x1fc", "c", "b\x1fc"]), id="separator"),
    # The null text and a text holding a marker byte.
    pytest.param(("STRING", "SYMBOL", ["", "\x01", "", "\x01"], ["x", "x", "x", "x"]), id="null-and-marker"),
    pytest.param(("SYMBOL", "STRING", ["p", "p", "p", "p"], ["\x01", "", "\x01", ""]), id="marker-in-second"),
    # Grouping takes -0.0 as 0.0: rows 0, 1 and 3 are one key.
    pytest.param(("DOUBLE", "INT", [0.0, -0.0, 1.5, -0.0], [7, 7, 7, 7]), id="signed-zeros"),
]


_created = []


def fed_engine(key_types, out_columns, out_types, create):
    """The rows of `KEYS` case `key_types` as the script table `x` (with their row
    numbers `rn`), fed to the engine made by the script call `create` (which names it
    `{name}` and writes to `out`, a table of `out_columns`/`out_types`); returns the engine
    and its output rows. The engine is dropped after the test."""
    k1_type, k2_type, k1, k2 = key_types
    E(f"x = table(1:0, `rn`k1`k2`t`v, [INT, {k1_type}, {k2_type}, LONG, LONG])")
    rows = pd.DataFrame({"rn": [0, 1, 2, 3], "k1": k1, "k2": k2, "t": [1, 2, 25, 25], "v": [1, 2, 3, 4]})
    cv._tableInsert(E("x"), cv.Table.from_pandas(rows, types={}))
    E(f"out = table(1:0, {out_columns}, [{out_types.format(k1=k1_type, k2=k2_type)}])")
    name = unique()
    engine = E(create.format(name=name))
    _created.append(name)
    cv._tableInsert(engine, E("x"))
    return engine, E("out").to_pandas()



@pytest.fixture(autouse=True)
def drop_engines():
    yield
    while _created:
        E(f'dropStreamEngine("{_created.pop()}")')


@pytest.mark.parametrize("key_types", KEYS)
def test_reactive_engine_steps_each_key_as_context_by_does(key_types):
    _, out = fed_engine(key_types, "`k1`k2`rn`c", "{k1}, {k2}, INT, LONG",
                        'createReactiveStateEngine("{name}", [<rn>, <cumsum(v)>], x, out, `k1`k2)')
    got = dict(zip(out["rn"], out["c"]))
    bulk = E("select rn, cumsum(v) as c from x context by k1, k2").to_pandas()
    assert got == dict(zip(bulk["rn"], bulk["c"]))
    if key_types[2][0] == "a\x1fb":
        assert [got[r] for r in range(4)] == [1, 2, 4, 6]


@pytest.mark.parametrize("key_types", KEYS)
def test_time_series_engine_windows_each_key_as_group_by_does(key_types):
    _, out = fed_engine(key_types, "`t`k1`k2`s`n", "LONG, {k1}, {k2}, LONG, LONG",
                        'createTimeSeriesEngine("{name}", 10, 10, [<sum(v)>, <count(v)>], x, out, `t, false, `k1`k2)')
    # Every key's rows at 25 close its windows before 20.
    bulk = E("select sum(v) as s, count(v) as n from x where t < 20 group by bar(t, 10) + 10 as t, k1, k2").to_pandas()

    def windows(table):
        return sorted(zip(table["t"], table["k1"].astype(str), table["k2"].astype(str), table["s"], table["n"]))
    assert windows(out) == windows(bulk)
    if key_types[2][0] == "a\x1fb":
        assert sorted(out["s"]) == [1, 2]


@pytest.mark.parametrize("key_types", KEYS)
def test_cross_sectional_engine_keeps_the_latest_row_of_each_key(key_types):
    engine, out = fed_engine(key_types, "`t`n`s", "TIMESTAMP, LONG, LONG",
                             'createCrossSectionalEngine("{name}", [<count(v)>, <sum(v)>], x, out, `k1`k2)')
    bulk = E("select count(*) as n, sum(v) as s from (select last(v) as v from x group by k1, k2)").to_pandas()
    assert (out["n"].tolist(), out["s"].tolist()) == (bulk["n"].tolist(), bulk["s"].tolist())
    assert len(engine.to_pandas()) == bulk["n"][0]
