"""The reactive state engine: per-key stateful metrics over appended rows, equal bit for
bit to the bulk `context by` query on the same rows, whatever the batch sizes."""
import os

import pandas as pd
import pytest

import _corvalithcpp as cv
from engine_bulk_check import assert_engine_equals_bulk, same_bits

E = cv._global_exec


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("reactive_engine_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


_names = iter(range(1_000_000))


def unique(prefix="rse"):
    return f"{prefix}_{next(_names)}_{os.getpid()}"


# Every function with a sequential kernel, over a DOUBLE and an INT series with nulls.
METRICS = [
    "prev(px)", "move(px, 2)", "move(qty, 0)", "deltas(px)", "deltas(qty)", "ratios(px)", "percentChange(px, 2)",
    "cumsum(px)", "cumsum(qty)", "cumprod(px)", "cummax(px)", "cummin(qty)", "cumavg(px)", "cumcount(px)",
    "cumstd(px)", "cumstdp(px)", "cumvar(qty)", "cumvarp(px)",
    "msum(px, 3)", "mavg(px, 4, 2)", "mmax(px, 3)", "mmin(qty, 5)", "mcount(px, 3)", "mstd(px, 4)",
    "mstdp(px, 3, 1)", "mvar(qty, 4)", "mvarp(px, 5)", "mfirst(px, 3)", "mlast(qty, 3)", "mprod(px, 3)",
    "mcorr(px, qty, 5)", "mcovar(px, qty, 4)", "mbeta(px, qty, 6)", "mwavg(px, qty, 3)", "mwsum(px, qty, 3)",
    "ema(px, 3)", "sma(px, 4)", "wma(qty, 3)", "dema(px, 3)", "tema(px, 2)", "trima(px, 4)", "kama(px, 3)",
    "t3(px, 2)", "wilder(qty, 3)", "gema(px, 3, 0.4)", "mmed(px, 4, 2)", "mpercentile(qty, 25, 5)",
    "mrank(px, true, 4)", "ewmMean(px, 2.0)", "ema(px, 1) * 2 + mavg(qty, 2)", "mavg(px * qty, 3)",
    # The time windows over ts (steps of 0 to 2 seconds, equal times included).
    "tmsum(ts, px, 5000)", "tmsum2(ts, qty, 3s)", "tmavg(ts, qty, 3s)", "tmstd(ts, px, 8000)", "tmstdp(ts, px, 1000)",
    "tmvar(ts, qty, 6000)", "tmvarp(ts, px, 4000)", "tmcount(ts, px, 4000)", "tmmax(ts, qty, 6000)",
    "tmmin(ts, px, 2000)", "tmfirst(ts, px, 5000)", "tmlast(ts, qty, 1000)", "tmprod(ts, px / 100, 3000)",
    "tmmed(ts, px, 4000)", "tmpercentile(ts, px, 40, 7000)", "tmrank(ts, px, true, 6000)",
    "tmrank(ts, qty, false, 6000, true)", "tmskew(ts, px, 9000)", "tmkurtosis(ts, px, 9000, false)",
    "tmcorr(ts, px, qty, 9000)", "tmcovar(ts, px, qty, 5000)", "tmbeta(ts, px, qty, 8000)",
    "tmwsum(ts, px, qty, 5000)", "tmwavg(ts, px, qty, 5000)",
]


def random_rows(rows, seed):
    """A table `src` of five keys, ascending times, DOUBLE and INT columns with about one
    null in six."""
    E(f"""
        setRandomSeed({seed})
        n = {rows}
        px = rand(100.0, n) - 20.0
        px[rand(n, n / 6)] = NULL
        qty = rand(60, n) - 10
        qty[rand(n, n / 6)] = NULL
        ts = 2024.01.02T09:30:00.000 + cumsum(rand(3, n) * 1000)
        src = table(rand(`k1`k2`k3`k4`k5, n) as symbol, ts, px, qty)
    """)


@pytest.mark.parametrize("piece", [1, 7, None])
def test_every_kernel_equals_the_bulk_context_by_query(piece):
    rows = 140
    random_rows(rows, 20240 + (piece or 0))
    assert_engine_equals_bulk(METRICS, rows, piece)


# The moving statistics whose sums are compensated and recomputed from the window at
# fixed rows (every 16 x window rows) and when a spread loses precision.
RECOMPUTED = ["msum(px, 5)", "mavg(px, 7)", "mstd(px, 5)", "mstdp(py, 6)", "mvar(py, 5)", "mvarp(px, 1500)",
              "mprod(px / 100, 4)", "mcorr(px, py, 5)", "mcovar(py, px, 9)", "mbeta(px, py, 5)", "mwavg(px, py, 3)",
              "mwsum(py, px, 4)", "sma(px, 6)", "wma(py, 5)",
              # Time windows over ts (steps of 0 to 2 seconds).
              "tmsum(ts, px, 5s)", "tmavg(ts, py, 4s)", "tmstd(ts, px, 6s)", "tmvar(ts, py, 3s)",
              "tmcorr(ts, px, py, 7s)", "tmcovar(ts, py, px, 5s)", "tmbeta(ts, px, py, 6s)",
              "tmwsum(ts, px, py, 4s)", "tmwavg(ts, py, px, 5s)", "tmskew(ts, px, 9s)", "tmkurtosis(ts, py, 9s)"]


@pytest.mark.parametrize("piece", [1, 333, None])
def test_recomputed_moving_statistics_equal_the_bulk_query_across_batches(piece):
    # Two keys of 2,500 rows: bad ticks among prices near 100, and a trend far from its
    # first value, so that both kinds of recomputation fall inside batches and on their
    # edges.
    rows = 5000
    E(f"""
        setRandomSeed(77)
        n = {rows}
        px = 100.0 + randNormal(0.0, 1.0, n)
        px[[17, 2100, 3999]] = 1.2345e15
        px[rand(n, 200)] = NULL
        py = double(1..n) * 1000.0 + randNormal(0.0, 1.0, n)
        ts = 2024.01.02T09:30:00.000 + cumsum(rand(0 1000 2000, n))
        src = table(take(`a`b, n) as symbol, ts, px, py)
    """)
    assert_engine_equals_bulk(RECOMPUTED, rows, piece)


# The statistics whose sums are exact (integers near the LONG range, their means and
# weighted means) or taken again once huge ticks, pairs of them that cancel, have left.
EXACT = ["cumsum(px)", "cumavg(px)", "cumavg(pl)", "msum(pl, 3)", "mavg(pl, 4)", "sma(pl, 3)", "wma(pl, 4)",
         "wma(px, 3)", "msum(px, 4)", "mvar(px, 5)", "mstdp(px, 3)", "mcorr(px, py, 4)", "mcovar(py, px, 5)",
         "mbeta(px, py, 4)", "mwsum(px, py, 3)", "mwavg(pl, ql, 3)", "mwsum(pl, ql, 4)",
         "tmsum(ts, px, 3s)", "tmsum(ts, pl, 2s)", "tmavg(ts, pl, 3s)", "tmsum2(ts, px, 4s)", "tmvar(ts, px, 3s)",
         "tmcount(ts, px, 1s)", "tmskew(ts, px, 4s, false)", "tmkurtosis(ts, px, 5s)", "tmcorr(ts, px, py, 4s)",
         "tmbeta(ts, px, py, 3s)", "tmwavg(ts, pl, ql, 3s)", "tmwsum(ts, pl, ql, 2s)", "tmwavg(ts, px, py, 4s)"]


@pytest.mark.parametrize("piece", [1, 333, None])
def test_exact_and_retaken_sums_equal_the_bulk_query_across_batches(piece):
    rows = 3000
    E(f"""
        setRandomSeed(91)
        n = {rows}
        px = 100.0 + randNormal(0.0, 1.0, n)
        px[[30, 1200, 2500]] = 1e20
        px[[31, 1203, 2502]] = -1e20
        px[[700, 1900]] = 3.7e25
        px[rand(n, 100)] = NULL
        py = 50.0 + randNormal(0.0, 1.0, n)
        pl = (long(rand(2000000000, n)) * 2000000000 + rand(1000, n)) * (2 * rand(2, n) - 1)
        pl[rand(n, 100)] = NULL
        ql = long(rand(1000, n)) - 100
        ql[[5, 900, 901]] = 4000000000000000000
        ts = 2024.01.02T09:30:00.000 + cumsum(rand(0 1000 2000, n))
        src = table(take(`a`b`c, n) as symbol, ts, px, py, pl, ql)
    """)
    assert_engine_equals_bulk(EXACT, rows, piece)


# An indicator subscription as a backtest makes it: metrics parsed from text, keyed on
# "symbol", the rows of one asset type, a STRING key and DOUBLE metrics in the output.
INDICATOR_METRICS = [
    "prev(px)", "deltas(px)", "mavg(px, 3)", "msum(px, 4)", "ema(px, 5)", "cumsum(qty)", "cummax(px)",
    "(px - prev(px)) / mavg(px, 3) * 100 + cumsum(qty) - deltas(qty)",
]


@pytest.mark.parametrize("batch", [1, 7, None])
def test_indicator_metrics_of_one_asset_type_equal_the_bulk_indicator_query(batch):
    rows = 120
    E(f"""
        setRandomSeed({7100 + (batch or 0)})
        n = {rows}
        prices = rand(50.0, n) + 1.0
        prices[rand(n, n / 5)] = NULL
        sizes = rand(40, n) - 5
        sizes[rand(n, n / 6)] = NULL
        src = table(rand(`s1`s2`s3, n) as symbol, rand(3, n) as assetType, prices as px, sizes as qty)
        texts = {"[" + ", ".join(f'"{m}"' for m in INDICATOR_METRICS) + "]"}
        names = "m" + string(0..(size(texts) - 1))
        numbered = table(src.symbol as symbol, src.assetType as assetType, src.px as px, src.qty as qty,
                         0..(n - 1) as rowNo)
    """)
    # The bulk query: one row per row of the asset type, in row order, each metric over
    # its symbol's rows.
    expected = E("""eval(sql(flatten(join([parseExpr("symbol")], sqlColAlias(parseExpr(texts), names))), numbered,
                             parseExpr("assetType = 0"), parseExpr("symbol"), 0, NULL, NULL, NULL, parseExpr("rowNo")))
                 """).to_pandas()
    name = unique()
    E(f"""
        out = table(1:0, join(`symbol, names), join([STRING], take(DOUBLE, size(names))))
        engine = createReactiveStateEngine("{name}", parseExpr(texts), src, out, "symbol", parseExpr("assetType = 0"),
                                           NULL, NULL, true)
    """)
    step = batch or rows
    for start in range(0, rows, step):
        E(f"tableInsert(engine, src[{start}:{min(start + step, rows)}])")
    actual = E("out").to_pandas()
    assert len(actual) == len(expected) == E("exec count(*) from src where assetType = 0")
    assert actual["symbol"].tolist() == expected["symbol"].tolist()
    same_bits(expected.drop(columns="symbol").astype("float64"), actual.drop(columns="symbol"))
    E(f'dropStreamEngine("{name}")')


def reactive(metrics, schema="sym`px`qty", types="[SYMBOL, DOUBLE, INT]", out_types=None, filter=None, key="sym"):
    name = unique()
    E(f"dummy = table(1:0, `{schema}, {types})")
    out_types = out_types or "[SYMBOL" + ", DOUBLE" * len(metrics) + "]"
    names = "`sym" + "".join(f"`m{i}" for i in range(len(metrics)))
    E(f"rout = table(1:0, {names}, {out_types})")
    code = "[" + ", ".join(f"<{m}>" for m in metrics) + "]"
    filt = f"<{filter}>" if filter else "NULL"
    engine = cv._create_engine(cv.EngineType.ReactiveStateEngine, name, E(code), E("dummy"), E("rout"), key,
                               E(filt))
    return engine, E("rout")


def frame(**columns):
    return cv.Table.from_pandas(pd.DataFrame(columns), types={})


def test_filtered_rows_change_no_state_and_give_no_output():
    engine, out = reactive(["cumsum(px)", "prev(px)"], filter="qty > 0")
    cv._tableInsert(engine, frame(sym=["a", "a", "b", "a"], px=[1.0, 100.0, 5.0, 2.0], qty=[1, -1, 3, 2]))
    got = out.to_pandas()
    assert got["sym"].tolist() == ["a", "b", "a"]
    assert got["m0"].tolist() == [1.0, 5.0, 3.0]
    assert got["m1"].fillna(-1).tolist() == [-1, -1, 1.0]
    assert isinstance(engine, cv.ReactiveStateEngine)


def test_appends_bind_by_name_and_a_missing_column_changes_nothing():
    engine, out = reactive(["cumsum(px)"])
    cv._tableInsert(engine, frame(extra=[9, 9], px=[1.0, 2.0], sym=["a", "a"]))
    with pytest.raises(RuntimeError, match="Column 'px' is missing from the appended data."):
        cv._tableInsert(engine, frame(sym=["a"], price=[50.0]))
    stat = engine.stat
    assert stat["status"] == "ERROR" and "px" in stat["last_err_msg"]
    cv._tableInsert(engine, frame(px=[4.0], sym=["a"], qty=[1]))
    assert out.to_pandas()["m0"].tolist() == [1.0, 3.0, 7.0]
    stat = engine.stat
    assert stat["status"] == "OK"
    assert stat["num_rows"] == 3 and stat["num_groups"] == 1 and stat["num_metrics"] == 1
    assert stat["memory_used"] > 0 and stat["snapshot_interval"] is None and stat["snapshot_msg_id"] is None


# Values of each type without fixed-width storage (and two with it), some null.
SHIFTED = {
    "STRING": "string(x)", "SYMBOL": "symbol(string(x % 4))", "BLOB": "blob(string(x))",
    "UUID": "uuid(string(take('5d212a78-cc48-e3b1-4235-b4d91473ee87', n)))",
    "IPADDR": "ipaddr('10.0.0.' + string(x % 200))", "INT128": "int128(string(take('e1671797c52e15f763380b45e841ec32', n)))",
    "DECIMAL32(2)": "decimal32(x, 2)", "DECIMAL64(4)": "decimal64(x, 4)", "DECIMAL128(6)": "decimal128(x, 6)",
    "COMPLEX": "complex(x, x)", "POINT": "point(x, x)", "INT[]": "arrayVector(1..n, x)", "DOUBLE": "double(x)",
    "DATE": "2024.01.01 + x",
}


@pytest.mark.parametrize("type_name", SHIFTED)
@pytest.mark.parametrize("piece", [1, 7, None])
def test_shifts_of_every_type_equal_the_bulk_context_by_query(type_name, piece):
    rows = 40
    E(f"""
        setRandomSeed(5)
        n = {rows}
        x = rand(1000, n)
        x[rand(n, 6)] = NULL
        src = table(rand(`a`b`c, n) as k, {SHIFTED[type_name]} as s)
        out = table(1:0, `k`p`m`z, [SYMBOL, "{type_name}", "{type_name}", "{type_name}"])
    """)
    name = unique()
    E(f"e = createReactiveStateEngine('{name}', <[prev(s), move(s, 2), move(s, 0)]>, src, out, `k)")
    step = piece or rows
    for start in range(0, rows, step):
        E(f"tableInsert(e, src[{start}:{min(start + step, rows)}])")
    E(f"dropStreamEngine('{name}')")
    E("bulk = select k, prev(s) as p, move(s, 2) as m, move(s, 0) as z from src context by k")
    # Compared key by key, in row order (pandas takes no COMPLEX or POINT column).
    assert E("eqObj((select * from bulk order by k).values(), (select * from out order by k).values())").to_python()
    assert E("size(out)").to_python() == rows


@pytest.mark.parametrize("metric, function", [
    ("sum(px)", "sum"), ("avg(px) + 1", "avg"), ("next(px)", "next"), ("move(px, -1)", "move"),
    ("mavg(px, qty)", "mavg"), ("userf(px)", "userf"), ("rank(px)", "rank"),
    ("cumPositiveStreak(px) + 1", "cumPositiveStreak"), ("tmove(qty, px, 3)", "tmove"),
])
def test_metrics_that_need_more_than_the_rows_so_far_are_refused(metric, function):
    E("def userf(x) { return x }")
    with pytest.raises(RuntimeError, match=f"^Function '{function}' cannot be used in a reactive state engine metric."):
        reactive([metric])


def test_a_python_function_metric_is_refused():
    metric = cv._makeCall(cv.FunctionDef(lambda x: x, name="pyf", aggregation=False), cv._sqlCol("px"))
    E("pdummy = table(1:0, `sym`px, [SYMBOL, DOUBLE]); pout = table(1:0, `sym`m, [SYMBOL, DOUBLE])")
    with pytest.raises(RuntimeError, match=r"^Function 'pyf' cannot be used in a reactive state engine metric\.$"):
        cv._create_engine(cv.EngineType.ReactiveStateEngine, unique(), metric, E("pdummy"), E("pout"), "sym")


def test_creation_errors():
    E("rdummy = table(1:0, `sym`px, [SYMBOL, DOUBLE]); rout2 = table(1:0, `sym`a`b, [SYMBOL, DOUBLE, DOUBLE])")
    with pytest.raises(RuntimeError, match="the output table has 3 columns; the engine gives 2"):
        E(f'createReactiveStateEngine("{unique()}", <mavg(px, 2)>, rdummy, rout2, "sym")')
    with pytest.raises(RuntimeError, match="Engine snapshots are not supported."):
        E(f'createReactiveStateEngine("{unique()}", [<px>, <mavg(px, 2)>], rdummy, rout2, "sym", NULL, "/tmp/x", 100)')
    with pytest.raises(RuntimeError, match="the key column 'nope' is not a column of the dummy table"):
        E(f'createReactiveStateEngine("{unique()}", [<px>, <mavg(px, 2)>], rdummy, rout2, "nope")')


def test_a_plain_column_metric_passes_through_and_several_key_columns():
    E("d3 = table(1:0, `sym`venue`ts`px, [SYMBOL, SYMBOL, TIMESTAMP, DOUBLE])")
    E("o3 = table(1:0, `sym`venue`ts`c, [SYMBOL, SYMBOL, TIMESTAMP, DOUBLE])")
    name = unique()
    E(f'e3 = createReactiveStateEngine("{name}", [<ts>, <cumsum(px)>], d3, o3, `sym`venue)')
    E("tableInsert(e3, table(`a`a`a as sym, `x`y`x as venue, 2024.01.02T09:30:00.000 + 0 1 2 as ts, 1.0 2.0 3.0 as px))")
    got = E("o3").to_pandas()
    assert got["c"].tolist() == [1.0, 2.0, 4.0]
    assert got["ts"].dt.second.tolist() == [0, 0, 0] and got["venue"].tolist() == ["x", "y", "x"]
    assert E(f'getStreamEngineStat()["ReactiveStreamEngine"]') is not None
    E(f'dropStreamEngine("{name}")')
    with pytest.raises(RuntimeError, match="has been dropped"):
        E("tableInsert(e3, table(`a as sym, `x as venue, 2024.01.02T09:30:00.000 as ts, 1.0 as px))")


def test_a_subscription_feeds_the_engine_from_a_worker():
    import time
    topic = unique("src")
    E(f"share(streamTable(1:0, `sym`px`qty, [SYMBOL, DOUBLE, INT]), `{topic})")
    engine, out = reactive(["mavg(px, 2)", "cumsum(qty)"])
    E(f'subscribeTable("", "{topic}", "rse", 0, getStreamEngine("{engine.name}"), true)')
    data = frame(sym=["a", "b", "a", "b", "a"], px=[1.0, 2.0, 3.0, 4.0, 5.0], qty=[1, 2, 3, 4, 5])
    cv._tableInsert(E(topic), data)
    deadline = time.time() + 10
    while len(out.to_pandas()) < 5 and time.time() < deadline:
        time.sleep(0.02)
    direct, direct_out = reactive(["mavg(px, 2)", "cumsum(qty)"])
    cv._tableInsert(direct, data)
    pd.testing.assert_frame_equal(out.to_pandas(), direct_out.to_pandas())
    E(f'unsubscribeTable("", "{topic}", "rse")')


def test_keys_stay_apart_across_one_row_frames_with_their_own_symbols():
    # Every frame from pandas brings its own symbol base, often at a reused address.
    engine, out = reactive(["cumsum(px)"])
    for sym, px in [("a", 1.0), ("b", 10.0), ("a", 2.0), ("b", 20.0), ("c", 5.0), ("a", 4.0)]:
        cv._tableInsert(engine, frame(sym=[sym], px=[px], qty=[1]))
    assert out.to_pandas()["m0"].tolist() == [1.0, 10.0, 3.0, 30.0, 5.0, 7.0]


def test_a_batch_whose_times_go_back_for_a_key_changes_no_metric():
    engine, out = reactive(["cumsum(px)", "tmsum(ts, px, 5000)"], schema="sym`ts`px", types="[SYMBOL, TIMESTAMP, DOUBLE]")
    def append(syms, seconds, px):
        E(f'tableInsert(getStreamEngine("{engine.name}"), table({syms} as sym, '
          f'2024.01.02T09:30:00.000 + {seconds} * 1000 as ts, {px} as px))')
    append("`a`b", "0 0", "1.0 10.0")
    # b's row is fine, a's goes back: the whole batch is refused before cumsum steps.
    with pytest.raises(RuntimeError, match="T must be in ascending order"):
        append("`b`a", "1 -1", "20.0 100.0")
    append("`a`b", "2 2", "2.0 30.0")
    got = out.to_pandas()
    assert got["m0"].tolist() == [1.0, 10.0, 3.0, 40.0]
    assert got["m1"].tolist() == [1.0, 10.0, 3.0, 40.0]


# A batch that a metric refuses part way, after the windows stepped through huge ticks,
# cancelling pairs and huge integers, and through enough rows to take their sums again,
# leaves every window as it was: the engine goes on to give the bulk query's values over
# the good rows alone.
TAKEN_BACK = ["cumsum(px)", "cumavg(pl)", "msum(pl, 3)", "msum(px, 4)", "mavg(px, 3)", "mvar(px, 5)",
              "mcovar(py, px, 5)", "mcorr(px, py, 4)", "mwavg(pl, ql, 3)", "mwsum(px, py, 3)", "wma(px, 3)",
              "tmsum(ts, px, 3s)", "tmavg(ts, pl, 3s)", "tmvar(ts, px, 4s)", "tmcount(ts, px, 1s)",
              "tmkurtosis(ts, px, 5s)", "tmcorr(ts, px, py, 4s)", "tmwavg(ts, pl, ql, 3s)"]


@pytest.mark.parametrize("split", [1, 700])
def test_a_refused_batch_leaves_the_window_sums_as_they_were(split):
    rows = 1400
    E(f"""
        def refuses999(w, x) {{ if (x == 999.0) throw "the metric refuses 999"; return x }}
        setRandomSeed(93)
        n = {rows}
        px = 100.0 + randNormal(0.0, 1.0, n)
        px[rand(n, 50)] = NULL
        py = 50.0 + randNormal(0.0, 1.0, n)
        pl = long(rand(1000000, n)) - 500000
        ql = long(rand(1000, n)) - 100
        ts = 2024.01.02T09:30:00.000 + cumsum(rand(0 1000 2000, n))
        src = table(take(`a`b, n) as symbol, ts, px, py, pl, ql)
        m = 600
        bx = 100.0 + randNormal(0.0, 1.0, m)
        bx[[5, 301]] = 1e20
        bx[[6, 302]] = -1e20
        bx[m - 1] = 999.0
        bl = long(rand(2000000000, m)) * 2000000000
        bl[7] = 4000000000000000000
        bq = long(rand(1000, m))
        bq[8] = 4000000000000000000
        bad = table(take(`a`b, m) as symbol, take(ts[{split - 1}], m) as ts, bx as px,
                    50.0 + randNormal(0.0, 1.0, m) as py, bl as pl, bq as ql)
    """)
    metrics = TAKEN_BACK + ["genericStateIterate(px, px, 1, refuses999)"]
    columns = ", ".join(f"{m} as m{i}" for i, m in enumerate(metrics))
    expected = E(f"select symbol, {columns} from src context by symbol").to_pandas()
    E(f"out = select symbol, {columns} from src where 1 = 0")
    name = unique("takenBack")
    E(f'engine = createReactiveStateEngine("{name}", [{", ".join(f"<{m}>" for m in metrics)}], src, out, "symbol")')
    try:
        E(f"tableInsert(engine, src[0:{split}])")
        with pytest.raises(RuntimeError, match="the metric refuses 999"):
            E("tableInsert(engine, bad)")
        E(f"tableInsert(engine, src[{split}:{rows}])")
        actual = E("select * from out").to_pandas().sort_values("symbol", kind="stable").reset_index(drop=True)
        same_bits(expected.sort_values("symbol", kind="stable").reset_index(drop=True), actual)
    finally:
        E(f'dropStreamEngine("{name}")')
