"""Group-bys that take many aggregates at once: every aggregate of a query with several
equals, bit for bit, the same aggregate asked for alone (a query with one aggregate
takes its own pass), on one worker thread and on eight, for every kind of key, with
nulls, no rows, one group, many groups, and many groups of rows in time order (each
stretch of rows holding the groups first seen in it); and the values agree with
pandas."""
import hashlib
import json

import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv
from conftest import run_pythons

AGGREGATES = {
    "n": "count(price)", "rows": "count(*)", "f": "first(price)", "l": "last(qty)", "lo": "min(price)",
    "hi": "max(qty)", "t0": "min(time)", "s": "sum(qty)", "a": "avg(price)", "sd": "std(price)",
    "vp": "varp(qty)", "s2": "sum2(price)", "ws": "wsum(price, qty)", "wa": "wavg(price, qty)",
    "vwap": "sum(price * qty) / sum(qty)",
}

# Key kinds: a symbol, a narrow integer, a temporal value, a text, a wide integer
# (hashed), a double, and pairs of keys.
KEYS = {
    "symbol": "sym",
    "integer": "bucket",
    "temporal": "minute(time) as m",
    "text": "text",
    "wide integer": "id",
    "double": "d",
    "symbol, temporal": "sym, minute(time) as m",
    "text, integer": "text, bucket",
}

# Inputs: rows and the number of distinct values the keys draw from.
SHAPES = {"many rows, few groups": (200_000, 300), "many groups": (150_000, 50_000), "one group": (140_000, 1),
          "no rows": (0, 5), "few rows": (50, 7), "time order": (1_100_000, 1_000)}
# The rows of a shape in time order, grouped by the keys whose groups that clusters.
TIME_ORDERED = {"time order": ["temporal", "symbol, temporal"]}

MAKE_TABLE = """
import numpy as np
import pandas as pd

def make_table(rows, distinct, seed=31, time_ordered=False, early_distinct=None):
    rng = np.random.default_rng(seed)
    draw = rng.integers(0, distinct, rows)
    if early_distinct:
        # Only the last tenth of the rows draws the keys past the first early_distinct.
        draw = np.where(np.arange(rows) < rows - rows // 10, draw % early_distinct, draw)
    start = np.datetime64("2024-01-02T09:30:00", "ns")
    time = start + (draw % 390).astype("timedelta64[m]") + rng.integers(0, 60_000, rows).astype("timedelta64[ms]")
    price = rng.random(rows) * 100
    price[rng.random(rows) < 0.03] = np.nan
    qty = pd.array(np.where(rng.random(rows) < 0.03, None, rng.integers(-50, 1000, rows)), dtype="Int32")
    texts = np.array(["k%d" % v for v in range(max(distinct, 1))] + [""], dtype=object)
    frame = pd.DataFrame({
        "sym": texts[draw],
        "bucket": pd.array(np.where(draw % 41 == 0, None, draw), dtype="Int32"),
        "time": np.where(rng.random(rows) < 0.01, np.datetime64("NaT"), time),
        "text": texts[np.where(draw % 37 == 0, len(texts) - 1, draw)],
        "id": pd.array(np.where(draw % 43 == 0, None, draw.astype("int64") * 0x9E3779B97F4A7 - (1 << 61)),
                       dtype="Int64"),
        "d": np.where(draw % 47 == 0, np.nan, draw / 8.0),
        "price": price,
        "qty": qty,
    })
    if not time_ordered:
        return frame
    # Any symbol at any minute, the rows in time order.
    anytime = rng.integers(0, 390, rows).astype("timedelta64[m]") + rng.integers(0, 60_000, rows).astype("timedelta64[ms]")
    frame["time"] = np.where(frame["time"].isna(), np.datetime64("NaT"), start + anytime)
    return frame.sort_values("time", kind="stable", ignore_index=True)

TYPES = {"sym": "SYMBOL", "text": "STRING", "id": "LONG", "time": "TIMESTAMP"}
"""


def columns_text(value):
    """Each column of a result as exact text: its length and a digest of the bits of its
    values in row order (nulls apart from every value)."""
    frame = value.to_pandas()
    out = {}
    for c in frame.columns:
        values = frame[c]
        if values.dtype.kind == "f":
            data = values.to_numpy().tobytes()
        else:
            data = pd.util.hash_pandas_object(values, index=False).to_numpy().tobytes()
        out[c] = f"{len(values)} {hashlib.sha256(data).hexdigest()}"
    return out


CHILD = MAKE_TABLE + """
import json, sys
import _corvalithcpp as cv
from test_group_aggregates import AGGREGATES, KEYS, SHAPES, TIME_ORDERED, columns_text
cv.pyobjs_init()
cv.cr_init(["-workerNum", sys.argv[1]])
s = cv.Session()
out = {}
for shape, (rows, distinct) in SHAPES.items():
    s.variable({"t": cv.Table.from_pandas(make_table(rows, distinct, time_ordered=shape in TIME_ORDERED), types=TYPES)})
    for kind, keys in KEYS.items():
        if kind not in TIME_ORDERED.get(shape, [kind]):
            continue
        together = "select " + ", ".join(f"{e} as {n}" for n, e in AGGREGATES.items()) + " from t group by " + keys
        ordered = together + " having count(*) > 1 order by s desc, rows, a"
        # The same order and selection made apart from the query's own having and order by.
        out[f"{shape} / {kind}"] = {
            "together": columns_text(s.exec(together)),
            "ordered": columns_text(s.exec(ordered)),
            "sorted alone": columns_text(s.exec(f"t2 = {together}; select * from t2 where rows > 1 order by s desc, rows, a")),
            "alone": {n: columns_text(s.exec(f"select {e} as {n} from t group by {keys}"))[n] for n, e in AGGREGATES.items()},
        }
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def one_and_eight():
    return [json.loads(out.splitlines()[-1]) for out in run_pythons([
        "import sys; sys.argv = ['child', '1']\n" + CHILD, "import sys; sys.argv = ['child', '8']\n" + CHILD])]


CASES = [f"{shape} / {kind}" for shape in SHAPES for kind in KEYS if kind in TIME_ORDERED.get(shape, [kind])]


@pytest.mark.parametrize("case", CASES)
def test_each_aggregate_taken_with_others_is_the_aggregate_taken_alone(one_and_eight, case):
    for results in one_and_eight:
        together, alone = results[case]["together"], results[case]["alone"]
        for name in AGGREGATES:
            assert together[name] == alone[name], name


@pytest.mark.parametrize("case", CASES)
def test_one_and_eight_workers_give_the_same_bits(one_and_eight, case):
    one, eight = one_and_eight
    assert one[case] == eight[case]


@pytest.mark.parametrize("case", CASES)
def test_having_and_order_by_pick_and_sort_as_a_query_over_the_groups_does(one_and_eight, case):
    results = one_and_eight[0][case]
    assert results["ordered"] == results["sorted alone"]


# Rows enough for several waves of blocks on eight threads, where the aggregates of few
# groups are folded by ranges of groups on every core while the next wave is taken: the
# keys of the last tenth of the rows (past the first 2,000 values) are first seen in
# the last wave; the integer key holds nulls. `small` draws from 1,000 integers without
# null, each of them among the first rows.
WAVES = (2_500_000, 3_000, 2_000)
WAVE_KEYS = ["bucket", "text", "sym", "small"]


def waves_table(make_table):
    rows, distinct, early = WAVES
    frame = make_table(rows, distinct, seed=37, early_distinct=early)
    frame["small"] = np.random.default_rng(41).integers(0, 1_000, rows).astype("int32")
    return frame

WAVES_CHILD = MAKE_TABLE + """
import json, sys
import _corvalithcpp as cv
from test_group_aggregates import AGGREGATES, WAVE_KEYS, columns_text, waves_table
cv.pyobjs_init()
cv.cr_init(["-workerNum", sys.argv[1]])
s = cv.Session()
s.variable({"t": cv.Table.from_pandas(waves_table(make_table), types=TYPES)})
out = {}
for keys in WAVE_KEYS:
    together = "select " + ", ".join(f"{e} as {n}" for n, e in AGGREGATES.items()) + " from t group by " + keys
    out[keys] = {
        "together": columns_text(s.exec(together)),
        "alone": {n: columns_text(s.exec(f"select {e} as {n} from t group by {keys}"))[n] for n, e in AGGREGATES.items()},
    }
for key in ["bucket", "small"]:
    counted = s.exec(f"select count(*) as rows, sum(qty) as s from t group by {key}").to_pandas()
    out["counts by " + key] = {c: counted[c].astype("float64").fillna(-1).tolist() for c in counted.columns}
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def across_waves():
    return [json.loads(out.splitlines()[-1]) for out in run_pythons([
        "import sys; sys.argv = ['child', '1']\n" + WAVES_CHILD, "import sys; sys.argv = ['child', '8']\n" + WAVES_CHILD])]


@pytest.mark.parametrize("keys", WAVE_KEYS)
def test_aggregates_over_many_waves_of_blocks_give_the_same_bits_alone_together_and_on_any_threads(across_waves, keys):
    one, eight = across_waves
    assert one[keys] == eight[keys]
    for name in AGGREGATES:
        assert one[keys]["together"][name] == one[keys]["alone"][name], name


def test_keys_first_seen_in_the_last_wave_are_counted_and_summed_in_order_of_first_rows(across_waves):
    namespace = {}
    exec(MAKE_TABLE, namespace)
    frame = waves_table(namespace["make_table"])
    _, distinct, early = WAVES
    for key in ["bucket", "small"]:
        g = frame.groupby(key, sort=False, dropna=False)
        want = {key: g.size().index.astype("float64").fillna(-1).tolist(), "rows": g.size().astype("float64").tolist(),
                "s": g["qty"].sum(min_count=1).astype("float64").fillna(-1).tolist()}
        for results in across_waves:
            assert results["counts by " + key] == want, key
    # The shape holds what it is meant to: late keys and the null key.
    assert {float(early), float(distinct - 1), -1.0} <= set(frame["bucket"].astype("float64").fillna(-1))


@pytest.fixture(scope="module")
def session():
    cv.pyobjs_init()
    namespace = {}
    exec(MAKE_TABLE, namespace)
    frame = namespace["make_table"](100_000, 700)
    s = cv.Session()
    s.variable({"t": cv.Table.from_pandas(frame, types=namespace["TYPES"])})
    return s, frame


def test_the_aggregates_agree_with_pandas(session):
    s, frame = session
    got = s.exec("select " + ", ".join(f"{e} as {n}" for n, e in AGGREGATES.items()) + " from t group by sym").to_pandas()
    f = frame.assign(qty=frame["qty"].astype("float64"))
    valid = f["price"].notna() & f["qty"].notna()
    f["pq"] = np.where(valid, f["price"] * f["qty"], np.nan)
    f["wq"] = np.where(valid, f["qty"], np.nan)
    g = f.groupby("sym", sort=False)
    want = pd.DataFrame({
        "sym": g["price"].count().index, "n": g["price"].count().to_numpy(), "rows": g.size().to_numpy(),
        "f": g.apply(lambda x: x["price"].iloc[0], include_groups=False).to_numpy(),
        "l": g.apply(lambda x: x["qty"].iloc[-1], include_groups=False).to_numpy(),
        "lo": g["price"].min().to_numpy(), "hi": g["qty"].max().to_numpy(), "t0": g["time"].min().to_numpy(),
        "s": g["qty"].sum().to_numpy(), "a": g["price"].mean().to_numpy(), "sd": g["price"].std().to_numpy(),
        "vp": g["qty"].var(ddof=0).to_numpy(), "s2": g["price"].apply(lambda x: (x ** 2).sum()).to_numpy(),
        "ws": g["pq"].sum().to_numpy(), "wa": (g["pq"].sum() / g["wq"].sum()).to_numpy(),
        "vwap": (g["pq"].sum() / g["qty"].sum()).to_numpy(),
    })
    assert got["sym"].tolist() == want["sym"].tolist()
    assert got["t0"].tolist() == want["t0"].tolist()
    for c in ["n", "rows", "f", "l", "lo", "hi", "s"]:
        np.testing.assert_array_equal(got[c].to_numpy(dtype="float64"), want[c].to_numpy(dtype="float64"), err_msg=c)
    for c in ["a", "sd", "vp", "s2", "ws", "wa", "vwap"]:
        np.testing.assert_allclose(got[c].to_numpy(dtype="float64"), want[c].to_numpy(dtype="float64"), rtol=1e-12,
                                   err_msg=c)


def test_a_weight_no_kernel_takes_is_weighed_per_group(session):
    s, _ = session
    weighted = s.exec("select wavg(price, 2) as w, avg(price) as a from t group by sym").to_pandas()
    np.testing.assert_allclose(weighted["w"], weighted["a"], rtol=1e-12)
