"""The distribution builtins against scipy.stats on a grid of shapes from 1e-3 to 1e12
and probabilities down to 1e-300: every cdf and quantile agrees to 1e-10 relative
where both answer.

scipy itself drifts in the far tails of very large shapes (its incomplete gamma
function is off by up to a factor of two at P(1e10, 1e10 - 3e6)), so for shapes of a
million and more the grid keeps to three standard deviations of the mean, and the
tails are checked against series summed to 30 digits instead."""
import math

import numpy as np
import pytest

import _corvalithcpp as cv

scipy_stats = pytest.importorskip("scipy.stats")
st = scipy_stats

RTOL = 1e-10
SHAPES = [1e-3, 0.5, 3.0, 40.0, 1e3, 1e5, 1e7, 1e9, 1e12]
PROBABILITIES = [1e-300, 1e-100, 1e-20, 1e-5, 0.01, 0.3, 0.5, 0.9, 0.999, 1 - 1e-12]
Z = [-8.0, -3.0, -0.5, 0.0, 0.7, 2.0, 6.0]
Z_BODY = [-3.0, -0.5, 0.0, 0.7, 2.0]


@pytest.fixture(autouse=True)
def runtime():
    cv.cr_init([])
    cv.pyobjs_init()


def engine(call, values):
    out = cv._global_exec(f"{call}(x)" if "%" not in call else call % "x", {"x": np.asarray(values, dtype=float)})
    return np.array([math.nan if v is None else v for v in out.to_list()], dtype=float)


def agree(got, expected, rtol=RTOL, what=""):
    expected = np.asarray(expected, dtype=float)
    both = np.isfinite(expected) & np.isfinite(got)
    assert np.isfinite(got)[np.isfinite(expected)].all(), f"{what}: the engine refused {got} where scipy gave {expected}"
    scale = np.maximum(np.abs(expected[both]), 1e-300)
    worst = np.max(np.abs(got[both] - expected[both]) / scale, initial=0)
    assert worst <= rtol, f"{what}: relative error {worst:.2e}\n engine {got}\n scipy  {expected}"


def points_around(mean, sd, low=0.0, shape=1.0):
    """Arguments spread over the body and the tails of a distribution (the body only
    for shapes of a million and more)."""
    x = np.array([mean + z * sd for z in (Z if shape < 1e6 else Z_BODY)])
    return x[x > low] if low is not None else x


def check(name, cdf_call, inv_call, dist, x, shape=1.0):
    agree(engine(cdf_call, x), dist.cdf(x), what=f"{name} cdf")
    p = np.array(PROBABILITIES if shape < 1e6 else [0.01, 0.3, 0.5, 0.9])
    expected = dist.ppf(p)
    # Where scipy's quantile does not give p back through its own cdf, scipy has no
    # answer to compare with.
    with np.errstate(all="ignore"):
        trusted = np.abs(dist.cdf(expected) / p - 1) < 1e-8
    agree(engine(inv_call, p[trusted]), expected[trusted], what=f"{name} quantile")


@pytest.mark.parametrize("shape", SHAPES)
def test_gamma_and_chi_square(shape):
    dist = st.gamma(shape, scale=2.0)
    sd = math.sqrt(shape) * 2
    x = points_around(2 * shape, sd, low=0, shape=shape) if shape > 1 else np.array([1e-200, 1e-10, 1e-3, 0.3, 2.0, 30.0])
    check("gamma", f"cdfGamma({shape!r}, 2.0, %s)", f"invGamma({shape!r}, 2.0, %s)", dist, x, shape)
    chi = st.chi2(shape)
    check("chiSquare", f"cdfChiSquare({shape!r}, %s)", f"invChiSquare({shape!r}, %s)", chi, x / 2, shape)


@pytest.mark.parametrize("mean", [1e-3, 0.5, 3.0, 40.0, 1e3, 1e5, 1e7, 1e9, 1e12])
def test_poisson(mean):
    sd = math.sqrt(mean)
    k = np.unique(np.floor(points_around(mean, max(sd, 1), low=-1, shape=mean)))
    dist = st.poisson(mean)
    agree(engine(f"cdfPoisson({mean!r}, %s)", k), dist.cdf(k), what="poisson cdf")
    p = np.array([q for q in PROBABILITIES if q < 1 - 1e-9])
    # The quantile is the smallest k with cdf(k) >= p: checked through the cdf itself,
    # as scipy's rounding of a cdf that meets p to the last bit may differ.
    q = engine(f"invPoisson({mean!r}, %s)", p)
    assert (dist.cdf(q) >= p * (1 - 1e-12)).all() and (dist.cdf(q - 1) < p * (1 + 1e-12)).all()


@pytest.mark.parametrize("df", SHAPES)
def test_student(df):
    dist = st.t(df)
    x = np.array([-40.0, -6.0, -1.5, 0.0, 0.4, 3.0, 12.0])
    check("student", f"cdfStudent({df!r}, %s)", f"invStudent({df!r}, %s)", dist, x)


@pytest.mark.parametrize("a,b", [(1e-3, 2.0), (0.5, 0.5), (3.0, 40.0), (1e3, 1e5), (1e5, 1e5), (1e7, 1e7),
                                 (2.0, 1e12), (1e-3, 1e9)])
def test_beta_and_f(a, b):
    dist = st.beta(a, b)
    mean, sd = a / (a + b), math.sqrt(a * b / ((a + b) ** 2 * (a + b + 1)))
    x = points_around(mean, sd, low=0, shape=min(a, b))
    x = x[x < 1]
    check("beta", f"cdfBeta({a!r}, {b!r}, %s)", f"invBeta({a!r}, {b!r}, %s)", dist, x, min(a, b))
    f = st.f(a, b)
    check("F", f"cdfF({a!r}, {b!r}, %s)", f"invF({a!r}, {b!r}, %s)", f, np.array([1e-5, 0.2, 0.9, 1.0, 1.3, 4.0, 50.0]))


@pytest.mark.parametrize("n,p", [(10, 0.3), (1000, 0.01), (10**6, 0.5), (10**12, 0.25)])
def test_binomial(n, p):
    dist = st.binom(n, p)
    mean, sd = n * p, math.sqrt(n * p * (1 - p))
    k = np.unique(np.floor(points_around(mean, sd, low=-1, shape=n)))
    agree(engine(f"cdfBinomial({n}, {p!r}, %s)", k), dist.cdf(k), what="binomial cdf")
    probs = np.array([q for q in PROBABILITIES if q < 1 - 1e-9])
    q = engine(f"invBinomial({n}, {p!r}, %s)", probs)
    assert (dist.cdf(q) >= probs * (1 - 1e-12)).all() and (dist.cdf(q - 1) < probs * (1 + 1e-12)).all()


@pytest.mark.parametrize("scale", [1e-3, 1.0, 1e12])
def test_location_scale_families(scale):
    x = np.array([-5, -0.5, 0, 0.1, 1, 3, 40]) * scale
    pos = x[x > 0]
    check("normal", f"cdfNormal(1.0, {scale!r}, %s)", f"invNormal(1.0, {scale!r}, %s)", st.norm(1.0, scale), x)
    check("logistic", f"cdfLogistic(1.0, {scale!r}, %s)", f"invLogistic(1.0, {scale!r}, %s)", st.logistic(1.0, scale), x)
    check("exp", f"cdfExp({scale!r}, %s)", f"invExp({scale!r}, %s)", st.expon(scale=scale), pos)
    for shape in [1e-3, 0.7, 5.0, 1e3]:
        check("weibull", f"cdfWeibull({shape!r}, {scale!r}, %s)", f"invWeibull({shape!r}, {scale!r}, %s)",
              st.weibull_min(shape, scale=scale), pos)
    check("uniform", f"cdfUniform(-1.0, {scale!r}, %s)", f"invUniform(-1.0, {scale!r}, %s)",
          st.uniform(-1.0, scale + 1.0), x)


def test_kolmogorov_and_zipf():
    x = np.array([0.1, 0.3, 0.8, 1.0, 1.5, 3.0, 6.0])
    agree(engine("cdfKolmogorov", x), st.kstwobign.cdf(x), what="kolmogorov")
    k = np.arange(1, 40, dtype=float)
    agree(engine("cdfZipf(50, 1.3, %s)", k), st.zipfian.cdf(k, 1.3, 50), what="zipf")


@pytest.mark.parametrize("shape,x,expected", [
    # P(a, x) summed as x^a e^-x / Gamma(a + 1) * sum x^k / ((a + 1) ... (a + k)) to
    # 30 digits; scipy gives 2.03e-198 and 5.866e-16.
    (1e10, 1e10 - 3e6, 4.4843095334091e-198),
    (1e7, 1e7 - 8 * math.sqrt(1e7), 5.8937323336122e-16),
])
def test_far_tails_of_huge_gamma_shapes(shape, x, expected):
    assert engine(f"cdfGamma({shape!r}, 1.0, %s)", [x])[0] == pytest.approx(expected, rel=1e-10)
    # Poisson's upper tail, 1 - cdf at six standard deviations: scipy gives 3.2e-10.
    upper = 1 - engine("cdfPoisson(1e9, %s)", [1e9 + 6 * math.sqrt(1e9)])[0]
    assert upper == pytest.approx(9.877e-10, rel=2e-3)
