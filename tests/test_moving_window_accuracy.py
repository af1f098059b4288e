"""Moving-window statistics stay exact along a series: one bad tick among prices, a long
random walk and a trend leave msum, mavg, mstd, mvar, wma, mskew, mkurtosis and the pair
statistics (and the time-window forms) as exact as pandas (where pandas is exact) and
as a two-pass computation of each window."""
import numpy as np
import pandas as pd
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import _corvalithcpp as cv

WINDOW = 5


@pytest.fixture(scope="module")
def session():
    cv.pyobjs_init()
    cv.cr_init([])
    return cv.Session()


def moving(session, call, **series):
    return session.exec(call, vars=series).to_numpy()[WINDOW - 1:]


def two_pass(x):
    """Per window: the mean, the deviations from it, and its central moments."""
    win = sliding_window_view(x, WINDOW)
    d = win - win.mean(axis=1, keepdims=True)
    return win, d, (d ** 2).mean(axis=1), (d ** 3).mean(axis=1), (d ** 4).mean(axis=1)


def series(kind):
    rng = np.random.default_rng(11)
    if kind == "bad tick":
        x = 100 + rng.standard_normal(200_000)
        x[10] = 1.2345e15
    elif kind == "random walk":
        x = 100 + rng.standard_normal(5_000_000).cumsum() * 0.01
    else:  # a trend, far from the first value
        x = np.arange(1_000_000, dtype=float) * 10 + rng.standard_normal(1_000_000)
    return x


@pytest.mark.parametrize("kind", ["bad tick", "random walk", "trend"])
def test_sums_and_spreads_stay_exact(session, kind):
    x = series(kind)
    rolling = pd.Series(x).rolling(WINDOW)
    # pandas' rolling sums are compensated: exact here.
    np.testing.assert_allclose(moving(session, f"mavg(x, {WINDOW})", x=x), rolling.mean().to_numpy()[WINDOW - 1:],
                               rtol=1e-14, atol=1e-13)
    np.testing.assert_allclose(moving(session, f"msum(x, {WINDOW})", x=x), rolling.sum().to_numpy()[WINDOW - 1:],
                               rtol=1e-14, atol=1e-12)
    win, d, m2, m3, m4 = two_pass(x)
    # pandas' rolling variance is off after a bad tick and drifts along a long walk: the
    # two-pass form is the reference.
    var = m2 * WINDOW / (WINDOW - 1)
    np.testing.assert_allclose(moving(session, f"mvar(x, {WINDOW})", x=x), var, rtol=1e-11, atol=1e-13)
    np.testing.assert_allclose(moving(session, f"mstd(x, {WINDOW})", x=x), np.sqrt(var), rtol=1e-11, atol=1e-13)
    np.testing.assert_allclose(moving(session, f"mstdp(x, {WINDOW})", x=x), np.sqrt(m2), rtol=1e-11, atol=1e-13)
    weights = np.arange(1, WINDOW + 1)
    np.testing.assert_allclose(moving(session, f"wma(x, {WINDOW})", x=x), (win * weights).sum(axis=1) / weights.sum(),
                               rtol=1e-12, atol=1e-12)
    # Skewness and kurtosis are ill-conditioned for near-symmetric windows: looser.
    np.testing.assert_allclose(moving(session, f"mskew(x, {WINDOW})", x=x), m3 / m2 ** 1.5, rtol=1e-6, atol=1e-8)
    np.testing.assert_allclose(moving(session, f"mkurtosis(x, {WINDOW})", x=x), m4 / m2 ** 2, rtol=1e-6, atol=1e-8)


def test_pair_statistics_stay_exact_after_a_bad_tick(session):
    x = series("bad tick")
    y = 50 + np.random.default_rng(3).standard_normal(len(x))
    win, d, m2, _, _ = two_pass(x)
    wy, dy, m2y, _, _ = two_pass(y)
    cov = (d * dy).sum(axis=1) / (WINDOW - 1)
    np.testing.assert_allclose(moving(session, f"mcovar(x, y, {WINDOW})", x=x, y=y), cov, rtol=1e-10, atol=1e-12)
    np.testing.assert_allclose(moving(session, f"mcorr(x, y, {WINDOW})", x=x, y=y),
                               (d * dy).sum(axis=1) / np.sqrt((d ** 2).sum(axis=1) * (dy ** 2).sum(axis=1)),
                               rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(moving(session, f"mwsum(x, y, {WINDOW})", x=x, y=y), (win * wy).sum(axis=1),
                               rtol=1e-14, atol=1e-9)


@pytest.mark.parametrize("kind", ["bad tick", "trend"])
def test_time_windows_stay_exact(session, kind):
    x = series(kind)[:300_000]
    # One row a second: a 5-second window holds the last five rows.
    t = (np.datetime64("2024-01-02T09:30:00", "ms") + np.arange(len(x)) * np.timedelta64(1, "s")).astype("datetime64[ms]")
    y = 50 + np.random.default_rng(5).standard_normal(len(x))
    win, d, m2, _, _ = two_pass(x)
    wy, dy, _, _, _ = two_pass(y)
    for call, expected in [("tmsum(t, x, 5s)", win.sum(axis=1)), ("tmavg(t, x, 5s)", win.mean(axis=1)),
                           ("tmstd(t, x, 5s)", np.sqrt(m2 * WINDOW / (WINDOW - 1))),
                           ("tmcovar(t, x, y, 5s)", (d * dy).sum(axis=1) / (WINDOW - 1)),
                           ("tmwsum(t, x, y, 5s)", (win * wy).sum(axis=1))]:
        np.testing.assert_allclose(moving(session, call, t=t, x=x, y=y), expected, rtol=1e-11, atol=1e-11)
