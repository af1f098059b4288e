"""The rules every form of a statistic follows (aggregate, group by, cumulative, moving,
time-window and the reactive state engine), against Python's exact integers: integers
keep their order in every ranking of a window; a LONG sum beyond the LONG range is
null, never wrapped; a statistic that computes with an infinity is null, one that picks
values takes it as a value; tmfirst and tmlast give the window's end elements, null or
not."""
import math
import os

import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv
from engine_bulk_check import assert_engine_equals_bulk

E = cv._global_exec
TOP = 2**63 - 1  # the largest LONG; -2^63 is its null
LONG_NULL = -(2**63)


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("window_rules_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


def values(call, bound=None):
    """The call's result as a list (a scalar's of one), None for null."""
    out = E(call, bound or {})
    if hasattr(out, "to_list"):
        out = out.to_list()
    else:
        out = [None if out.is_null() else out.to_python()]
    return [None if v is None or (isinstance(v, float) and math.isnan(v)) else v for v in out]


def time_window(t, i, w):
    return range(int(np.searchsorted(t, t[i] - w, side="right")), i + 1)


def count_window(i, w):
    return range(max(0, i - w + 1), i + 1)


# ---- integers keep their order in every ranking of a window ---------------------------

def near_top(rng, n):
    """LONG values within a few units of the largest LONG (equal as doubles), ties and nulls."""
    x = (TOP - rng.integers(0, 5, n)).astype("int64")
    x[rng.random(n) < 0.15] = LONG_NULL
    return x


def test_the_quoted_time_window_ranks_of_longs():
    x = "[9223372036854775805, 9223372036854775807, 9223372036854775806]"
    assert values(f"tmrank(1 2 3, {x}, true, 10)") == [0, 1, 1]
    assert values(f"tmrank(1 2 3, {x}, false, 10)") == [0, 0, 1]


def test_rankings_and_orderings_of_integers_in_windows_compare_them_exactly():
    wrong = []
    for seed in range(12):
        rng = np.random.default_rng(seed)
        n, w = 40, int(rng.integers(2, 9))
        x = near_top(rng, n)
        t = np.cumsum(rng.integers(0, 3, n)).astype("int64")
        bound = {"x": x, "t": t, "v": np.arange(1.0, n + 1)}
        xs = [None if v == LONG_NULL else int(v) for v in x]

        def rank(rows, i, ascending):
            if xs[i] is None:
                return None
            vals = [xs[j] for j in rows if xs[j] is not None]
            return sum(v < xs[i] if ascending else v > xs[i] for v in vals)

        def top_positions(rows, k, ascending, latest=False):  # among equal values the oldest first, or the latest
            rows = [j for j in rows if xs[j] is not None]
            return sorted(rows, key=lambda j: (xs[j] if ascending else -xs[j], -j if latest else j))[:k]

        def run(rows, i, above):  # the values right before i, inside the window, above (below) it
            if xs[i] is None:
                return None
            count = 0
            for j in reversed([j for j in rows if j < i]):
                if xs[j] is None or not (xs[j] > xs[i] if above else xs[j] < xs[i]):
                    break
                count += 1
            return count

        expected = {
            f"tmrank(t, x, true, {w})": [rank(time_window(t, i, w), i, True) for i in range(n)],
            f"tmrank(t, x, false, {w})": [rank(time_window(t, i, w), i, False) for i in range(n)],
            f"mrank(x, false, {w}, 1)": [rank(count_window(i, w), i, False) for i in range(n)],
            "cumrank(x)": [rank(range(i + 1), i, True) for i in range(n)],
            f"mTopRange(x, {w})": [run(count_window(i, w), i, False) for i in range(n)],
            f"mLowRange(x, {w})": [run(count_window(i, w), i, True) for i in range(n)],
            f"tmTopRange(t, x, {w})": [run(time_window(t, i, w), i, False) for i in range(n)],
            f"msumTopN(v, x, {w}, 2)": [float(sum(j + 1 for j in top_positions(count_window(i, w), 2, True, True)))
                                         or None for i in range(n)],
            f"msumTopN(v, x, {w}, 2, false)": [float(sum(j + 1 for j in top_positions(count_window(i, w), 2, False, True)))
                                                or None for i in range(n)],
        }
        # tmrank's shares: rank + 1 over the window's count.
        shares = []
        for i in range(n):
            rows = [j for j in time_window(t, i, w) if xs[j] is not None]
            r = rank(time_window(t, i, w), i, True)
            shares.append(None if r is None else (r + 1) / len(rows))
        expected[f"tmrank(t, x, true, {w}, true)"] = shares
        for call, want in expected.items():
            got = values(call, bound)
            if got != want:
                wrong.append((seed, call, got, want))
        got = E(f"movingTopNIndex(x, {w}, 2)", bound)
        want = [top_positions(count_window(i, w), 2, True) for i in range(n)]
        if [list(r) for r in got] != want:
            wrong.append((seed, "movingTopNIndex", got, want))
        if values("aggrTopN(sum, v, x, 1)", bound) != [float(top_positions(range(n), 1, True)[0] + 1)]:
            wrong.append((seed, "aggrTopN"))
    assert not wrong, wrong[:3]


# ---- a LONG sum beyond the LONG range is null --------------------------------------------

def long_or_null(total):
    return total if -(2**63) < total < 2**63 else None


def huge_longs(rng, n):
    """LONG values near +-2^62 among small ones, and nulls: sums pass the range both ways
    and come back."""
    big = rng.integers(2**62 - 2**40, 2**62, n) * rng.choice([-1, 1], n)
    x = np.where(rng.random(n) < 0.6, big, rng.integers(-1000, 1000, n)).astype("int64")
    x[rng.random(n) < 0.1] = LONG_NULL
    return x


@pytest.mark.parametrize("call, expected", [
    ("sum([4611686018427387904, 4611686018427387904, 5])", [None]),
    ("cumsum([4611686018427387904, 4611686018427387904, 5])", [2**62, None, None]),
    ("cumsum([-9223372036854775807, -2])", [-(2**63) + 1, None]),
    # Back inside the range: the exact value again.
    ("cumsum([4611686018427387904, 4611686018427387904, -4611686018427387904, 5])", [2**62, None, 2**62, 2**62 + 5]),
    ("contextSum([4611686018427387904, 4611686018427387904], 1 1)", [None]),
])
def test_the_quoted_long_sums(call, expected):
    assert values(call) == expected


def test_long_sums_in_every_form_are_exact_or_null():
    wrong = []
    for seed in range(15):
        rng = np.random.default_rng(seed)
        n = 60
        x = huge_longs(rng, n)
        xs = [None if v == LONG_NULL else int(v) for v in x]
        present = [v for v in xs if v is not None]
        running, total, seen = [], 0, False
        for v in xs:
            if v is not None:
                total, seen = total + v, True
            running.append(long_or_null(total) if seen else None)
        bound = {"x": x, "k": rng.integers(0, 3, n)}
        checks = {"sum(x)": [long_or_null(sum(present))], "cumsum(x)": running,
                  "contextSum(x, x)": [long_or_null(sum(present))]}
        for call, want in checks.items():
            if values(call, bound) != want:
                wrong.append((seed, call, values(call, bound), want))
        # group by and context by, by few keys (blocks of rows) and by many (one sweep).
        for keys in (3, 40):
            k = rng.integers(0, keys, n)
            bound = {"t": cv.Table.from_pandas(pd.DataFrame({"k": k, "x": x}))}
            got = values("exec sum(x) as s from t group by k order by k", bound)
            sums = {}
            for key, v in zip(k.tolist(), xs):
                sums.setdefault(key, []).append(v)
            want = [long_or_null(sum(v for v in sums[key] if v is not None)) if any(v is not None for v in sums[key])
                    else None for key in sorted(sums)]
            if got != want:
                wrong.append((seed, keys, "group by", got, want))
    assert not wrong, wrong[:3]


def test_grouped_long_sums_of_many_rows_are_exact_or_null():
    # Enough rows and keys for the grouped paths that take blocks of rows and one sweep.
    rng = np.random.default_rng(5)
    for rows, keys in ((300_000, 7), (300_000, 20_000)):
        x = rng.integers(2**62 - 2**30, 2**62, rows) * rng.choice([-1, 1], rows, p=[0.45, 0.55])
        x = x.astype("int64")
        k = rng.integers(0, keys, rows)
        got = values("exec sum(x) as s from t group by k order by k",
                     {"t": cv.Table.from_pandas(pd.DataFrame({"k": k, "x": x}))})
        sums = {}
        for key, v in zip(k.tolist(), x.tolist()):
            sums[key] = sums.get(key, 0) + v
        assert got == [long_or_null(sums[key]) for key in sorted(sums)], (rows, keys)


@pytest.mark.parametrize("piece", [1, 9])
def test_the_reactive_state_engine_gives_the_running_long_sums_and_ranks(piece):
    rng = np.random.default_rng(11)
    n = 90
    frame = pd.DataFrame({"symbol": rng.choice(["a", "b", "c"], n), "q": huge_longs(rng, n), "r": near_top(rng, n),
                          "ts": pd.Timestamp("2024-01-02") + pd.to_timedelta(np.cumsum(rng.integers(0, 3, n)), unit="s")})
    E("src = t", {"t": cv.Table.from_pandas(frame)})
    assert_engine_equals_bulk(["cumsum(q)", "tmrank(ts, r, true, 4s)", "mrank(r, false, 3, 1)"], n, piece)
    # Each key's running sums (the bulk query's, key by key), against Python's integers.
    per_key = {}
    for sym, q in zip(frame["symbol"], frame["q"]):
        per_key.setdefault(sym, []).append(None if q == LONG_NULL else int(q))
    want = []
    for sym in dict.fromkeys(values("exec symbol from src context by symbol")):
        total, seen = 0, False
        for v in per_key[sym]:
            if v is not None:
                total, seen = total + v, True
            want.append(long_or_null(total) if seen else None)
    assert values("exec cumsum(q) as c from src context by symbol") == want


# ---- a statistic that computes with an infinity is null -----------------------------------

ONE = ["sum", "avg", "std", "var", "stdp", "varp", "skew", "kurtosis", "sum2", "prod"]
PAIRS = ["covar", "corr", "beta", "wsum", "wavg"]
RUNNING = ["cumsum", "cumavg", "cumstd", "cumvar", "cumstdp", "cumvarp", "cumprod", "cumsum2"]
RUNNING_PAIRS = ["cumcovar", "cumcorr", "cumbeta", "cumwsum", "cumwavg"]


def with_infinities(seed, n):
    """Binds x and y in the session: values near 1 with nulls and some +-inf (a bound
    numpy infinity would arrive as null). Returns the rows of x's and y's infinities
    and nulls, and the times t."""
    rng = np.random.default_rng(seed)
    x = 1 + rng.random(n).round(3)
    y = 2 + rng.random(n).round(3)
    infinite = {"x": rng.random(n) < 0.1, "y": rng.random(n) < 0.05}
    null = {"x": rng.random(n) < 0.1, "y": rng.random(n) < 0.1}
    t = np.cumsum(rng.integers(0, 3, n)).astype("int64")
    signs = {name: rng.choice([-1.0, 1.0], n) for name in ("x", "y")}
    bound = {"X": x, "Y": y, "t": t}
    script = "x = X; y = Y; "
    for name in ("x", "y"):
        bound[f"{name}Inf"] = np.flatnonzero(infinite[name]).astype("int32")
        bound[f"{name}Sign"] = signs[name][infinite[name]]
        bound[f"{name}Null"] = np.flatnonzero(null[name] & ~infinite[name]).astype("int32")
        script += (f"{name}[{name}Inf] = {name}Sign * (-log(0.0)); "
                   f"{name}[{name}Null] = NULL; ")
    E(script, bound)
    E("tt = T", {"T": t})
    return infinite, null, t


def close(a, b):
    if a is None or b is None:
        return a is None and b is None
    return abs(a - b) <= 1e-9 * max(1.0, abs(b))


def test_statistics_over_windows_and_series_holding_an_infinity_are_null():
    wrong = []
    n = 30
    for seed in range(8):
        infinite, null, t = with_infinities(seed, n)
        w = 4

        def inf_in(rows, pair):
            rows = [j for j in rows if not null["x"][j] and (not pair or not null["y"][j])]
            return any(infinite["x"][j] or (pair and infinite["y"][j]) for j in rows)

        def expected(name, rows, pair):
            """null where the window's values hold an infinity, else the aggregate's value."""
            if inf_in(rows, pair):
                return None
            a, b = rows[0], rows[-1] + 1
            args = f"x[{a}:{b}], y[{a}:{b}]" if pair else f"x[{a}:{b}]"
            if name in ("beta",):
                args = f"y[{a}:{b}], x[{a}:{b}]"
            return values(f"{name}({args})")[0]

        for name in ONE + PAIRS:
            pair = name in PAIRS
            args = ("y, x" if name == "beta" else "x, y") if pair else "x"
            shape = ", true" if name in ("skew", "kurtosis") else ""
            calls = {f"m{name}({args}, {w}{shape}, 1)": lambda i: list(count_window(i, w)),
                     f"tm{name}(tt, {args}, {w})": lambda i: list(time_window(t, i, w))}
            for call, rows_of in calls.items():
                got = values(call)
                for i in range(n):
                    want = expected(name, rows_of(i), pair)
                    if not close(got[i], want):
                        wrong.append((seed, call, i, got[i], want))
            # The aggregate and group by forms over the whole series and per key.
            whole = values(f"{name}({args})")[0]
            if inf_in(range(n), pair) and whole is not None:
                wrong.append((seed, name, "aggregate", whole))
        for name in RUNNING + RUNNING_PAIRS:
            pair = name in RUNNING_PAIRS
            args = ("y, x" if name == "cumbeta" else "x, y") if pair else "x"
            got = values(f"{name}({args})")
            for i in range(n):
                if inf_in(range(i + 1), pair) and got[i] is not None:
                    wrong.append((seed, name, i, got[i]))
        keys = np.arange(n) % 3
        E("g = table(K as k, x, y)", {"K": keys})
        grouped = E("select sum(x) as s, avg(x) as a, std(x) as d, sum2(x) as q, wavg(x, y) as w, wsum(x, y) as ws "
                    "from g group by k order by k").to_pandas()
        for key in range(3):
            rows = [j for j in range(n) if keys[j] == key]
            for column, pair in (("s", False), ("a", False), ("d", False), ("q", False), ("w", True), ("ws", True)):
                if inf_in(rows, pair) and not math.isnan(grouped[column][key]):
                    wrong.append((seed, "group by", column, key, grouped[column][key]))
    assert not wrong, f"{len(wrong)} off, the first: {wrong[:4]}"


@pytest.mark.parametrize("call, expected", [
    # The quoted spreads: null while the infinity is in the window.
    ("mstd(x, 3)", [None, None, None, None, 1.0]),
    ("mvarp(x, 3)", [None, None, None, None, 2 / 3]),
    ("tmstd(1..5, x, 3)", [None, None, None, None, 1.0]),
    ("mprod(x, 3)", [None, None, None, None, 60.0]),
    ("ema(x, 2)", [None] * 5),  # the infinity has a weight in every later average
    # Statistics that pick a value take it as one.
    ("mmax(x, 3)", [None, None, math.inf, math.inf, 5.0]),
    ("cummax(x)", [1.0] + [math.inf] * 4),
    ("mmed(x, 3)", [None, None, 3.0, 4.0, 4.0]),
])
def test_the_quoted_windows_holding_an_infinity(call, expected):
    assert values(f"x = [1.0, -log(0.0), 3.0, 4.0, 5.0]; {call}") == expected


@pytest.mark.parametrize("piece", [1, 7])
def test_the_reactive_state_engine_gives_the_window_rules_over_infinities_and_huge_ticks(piece):
    """The engine's states step the same kernels as the vectors: null over an infinity,
    weights that cancel and huge ticks as exact as a fresh computation."""
    x = [1.0, math.inf, 3.0, 4.0, 5.0, 6.0, 1e32, -1e32, 100.5, 101.25, 99.75]
    w = [0.3, 2.0, 1.0, 1e17, -1e17, 1.0, 2.0, 0.5, 1.5, 1.0, 2.0]
    n = len(x)
    script = "src = table(take(`a`b, {n}) as symbol, 2024.01.02T00:00:00 + (0..{last}) as ts, X as x, W as w); " \
             "update src set x = -log(0.0) where x = 1.0e300".format(n=2 * n, last=2 * n - 1)
    # Both keys get the series, interleaved; the infinity is bound as a huge finite
    # marker (a bound numpy infinity arrives as null) and set in the script.
    xs = np.repeat([1e300 if math.isinf(v) else v for v in x], 2)
    E(script, {"X": xs, "W": np.repeat(w, 2)})
    metrics = ["mstd(x, 3)", "tmvar(ts, x, 3s)", "cumprod(x)", "mwavg(x, w, 3)", "tmwavg(ts, x, w, 3s)",
               "mcovar(x, w, 3)", "tmbeta(ts, w, x, 3s)", "cumsum(x)"]
    assert_engine_equals_bulk(metrics, 2 * n, piece)
    got = values("exec mstd(x, 3) from src context by symbol")[:n]
    assert got[:6] == [None] * 4 + [1.0, 1.0]


# ---- tmfirst and tmlast give the window's end elements, null or not ---------------------

def test_tmfirst_and_tmlast_give_the_windows_end_elements_null_or_not():
    assert values("tmfirst(1 2 3, [NULL, 2.0, 3.0], 10)") == [None, None, None]
    assert values("tmlast(1 2 3, [1.0, 2.0, NULL], 10)") == [1.0, 2.0, None]
    wrong = []
    for seed in range(10):
        rng = np.random.default_rng(seed)
        n, w = 30, int(rng.integers(1, 6))
        x = rng.integers(0, 100, n).astype("int32")
        x[rng.random(n) < 0.3] = np.iinfo(np.int32).min
        t = np.cumsum(rng.integers(0, 3, n)).astype("int64")
        xs = [None if v == np.iinfo(np.int32).min else int(v) for v in x]
        bound = {"x": x, "t": t}
        first = [xs[time_window(t, i, w)[0]] for i in range(n)]
        if values(f"tmfirst(t, x, {w})", bound) != first or values(f"tmlast(t, x, {w})", bound) != xs:
            wrong.append(seed)
        # The count windows' forms agree (minPeriods 1 where the window holds a value).
        if values(f"mfirst(x, {w}, 1)", bound)[w - 1:] != [xs[i - w + 1] if any(v is not None for v in xs[i - w + 1:i + 1])
                                                               else None for i in range(w - 1, n)]:
            wrong.append((seed, "mfirst"))
    assert not wrong, wrong
