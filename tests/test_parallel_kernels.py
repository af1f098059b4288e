"""Kernels that run on several threads give exactly the results of one thread.

Every case of CASES runs in two fresh processes, one started with `-workerNum 1` and one
with `-workerNum 8`, on the same randomized data with nulls; the results must be equal
bit for bit (row order included). The data is long enough to be cut into many morsels.
A second test runs queries from several Python threads at once.
"""
import base64
import json
import pickle
import threading

import numpy as np
import pytest

from conftest import run_pythons

ROWS = 600_000

# Columns of `t` (and the same names as vectors): x, y DOUBLE with nulls; i INT with
# nulls; l LONG; f FLOAT; b BOOL; s SYMBOL over 1,000 names with nulls; str STRING; d
# DATE; ts TIMESTAMP.
CASES = {
    "arith": "x * 2.0 + 1.0",
    "arith_int": "i * 3 - l",
    "mixed_types": "i + x / f",
    "divide": "l / i",
    "mod": "l % 7",
    "power": "pow(x, 2)",
    "compare": "x > 0.5",
    "compare_vectors": "x <= y",
    "logic": "(x > 0.2) and (y < 0.8) or b",
    "negate": "-x",
    "not": "not b",
    "cast_int": "int(x * 1000)",
    "cast_text": "string(i)",
    "concat": "str + \"_\"",
    "temporal": "d + i % 30",
    "abs": "abs(i - 500)",
    "iif": "iif(x > 0.5, x, y)",
    "iif_null_condition": "iif(i > 0, l, i)",
    "iif_scalar": "iif(b, d, 2024.01.01)",
    "sum": "sum(x)",
    "sum_int": "sum(i)",
    "avg": "avg(x)",
    "std": "std(x)",
    "var_int": "var(i)",
    "skew": "skew(x)",
    "kurtosis": "kurtosis(l)",
    "min_max": "[min(x), max(x), min(i), max(l)]",
    "imin_imax": "[imin(x), imax(x), imin(i), imax(f)]",
    "count": "count(x)",
    "percentile": "percentile(x, 95)",
    "quantile_methods": "each(m -> quantile(y, 0.3, m), `linear`lower`higher`nearest`midpoint)",
    "median": "med(i)",
    "symbol_equal": "s == `S0100",
    "symbol_in": "s in `S0001`S0100`S0500`nothere",
    "where_and": "select s, x, ts from t where x > 0.7 and s in `S0001`S0002`S0003`S0004`S0005",
    "where_gather": "select * from t where y < 0.4, i > 0",
}

CHILD = """
import base64, json, pickle, sys
import numpy as np
import _corvalithcpp as cv

def data(rows):
    rng = np.random.default_rng(20240611)
    def nulls(a, share=0.05):
        a = a.astype(object)
        a[rng.random(rows) < share] = None
        return a
    x = rng.random(rows); x[rng.random(rows) < 0.05] = np.nan
    y = rng.random(rows); y[rng.random(rows) < 0.05] = np.nan
    names = np.array([f"S{k:04d}" for k in range(1000)])
    return {
        "x": x, "y": y,
        "i": nulls(rng.integers(-1000, 1000, rows)),
        "l": rng.integers(-10**12, 10**12, rows),
        "f": rng.random(rows).astype(np.float32) + 0.5,
        "b": rng.random(rows) < 0.5,
        "s": nulls(names[rng.integers(0, 1000, rows)]),
        "str": nulls(names[rng.integers(0, 1000, rows)]),
        "d": np.datetime64("2020-01-01") + rng.integers(0, 2000, rows).astype("timedelta64[D]"),
        "ts": np.datetime64("2020-01-01T00:00:00.000") + rng.integers(0, 10**11, rows).astype("timedelta64[ms]"),
    }

def plain(value):
    if isinstance(value, cv.Table):
        frame = value.to_pandas()
        return {c: frame[c].to_numpy() for c in frame.columns}
    if isinstance(value, cv.Vector):
        return value.to_numpy()
    return value.to_python()

cv.pyobjs_init()
cv.cr_init(["-workerNum", sys.argv[1]])
rows, cases = int(sys.argv[2]), json.loads(sys.argv[3])
session = cv.Session()
columns = data(rows)
session.variable({"cols": cv.Table.from_pandas(__import__("pandas").DataFrame(columns),
                  types={"i": "INT", "s": "SYMBOL", "str": "STRING", "d": "DATE", "ts": "TIMESTAMP"})})
session.exec("t = cols; x = t.x; y = t.y; i = t.i; l = t.l; f = t.f; b = t.b; s = t.s; str = t.str; d = t.d; ts = t.ts")
out = {}
for name, script in cases.items():
    out[name] = plain(session.exec(script))
sys.stdout.write(base64.b64encode(pickle.dumps(out)).decode())
"""


def cases_script(workers, cases, rows=ROWS):
    """The script of a fresh process that runs `cases` with `workers` worker threads."""
    return "import sys; sys.argv = ['child', %r, %r, %r]\n" % (str(workers), str(rows), json.dumps(cases)) + CHILD


def same(a, b):
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, np.ndarray):
        if a.dtype != b.dtype or a.shape != b.shape:
            return False
        if a.dtype.kind == "f":
            return a.tobytes() == b.tobytes()
        return bool(np.all((a == b) | (pd_isnull(a) & pd_isnull(b))))
    if isinstance(a, float) and isinstance(b, float):
        return np.float64(a).tobytes() == np.float64(b).tobytes()
    return a == b


def pd_isnull(a):
    import pandas as pd
    return pd.isnull(a)


@pytest.fixture(scope="module")
def results():
    return [pickle.loads(base64.b64decode(out))
            for out in run_pythons([cases_script(1, CASES), cases_script(8, CASES)])]


@pytest.mark.parametrize("name", sorted(CASES))
def test_parallel_result_equals_single_thread(results, name):
    one, many = results
    assert same(one[name], many[name]), f"{name}: {CASES[name]}"


def test_queries_from_several_threads_at_once():
    import _corvalithcpp as cv
    cv.pyobjs_init()
    if not cv.cr_check():
        cv.cr_init([])
    rng = np.random.default_rng(5)
    x = rng.random(ROWS)
    scripts = ["x * 2.0 + 1.0", "x > 0.5", "-x", "int(x * 100)"]
    base = cv.Session()
    base.variable({"x": x})
    expected = [base.exec(s).to_numpy() for s in scripts]
    failures = []

    def worker(k):
        session = cv.Session()
        session.variable({"x": x})
        for r in range(6):
            j = (k + r) % len(scripts)
            got = session.exec(scripts[j]).to_numpy()
            if got.tobytes() != expected[j].tobytes():
                failures.append((k, scripts[j]))

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
