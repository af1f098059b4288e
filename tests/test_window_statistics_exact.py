"""Moving, time-window and cumulative statistics against exact fractions. After a huge
tick, a pair of ticks that cancel or two unrelated ticks have left a window, the window
is as exact as one computed afresh; a running sum gets back to the exact sum once ticks
cancel; and every mean and weighted mean of integers is the double nearest to its exact
value (the exact sum over the count, rounded once)."""
import decimal
import math
from decimal import Decimal
from fractions import Fraction as F

import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv

E = cv._global_exec
ROWS = 36
SEEDS = range(60)
HUGE = 1e8  # a window holding a value beyond this is not compared


@pytest.fixture(scope="module", autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


def prices(rng, n):
    return 100 + rng.standard_normal(n).round(2)


def ticked(rng, n):
    """Prices with huge ticks: one, a pair that cancels, a pair that cancels beside
    nulls, one in a series far from 100, or two unrelated ones."""
    x = prices(rng, n)
    h = float(10.0 ** rng.integers(10, 33) * rng.choice([-1, 1]) * (1 + rng.random()))
    at = 0 if rng.random() < 0.3 else int(rng.integers(0, n // 2))
    kind = rng.integers(5)
    x[at] = h
    if kind in (1, 2):
        x[at + (1 if kind == 2 else int(rng.integers(1, 4)))] = -h
    if kind == 2:
        x[rng.integers(0, n, 3)] = np.nan
    if kind == 3:
        x = x * 10.0 ** rng.integers(-3, 4) + 1e6 * rng.integers(0, 2)
        x[at] = h
    if kind == 4:
        x[at + int(rng.integers(1, 4))] = float(10.0 ** rng.integers(20, 33) * rng.choice([-1, 1]) * (1 + rng.random()))
    return x


def case(seed):
    rng = np.random.default_rng(seed)
    x = ticked(rng, ROWS)
    y = ticked(rng, ROWS) if rng.random() < 0.3 else 50 + rng.standard_normal(ROWS).round(2)
    t = np.cumsum(rng.integers(0, 3, ROWS)).astype("int64")  # equal times included
    return x, y, t, int(rng.integers(2, 9))


def present(v):
    return not math.isnan(v)


# ---- exact statistics of a window's values (a list of floats) -------------------------

def moments(w):
    n = len(w)
    mean = sum(map(F, w)) / n
    d = [F(v) - mean for v in w]
    return n, sum(e * e for e in d), sum(e ** 3 for e in d), sum(e ** 4 for e in d)


def spread(sample, root):
    def stat(w):
        n, s2, _, _ = moments(w)
        if n < (2 if sample else 1):
            return None
        v = s2 / (n - 1 if sample else n)
        return (math.sqrt(v) if root else v), 0
    return stat


def shape(kurtosis):
    def stat(w):
        n, s2, s3, s4 = moments(w)
        if s2 == 0:
            return None
        m2, m3, m4 = s2 / n, s3 / n, s4 / n
        # Skewness is ill-conditioned near 0: compared against its natural scale 1.
        return (float(m4 / (m2 * m2)), 0) if kurtosis else (float(m3) / float(m2) ** 1.5, 1)
    return stat


# name -> (exact value, scale) of the window's non-null values; the scale bounds the
# error of a fresh computation where the value cancels.
ONE_SERIES = {
    "sum": lambda w: (sum(map(F, w)), sum(abs(F(v)) for v in w)),
    "avg": lambda w: (sum(map(F, w)) / len(w), sum(abs(F(v)) for v in w) / len(w)),
    "sum2": lambda w: (sum(F(v) ** 2 for v in w), 0),
    "var": spread(True, False), "varp": spread(False, False), "std": spread(True, True), "stdp": spread(False, True),
    "skew": shape(False), "kurtosis": shape(True),
    "count": lambda w: (len(w), 0),
}


def centred(a, b):
    n = len(a)
    mx, my = sum(map(F, a)) / n, sum(map(F, b)) / n
    dx, dy = [F(v) - mx for v in a], [F(v) - my for v in b]
    return n, sum(e * e for e in dx), sum(e * e for e in dy), sum(e * f for e, f in zip(dx, dy))


def covar(a, b):
    n, cxx, cyy, cxy = centred(a, b)
    return (cxy / (n - 1), math.sqrt(float(cxx) * float(cyy)) / (n - 1)) if n >= 2 else None


def corr(a, b):
    n, cxx, cyy, cxy = centred(a, b)
    return (float(cxy) / math.sqrt(float(cxx) * float(cyy)), 1) if n >= 2 and cxx > 0 and cyy > 0 else None


def beta(a, b):  # the slope of b regressed on a
    n, cxx, cyy, cxy = centred(a, b)
    return (cxy / cxx, math.sqrt(float(cyy) / float(cxx))) if n >= 2 and cxx > 0 else None


def weighted(average):
    def stat(a, b):
        s = sum(F(v) * F(w) for v, w in zip(a, b))
        size = sum(abs(F(v) * F(w)) for v, w in zip(a, b))
        if not average:
            return s, size
        weights = sum(map(F, b))
        return (s / weights, size / abs(weights)) if weights != 0 else None
    return stat


PAIRS = {"covar": covar, "corr": corr, "beta": beta, "wsum": weighted(False), "wavg": weighted(True)}


def matches(got, want):
    if want is None:
        return math.isnan(got)
    value, scale = want
    return not math.isnan(got) and abs(got - float(value)) <= 1e-9 * abs(float(value)) + 1e-12 * float(scale)


def moving_call(name, w):
    if name in PAIRS:
        return f"m{name}({'y, x' if name == 'beta' else 'x, y'}, {w}, 1)"
    return f"m{name}(x, {w}{', true' if name in ('skew', 'kurtosis') else ''}, 1)"


def time_call(name, w):
    if name in PAIRS:
        return f"tm{name}(t, {'y, x' if name == 'beta' else 'x, y'}, {w})"
    return f"tm{name}(t, x, {w})"


def window_failures(form):
    """(call, seed, row, got, exact) of every window free of huge values whose result is
    not as exact as a fresh computation."""
    failures = []
    for seed in SEEDS:
        x, y, t, w = case(seed)
        for name in [*ONE_SERIES, *PAIRS]:
            call = moving_call(name, w) if form == "moving" else time_call(name, w)
            got = np.asarray(E(call, {"x": x, "y": y, "t": t}).to_numpy(), dtype=float)
            for i in range(ROWS):
                first = max(0, i - w + 1) if form == "moving" else int(np.searchsorted(t, t[i] - w, side="right"))
                rows = range(first, i + 1)
                if name in PAIRS:
                    rows = [j for j in rows if present(x[j]) and present(y[j])]
                    if any(abs(x[j]) > HUGE or abs(y[j]) > HUGE for j in rows):
                        continue
                    want = PAIRS[name]([x[j] for j in rows], [y[j] for j in rows]) if rows else None
                else:
                    values = [x[j] for j in rows if present(x[j])]
                    if any(abs(v) > HUGE for v in values):
                        continue
                    want = ONE_SERIES[name](values) if values else None
                if not matches(got[i], want):
                    failures.append((call, seed, i, got[i], want))
    return failures


@pytest.mark.parametrize("form", ["moving", "time window"])
def test_windows_after_huge_ticks_are_as_exact_as_a_fresh_computation(form):
    failures = window_failures(form)
    assert not failures, f"{len(failures)} windows off, the first: {failures[:5]}"


def test_the_linearly_weighted_average_after_huge_ticks_is_exact():
    failures = []
    for seed in SEEDS:
        x, _, _, w = case(seed)
        got = E(f"wma(x, {w})", {"x": x}).to_numpy()
        weights = range(1, w + 1)
        for i in range(w - 1, ROWS):
            window = x[i - w + 1:i + 1]
            if any(abs(v) > HUGE for v in window) or not all(map(present, window)):
                continue
            exact = sum(k * F(v) for k, v in zip(weights, window)) / (w * (w + 1) // 2)
            if not matches(got[i], (exact, 0)):
                failures.append((seed, i, got[i], float(exact)))
    assert not failures, failures[:5]


def test_running_sums_and_means_are_exact_once_ticks_cancel():
    failures = []
    for seed in SEEDS:
        x, _, _, _ = case(seed)
        sums, means = (E(f"{f}(x)", {"x": x}).to_numpy() for f in ("cumsum", "cumavg"))
        total, count = F(0), 0
        for i in range(ROWS):
            if present(x[i]):
                total, count = total + F(x[i]), count + 1
            if count and not (matches(sums[i], (total, 0)) and matches(means[i], (total / count, 0))):
                failures.append((seed, i, sums[i], float(total), means[i], float(total / count)))
    assert not failures, failures[:5]


# ---- windows holding huge ticks: the weighted and pair statistics ------------------------

def fresh(name, a, b):
    """(exact value, scale) of a pair statistic of a window holding any values: the scale
    bounds the rounding of a fresh computation, the sum of the sizes of its terms (the
    products of the deviations from the exact means; of the values and weights)."""
    n = len(a)
    if name in ("wsum", "wavg"):
        return weighted(name == "wavg")(a, b)
    if n < 2:
        return None
    mx, my = sum(map(F, a)) / n, sum(map(F, b)) / n
    dx, dy = [F(v) - mx for v in a], [F(v) - my for v in b]
    cxx, cyy = sum(e * e for e in dx), sum(e * e for e in dy)
    cxy, size = sum(e * f for e, f in zip(dx, dy)), sum(abs(e * f) for e, f in zip(dx, dy))
    if name == "covar":
        return cxy / (n - 1), size / (n - 1)
    root = math.sqrt(float(cxx) * float(cyy))
    if name == "corr":
        return (float(cxy) / root, float(size) / root) if cxx > 0 and cyy > 0 else None
    return (cxy / cxx, size / cxx) if cxx > 0 else None  # beta: the slope of b on a


def test_weighted_and_pair_windows_holding_huge_ticks_are_as_exact_as_a_fresh_computation():
    failures = []
    for seed in range(40):
        x, y, t, w = case(seed)
        for name in PAIRS:
            args = "y, x" if name == "beta" else "x, y"
            forms = {f"m{name}({args}, {w}, 1)": lambda i: range(max(0, i - w + 1), i + 1),
                     f"tm{name}(t, {args}, {w})": lambda i: range(int(np.searchsorted(t, t[i] - w, side="right")), i + 1),
                     f"cum{name}({args})": lambda i: range(i + 1)}
            for call, rows_of in forms.items():
                got = np.asarray(E(call, {"x": x, "y": y, "t": t}).to_numpy(), dtype=float)
                for i in range(ROWS):
                    if call.startswith("cum") and not (present(x[i]) and present(y[i])):
                        continue  # a running statistic repeats its result at a null pair
                    rows = [j for j in rows_of(i) if present(x[j]) and present(y[j])]
                    want = fresh(name, [x[j] for j in rows], [y[j] for j in rows]) if rows else None
                    if not matches(got[i], want):
                        failures.append((call, seed, i, got[i], want and float(want[0])))
    assert not failures, f"{len(failures)} windows off, the first: {failures[:5]}"


# Two huge ticks in x that cancel, then two in y: the window's mean lies among the
# ordinary values again, as a fresh computation centres on it.
TICK_X = [1e32, -1e32, 100.5, 101.25, 99.75, 100.0, 101.0, 99.5]
TICK_Y = [50.5, 49.0, 52.25, 51.0, -1e29, 1e29, 48.5, 50.0]
TICKS = f"x = {TICK_X}; y = {TICK_Y}; ".replace("e+", "e")


def ticks_covar(rows, w=7):
    """The exact sample covariance of the count windows of w rows ending at rows."""
    out = []
    for i in rows:
        a, b = TICK_X[max(0, i - w + 1):i + 1], TICK_Y[max(0, i - w + 1):i + 1]
        mx, my = sum(map(F, a)) / len(a), sum(map(F, b)) / len(b)
        out.append(float(sum((F(u) - mx) * (F(v) - my) for u, v in zip(a, b)) / (len(a) - 1)))
    return out


@pytest.mark.parametrize("call, expected", [
    (TICKS + "mcovar(x, y, 7)[6:]", ticks_covar([6, 7])),
    (TICKS + "tmcovar(0..7, x, y, 7)[5:]", ticks_covar([5, 6, 7])),
    # Weights that cancel: null where they add up to 0, the small ones' sum where not.
    ("tmwavg(1 2 3, [1.0, 2.0, 3.0], [3.0, 1e17, -1e17], 2)", [1.0, 2.0, None]),
    ("mwavg([1.0, 2.0, 3.0, 4.0], [0.3, 1e17, -1e17, 1.0], 3)[2:]", [float((F(0.3) + F(2e17) - F(3e17)) / F(0.3)), -1e17]),
    ("cumwavg([1.0, 2.0, 3.0, 4.0], [0.3, 1e17, -1e17, 1.0])[2:]",
     [float((F(0.3) + F(2e17) - F(3e17)) / F(0.3)), float((F(0.3) + F(2e17) - F(3e17) + 4) / (F(0.3) + 1))]),
    ("wavg([1.0, 2.0, 3.0], [0.3, 1e17, -1e17])", [float((F(0.3) + F(2e17) - F(3e17)) / F(0.3))]),
    ("exec wavg(x, w) from table(1.0 2.0 3.0 4.0 5.0 as x, [0.3, 1e17, -1e17, 1e17, -1e17] as w, 1 1 1 2 2 as k) "
     "group by k", [float((F(0.3) + F(2e17) - F(3e17)) / F(0.3)), None]),
])
def test_the_quoted_windows_holding_huge_ticks(call, expected):
    got = E(call)
    got = got.to_numpy().astype(float) if hasattr(got, "to_numpy") else np.array([float(got) if not got.is_null() else np.nan])
    np.testing.assert_allclose(got, [np.nan if v is None else v for v in expected], rtol=1e-13, equal_nan=True)


# ---- pair statistics of integers are exact ----------------------------------------------

def integer_pairs(seed, dtype):
    """Two integral series with nulls: small values (many windows whose covariance is
    exactly 0), or values across the type's range (LONG ones whose sums of products
    pass 2^127)."""
    rng = np.random.default_rng(2000 + seed)
    n = 40
    info = np.iinfo(dtype)
    if seed % 2:
        x, y = rng.integers(-2, 3, n), rng.integers(-2, 3, n)
    else:
        x, y = (rng.integers(info.min + 1, info.max, n, dtype="int64") for _ in range(2))
    x, y = x.astype(dtype), y.astype(dtype)
    x[rng.random(n) < 0.1] = info.min
    y[rng.random(n) < 0.1] = info.min
    return x, y, np.cumsum(rng.integers(0, 3, n)).astype("int64"), int(rng.integers(2, 8))


def exact_pair(name, a, b):
    n = len(a)
    if n < 2:
        return None
    sx, sy = sum(a), sum(b)
    cxx, cyy = n * sum(v * v for v in a) - sx * sx, n * sum(v * v for v in b) - sy * sy
    cxy = n * sum(u * v for u, v in zip(a, b)) - sx * sy
    if name == "covar":
        return F(cxy, n * (n - 1))
    if name == "beta":
        return F(cxy, cxx) if cxx else None
    with decimal.localcontext() as context:
        context.prec = 60
        return Decimal(cxy) / (Decimal(cxx) * Decimal(cyy)).sqrt() if cxx and cyy else None


@pytest.mark.parametrize("dtype", ["int16", "int32", "int64"])
def test_pair_statistics_of_integers_are_exact(dtype):
    """covar and beta are the exact values rounded once, corr within 2 ulps; a covariance
    that is exactly 0 is 0, in every form."""
    wrong = []
    null = np.iinfo(dtype).min
    for seed in range(16):
        x, y, t, w = integer_pairs(seed, dtype)
        bound = {"x": x, "y": y, "t": t}
        for name in ("covar", "corr", "beta"):
            args = "y, x" if name == "beta" else "x, y"
            forms = {f"m{name}({args}, {w}, 1)": lambda i: range(max(0, i - w + 1), i + 1),
                     f"tm{name}(t, {args}, {w})": lambda i: range(int(np.searchsorted(t, t[i] - w, side="right")), i + 1),
                     f"cum{name}({args})": lambda i: range(i + 1)}
            for call, rows_of in forms.items():
                got = E(call, bound).to_numpy()
                for i in range(len(x)):
                    if call.startswith("cum") and (x[i] == null or y[i] == null):
                        continue
                    rows = [j for j in rows_of(i) if x[j] != null and y[j] != null]
                    want = exact_pair(name, [int(x[j]) for j in rows], [int(y[j]) for j in rows])
                    if want is None:
                        ok = math.isnan(got[i])
                    elif name == "corr":
                        ok = abs(got[i] - float(want)) <= 4.5e-16 * abs(float(want))
                    else:
                        ok = got[i] == float(want)
                    if not ok:
                        wrong.append((call, seed, i, got[i], want and float(want)))
            rows = [j for j in range(len(x)) if x[j] != null and y[j] != null]
            want = exact_pair(name, [int(x[j]) for j in rows], [int(y[j]) for j in rows])
            got = E(f"{name}({args})", bound)
            got = math.nan if got.is_null() else float(got)
            if want is None:
                ok = math.isnan(got)
            else:
                ok = got == float(want) if name != "corr" else abs(got - float(want)) <= 4.5e-16 * abs(float(want))
            if not ok:
                wrong.append((name, seed, got, want and float(want)))
    assert not wrong, f"{len(wrong)} off, the first: {wrong[:5]}"


@pytest.mark.parametrize("call, expected", [
    # A window without a non-null value is null.
    ("tmcount(0..4, [1.0, NULL, NULL, NULL, 2.0], 2)", [1, 1, None, None, 1]),
    ("tmsum(0..4, [1.0, NULL, NULL, NULL, 2.0], 2)", [1.0, 1.0, None, None, 2.0]),
    # The examples that fell through before.
    ("tmsum(0..5, [1e16, 1.0, -1e16, 1.0, 1.0, 1.0], 10)", [1e16, 1e16, 1.0, 2.0, 3.0, 4.0]),
    ("tmsum(0..5, [1e16, -1e16, 100.5, 101.25, 99.75, 100], 3)", [1e16, 0.0, 100.5, -1e16 + 201.75, 301.5, 301.0]),
    ("mcovar([1e16, 100.5, 101.25, 99.75, 100.0], [50.5, 49.0, 52.25, 51.0, 48.5], 3)[3:]", [0.46875, 0.9895833333333334]),
    ("wma([1e17, -1e17, 100.5, 101.25, 99.75], 2)[3:]", [101.0, 100.25]),
])
def test_edge_windows(call, expected):
    expected = [np.nan if v is None else v for v in expected]
    np.testing.assert_allclose(E(call).to_numpy().astype(float), expected, rtol=1e-15, equal_nan=True)


# ---- means of integers ------------------------------------------------------------------

def long_case(seed, rows=40):
    """LONG values near +-2^62 among small ones, some null, and LONG weights up to 2^62,
    some negative: sums beyond 2^64, sums of products beyond 2^127."""
    rng = np.random.default_rng(1000 + seed)
    big = rng.integers(2**62 - 2**20, 2**62, rows) * rng.choice([-1, 1], rows)
    x = np.where(rng.random(rows) < 0.5, big, rng.integers(-1000, 1000, rows)).astype("int64")
    weights = np.where(rng.random(rows) < 0.3, rng.integers(1, 2**62, rows), rng.integers(-3, 50, rows)).astype("int64")
    x[rng.random(rows) < 0.1] = np.iinfo(np.int64).min  # LONG null
    t = np.cumsum(rng.integers(0, 3, rows)).astype("int64")
    return x, weights, t, int(rng.integers(2, 8))


def mean_of(values, weights):
    return F(sum(values), len(values)) if values else None


def sum_of(values, weights):
    return F(sum(values)) if values else None


def weighted_mean_of(values, weights):
    total = sum(weights)
    return F(sum(v * w for v, w in zip(values, weights)), total) if values and total else None


def weighted_sum_of(values, weights):
    return F(sum(v * w for v, w in zip(values, weights))) if values else None


# call -> (the rows it takes at row i: 0 its count window, 1 its time window, 2 all rows
# up to it; the exact statistic of their non-null values and weights)
INTEGER_CALLS = {
    "mavg(x, {w}, 1)": (0, mean_of), "msum(x, {w}, 1)": (0, sum_of),
    "tmavg(t, x, {w})": (1, mean_of), "tmsum(t, x, {w})": (1, sum_of), "cumavg(x)": (2, mean_of),
    "mwavg(x, wt, {w}, 1)": (0, weighted_mean_of), "mwsum(x, wt, {w}, 1)": (0, weighted_sum_of),
    "tmwavg(t, x, wt, {w})": (1, weighted_mean_of), "tmwsum(t, x, wt, {w})": (1, weighted_sum_of),
    "cumwavg(x, wt)": (2, weighted_mean_of), "cumwsum(x, wt)": (2, weighted_sum_of),
}
WHOLE = {"avg(x)": mean_of, "mean(x)": mean_of, "wavg(x, wt)": weighted_mean_of, "wsum(x, wt)": weighted_sum_of}


def same(got, exact):
    return math.isnan(got) if exact is None else got == float(exact)


def test_every_mean_of_integers_is_of_the_exact_sum_rounded_once():
    null = np.iinfo(np.int64).min
    wrong = []
    for seed in range(40):
        x, wt, t, w = long_case(seed)
        bound = {"x": x, "wt": wt, "t": t}
        def pick(rows):
            rows = [j for j in rows if x[j] != null]
            return [int(x[j]) for j in rows], [int(wt[j]) for j in rows]
        windows = [(pick(range(max(0, i - w + 1), i + 1)),
                    pick(range(int(np.searchsorted(t, t[i] - w, side="right")), i + 1)), pick(range(i + 1)))
                   for i in range(len(x))]
        for template, (which, stat) in INTEGER_CALLS.items():
            call = template.format(w=w)
            got = E(call, bound).to_numpy()
            for i, taken in enumerate(windows):
                if which == 2 and x[i] == null:
                    continue  # a null input repeats the running result before it
                if not same(got[i], stat(*taken[which])):
                    wrong.append((call, seed, i, got[i], stat(*taken[which])))
        for call, stat in WHOLE.items():
            got, exact = float(E(call, bound)), stat(*pick(range(len(x))))
            if not same(got, exact):
                wrong.append((call, seed, got, exact))
    assert not wrong, f"{len(wrong)} off, the first: {wrong[:5]}"


def test_the_linearly_weighted_average_of_integers_is_exact():
    wrong = []
    for seed in range(20):
        x, _, _, w = long_case(seed)
        x[x == np.iinfo(np.int64).min] = 7
        got = E(f"wma(x, {w})", {"x": x}).to_numpy()
        for i in range(w - 1, len(x)):
            exact = F(sum(k * int(v) for k, v in zip(range(1, w + 1), x[i - w + 1:i + 1])), w * (w + 1) // 2)
            if got[i] != float(exact):
                wrong.append((seed, i, got[i], float(exact)))
    assert not wrong, wrong[:5]


def test_grouped_and_context_by_means_of_integers_round_once():
    # LONG nanosecond times: every group's sum lies far beyond 2^53, where a mean rounded
    # twice (the sum to a double, then the quotient) is an ulp off in many groups.
    rng = np.random.default_rng(7)
    rows, groups = 40_000, 2_000
    key = rng.integers(0, groups, rows)
    ns = (1_700_000_000_000_000_000 + rng.integers(0, 10**15, rows)).astype("int64")
    weight = rng.integers(-5, 1000, rows).astype("int64")
    frame = pd.DataFrame({"k": key, "ns": ns, "w": weight})
    bound = {"t": cv.Table.from_pandas(frame)}
    grouped = E("select avg(ns) as m, mean(ns) as e, wavg(ns, w) as a, wsum(ns, w) as s from t group by k order by k",
                bound).to_pandas()
    totals = {}
    for k, v, w in zip(key.tolist(), ns.tolist(), weight.tolist()):
        total, count, products, weights = totals.get(k, (0, 0, 0, 0))
        totals[k] = (total + v, count + 1, products + v * w, weights + w)
    groups_in_order = [totals[k] for k in sorted(totals)]
    exact = [float(F(total, count)) for total, count, _, _ in groups_in_order]
    assert grouped["m"].tolist() == exact and grouped["e"].tolist() == exact
    assert grouped["a"].tolist() == [float(F(p, w)) for _, _, p, w in groups_in_order]
    assert grouped["s"].tolist() == [float(p) for _, _, p, _ in groups_in_order]
    # context by gives each group's rows together, the groups in order of appearance.
    running = E("select k, cumavg(ns) as r, wavg(ns, w) as a from t context by k", bound).to_pandas()
    expected, sums = {}, {}
    for k, v in zip(key.tolist(), ns.tolist()):
        total, count = sums.get(k, (0, 0))
        sums[k] = (total + v, count + 1)
        expected.setdefault(k, []).append(float(F(*sums[k])))
    order = list(dict.fromkeys(key.tolist()))
    assert running["r"].tolist() == [m for k in order for m in expected[k]]
    assert running["a"].tolist() == [float(F(totals[k][2], totals[k][3])) for k in order for _ in expected[k]]


# ---- where the quick paths hand over ------------------------------------------------------

def edge_series(seed, rows=80):
    """LONG series whose sums cross 2^53 (a double holds the sum: one division) and 2^63
    (64 bits hold it), whose means fall on ties and beside powers of two, and whose huge
    values sit among tiny ones."""
    rng = np.random.default_rng(5000 + seed)
    kind = seed % 4
    if kind == 0:  # around the LONG range, both signs: sums past 2^63 and back
        x = (2**62 - rng.integers(0, 2**20, rows)) * rng.choice([-1, 1], rows)
        small = rng.random(rows) < 0.4
        x[small] = rng.integers(-10, 10, small.sum())
    elif kind == 1:  # around 2^51: sums cross 2^53 as the window grows and shrinks
        x = 2**51 + rng.integers(-2**20, 2**20, rows) * rng.choice([1, 1, -3], rows)
    elif kind == 2:  # multiples of 4 near 2^54 (and their midpoints): means on ties
        x = 2**54 + 2 * rng.integers(-8, 8, rows)
    else:  # powers of two, a unit off them, and tiny values
        x = (2 ** rng.integers(40, 62, rows) + rng.integers(-1, 2, rows)) * rng.choice([-1, 1], rows)
        x[rng.random(rows) < 0.3] = 1
    x = x.astype("int64")
    x[rng.random(rows) < 0.05] = np.iinfo(np.int64).min  # LONG null
    t = np.cumsum(rng.integers(0, 3, rows)).astype("int64")
    return x, t, int(rng.integers(2, 9))


def nearest(values, count=None):
    return float(F(sum(values), count if count is not None else len(values))) if values else None


def test_integer_means_and_sums_where_the_quick_paths_hand_over_are_exact():
    null = np.iinfo(np.int64).min
    wrong = []
    for seed in range(40):
        x, t, w = edge_series(seed)
        bound = {"x": x, "t": t}
        def taken(rows):
            return [int(x[j]) for j in rows if x[j] != null]
        for call, rows_at, stat in [
            (f"mavg(x, {w}, 1)", lambda i: range(max(0, i - w + 1), i + 1), nearest),
            (f"sma(x, {w})", lambda i: range(max(0, i - w + 1), i + 1),
             lambda v: nearest(v) if len(v) == w else None),
            (f"msum(x, {w}, 1)", lambda i: range(max(0, i - w + 1), i + 1), lambda v: nearest(v, 1)),
            ("cumavg(x)", lambda i: range(i + 1), nearest),
            (f"tmavg(t, x, {w})", lambda i: range(int(np.searchsorted(t, t[i] - w, side="right")), i + 1), nearest),
            (f"tmsum(t, x, {w})", lambda i: range(int(np.searchsorted(t, t[i] - w, side="right")), i + 1),
             lambda v: nearest(v, 1)),
        ]:
            got = E(call, bound).to_numpy()
            for i in range(len(x)):
                want = stat(taken(rows_at(i)))
                if want is None and call.startswith("cumavg"):
                    continue
                if not (math.isnan(got[i]) if want is None else got[i] == want):
                    wrong.append((call, seed, i, got[i], want))
        full = np.where(x == null, 7, x)
        got = E(f"wma(x, {w})", {"x": full}).to_numpy()
        for i in range(w - 1, len(x)):
            exact = F(sum(k * int(v) for k, v in zip(range(1, w + 1), full[i - w + 1:i + 1])), w * (w + 1) // 2)
            if got[i] != float(exact):
                wrong.append(("wma", seed, i, got[i], float(exact)))
    assert not wrong, f"{len(wrong)} off, the first: {wrong[:5]}"


def two_sum_running(values):
    """cumsum and cumavg of doubles as a compensated sum with Knuth's two-sum computes
    them: the bits the engine gives."""
    total, lost, count, sums, means = 0.0, 0.0, 0, [], []
    for v in values:
        if not math.isnan(v):
            t = total + v
            back = t - total
            lost += (total - (t - back)) + (v - back)
            total, count = t, count + 1
        sums.append(total + lost if count else math.nan)
        means.append((total + lost) / count if count else math.nan)
    return sums, means


@pytest.mark.parametrize("seed", range(6))
def test_cumulative_sums_and_means_of_doubles_keep_the_bits_of_a_two_sum(seed):
    # Huge and tiny values of both signs, values that cancel the total, and a total that
    # stays near 0: the running total is now the larger operand, now the smaller.
    rng = np.random.default_rng(seed)
    x = rng.standard_normal(400) * 10.0 ** rng.integers(-8, 20, 400)
    x[rng.integers(0, 400, 20)] = np.nan
    x[200:260] = np.where(np.arange(60) % 2, 1.0, -1.0) * 2.5
    sums, means = two_sum_running(x.tolist())
    got_sums, got_means = (E(f"{f}(x)", {"x": x}).to_numpy() for f in ("cumsum", "cumavg"))
    np.testing.assert_array_equal(got_sums, np.array(sums))
    np.testing.assert_array_equal(got_means, np.array(means))


def long_running_series(seed, rows=1500):
    """LONG series long enough for the running mean's blocks of four rows at a time, whose
    means fall on ties, beside powers of two, an ulp either way of the quotient of the
    rounded sum, and past a value too large for the blocks."""
    rng = np.random.default_rng(7000 + seed)
    kind = seed % 5
    if kind == 0:  # one odd value in [2^53, 2^54): every mean a tie between two doubles
        x = np.full(rows, 2**53 + 1 + 2 * int(rng.integers(0, 2**20)))
    elif kind == 1:  # values beside 2^50: means on and a unit off a power of two
        x = 2**50 + rng.integers(-3, 4, rows)
    elif kind == 2:  # values near 1e15 (sums past 2^64), some negative
        x = rng.integers(10**15 - 10**13, 10**15 + 10**13, rows) * rng.choice([1, 1, 1, -1], rows)
    elif kind == 3:  # values near -2^53 with huge ones among them, which blocks do not take
        x = -(2**53) + rng.integers(-2**30, 2**30, rows)
        x[rng.integers(0, rows, 3)] = 2**62 - 7
    else:  # values up to 2^54 in size, both signs: the largest a block takes
        x = (2**54 - rng.integers(0, 2**10, rows)) * rng.choice([-1, 1], rows)
    x = x.astype("int64")
    x[rng.random(rows) < 0.02] = np.iinfo(np.int64).min  # LONG null
    return x


@pytest.mark.parametrize("seed", range(10))
def test_long_running_means_are_of_the_exact_sum_rounded_once(seed):
    x = long_running_series(seed)
    got = E("cumavg(x)", {"x": x}).to_numpy()
    total, count, want = 0, 0, []
    for v in x.tolist():
        if v != np.iinfo(np.int64).min:
            total, count = total + v, count + 1
        want.append(float(F(total, count)) if count else math.nan)
    np.testing.assert_array_equal(got, np.array(want))
