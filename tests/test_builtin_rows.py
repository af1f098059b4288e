"""Row-wise builtins on numpy matrices, checked against pandas' row-wise (axis=1)
statistics on the same values: nulls (NaN) are left out, ranks count from 0."""
import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv

E = cv._global_exec


@pytest.fixture(autouse=True)
def runtime():
    cv.cr_init([])
    cv.pyobjs_init()


def run(script, **values):
    return np.asarray(E(script, values).to_numpy(), dtype=float)


@pytest.fixture(scope="module")
def frames():
    rng = np.random.default_rng(11)
    x = rng.integers(0, 6, (200, 7)).astype(float)  # small integers: many ties
    y = x * 0.5 + rng.normal(0, 1, (200, 7))
    x[rng.random(x.shape) < 0.1] = np.nan
    y[rng.random(y.shape) < 0.1] = np.nan
    return pd.DataFrame(x), pd.DataFrame(y)


RANKS = [
    ("rowRank(x)", dict(method="min")),
    ("rowRank(x, false)", dict(method="min", ascending=False)),
    ("rowRank(x, true, NULL, true, \"max\")", dict(method="max")),
    ("rowRank(x, true, NULL, true, \"first\")", dict(method="first")),
    ("rowRank(x, true, NULL, true, \"average\")", dict(method="average")),
    ("rowDenseRank(x)", dict(method="dense")),
]


@pytest.mark.parametrize("script,options", RANKS)
def test_ranks_match_pandas(frames, script, options):
    x, _ = frames
    expected = x.rank(axis=1, **options).to_numpy() - 1
    np.testing.assert_allclose(run(script, x=x.to_numpy()), expected, equal_nan=True)


def test_percent_ranks_match_pandas(frames):
    x, _ = frames
    expected = x.rank(axis=1, method="min", pct=True).to_numpy()
    got = run("rowRank(x, true, NULL, true, \"min\", true)", x=x.to_numpy())
    np.testing.assert_allclose(got, expected, equal_nan=True)


def test_paired_row_statistics_match_pandas(frames):
    x, y = frames
    both = x.notna() & y.notna()
    xs, ys = x.where(both), y.where(both)
    np.testing.assert_allclose(run("rowCorr(x, y)", x=x.to_numpy(), y=y.to_numpy()), x.corrwith(y, axis=1).to_numpy(),
                               rtol=1e-10, equal_nan=True)
    np.testing.assert_allclose(run("rowDot(x, y)", x=x.to_numpy(), y=y.to_numpy()), (xs * ys).sum(axis=1).to_numpy(), rtol=1e-10)
    np.testing.assert_allclose(run("rowWavg(x, y)", x=x.to_numpy(), y=y.to_numpy()),
                               ((xs * ys).sum(axis=1) / ys.sum(axis=1)).to_numpy(), rtol=1e-10)
    covariance = ((xs.sub(xs.mean(axis=1), axis=0)) * (ys.sub(ys.mean(axis=1), axis=0))).sum(axis=1) / (both.sum(axis=1) - 1)
    np.testing.assert_allclose(run("rowCovar(x, y)", x=x.to_numpy(), y=y.to_numpy()), covariance.to_numpy(), rtol=1e-10)


def test_table_rows_and_moves(frames):
    x, _ = frames
    # A DataFrame arrives as a table: its columns are the row's values.
    np.testing.assert_allclose(run("rowSize(t)", t=x.add_prefix("c")), np.full(len(x), x.shape[1]))
    np.testing.assert_allclose(run("rowAvg(t)", t=x.add_prefix("c")), x.mean(axis=1).to_numpy(), rtol=1e-12)
    np.testing.assert_allclose(run("rowMove(x, 2)", x=x.to_numpy()), x.shift(2, axis=1).to_numpy(), equal_nan=True)
    np.testing.assert_allclose(run("rowNext(x)", x=x.to_numpy()), x.shift(-1, axis=1).to_numpy(), equal_nan=True)
