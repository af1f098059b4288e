"""The engine analytics a backtest is built on, as script sees them: the statistics of
its return summary, the queries it builds for indicators and retention windows, and the
union of result tables. Whole results are compared."""
import pandas as pd
import pytest

import _corvalithcpp as cv

E = cv._global_exec


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("backtest_analytics_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


NULL = None


@pytest.mark.parametrize("script, expected", [
    # sample standard deviation and covariance; population moment ratios, not excess
    ("std(1 2 3 4)", 1.2909944487),
    ("skew(1 2 3 10)", 1.0182337649),
    ("kurtosis(1 2 3 10)", 2.2304),
    ("covar(1 2 3 4, 2 4 5 9)", 3.6666666667),
    # a null inside is skipped (covar: the pairs where both are present)
    ("std([1.0, NULL, 2.0, 3.0, 4.0])", 1.2909944487),
    ("skew([NULL, 1, 2, 3, 10])", 1.0182337649),
    ("covar([1.0, NULL, 3.0, 4.0], [2.0, 4.0, NULL, 9.0])", 10.5),
    # below two values, or no spread: null
    ("std(5.0)", NULL),
    ("std([5.0, NULL])", NULL),
    ("skew(7.0)", NULL),
    ("kurtosis([3.0, 3.0, 3.0])", NULL),
    ("covar([1.0, 2.0], [NULL, 4.0])", NULL),
    # an overflow is null, never an infinity
    ("std([1e200, -1e200])", NULL),
    ("covar([1e200, -1e200], [1e200, -1e200])", NULL),
    # element-wise steps of the summary
    ("ratio(1.0, 0.0)", NULL),
])
def test_statistics_by_hand(script, expected):
    got = E(script)
    assert E(f"typestr({script})") == "DOUBLE"
    if expected is None:
        assert got.is_null(), got
    else:
        assert got.to_python() == pytest.approx(expected, abs=1e-10)


def test_daily_returns_and_drawdown_of_a_net_value_series():
    E("nav = 1.0 1.1 0.0 0.5 1.2")
    frame = E("table(deltas(nav) as d, prev(nav) as p, ratio(deltas(nav), prev(nav)) as r, "
              "ratio(cummax(nav) - nav, cummax(nav)) as dd)").to_pandas()
    expected = pd.DataFrame({
        "d": [None, 0.1, -1.1, 0.5, 0.7],
        "p": [None, 1.0, 1.1, 0.0, 0.5],
        "r": [None, 0.1, -1.0, None, 1.4],       # no previous value; a ratio by 0
        "dd": [0.0, 0.0, 1.0, 0.6 / 1.1, 0.0],
    }, dtype="float64")
    pd.testing.assert_frame_equal(frame, expected, atol=1e-12)
    assert E("max(ratio(cummax(nav) - nav, cummax(nav)))") == 1.0


@pytest.fixture
def quotes():
    E("days = 2024.01.01 2024.01.01 2024.01.02 2024.01.02 2024.01.02 2024.01.03 2024.01.03")
    E("""src = table(`a`b`a`b`a`a`b as symbol, days as tradeDate, 1.0 2.0 3.0 4.0 5.0 6.0 7.0 as close,
                     0 1 0 2 0 1 0 as assetType, 0..6 as rowNo)""")


def rows(script):
    return E(script).to_pandas()


def test_nine_argument_query_gives_each_row_its_symbols_metrics(quotes):
    got = rows("""eval(sql(flatten(join([parseExpr("symbol")],
                                    sqlColAlias(parseExpr(["mavg(close, 2)", "cumsum(close)"]), ["ma", "total"]))),
                           src, NULL, parseExpr("symbol"), 0, NULL, NULL, NULL, parseExpr("rowNo")))""")
    expected = pd.DataFrame({
        "symbol": list("ababaab"),
        "ma": [None, None, 2.0, 3.0, 4.0, 5.5, 5.5],
        "total": [1.0, 2.0, 4.0, 6.0, 9.0, 15.0, 13.0],
    }).astype({"ma": "float64"})
    pd.testing.assert_frame_equal(got, expected)


def test_eleven_argument_query_keeps_the_last_rows_of_each_symbol_in_source_order(quotes):
    got = rows("""eval(sql(sqlCol("*"), src, NULL, parseExpr("symbol"), 0, parseExpr("rowNo"), 0, NULL,
                           parseExpr("rowNo"), NULL, 2))""")
    assert got["rowNo"].tolist() == [3, 4, 5, 6]
    pd.testing.assert_frame_equal(got, rows("select * from src where rowNo >= 3"))


@pytest.mark.parametrize("filter, kept", [
    ("tradeDate >= 2024.01.02", [2, 3, 4, 5, 6]),
    ("tradeDate ge 2024.01.02", [2, 3, 4, 5, 6]),
    ("tradeDate gt 2024.01.02", [5, 6]),
    ("assetType = 0", [0, 2, 4, 6]),
    ("assetType = 1 or assetType = 2", [1, 3, 5]),
    ("close le 3 and assetType eq 0", [0, 2]),
    ("close lt 2 or close ge 7", [0, 6]),
])
def test_filters_parsed_from_text(quotes, filter, kept):
    got = rows(f'eval(sql(sqlCol("*"), src, parseExpr("{filter}")))')
    assert got["rowNo"].tolist() == kept


def test_day_window_keeps_the_rows_from_its_start_date_on(quotes):
    # The latest date less the window's days, written as DATE text the parser reads back.
    E('start = temporalAdd(date(max(at(src, "tradeDate"))), -1, "d")')
    assert E("string(start)") == "2024.01.02"
    got = rows('eval(sql(sqlCol("*"), src, parseExpr("tradeDate ge " + string(start))))')
    assert got["rowNo"].tolist() == [2, 3, 4, 5, 6]
    E('kept = select * from src; dropColumns!(kept, "rowNo")')
    assert list(rows("kept").columns) == ["symbol", "tradeDate", "close", "assetType"]


def test_union_all_by_position_and_by_name():
    E("t1 = table(1 2 as a, 1.5 2.5 as b); t2 = table(3.5 as b)")
    got = rows("unionAll(t1, t2, true)")
    assert got["b"].tolist() == [1.5, 2.5, 3.5]
    assert got["a"].isna().tolist() == [False, False, True]
    assert E("typestr(unionAll(t1, t2, true).a)") == "INT VECTOR"
    with pytest.raises(RuntimeError, match=r"^unionAll: the tables have different numbers of columns \(2 and 1\)\."):
        E("unionAll(t1, t2)")
