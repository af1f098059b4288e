"""Sorts, joins and grouped queries over randomized data with nulls: the same results,
row order included, with one worker thread and with eight; orders that agree with
Python's on every key type; queries run from several Python threads at once."""
import hashlib
import json
import os
import threading

import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv
from conftest import run_pythons

# Tables made from one seed, large enough that the kernels split their work:
#   t: 300,000 trades (sym with nulls, time with nulls and ties, price with NaN and
#      nulls, qty with nulls) in no particular order;
#   q: quotes (sym, time, bid) over the same symbols;
#   r: one row per symbol and a few more (sym, sector), some symbols missing;
#   w: the trades' keys that are hashed: id (64-bit integers of a very wide range, about
#      half of them distinct, with nulls), text (with the empty text and None), d
#      (doubles with NaN, nulls and both zeros), with price and qty.
MAKE_TABLES = """
import numpy as np
import pandas as pd

def make_tables(n=300_000, seed=5):
    rng = np.random.default_rng(seed)
    names = np.array(["S%03d" % i for i in range(400)] + [""])
    start = np.datetime64("2024-01-02T09:30:00", "ns")
    def times(count):
        t = start + rng.integers(0, 6 * 3600, count).astype("timedelta64[s]")
        return np.where(rng.random(count) < 0.01, np.datetime64("NaT"), t)
    price = rng.random(n) * 100
    price[rng.random(n) < 0.02] = np.nan
    t = pd.DataFrame({
        "sym": names[rng.integers(0, len(names), n)],
        "time": times(n),
        "price": price,
        "qty": pd.array(np.where(rng.random(n) < 0.02, None, rng.integers(-50, 1000, n)), dtype="Int32"),
    })
    m = n // 3
    q = pd.DataFrame({"sym": names[rng.integers(0, len(names), m)], "time": times(m), "bid": rng.random(m)})
    k = 350
    r = pd.DataFrame({"sym": np.concatenate([names[rng.permutation(400)[:k]], ["S000", "ZZZ"]]),
                      "sector": rng.integers(0, 9, k + 2).astype("int32")})
    pool = rng.integers(-(1 << 62), 1 << 62, n // 2)
    drawn = rng.integers(0, len(pool), n)
    words = np.array(["w%d" % v for v in range(20_000)] + ["", None], dtype=object)
    d = (drawn % 3000 - 1500) / 8.0
    d[drawn % 3000 == 1500] = -0.0
    d[drawn % 97 == 0] = np.nan
    w = pd.DataFrame({
        "id": pd.array(np.where(drawn % 53 == 0, None, pool[drawn]), dtype="Int64"),
        "text": words[rng.integers(0, len(words), n)],
        "d": d,
        "price": t["price"],
        "qty": t["qty"],
    })
    return {"t": t, "q": q, "r": r, "w": w}
"""

TYPES = {"sym": "SYMBOL", "time": "TIMESTAMP", "id": "LONG", "text": "STRING"}

# Every kernel that runs on several threads, by the query that reaches it.
CASES = {
    "order by sym, time": "select * from t order by sym, time",
    "order by price desc, qty": "select * from t order by price desc, qty",
    "isort": "isort(t.time)",
    "sortBy!": "u = select * from t; sortBy!(u, `qty`sym, [false, true]); u",
    "context by csort": "select sym, time, cumsum(qty) as c from t context by sym csort time, price",
    "lj": "lj(t, r, `sym)",
    "ej": "ej(t, r, `sym)",
    "fj": "fj(t, r, `sym)",
    "left join": "select * from t left join r on t.sym = r.sym",
    "inner join": "select * from t inner join r on t.sym = r.sym",
    "aj": "aj(t, q, `sym`time)",
    "group by sym": "select count(price) as c, sum(qty) as s, avg(price) as a, min(price) as lo, max(qty) as hi, "
                    "first(time) as f, last(price) as l from t group by sym",
    "group by sym, minute": "select sum(price) as s, count(*) as n from t group by sym, minute(time) as m",
    # integer keys with nulls: a narrow range, a wider one, and as a later key
    "group by qty": "select count(*) as n, sum(price) as s, first(time) as f from t group by qty",
    "group by qty * 300": "select count(*) as n, avg(price) as a from t group by qty * 300 as q",
    "group by sym, qty": "select count(*) as n, sum(price) as s from t group by sym, qty",
    "sums together by sym, minute": "select sum(qty) as q, avg(price) as a, sum(price) + 1 as s from t "
                                    "where qty > 0 group by sym, minute(time) as m",
    "mavg context by": "select sym, mavg(price, 5) as m from t context by sym",
    # keys numbered through hash tables on every core: wide integers, texts, doubles, several keys
    "group by wide id": "select count(*) as n, sum(price) as s, first(qty) as f from w group by id",
    # only sums and means of a hashed key: taken while the key is numbered on several threads
    "sums by wide id": "select sum(qty) as q, avg(qty) as aq, avg(price) as a, sum(price) * 2 as s from w group by id",
    "sums by wide id, exec": "exec sum(price) from w group by id",
    # only sums and means of a key of few values: taken by value before the groups are numbered
    "sums by sym": "select sum(qty) as q, avg(price) as a, avg(qty) as aq from t group by sym",
    "sums by qty": "select sum(price) as s, avg(price) as a from t group by qty",
    # every aggregate of the shared sweep by a key of few values: taken by value as well
    "mixed by sym": "select count(price) as c, count(*) as n, first(price) as f, last(qty) as l, min(price) as lo, "
                    "max(price) as hi, sum(qty) as s, avg(price) as a, std(price) as sd, varp(qty) as v, "
                    "sum2(price) as s2, wsum(price, qty) as ws, wavg(price, qty) as wa from t group by sym",
    "mixed by qty, having, order by": "select max(price) as hi, last(time) as lt, avg(price) as a from t "
                                      "group by qty having count(*) > 250 order by a desc",
    "bars by minute of time": "select first(price) as o, max(price) as h, min(price) as l, last(price) as c, "
                              "sum(qty) as v from t group by minute(time) as m",
    "group by text": "select count(*) as n, avg(price) as a, last(qty) as l from w group by text",
    "group by double": "select count(*) as n, sum(qty) as s from w group by d",
    "group by text, id": "select count(*) as n, max(price) as m from w group by text, id",
    "group by d, text, qty": "select count(*) as n, sum(price) as s from w group by d, text, qty",
    "distinct text, nunique id": "[size(distinct(w.text)), nunique(w.id)]",
    "distinct id": "distinct(w.id)",
}


def result_text(value):
    """A result as text that two runs can compare exactly (row order included): each
    column's name, type, length and a digest of its values in row order (numbers by their
    bits, texts by their characters)."""
    def digest(values):
        return hashlib.sha256(pd.util.hash_pandas_object(values, index=False).to_numpy().tobytes()).hexdigest()

    if isinstance(value, (cv.Table, pd.DataFrame)):
        frame = value.to_pandas() if isinstance(value, cv.Table) else value
        return json.dumps([[c, str(frame[c].dtype), len(frame), digest(frame[c])] for c in frame.columns])
    return json.dumps(np.asarray(value.to_numpy()).tolist())


def cases_script(workers):
    """The script of a fresh process that runs every case with `workers` worker threads and
    prints the results by name."""
    return MAKE_TABLES + f"""
import json
import os
import _corvalithcpp as cv
from test_query_kernels import CASES, TYPES, result_text
cv.pyobjs_init()
cv.cr_init(["-workerNum", "{workers}"])
s = cv.Session()
s.variable({{name: cv.Table.from_pandas(f, types={{c: t for c, t in TYPES.items() if c in f}})
            for name, f in make_tables().items()}})
print(json.dumps({{name: result_text(s.exec(script)) for name, script in CASES.items()}}))
"""


@pytest.fixture(scope="module")
def one_and_eight():
    return [json.loads(out.splitlines()[-1]) for out in run_pythons([cases_script(1), cases_script(8)])]


@pytest.mark.parametrize("case", list(CASES))
def test_one_and_eight_workers_give_the_same_result(one_and_eight, case):
    one, eight = one_and_eight
    assert one[case] == eight[case]


# ---- orders of every key type against Python's --------------------------------------

@pytest.fixture(scope="module")
def session():
    cv.pyobjs_init()
    cv.cr_init([])
    return cv.Session()


def python_order(values, key, descending=False):
    """Stable positions ordering `values` by key(v), nulls (None) first ascending and
    last descending (Python's reverse sort stays stable)."""
    def rank(i):
        return (0, 0) if values[i] is None else (1, key(values[i]))
    return sorted(range(len(values)), key=rank, reverse=descending)


ORDER_CASES = [
    # (script building x, Python values, key of a value)
    ("x = decimal64([1.25, NULL, -3.5, 2.0, -0.01, 2.0, -1000000.5], 2)",
     [1.25, None, -3.5, 2.0, -0.01, 2.0, -1000000.5], lambda v: v),
    ("x = [1.5, NULL, -exp(1000.0), 0.0, -0.0, 3.0, -2.5]", [1.5, None, float("-inf"), 0.0, -0.0, 3.0, -2.5], lambda v: v),
    ("x = [`common_prefix_b, `, `common_prefix_a, `b, `common_prefix, `a]",
     ["common_prefix_b", None, "common_prefix_a", "b", "common_prefix", "a"], lambda v: v),
    ("x = string([\"zz\", \"\", \"ab\", \"a\", \"abc\", \"ab\"])", ["zz", None, "ab", "a", "abc", "ab"], lambda v: v),
    ("x = [2024.01.02T10:00:00.000, NULL, 2023.12.31T00:00:00.000, 2024.01.02T10:00:00.000]",
     [2, None, 1, 2], lambda v: v),
    ("x = [09:30:00, NULL, 00:00:01, 23:59:59]", [3, None, 1, 4], lambda v: v),
    ("x = [3c, NULL, 0c, -5c]", [3, None, 0, -5], lambda v: v),
    ("x = [true, NULL, false, true]", [1, None, 0, 1], lambda v: v),
]


@pytest.mark.parametrize("script, values, key", ORDER_CASES)
@pytest.mark.parametrize("ascending", [True, False])
def test_isort_orders_every_key_type_as_python_does(session, script, values, key, ascending):
    got = list(session.exec(f"{script}; isort(x, {'true' if ascending else 'false'})").to_numpy())
    assert got == python_order(values, key, descending=not ascending)


def test_sort_orders_large_random_keys_with_many_ties_as_pandas_does(session):
    rng = np.random.default_rng(3)
    n = 200_000
    frame = pd.DataFrame({
        "a": rng.integers(-3, 3, n).astype("int64"),
        "b": rng.choice(["x" * 9 + "a", "x" * 9 + "b", "y", "x"], n),
        "c": rng.integers(-2 ** 40, 2 ** 40, n),
    })
    session.variable({"f": cv.Table.from_pandas(frame, types={"b": "SYMBOL"})})
    got = session.exec("select * from f order by a desc, b, c desc").to_pandas()
    want = frame.sort_values(["a", "b", "c"], ascending=[False, True, False], kind="stable").reset_index(drop=True)
    pd.testing.assert_frame_equal(got, want, check_dtype=False)


# ---- queries from several Python threads ------------------------------------------------

def test_queries_from_several_threads_at_once_give_the_results_of_one(session):
    namespace = {}
    exec(MAKE_TABLES, namespace)
    tables = namespace["make_tables"](n=60_000, seed=9)
    converted = {name: cv.Table.from_pandas(f, types={c: t for c, t in TYPES.items() if c in f})
                 for name, f in tables.items()}
    queries = ["select * from t order by sym, time", "lj(t, r, `sym)", "aj(t, q, `sym`time)",
               "select sum(qty) as s, avg(price) as a from t group by sym, minute(time) as m",
               "select * from t left join r on t.sym = r.sym"]
    base = cv.Session()
    base.variable(converted)
    expected = [result_text(base.exec(q)) for q in queries]
    failures = []

    def worker(k):
        s = cv.Session()
        s.variable(converted)
        for round_ in range(3):
            i = (k + round_) % len(queries)
            got = result_text(s.exec(queries[i]))
            if got != expected[i]:
                failures.append((k, queries[i]))

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(6)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert failures == []


@pytest.mark.parametrize("key", ["sym", "small", "sym, qty", "run", "sym, run"])
def test_count_of_rows_per_group_matches_pandas(session, key):
    # 300,000 rows: enough for a symbol key to have its groups looked up by value; run is
    # a hashed key whose groups come in runs of rows of varied lengths (counted a run at a
    # time), some values coming back after others.
    rng = np.random.default_rng(11)
    n = 300_000
    frame = pd.DataFrame({
        "sym": np.array(["A", "B", "C", ""])[rng.integers(0, 4, n)],
        "small": pd.array(np.where(rng.random(n) < 0.1, None, rng.integers(0, 50, n)), dtype="Int32"),
        "qty": rng.integers(0, 30, n).astype(np.int32),
        "run": (np.cumsum(rng.random(n) < 0.002) % 400 * 1_000_003).astype(np.int64),
    })
    session.variable({"t": cv.Table.from_pandas(frame, types={"sym": "SYMBOL"})})
    keys = [k.strip() for k in key.split(",")]
    got = session.exec(f"select count(*) as c from t group by {key}").to_pandas()
    want = frame.groupby(keys, dropna=False, sort=False).size().reset_index(name="c")
    got = got.astype({"small": "Int32"}) if "small" in keys else got
    merged = got.merge(want, on=keys, how="outer", suffixes=("_got", "_want"))
    assert len(got) == len(want) and (merged["c_got"] == merged["c_want"]).all()


# Aggregates by a key of few values (taken by value before the groups are numbered)
# against the same key held as a type that is hashed (the general grouping): sums, means,
# counts, extremes, first and last, spreads and weighted sums, with having and order by.
FEW_VALUES_AGGREGATES = {
    "sums and means": "sum(qty) as q, avg(price) as a, sum(price) as s, avg(qty) as aq",
    "mixed": "count(price) as c, first(price) as f, last(qty) as l, min(price) as lo, max(qty) as hi, "
             "std(price) as sd, var(qty) as v, sum2(price) as s2, wsum(price, qty) as ws, wavg(price, qty) as wa",
    "having, order by": "sum(qty) as q, max(price) as hi, avg(price) as a",
}


@pytest.mark.parametrize("key, hashed", [("sym", "text"), ("small", "wide"), ("sorted", "sorted_wide"),
                                         ("one", "one_wide")])
@pytest.mark.parametrize("columns", list(FEW_VALUES_AGGREGATES))
def test_aggregates_by_a_key_of_few_values_are_those_of_the_general_grouping(session, key, hashed, columns):
    # 300,000 rows whose last key values first appear deep in the table, nulls in the key
    # and in the columns; a sorted key (each value one run of rows), and a key of one value.
    rng = np.random.default_rng(17)
    n = 300_000
    late = np.minimum(rng.integers(0, 300, n), np.arange(n) // 900)
    price = rng.random(n) * 100
    price[rng.random(n) < 0.05] = np.nan
    small = pd.array(np.where(late % 11 == 0, None, late - 150), dtype="Int32")
    sorted_key = np.arange(n, dtype=np.int32) // 4000
    frame = pd.DataFrame({
        "sym": np.array(["S%03d" % i for i in range(299)] + [""])[late],
        "small": small, "sorted": sorted_key, "one": np.full(n, 3, dtype=np.int32),
        "price": price,
        "qty": pd.array(np.where(rng.random(n) < 0.03, None, rng.integers(-50, 1000, n)), dtype="Int32"),
    })
    frame["text"], frame["wide"] = frame["sym"], small.astype("Int64")
    frame["sorted_wide"], frame["one_wide"] = sorted_key.astype(np.int64), frame["one"].astype(np.int64)
    session.variable({"t": cv.Table.from_pandas(frame, types={"sym": "SYMBOL", "text": "STRING", "wide": "LONG",
                                                              "sorted_wide": "LONG", "one_wide": "LONG"})})
    tail = " having count(*) > 800 order by a desc, q" if columns == "having, order by" else ""
    query = f"select {FEW_VALUES_AGGREGATES[columns]} from t group by {{}}{tail}"
    got = session.exec(query.format(key)).to_pandas()
    want = session.exec(query.format(hashed)).to_pandas()
    assert len(got) == len(want) > 0
    assert got[key].astype(object).where(got[key].notna(), None).tolist() == \
        want[hashed].astype(object).where(want[hashed].notna(), None).tolist()
    assert result_text(got.drop(columns=[key])) == result_text(want.drop(columns=[hashed]))


def test_sums_by_symbol_and_minute_of_time_match_pandas(session):
    # 300,000 rows over two days with null times: the minutes are made a block at a time
    # and the sums and means of both columns taken together in one sweep of the groups;
    # the keys of each group are read off the table of pairs.
    rng = np.random.default_rng(12)
    n = 300_000
    start = np.datetime64("2024-01-02T00:00:00", "ns")
    time = start + rng.integers(0, 2 * 86_400 * 10**9, n).astype("timedelta64[ns]")
    frame = pd.DataFrame({
        "sym": np.array(["A", "B", "C", "D", ""])[rng.integers(0, 5, n)],
        "time": np.where(rng.random(n) < 0.01, np.datetime64("NaT"), time),
        "qty": rng.integers(0, 100, n).astype(np.int32),
        "price": rng.random(n) * 100,
    })
    session.variable({"t": cv.Table.from_pandas(frame, types={"sym": "SYMBOL", "time": "NANOTIMESTAMP"})})
    got = session.exec("select sum(qty) as q, avg(price) as a, sum(price) * 2 as s from t where qty > 10 "
                       "group by sym, minute(time) as m").to_pandas()
    kept = frame[frame["qty"] > 10]
    minute = (kept["time"] - kept["time"].dt.normalize()) // pd.Timedelta(minutes=1)
    want = kept.groupby([kept["sym"], minute.rename("m")], sort=False, dropna=False).agg(
        q=("qty", "sum"), a=("price", "mean"), s=("price", "sum")).reset_index()
    assert len(got) == len(want)
    assert got["sym"].tolist() == want["sym"].tolist()
    got_minutes = (got["m"] - np.datetime64("1970-01-01")) // pd.Timedelta(minutes=1)
    np.testing.assert_array_equal(got_minutes.to_numpy(dtype=float), want["m"].to_numpy(dtype=float))
    np.testing.assert_array_equal(got["q"].to_numpy(), want["q"].to_numpy())
    np.testing.assert_allclose(got["a"].to_numpy(), want["a"].to_numpy(), rtol=1e-12)
    np.testing.assert_allclose(got["s"].to_numpy(), 2 * want["s"].to_numpy(), rtol=1e-12)


@pytest.mark.parametrize("source", ["TIMESTAMP", "NANOTIMESTAMP", "DATETIME"])
@pytest.mark.parametrize("unit", ["minute", "second", "date", "datehour", "month"])
def test_group_by_symbol_and_converted_time_matches_floor_division(session, source, unit):
    # Ticks a few hours either side of midnight before 1970 (negative counts: a day
    # boundary inside the blocks), ticks in 1901, times spread over two centuries (blocks
    # too wide for the 32-bit offsets) and nulls, grouped by the time converted a block
    # at a time; the keys against numpy's floor division of the nanoseconds.
    rng = np.random.default_rng(16)
    n = 300_000
    seconds = 10**9
    midnight = np.datetime64("1969-12-31T00:00:00", "ns").astype("int64")
    early = np.datetime64("1901-12-14T00:00:00", "ns").astype("int64")
    ns = np.concatenate([
        midnight + np.sort(rng.integers(-6 * 3600, 6 * 3600, n // 2)) * seconds + rng.integers(0, seconds, n // 2),
        early + np.sort(rng.integers(0, 50_000, n // 4)) * seconds,
        rng.integers(-2 * 10**18, 2 * 10**18, n - n // 2 - n // 4) // seconds * seconds,
    ])
    if source == "DATETIME":  # a 32-bit count of seconds
        ns = np.clip(ns, -(2**31 - 1) * seconds, (2**31 - 1) * seconds)
    if source != "NANOTIMESTAMP":
        ns = ns // 10**6 * 10**6
    null = rng.random(n) < 0.01
    frame = pd.DataFrame({"sym": np.array(["A", "B", "C"])[rng.integers(0, 3, n)],
                          "time": np.where(null, np.datetime64("NaT"), ns.astype("datetime64[ns]"))})
    session.variable({"t": cv.Table.from_pandas(frame, types={"sym": "SYMBOL", "time": source})})
    got = session.exec(f"select count(*) as c from t group by sym, {unit}(time) as k").to_pandas()
    day = 86_400 * seconds
    if unit == "month":
        key = ns.astype("datetime64[ns]").astype("datetime64[M]").astype("datetime64[s]").astype("int64")
    else:
        key = {"minute": ns % day // (60 * seconds) * 60, "second": ns % day // seconds,
               "date": ns // day * 86_400, "datehour": ns // (3600 * seconds) * 3600}[unit]
    want = pd.DataFrame({"sym": frame["sym"], "k": pd.array(np.where(null, None, key), dtype="Int64")})
    want = want.groupby(["sym", "k"], dropna=False, sort=False).size().reset_index(name="c")
    got_keys = pd.array(got["k"].astype("datetime64[s]").astype("int64"), dtype="Int64")
    got_keys[got["k"].isna().to_numpy()] = pd.NA
    got = pd.DataFrame({"sym": got["sym"], "k": got_keys, "c": got["c"].astype("int64")})
    assert len(got) == len(want)
    merged = got.merge(want, on=["sym", "k"], how="outer", suffixes=("_got", "_want"))
    assert len(merged) == len(want) and (merged["c_got"] == merged["c_want"]).all()


# ---- means of LONG values ----------------------------------------------------------------

@pytest.fixture(scope="module")
def long_values(session):
    """300,000 rows of LONG values whose sums lie far beyond the LONG range: nanosecond
    times of December 2025 and values near the top of the range with either sign, each
    with nulls; keyed by a symbol (few values), an integer of many values, a hashed 64-bit
    id and a bucket of four values. Returned with each group's exact mean (its exact sum
    over its count, rounded once, as the ungrouped avg takes it) by every key."""
    rng = np.random.default_rng(19)
    n = 300_000
    stamps = 1_765_929_600_000_000_000 + rng.integers(0, 10**12, n)
    extremes = (1 << 62) + rng.integers(0, 1 << 61, n)
    extremes = np.where(rng.random(n) < 0.3, -extremes, extremes)
    frame = pd.DataFrame({
        "sym": np.array(["S%02d" % i for i in range(40)])[rng.integers(0, 40, n)],
        "many": rng.integers(0, 30_000, n).astype(np.int32),
        "id": (rng.integers(0, 20_000, n) * 0x9E3779B97F4A7).astype(np.int64),
        "bucket": rng.integers(0, 4, n).astype(np.int32),
        "stamp": pd.array(np.where(rng.random(n) < 0.05, None, stamps), dtype="Int64"),
        "extreme": pd.array(np.where(rng.random(n) < 0.05, None, extremes), dtype="Int64"),
    })
    session.variable({"longs": cv.Table.from_pandas(frame, types={"sym": "SYMBOL"})})

    def exact_means(keys, column):
        sums, counts = {}, {}
        for key, v in zip(zip(*(frame[k].tolist() for k in keys)), frame[column].tolist()):
            sums.setdefault(key, 0)
            counts.setdefault(key, 0)
            if v is not pd.NA:
                sums[key] += int(v)
                counts[key] += 1
        # Python's quotient of two integers is the double nearest to the exact one.
        return {key: sums[key] / counts[key] if counts[key] else None for key in sums}
    return frame, exact_means


def means(values):
    """A column of means as a list, None for a null."""
    return [None if np.isnan(v) else v for v in values]


@pytest.mark.parametrize("query, keys", [
    ("select avg(stamp) as a, mean(extreme) as b from longs group by sym", ["sym"]),
    ("select avg(stamp) as a, mean(extreme) as b from longs group by many", ["many"]),
    ("select avg(stamp) as a, mean(extreme) as b from longs group by id", ["id"]),
    ("select avg(stamp) as a, mean(extreme) as b, count(*) as n from longs group by sym, many", ["sym", "many"]),
    ("select sym, avg(stamp) as a, mean(extreme) as b from longs context by sym", ["sym"]),
])
def test_grouped_means_of_longs_are_of_their_exact_sums(session, long_values, query, keys):
    frame, exact_means = long_values
    got = session.exec(query).to_pandas()
    for column, source in (("a", "stamp"), ("b", "extreme")):
        want = exact_means(keys, source)
        rows = list(zip(*(got[k].tolist() for k in keys)))
        assert len(rows) == (len(frame) if "context by" in query else len(want))
        assert [want[row] for row in rows] == means(got[column])


def test_pivoted_and_stored_means_of_longs_are_of_their_exact_sums(session, long_values):
    # pivot by gives one mean per pair of keys; a partitioned database table takes each
    # partition's rows and groups them as one table.
    frame, exact_means = long_values
    want = exact_means(["sym", "bucket"], "stamp")
    pivot = session.exec("select avg(stamp) from longs pivot by sym, bucket").to_pandas()
    assert list(pivot.columns) == ["sym", "C0", "C1", "C2", "C3"]
    cells = [means(pivot[f"C{b}"]) for b in range(4)]
    assert [[want[(sym, b)] for b in range(4)] for sym in pivot["sym"]] == [list(row) for row in zip(*cells)]
    name = "long_means_%d" % os.getpid()
    stored = session.exec(f"""
        db = database("dfs://{name}", VALUE, 0..3)
        pt = createPartitionedTable(db, longs, "pt", "bucket")
        pt.append!(longs)
        select avg(stamp) as a, mean(extreme) as b from loadTable("dfs://{name}", "pt") group by many
    """).to_pandas()
    for column, source in (("a", "stamp"), ("b", "extreme")):
        want = exact_means(["many"], source)
        assert len(stored) == len(want)
        assert [want[(m,)] for m in stored["many"]] == means(stored[column])
