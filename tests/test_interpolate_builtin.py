"""interpolate fills the nulls of a series as pandas' Series.interpolate does."""
import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv


@pytest.fixture(autouse=True)
def runtime():
    cv.cr_init([])
    cv.pyobjs_init()


SERIES = [np.nan, np.nan, 1.5, np.nan, 4.0, np.nan, np.nan, np.nan, 8.0, 9.0, np.nan, np.nan, np.nan]

CASES = [
    ("interpolate(x)", {}),
    ("interpolate(x, 'linear', 2)", {"limit": 2}),
    ("interpolate(x, 'linear', NULL, NULL, 'both')", {"limit_direction": "both"}),
    ("interpolate(x, 'linear', 1, NULL, 'backward')", {"limit": 1, "limit_direction": "backward"}),
    ("interpolate(x, 'linear', 2, NULL, 'both')", {"limit": 2, "limit_direction": "both"}),
    ("interpolate(x, 'linear', NULL, NULL, 'forward', 'inside')", {"limit_area": "inside"}),
    ("interpolate(x, 'linear', NULL, NULL, 'both', 'outside')", {"limit_direction": "both", "limit_area": "outside"}),
]


@pytest.mark.parametrize("script,kwargs", CASES)
def test_interpolate_matches_pandas(script, kwargs):
    got = np.asarray(cv._global_exec(script, {"x": np.array(SERIES)}).to_numpy(), dtype=float)
    expected = pd.Series(SERIES).interpolate(**kwargs).to_numpy()
    np.testing.assert_allclose(got, expected, equal_nan=True)


def test_pad_matches_forward_fill():
    got = np.asarray(cv._global_exec("interpolate(x, 'pad', 2)", {"x": np.array(SERIES)}).to_numpy(), dtype=float)
    np.testing.assert_allclose(got, pd.Series(SERIES).ffill(limit=2).to_numpy(), equal_nan=True)
