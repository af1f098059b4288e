"""varma: the least-squares VAR when q = 0 (checked against numpy's least squares) and
the Hannan-Rissanen VARMA estimates, which recover the parameters of a long simulated
series."""
import numpy as np
import pytest

import _corvalithcpp as cv

E = cv._global_exec


@pytest.fixture(autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


def simulate(T, A, M, c, seed):
    rng = np.random.default_rng(seed)
    e = rng.normal(size=(T, len(c)))
    y = np.zeros((T, len(c)))
    for t in range(1, T):
        y[t] = c + A @ y[t - 1] + e[t] + M @ e[t - 1]
    return y


@pytest.mark.parametrize("p,trend", [(1, "c"), (2, "c"), (3, "n")])
def test_var_is_the_least_squares_autoregression(p, trend):
    y = simulate(400, np.array([[0.5, 0.1], [0.2, 0.3]]), np.zeros((2, 2)), np.array([1.0, -0.5]), 3)
    r = E(f"varma(y, {p}, 0, `{trend})", {"y": y})
    rows = [y[p - lag:len(y) - lag] for lag in range(1, p + 1)]
    X = np.hstack(([np.ones((len(y) - p, 1))] if trend == "c" else []) + rows)
    beta = np.linalg.lstsq(X, y[p:], rcond=None)[0]
    at = 1 if trend == "c" else 0
    for lag in range(p):
        np.testing.assert_allclose(r["ar"][lag].to_numpy(), beta[at + 2 * lag:at + 2 * lag + 2].T, rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(r["const"].to_numpy(), beta[0] if trend == "c" else np.zeros(2), atol=1e-12)
    resid = y[p:] - X @ beta
    np.testing.assert_allclose(r["sigma"].to_numpy(), resid.T @ resid / len(resid), rtol=1e-9)
    assert r["nobs"].to_python() == len(resid)


def test_varma_recovers_the_parameters_of_a_long_series():
    A = np.array([[0.5, 0.1], [0.0, 0.3]])
    M = np.array([[0.4, 0.0], [0.2, 0.5]])
    c = np.array([1.0, -0.5])
    y = simulate(20000, A, M, c, 1)
    r = E("varma(y, 1, 1)", {"y": y})
    np.testing.assert_allclose(r["ar"][0].to_numpy(), A, atol=0.05)
    np.testing.assert_allclose(r["ma"][0].to_numpy(), M, atol=0.05)
    np.testing.assert_allclose(r["const"].to_numpy(), c, atol=0.1)
    np.testing.assert_allclose(r["sigma"].to_numpy(), np.eye(2), atol=0.05)
    assert r["aic"].to_python() < E("varma(y, 1, 0)", {"y": y})["aic"].to_python()   # the MA part pays


@pytest.mark.parametrize("script,message", [
    ("varma(matrix(1.0 2.0 3.0, 2.0 3.0 1.0), 1, 1)", "too few rows"),
    ("varma(matrix(1.0 2.0, 2.0 3.0), 0, 0)", "not both 0"),
    ("varma(matrix(1.0 2.0, 2.0 3.0), 1, 0, `t)", "trend must be"),
    ("varma(1, 1, 0)", "matrix or a table"),
])
def test_varma_refuses_bad_arguments(script, message):
    with pytest.raises(RuntimeError, match=message):
        E(script)
