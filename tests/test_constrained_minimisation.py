"""fminSLSQP against scipy's SLSQP on standard constrained problems: the same optimum
under equality, inequality and bound constraints, given as one vector-valued function
or as a tuple of scalar functions."""
import numpy as np
import pytest

import _corvalithcpp as cv

optimize = pytest.importorskip("scipy.optimize")

E = cv._global_exec


@pytest.fixture(autouse=True)
def runtime():
    cv.cr_init([])
    cv.pyobjs_init()


def solve(script):
    result = E(script).to_dict()
    return np.asarray(result["xopt"].to_list()), result["fopt"].to_python(), result["warnFlag"].to_python()


def test_hock_schittkowski_71():
    E("def hs71(x) { return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2] }")
    E("def hs71eq(x) { return [sum(x * x) - 40] }")
    E("def hs71ieq(x) { return [x[0] * x[1] * x[2] * x[3] - 25] }")
    x, f, flag = solve("fminSLSQP(hs71, [1.0, 5.0, 5.0, 1.0], NULL, [1:5, 1:5, 1:5, 1:5], hs71eq, hs71ieq)")
    expected = optimize.fmin_slsqp(lambda v: v[0] * v[3] * (v[0] + v[1] + v[2]) + v[2], [1, 5, 5, 1],
                                   f_eqcons=lambda v: np.array([np.sum(v * v) - 40]),
                                   f_ieqcons=lambda v: np.array([np.prod(v) - 25]), bounds=[(1, 5)] * 4, iprint=0)
    assert flag == 0
    np.testing.assert_allclose(x, expected, atol=1e-5)
    assert f == pytest.approx(17.0140172, rel=1e-7)


def test_hock_schittkowski_35_with_scalar_constraints_and_a_gradient():
    # min 9 - 8a - 6b - 4c + 2a^2 + 2b^2 + c^2 + 2ab + 2ac, a + b + 2c <= 3, x >= 0.
    E("def hs35(x) { return 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] + x[2] * x[2]"
      " + 2 * x[0] * x[1] + 2 * x[0] * x[2] }")
    E("def hs35grad(x) { return [-8 + 4 * x[0] + 2 * x[1] + 2 * x[2], -6 + 4 * x[1] + 2 * x[0], -4 + 2 * x[2] + 2 * x[0]] }")
    x, f, flag = solve("fminSLSQP(hs35, [0.5, 0.5, 0.5], hs35grad, [0:NULL, 0:NULL, 0:NULL], NULL, "
                       "[x -> 3 - x[0] - x[1] - 2 * x[2]])")
    assert flag == 0
    np.testing.assert_allclose(x, [4 / 3, 7 / 9, 4 / 9], atol=1e-6)
    assert f == pytest.approx(1 / 9, abs=1e-9)


def test_rosenbrock_inside_a_disc_matches_scipy():
    E("def rosen(x) { return square(1 - x[0]) + 100 * square(x[1] - x[0] * x[0]) }")
    x, f, flag = solve("fminSLSQP(rosen, [0.0, 0.0], NULL, NULL, NULL, x -> 1 - x[0] * x[0] - x[1] * x[1])")
    expected = optimize.minimize(lambda v: (1 - v[0]) ** 2 + 100 * (v[1] - v[0] ** 2) ** 2, [0, 0], method="SLSQP",
                                 constraints=[{"type": "ineq", "fun": lambda v: 1 - v[0] ** 2 - v[1] ** 2}])
    assert flag == 0
    np.testing.assert_allclose(x, expected.x, atol=1e-5)


def test_limits_and_bad_constraints():
    E("def bowl(x) { return square(x[0] - 0.3) + 2 * square(x[1] + 0.7) }")
    x, f, flag = solve("fminSLSQP(bowl, [5.0, 5.0])")
    np.testing.assert_allclose(x, [0.3, -0.7], atol=1e-6)
    assert solve("fminSLSQP(bowl, [5.0, 5.0], NULL, NULL, NULL, NULL, 1)")[2] == 1
    with pytest.raises(RuntimeError, match="eqcons must be a function"):
        E("fminSLSQP(bowl, [5.0, 5.0], NULL, NULL, 3)")
    with pytest.raises(RuntimeError, match="eqcons must return a number or a numeric vector"):
        E("fminSLSQP(bowl, [5.0, 5.0], NULL, NULL, x -> matrix(1 2, 3 4))")
