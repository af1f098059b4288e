"""Indexed-series builtins (resample, asFreq, rolling, align, panel, rollingPanel,
zigzag) checked against pandas on the same data."""
import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv

E = cv._global_exec


@pytest.fixture(autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


@pytest.fixture(scope="module")
def series():
    """Irregular minute-ish times over two days with some nulls."""
    rng = np.random.default_rng(5)
    times = np.datetime64("2024-01-30T22:00:00", "ns") + np.cumsum(rng.integers(1, 900, 300)).astype("timedelta64[s]")
    values = rng.normal(100, 5, 300)
    values[rng.random(300) < 0.1] = np.nan
    return pd.Series(values, index=pd.DatetimeIndex(times))


def engine_series(s):
    return {"t": s.index.values, "v": s.to_numpy()}


def labels_and_values(script, bound):
    out = E(script, bound)
    values = np.asarray(E("flatten(r)", {"r": out}).to_numpy(), dtype=float).ravel()
    labels = E("rowNames(r)", {"r": out}).to_numpy()
    return labels, values


# engine func and rule, pandas equivalent
RESAMPLES = [
    ("sum", "5m", {}, lambda r: r.sum(min_count=1)),
    ("avg", "15m", {}, lambda r: r.mean()),
    ("lastNot", "1H", {}, lambda r: r.last()),
    ("max", "7m", {}, lambda r: r.max()),
    ("firstNot", "30m", {"closed": "right", "label": "right"}, lambda r: r.first()),
    ("count", "1d", {}, lambda r: r.count().astype(float).where(r.count() > 0)),
]


@pytest.mark.parametrize("func,rule,options,want", RESAMPLES)
def test_resample_agrees_with_pandas(series, func, rule, options, want):
    args = "".join(f", `{options[k]}" for k in ("closed", "label") if k in options)
    labels, got = labels_and_values(f"resample(indexedSeries(t, v), {rule}, {func}{args})", engine_series(series))
    freq = rule.replace("m", "min").replace("H", "h").replace("d", "D")
    expected = want(series.resample(freq, **options))
    np.testing.assert_array_equal(labels.astype("datetime64[ns]"), expected.index.values)
    np.testing.assert_allclose(got, expected.to_numpy(dtype=float), equal_nan=True)


def test_resample_by_calendar_months_starts_bins_on_the_first():
    s = pd.Series([1.0, 2, 3, 4], index=pd.to_datetime(["2024-01-15", "2024-02-03", "2024-03-31", "2024-05-02"]))
    labels, got = labels_and_values("resample(indexedSeries(t, v), 1M, sum)", engine_series(s))
    expected = s.resample("MS").sum(min_count=1)
    np.testing.assert_array_equal(labels.astype("datetime64[ns]"), expected.index.values)
    np.testing.assert_allclose(got, expected.to_numpy(), equal_nan=True)


@pytest.mark.parametrize("method", [None, "ffill", "bfill"])
def test_as_freq_agrees_with_pandas(series, method):
    arg = f", `{method}" if method else ""
    labels, got = labels_and_values(f"asFreq(indexedSeries(t, v), 10m{arg})", engine_series(series))
    expected = series.asfreq("10min", method=method)
    np.testing.assert_array_equal(labels.astype("datetime64[ns]"), expected.index.values)
    np.testing.assert_allclose(got, expected.to_numpy(), equal_nan=True)


# engine call over x (plain vector), pandas rolling equivalent
ROLLINGS = [
    ("rolling(x, 3, sum)", lambda s: s.rolling(3).sum()),
    ("rolling(x, 5, avg, 2)", lambda s: s.rolling(5, min_periods=2).mean()),
    ("rolling(x, 4, max, 1, true)", lambda s: s.rolling(4, min_periods=1, center=True).max()),
    ("rolling(x, 1, last)", lambda s: s.rolling(1).apply(lambda w: w[-1], raw=True)),
]


@pytest.mark.parametrize("script,want", ROLLINGS)
def test_rolling_counts_agree_with_pandas(series, script, want):
    got = np.asarray(E(script, {"x": series.to_numpy()}).to_numpy(), dtype=float)
    np.testing.assert_allclose(got, want(series.reset_index(drop=True)).to_numpy(), equal_nan=True)


@pytest.mark.parametrize("window,func,want", [("30m", "sum", "sum"), ("2H", "avg", "mean"), ("10m", "count", "count")])
def test_rolling_time_windows_agree_with_pandas(series, window, func, want):
    _, got = labels_and_values(f"rolling(indexedSeries(t, v), {window}, {func})", engine_series(series))
    freq = window.replace("m", "min").replace("H", "h")
    expected = getattr(series.rolling(freq), want)()
    if func == "count":   # pandas counts 0 where the engine gives null for an all-null window
        expected = expected.where(expected > 0)
    np.testing.assert_allclose(got, expected.to_numpy(), equal_nan=True)


@pytest.mark.parametrize("how", ["outer", "inner", "left", "right"])
def test_align_agrees_with_pandas(how):
    left = pd.Series([1.0, 2, 4, 7], index=[1, 2, 4, 7])
    right = pd.Series([20.0, 30, 40], index=[2, 3, 4])
    got = E(f"align(indexedSeries(li, lv), indexedSeries(ri, rv), `{how})",
            {"li": left.index.values, "lv": left.to_numpy(), "ri": right.index.values, "rv": right.to_numpy()})
    a, b = left.align(right, join=how)
    for part, want in ((got[0], a), (got[1], b)):
        np.testing.assert_array_equal(E("rowNames(r)", {"r": part}).to_numpy(), want.index.values)
        np.testing.assert_allclose(np.asarray(E("flatten(r)", {"r": part}).to_numpy(), dtype=float).ravel(), want.to_numpy(),
                                   equal_nan=True)


def test_panel_pivots_long_data_like_pandas():
    rng = np.random.default_rng(3)
    frame = pd.DataFrame({"sym": rng.choice(["a", "b", "c"], 40), "day": rng.integers(1, 6, 40),
                          "px": rng.normal(size=40)})
    got = E("panel(sym, day, px)", {"sym": frame.sym.to_numpy(), "day": frame.day.to_numpy(), "px": frame.px.to_numpy()})
    want = frame.pivot_table(index="sym", columns="day", values="px", aggfunc="last")
    np.testing.assert_allclose(np.asarray(got.to_numpy(), dtype=float), want.to_numpy(), equal_nan=True)
    assert E("rowNames(r)", {"r": got}).to_list() == list(want.index)
    assert str(got).splitlines()[0].split() == [str(c) for c in want.columns]   # the column labels head the grid


def test_rolling_panel_cuts_each_group_into_windows():
    panels = E("t = table(`a`b`a`a`b`a as g, 1..6 as v); rollingPanel(t, 2, `g)")
    assert [E("exec v from p", {"p": p}).to_list() for p in panels] == [[1, 3, 2, 5], [3, 4], [4, 6]]
    assert len(E("rollingPanel(t, 7)")) == 0


# prices, change, percent, pivots (index: price)
ZIGZAGS = [
    ([10, 11, 12, 10.5, 10, 11, 13, 12.9, 12], 10, True, {0: 10, 2: 12, 4: 10, 6: 13}),
    ([10, 9, 8, 9, 10, 11, 10], 1.5, False, {0: 10, 2: 8, 5: 11}),
    ([5, 5.1, 5.2, 5.1], 10, True, {}),                      # no swing ever reaches the threshold
    ([10, None, 20, None, 10], 30, True, {0: 10, 2: 20, 4: 10}),   # nulls are skipped
]


@pytest.mark.parametrize("prices,change,percent,pivots", ZIGZAGS)
def test_zigzag_marks_the_swing_extremes(prices, change, percent, pivots):
    x = np.array([np.nan if p is None else p for p in prices], dtype=float)
    got = np.asarray(E(f"zigzag(x, {change}, {'true' if percent else 'false'})", {"x": x}).to_numpy(), dtype=float)
    want = np.full(len(prices), np.nan)
    for i, p in pivots.items():
        want[i] = p
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("script,message", [
    ("resample(1 2 3, 1m, sum)", "X must be an indexed series or matrix"),
    ("resample(indexedSeries(2024.01.01 2024.01.02, 1 2), 5m, sum)", "whole number"),
    ("resample(indexedSeries(2024.01.01 2024.01.02, 1 2), 1d, sum, `middle)", "closed must be"),
    ("asFreq(indexedSeries(1 2 5, 1 2 3), 1d)", "temporal labels"),
    ("rolling(1 2 3, 0, sum)", "window must be a positive count"),
    ("rolling(1 2 3, 1m, sum)", "a duration window needs an indexed series"),
    ("align(indexedSeries(1 1, 1 2), indexedSeries(1 2, 1 2))", "labels must be unique"),
    ("zigzag(1 2 3, -1)", "change must be positive"),
    ("panel(1 2, 1, 1 2)", "row and col must be vectors of the same length"),
])
def test_series_builtins_refuse_bad_arguments(script, message):
    with pytest.raises(RuntimeError, match=message):
        E(script)
