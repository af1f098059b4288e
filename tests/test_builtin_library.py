"""The builtin function library run from script on numpy data, checked against
numpy and pandas on the same values: nulls (NaN from numpy) are skipped, sample
statistics divide by n - 1, and moving windows follow pandas' min_periods rule."""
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
    """The result as a float (None for null) or a float numpy array (NaN for null)."""
    result = E(script, values)
    if hasattr(result, "to_numpy"):
        return np.asarray(result.to_numpy(), dtype=float)
    return None if result.is_null() else float(result.to_python())


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(3)
    x = rng.normal(10, 3, 500)
    y = 0.5 * x + rng.normal(0, 1, 500)
    x[rng.choice(500, 60, replace=False)] = np.nan
    y[rng.choice(500, 40, replace=False)] = np.nan
    return x, y


AGGREGATES = [
    ("sum(x)", lambda s: s.sum()),
    ("avg(x)", lambda s: s.mean()),
    ("std(x)", lambda s: s.std()),
    ("var(x)", lambda s: s.var()),
    ("stdp(x)", lambda s: s.std(ddof=0)),
    ("varp(x)", lambda s: s.var(ddof=0)),
    ("med(x)", lambda s: s.median()),
    ("min(x)", lambda s: s.min()),
    ("max(x)", lambda s: s.max()),
    ("count(x)", lambda s: s.count()),
    ("skew(x, false)", lambda s: s.skew()),
    ("kurtosis(x, false) - 3", lambda s: s.kurt()),
    ("percentile(x, 37)", lambda s: np.nanpercentile(s, 37)),
    ("quantile(x, 0.9, 'nearest')", lambda s: np.nanquantile(s, 0.9, method="nearest")),
    ("sem(x)", lambda s: s.sem()),
]


@pytest.mark.parametrize("script,reference", AGGREGATES, ids=[a[0] for a in AGGREGATES])
def test_aggregates_match_pandas(data, script, reference):
    x, _ = data
    assert run(script, x=x) == pytest.approx(reference(pd.Series(x)), rel=1e-10)


def test_pair_statistics_match_pandas(data):
    x, y = data
    sx, sy = pd.Series(x), pd.Series(y)
    assert run("corr(x, y)", x=x, y=y) == pytest.approx(sx.corr(sy), rel=1e-10)
    assert run("covar(x, y)", x=x, y=y) == pytest.approx(sx.cov(sy), rel=1e-10)
    both = sx.notna() & sy.notna()
    assert run("wavg(x, y)", x=x, y=y) == pytest.approx(np.average(x[both], weights=y[both]), rel=1e-10)


def test_aggregates_of_nothing_are_null():
    empty, nulls = np.array([], dtype=float), np.array([np.nan, np.nan])
    for script in ("sum(x)", "avg(x)", "std(x)", "med(x)", "max(x)"):
        assert run(script, x=empty) is None, script
        assert run(script, x=nulls) is None, script
    assert run("count(x)", x=nulls) == 0


MOVING = [
    ("msum(x, 10)", 10, None, lambda r: r.sum()),
    ("msum(x, 10, 3)", 10, 3, lambda r: r.sum()),
    ("mavg(x, 7, 2)", 7, 2, lambda r: r.mean()),
    ("mstd(x, 12, 4)", 12, 4, lambda r: r.std()),
    ("mvar(x, 5)", 5, None, lambda r: r.var()),
    ("mmax(x, 9, 1)", 9, 1, lambda r: r.max()),
    ("mmin(x, 9, 1)", 9, 1, lambda r: r.min()),
    ("mmed(x, 6, 3)", 6, 3, lambda r: r.median()),
    ("mcount(x, 8, 1)", 8, 1, lambda r: r.count()),
    ("mskew(x, 15, false, 10)", 15, 10, lambda r: r.skew()),
]


@pytest.mark.parametrize("script,window,min_periods,reference", MOVING, ids=[m[0] for m in MOVING])
def test_moving_windows_match_pandas_rolling(data, script, window, min_periods, reference):
    x, _ = data
    expected = reference(pd.Series(x).rolling(window, min_periods=min_periods or window)).to_numpy()
    np.testing.assert_allclose(run(script, x=x), expected, rtol=1e-9, atol=1e-9)


def test_moving_correlation_matches_pandas(data):
    x, y = data
    expected = pd.Series(x).rolling(20, min_periods=5).corr(pd.Series(y)).to_numpy()
    np.testing.assert_allclose(run("mcorr(x, y, 20, 5)", x=x, y=y), expected, rtol=1e-9, atol=1e-12)


def test_cumulative_functions_carry_over_nulls(data):
    x, _ = data
    s = pd.Series(x)
    np.testing.assert_allclose(run("cumsum(x)", x=x), s.cumsum().ffill().to_numpy(), rtol=1e-12)
    np.testing.assert_allclose(run("cummax(x)", x=x), s.cummax().ffill().to_numpy())
    np.testing.assert_allclose(run("cumavg(x)", x=x), s.expanding().mean().to_numpy(), rtol=1e-12)
    np.testing.assert_allclose(run("cumstd(x)", x=x), s.expanding().std().to_numpy(), rtol=1e-9)
    np.testing.assert_allclose(run("cummed(x)", x=x), s.expanding().median().to_numpy(), rtol=1e-12)


def test_exponential_weighting_matches_pandas(data):
    x, y = data
    s = pd.Series(x)
    np.testing.assert_allclose(run("ewmMean(x, NULL, 10)", x=x), s.ewm(span=10).mean().to_numpy(), rtol=1e-12)
    np.testing.assert_allclose(run("ewmStd(x, NULL, NULL, 5)", x=x), s.ewm(halflife=5).std().to_numpy(), rtol=1e-9)
    np.testing.assert_allclose(run("ewmCorr(x, y, 3)", x=x, y=y), s.ewm(com=3).corr(pd.Series(y)).to_numpy(),
                               rtol=1e-9, atol=1e-12)


def test_bad_arguments_raise():
    x = np.array([1.0, 2.0, 3.0])
    for script in ("msum(x, 0)", "msum(x, 2, 3)", "percentile(x, 150)", "quantile(x, 0.5, 'cubic')", "sum(`a`b)"):
        with pytest.raises(RuntimeError):
            E(script, {"x": x})


# formula, its script over the block A1:B4, the value of that script
EXCEL_FORMULAS = [
    ("=SUM(A1:A4)/B2", "(sum(A) \\ B[1])", 0.5),
    ("=IF(A2>1, $B$3, -A1)^2", "pow(iif((A[1] > 1), B[2], (-A[0])), 2)", 900.0),
    ("=AVERAGE(A1:B2)", "avg(join(A[0:2], B[0:2]))", 8.25),
    ("=ROUND(A1*150%, 2) + MAX(B2:B3)", "(round((A[0] * (150 \\ 100)), 2) + max(B[1:3]))", 31.5),
    ("=A1 <> B1", "(A[0] != B[0])", True),
    ('=IF(TRUE, "a""b", "c") & A1', '(string(iif(true, "a\\"b", "c")) + string(A[0]))', 'a"b1'),
]


@pytest.mark.parametrize("formula,script,value", EXCEL_FORMULAS)
def test_convert_excel_formula_gives_script_over_the_columns(formula, script, value):
    got = cv._global_exec('convertExcelFormula(f, "A", "B", 1, 4)', {"f": formula}).to_python()
    assert got == script
    assert cv._global_exec(got, {"A": [1.0, 2.0, 3.0, 4.0], "B": [10.0, 20.0, 30.0, 40.0]}).to_python() == value


@pytest.mark.parametrize("formula,message", [
    ("=C1", "the column C is outside the columns A:B"),
    ("=A5", "the row 5 is outside the rows from 1 to 4"),
    ("=FOO(A1)", "the function FOO has no counterpart"),
    ("=A1+", "the formula ends too early"),
    ("=(A1", "expected ')'"),
])
def test_convert_excel_formula_refuses_what_it_cannot_convert(formula, message):
    with pytest.raises(RuntimeError, match=message.replace("(", "\\(").replace(")", "\\)")):
        cv._global_exec('convertExcelFormula(f, "A", "B", 1, 4)', {"f": formula})
