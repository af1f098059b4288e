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


def crmw_reference(spread, recovery, maturity, rate, frequency):
    """The protection leg of a constant-hazard credit model, by numpy: continuous, or a
    default paid at the end of its period."""
    hazard = spread / (1 - recovery)
    if frequency == 0:
        t = np.linspace(0, maturity, 200001)
        density = hazard * np.exp(-(hazard + rate) * t)
        return 100 * (1 - recovery) * np.trapezoid(density, t)
    ends = np.minimum(np.arange(1, int(np.ceil(maturity * frequency - 1e-9)) + 1) / frequency, maturity)
    starts = np.concatenate([[0.0], ends[:-1]])
    return 100 * (1 - recovery) * np.sum(np.exp(-rate * ends) * (np.exp(-hazard * starts) - np.exp(-hazard * ends)))


@pytest.mark.parametrize("spread,recovery,maturity,rate,frequency", [
    (0.02, 0.4, 3.0, 0.03, 0), (0.02, 0.4, 3.0, 0.03, 4), (0.05, 0.25, 2.5, 0.01, 12), (0.0, 0.4, 5.0, 0.02, 0),
    (0.01, 0.0, 0.4, 0.0, 1), (0.015, 0.6, 10.0, -0.005, 2),
])
def test_crmw_value_is_the_discounted_expected_loss(spread, recovery, maturity, rate, frequency):
    got = cv._global_exec(f"crmwCBond({spread}, {recovery}, {maturity}, {rate}, {frequency})").to_python()
    assert got == pytest.approx(crmw_reference(spread, recovery, maturity, rate, frequency), rel=1e-8, abs=1e-10)


def test_crmw_runs_over_vectors_and_refuses_bad_inputs():
    got = cv._global_exec("crmwCBond(s, 0.4, 3.0, 0.03)", {"s": np.array([0.01, np.nan, 0.02])}).to_numpy()
    assert np.isnan(got[1]) and got[0] < got[2]
    with pytest.raises(RuntimeError, match="recovery must be in"):
        cv._global_exec("crmwCBond(0.01, 1.0, 3.0, 0.03)")
    with pytest.raises(RuntimeError, match="frequency must be 0"):
        cv._global_exec("crmwCBond(0.01, 0.4, 3.0, 0.03, 2.5)")
