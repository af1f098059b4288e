"""The pricing and time-series builtins called from Python: dates, floats and numpy
arrays convert to the engine's arguments, and the results come back as Python values."""
import datetime

import numpy as np
import pytest

import _corvalithcpp as cv


@pytest.fixture(autouse=True)
def runtime():
    cv.cr_init([])
    cv.pyobjs_init()


def test_bond_analytics_take_python_dates():
    args = (datetime.date(1970, 1, 1), datetime.date(2017, 11, 15), 100.0, 0.0575, 2, 0, "FixedRate",
            datetime.date(2008, 2, 15))
    dirty = cv._bondDirtyPrice(*args, 0.065, "YTM").to_python()
    assert dirty == pytest.approx(96.07186162132214, abs=1e-9)
    assert cv._bondYield(*args, dirty, "DirtyPrice").to_python() == pytest.approx(0.065, abs=1e-12)
    assert cv._bondAccrInt(*args).to_python() == pytest.approx(1.4375, abs=1e-12)


def test_option_prices_over_numpy_arrays():
    spots = np.array([90.0, 100.0, 110.0])
    prices = cv._vanillaOption(spots, 100.0, 1.0, 0.05, 0.0, 0.2).to_list()
    assert prices[1] == pytest.approx(10.450583572185565, abs=1e-9)
    assert prices[0] < prices[1] < prices[2]


def test_unit_root_test_of_a_numpy_series():
    rng = np.random.default_rng(5)
    walk = np.cumsum(rng.standard_normal(500))
    noise = rng.standard_normal(500)
    assert cv._adfuller(walk).to_dict()["pValue"] > 0.05
    assert cv._adfuller(noise).to_dict()["pValue"] < 0.01
