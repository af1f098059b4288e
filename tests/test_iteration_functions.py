"""The iteration functions (stateIterate, conditionalIterate, genericStateIterate,
genericTStateIterate) and conditionalFilter: their values over a vector, under
`context by` and in a reactive state engine, and their argument errors."""
import os

import numpy as np
import pytest

import _corvalithcpp as cv
from engine_bulk_check import assert_engine_equals_bulk

E = cv._global_exec


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("iteration_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    E("x = 1.0 2.0 3.0 4.0 5.0 6.0")
    E("t = 09:00:00 09:00:01 09:00:05 09:00:06 09:00:07 09:00:09")
    yield


_names = iter(range(1_000_000))


def unique(prefix="iter"):
    return f"{prefix}_{next(_names)}_{os.getpid()}"


def values(script):
    return [None if v is None or (isinstance(v, float) and np.isnan(v)) else v for v in np.asarray(E(script)).tolist()]


@pytest.mark.parametrize("script, expected", [
    # y[k] = 0.5 x[k] + 0.5 avg(y[k-2], y[k-1]) after two initial rows.
    ("stateIterate(x, 0.0, 2, mavg{, 2}, 0.5)", [0, 0, 1.5, 2.375, 3.46875, 4.4609375]),
    # The initial column, then only the iterate function (coefficient 0) or only X (1).
    ("stateIterate(x, x * 10, 1, msum{, 2, 1}, 0.0)", [10, 10, 20, 30, 50, 80]),
    ("stateIterate(x, 0.0, 3, cumavg, 1.0)", [0, 0, 0, 4, 5, 6]),
    # A null X with a non-zero weight gives null, and the null result feeds the next rows.
    ("stateIterate(1.0 NULL 3.0 4.0, 1.0, 1, mlast{, 1}, 0.5)", [1, None, None, None]),
    ("conditionalIterate(x > 4, x, mlast{, 1})", [None, None, None, None, 5, 6]),
    ("conditionalIterate(x % 2 == 1, x, mlast{, 1})", [1, 1, 3, 3, 5, 5]),
    ("conditionalIterate(x in 1.0 4.0, x, msum{, 2, 1})", [1, 1, 2, 4, 6, 10]),
    ("conditionalIterate([true, NULL, false], 7.0, mlast{, 1})", [7, 7, 7]),
    ("genericStateIterate(x, 1.0, 0, (y, v) -> y * 0.5 + v)", [1, 2.5, 4.25, 6.125, 8.0625, 10.03125]),
    ("genericStateIterate(x, x, 2, (w, v) -> sum(w) - v)", [1, 2, 0, -2, -7, -15]),
    ("genericStateIterate(x, 0.0, 0, add)", [0, 2, 5, 9, 14, 20]),
    ("genericTStateIterate(t, x, 0.0, 2s, (w, v) -> v + count(w))", [0, 0, 3, 5, 6, 6]),
    ("genericTStateIterate(t, x, -1.0, 4s, (w, v) -> count(w))", [-1, -1, 0, 1, 2, 2]),
])
def test_values_over_a_vector(script, expected):
    assert values(script) == expected


def test_conditional_filter_tests_each_value_against_its_condition():
    E("venues = dict(`NYSE`NASDAQ, [`IBM, [`MSFT, `AAPL]])")
    assert values("conditionalFilter(`IBM`MSFT`AAPL`IBM`IBM, `NYSE`NASDAQ`NASDAQ`NASDAQ`LSE, venues)") == [
        True, True, True, False, False]
    assert values("conditionalFilter(1 2 NULL 4, 10 10 10 NULL, dict(10 20, [1 2, 4]))") == [True, True, False, False]
    assert bool(E("conditionalFilter(`MSFT, `NASDAQ, venues)")) and not bool(E("conditionalFilter(`MSFT, `NYSE, venues)"))
    E("q = table(`IBM`MSFT`AAPL`IBM as sym, `NYSE`NYSE`NASDAQ`NASDAQ as venue, 1..4 as n)")
    assert values("exec n from q where conditionalFilter(sym, venue, venues)") == [1, 3]


@pytest.mark.parametrize("script, message", [
    ("stateIterate(x, 0.0, 0, mavg{, 2}, 0.5)", "initialWindow must be a positive integer"),
    ("stateIterate(x, 0.0, 1, mavg{, 2}, -0.1)", "combineCoeff must be between 0 and 1"),
    ("stateIterate(x, 0.0, 1, sum, 0.5)", "iterateFunc must be a function of one series with its parameters fixed"),
    ("stateIterate(x, 1.0 2.0, 1, mavg{, 2}, 0.5)", "X and initial must be vectors of the same length"),
    ("conditionalIterate(x, x, mlast{, 1})", "cond must be a Boolean vector"),
    ("conditionalIterate(x > 1, x, mcorr)", "falseIterFunc must be a function of one series"),
    ("genericStateIterate(x, 0.0, 1, (w, v) -> [v, v])", "func must return one number per row"),
    ("genericTStateIterate(t, x, 0.0, 0, (w, v) -> v)", "window must be a positive integer or duration"),
    ("genericTStateIterate(reverse(t), x, 0.0, 2s, (w, v) -> v)", "T must be in ascending order"),
    ("conditionalFilter(x, x, 1)", "filterMap must be a dictionary"),
])
def test_argument_errors(script, message):
    with pytest.raises(RuntimeError, match=message):
        E(script)


METRICS = [
    "stateIterate(px, px, 3, mavg{, 3}, 0.5)",
    "stateIterate(px, 0.0, 2, ema{, 4}, 0.3)",
    "conditionalIterate(qty > 20, px, mlast{, 1})",
    "conditionalIterate(qty > 5, px * 2, mavg{, 3, 1})",
    "genericStateIterate(px, 0.0, 2, damp)",
    "genericStateIterate(px, px, 0, (y, v) -> y * 0.9 + v)",
    "genericTStateIterate(ts, px, 1.0, 5s, damp)",
    "conditionalFilter(symbol, qty > 20, dict([true, false], [`k1`k2, `k3]))",
]


@pytest.mark.parametrize("piece", [1, 7, None])
def test_the_engine_equals_the_bulk_context_by_query(piece):
    rows = 120
    E(f"""
        setRandomSeed({7100 + (piece or 0)})
        n = {rows}
        px = rand(100.0, n) - 20.0
        px[rand(n, n / 6)] = NULL
        qty = rand(60, n) - 10
        qty[rand(n, n / 6)] = NULL
        ts = 2024.01.02T09:30:00.000 + cumsum(rand(3, n) * 1000)
        src = table(rand(`k1`k2`k3`k4`k5, n) as symbol, ts, px, qty)
        def damp(w, v) {{ return avg(w) * 0.5 + nullFill(v, 0.0) }}
    """)
    assert_engine_equals_bulk(METRICS, rows, piece)


def test_conditional_filter_as_the_engine_filter():
    E("allowed = dict(`NYSE`NASDAQ, [`IBM, [`MSFT, `AAPL]])")
    E("fd = table(1:0, `sym`venue`px, [SYMBOL, SYMBOL, DOUBLE]); fo = table(1:0, `sym`c, [SYMBOL, DOUBLE])")
    name = unique()
    E(f'fe = createReactiveStateEngine("{name}", <cumsum(px)>, fd, fo, "sym", <conditionalFilter(sym, venue, allowed)>)')
    E("tableInsert(fe, table(`IBM`IBM`MSFT`IBM as sym, `NYSE`LSE`NASDAQ`NYSE as venue, 1.0 2.0 3.0 4.0 as px))")
    got = E("fo").to_pandas()
    assert got["sym"].tolist() == ["IBM", "MSFT", "IBM"] and got["c"].tolist() == [1.0, 3.0, 5.0]
    E(f'dropStreamEngine("{name}")')


def test_a_batch_whose_times_go_back_is_refused_and_the_key_continues():
    E("gd = table(1:0, `sym`ts`px, [SYMBOL, TIMESTAMP, DOUBLE]); go = table(1:0, `sym`g, [SYMBOL, DOUBLE])")
    name = unique()
    E(f'ge = createReactiveStateEngine("{name}", <genericTStateIterate(ts, px, 0.0, 2000, (w, v) -> v + count(w))>, gd, go, "sym")')
    E("tableInsert(ge, table(`a`a as sym, 2024.01.02T09:30:00.000 2024.01.02T09:30:03.000 as ts, 1.0 2.0 as px))")
    with pytest.raises(RuntimeError, match="T must be in ascending order"):
        E("tableInsert(ge, table(`a as sym, 2024.01.02T09:30:02.500 as ts, 5.0 as px))")
    E("tableInsert(ge, table(`a as sym, 2024.01.02T09:30:04.000 as ts, 3.0 as px))")
    # The refused row at 09:30:02.5 would have been in the last row's window.
    assert E("go").to_pandas()["g"].tolist() == [0.0, 2.0, 4.0]
    E(f'dropStreamEngine("{name}")')
