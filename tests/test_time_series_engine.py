"""The time-series engine: per-key aggregates over time windows closed by later rows,
against pandas resample on the same rows; empty windows, system time, statistics."""
import os
import time

import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv
from conftest import run_python

E = cv._global_exec


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("time_series_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


_names = iter(range(1_000_000))


def unique(prefix="tse"):
    return f"{prefix}_{next(_names)}_{os.getpid()}"


def frame(df):
    return cv.Table.from_pandas(df, types={})


def engine(metrics, out_types, window=60000, step=60000, **options):
    E("tsd = table(1:0, `ts`sym`px, [TIMESTAMP, SYMBOL, DOUBLE])")
    names = "`ts`sym" + "".join(f"`m{i}" for i in range(len(metrics)))
    E(f"tso = table(1:0, {names}, [TIMESTAMP, SYMBOL, {out_types}])")
    args = [options.get("time_column", "ts"), options.get("use_system_time", False), "sym", None,
            options.get("window_start", False), None, None, options.get("fill", "none")]
    e = cv._create_engine(cv.EngineType.TimeSeriesEngine, unique(), window, step,
                          E("[" + ", ".join(f"<{m}>" for m in metrics) + "]"), E("tsd"), E("tso"), *args)
    return e, E("tso")


def ticks(n, seed, minutes=20):
    rng = np.random.default_rng(seed)
    ts = pd.Timestamp("2024-01-02 09:30") + pd.to_timedelta(np.sort(rng.integers(0, minutes * 60_000, n)), unit="ms")
    return pd.DataFrame({"ts": ts.astype("datetime64[ms]"), "sym": rng.choice(["a", "b"], n),
                         "px": rng.random(n).round(3)})


@pytest.mark.parametrize("batch", [1, 37, 400])
def test_one_minute_windows_equal_pandas_resample(batch):
    df = ticks(400, 3)
    e, out = engine(["sum(px)", "count(px)"], "DOUBLE, LONG")
    for i in range(0, len(df), batch):
        cv._tableInsert(e, frame(df.iloc[i:i + batch]))
    got = out.to_pandas().sort_values(["sym", "ts"], kind="stable").reset_index(drop=True)
    exp = (df.set_index("ts").groupby("sym").resample("1min", label="right", closed="left")["px"]
           .agg(["sum", "count"]).reset_index())
    exp = exp[exp["count"] > 0]
    # Each key's last window stays open until a later row of that key comes.
    last = exp.groupby("sym")["ts"].transform("max")
    exp = exp[exp["ts"] < last].reset_index(drop=True)
    assert got["sym"].tolist() == exp["sym"].tolist()
    assert got["ts"].tolist() == exp["ts"].tolist()
    np.testing.assert_allclose(got["m0"], exp["sum"], rtol=1e-12)
    assert got["m1"].tolist() == exp["count"].tolist()
    stat = e.stat
    assert stat["window_time"] == "60000" and stat["step"] == 60000 and stat["use_system_time"] is False
    assert stat["num_rows"] == 400 and stat["num_groups"] == 2 and stat["metrics"] == "sum(px), count(px)"


def rows(times, syms, pxs):
    return pd.DataFrame({"ts": pd.to_datetime(times).astype("datetime64[ms]"), "sym": syms, "px": pxs})


@pytest.mark.parametrize("fill, expected", [
    ("none", [(1, 3.0), (3, 4.0)]),
    ("null", [(1, 3.0), (2, None), (3, 4.0)]),
    ("ffill", [(1, 3.0), (2, 3.0), (3, 4.0)]),
])
def test_empty_windows_follow_the_fill(fill, expected):
    e, out = engine(["sum(px)"], "DOUBLE", fill=fill)
    cv._tableInsert(e, frame(rows(["2024-01-02 09:30:10", "2024-01-02 09:30:50", "2024-01-02 09:32:05",
                                   "2024-01-02 09:33:00"], ["a"] * 4, [1.0, 2.0, 4.0, 8.0])))
    got = out.to_pandas()
    assert [(t.minute - 30, None if pd.isna(v) else v) for t, v in zip(got["ts"], got["m0"])] == expected


def test_means_of_long_values_are_of_their_exact_sums():
    # A window's mean of LONG nanosecond times, whose sum lies far past the LONG range:
    # its exact sum over its count, as the ungrouped avg gives it.
    name = unique()
    E(f"""
        d = table(1:0, `ts`sym`v, [TIMESTAMP, SYMBOL, LONG])
        o = table(1:0, `ts`sym`m, [TIMESTAMP, SYMBOL, DOUBLE])
        e = createTimeSeriesEngine("{name}", 60000, 60000, <avg(v)>, d, o, `ts, false, `sym)
        e.append!(table(2024.01.02T09:30:00.000 + (0..39) as ts, take(`a`b, 40) as sym,
                        1765929600000000000l + (0..39) as v))
        e.append!(table(2024.01.02T09:32:00.000 2024.01.02T09:32:00.000 as ts, `a`b as sym, 1 1l as v))
    """)
    got = E("select sym, m from o order by sym").to_pandas()
    stamps = [1765929600000000000 + k for k in range(40)]
    assert got["sym"].tolist() == ["a", "b"]
    assert got["m"].tolist() == [float(sum(stamps[0::2])) / 20, float(sum(stamps[1::2])) / 20]
    E(f'dropStreamEngine("{name}")')


def test_window_start_late_rows_and_sliding_windows():
    e, out = engine(["sum(px)", "count(px)"], "DOUBLE, LONG", window=120000, window_start=True)
    cv._tableInsert(e, frame(rows(["2024-01-02 09:30:10", "2024-01-02 09:31:10", "2024-01-02 09:32:10"],
                                  ["a"] * 3, [1.0, 2.0, 4.0])))
    # A row older than the current window is dropped.
    cv._tableInsert(e, frame(rows(["2024-01-02 09:29:00", "2024-01-02 09:33:00"], ["a"] * 2, [100.0, 8.0])))
    got = out.to_pandas()
    assert [t.minute for t in got["ts"]] == [29, 30, 31]
    assert got["m0"].tolist() == [1.0, 3.0, 6.0] and got["m1"].tolist() == [1, 2, 2]


def test_memory_used_follows_the_rows_the_keys_keep():
    e, out = engine(["sum(px)"], "DOUBLE")
    assert e.stat["memory_used"] == 0
    # 5,000 rows of one window stay kept until a later row closes it.
    n = 5000
    cv._tableInsert(e, frame(rows(pd.date_range("2024-01-02 09:30", periods=n, freq="10ms"),
                                  ["a", "b"] * (n // 2), np.ones(n))))
    held = e.stat["memory_used"]
    assert held >= n * 16  # a time and a price per row at least
    # Rows in later windows close that one: its rows are dropped, the count falls.
    cv._tableInsert(e, frame(rows(["2024-01-02 09:32:00", "2024-01-02 09:32:00"], ["a", "b"], [1.0, 1.0])))
    assert out.to_pandas()["m0"].tolist() == [n / 2, n / 2]
    assert 0 < e.stat["memory_used"] < held


def test_creation_errors():
    E("d = table(1:0, `ts`sym`px, [TIMESTAMP, SYMBOL, DOUBLE]); o = table(1:0, `ts`sym`m, [TIMESTAMP, SYMBOL, DOUBLE])")
    cases = [
        ("90000, 60000, <sum(px)>", "windowSize must be a positive multiple of step"),
        ("60000, 60000, <px + 1>", "must aggregate the window's rows"),
        ("60000, 60000, <sum(px)>, d, o, `ts, false, `sym, NULL, false, \"/tmp/s\"", "Engine snapshots are not supported."),
        ("60000, 60000, <userf2(px)>", "Function 'userf2' cannot be used in a time series engine metric."),
        ("60000, 60000, [<sum(px)>, <avg(px)>]", "the output table has 3 columns; the engine gives 4"),
    ]
    E("def userf2(x) { return sum(x) }")
    for head, message in cases:
        tail = "" if head.count(",") > 3 else ", d, o, `ts, false, `sym"
        with pytest.raises(RuntimeError, match=message):
            E(f'createTimeSeriesEngine("{unique()}", {head}{tail})')


def test_system_time_windows_close_on_the_timer():
    e, out = engine(["count(px)"], "LONG", window=100, step=100, use_system_time=True)
    assert e.stat["use_system_time"] is True
    cv._tableInsert(e, frame(rows(["2000-01-01"] * 3, ["a", "b", "a"], [1.0, 2.0, 3.0])))
    deadline = time.time() + 10
    while len(out.to_pandas()) < 2 and time.time() < deadline:
        time.sleep(0.02)
    got = out.to_pandas().sort_values("sym")
    assert got["m0"].tolist() == [2, 1]
    assert (got["ts"] > pd.Timestamp("2020-01-01")).all()
    E(f'dropStreamEngine("{e.name}")')


LATE_TIMES = """
import _corvalithcpp as cv
cv.pyobjs_init(); cv.cr_init([])
E = cv._global_exec
E("d = table(1:0, `ts`sym`px, [LONG, SYMBOL, DOUBLE]); o = table(1:0, `ts`sym`m, [LONG, SYMBOL, DOUBLE])")
e = cv._create_engine(cv.EngineType.TimeSeriesEngine, "late", 10, 10, E("<sum(px)>"), E("d"), E("o"), "ts", False, "sym",
                      None, False, None, None, {fill!r})
try:
    E("tableInsert(getStreamEngine('late'), table({times} as ts, take(`a, {count}) as sym, take(1.0, {count}) as px))")
    print("taken")
except RuntimeError as error:
    print(error)
# The refused batch left no trace: the key starts afresh with the next one.
E("tableInsert(getStreamEngine('late'), table(3 12 as ts, `a`a as sym, 1.0 2.0 as px))")
print(E("o").to_pandas().values.tolist())
"""


@pytest.mark.parametrize("fill, times", [
    ("none", "9223372036854775800"),        # the first window would end past the largest time
    ("none", "0 9223372036854775800"),      # the window after an empty one would
    ("null", "9223372036854775790 9223372036854775805"),  # the window after a closed one would
])
def test_times_whose_windows_would_end_past_the_largest_time_are_refused(fill, times):
    out = run_python(LATE_TIMES.format(fill=fill, times=times, count=len(times.split())))
    refusal, rows = out.splitlines()
    assert refusal == (f"tableInsert: The time series engine can't window the time {times.split()[-1]}: "
                       "its window would end past the largest time. (line 1, column 1)")
    assert rows == "[[10, 'a', 1.0]]"


FILLED_GAP = """
import os, resource, time
# A batch that builds its windows before weighing them would take the machine's memory:
# here it fails on the address space instead (not under the address sanitizer, whose
# shadow memory takes far more address space).
if "libasan" not in os.environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import _corvalithcpp as cv
cv.pyobjs_init(); cv.cr_init(["-maxMemSize", "0.25"])
E = cv._global_exec
E("d = table(1:0, `t`k`v, [LONG, INT, DOUBLE]); o = table(1:0, `t`k`s, [LONG, INT, DOUBLE])")
E('e = createTimeSeriesEngine("gap", {window}, 1, [<sum(v)>], d, o, `t, false, `k, 50000, false, NULL, NULL, "{fill}")')
E("t = {times}")
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
started = time.monotonic()
try:
    E("tableInsert(e, table(t, take(1, size(t)) as k, take(1.0, size(t)) as v))")
    print("taken")
except MemoryError:
    print("MemoryError")
except RuntimeError as error:
    print(error)
print(time.monotonic() - started < 10)  # a guard against building the windows, not a speed goal
# The refusal takes the peak of the process (about 120 MB) up by little, not past the limit.
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak < 64 * 1024)
# The refused batch left no trace: the key starts afresh with the next one.
E("tableInsert(e, table(0 3 as t, 1 1 as k, 1.0 2.0 as v))")
print(E("o").to_pandas().fillna(-1.0)["s"].tolist())
"""


@pytest.mark.parametrize("fill, empty", [("null", -1.0), ("ffill", 1.0)])
@pytest.mark.parametrize("last, refusal", [
    # 20 million empty windows: far more than the limit leaves room for.
    ("20000000", "MemoryError"),
    # So many that their bytes pass the largest long.
    ("4000000000000000000", "MemoryError"),
    # A window holding the last time would end past the largest time.
    ("9223372036854775807", "tableInsert: The time series engine can't window the time 9223372036854775807: "
                            "its window would end past the largest time. (line 1, column 1)"),
])
def test_a_filled_gap_is_weighed_before_its_windows_are_made(fill, empty, last, refusal):
    out = run_python(FILLED_GAP.format(fill=fill, window=1, times=f"0 {last}"))
    assert out.splitlines() == [refusal, "True", "True", str([1.0, empty, empty])]


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer's shadow memory takes far more address space than the process maps")
def test_filled_windows_the_system_cannot_hold_raise_memory_error_and_keep_the_key():
    # No memory limit: the address space (500 MB past what the process maps) runs out
    # while the batch makes its ten million windows (they would take about 750 MB). The
    # batch changes nothing: the window holding 1.5 still closes, and a row at 3 is not
    # dropped as old.
    out = run_python("""
        import resource
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init([])
        E = cv._global_exec
        E("d = table(1:0, `t`k`v, [LONG, INT, DOUBLE]); o = table(1:0, `t`k`s, [LONG, INT, DOUBLE])")
        E('e = createTimeSeriesEngine("e", 1, 1, <sum(v)>, d, o, `t, false, `k, 50000, false, NULL, NULL, "null")')
        E("tableInsert(e, table(0 as t, 1 as k, 1.5 as v))")
        with open("/proc/self/status") as status:
            mapped = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
        _, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (mapped + (500 << 20), hard))
        try:
            E("tableInsert(e, table(10000000 as t, 1 as k, 2.0 as v))")
            print("taken")
        except Exception as error:
            print(type(error).__name__)
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
        print(E("size(o)"))
        E("tableInsert(e, table(3 4 as t, 1 1 as k, 4.0 8.0 as v))")
        print(E("o").to_pandas().fillna(-1.0)["s"].tolist())
    """)
    assert out.splitlines() == ["MemoryError", "0", str([1.5, -1.0, -1.0, 4.0])]


def test_the_windows_of_a_batch_are_weighed_near_what_they_take():
    # Two million filled windows of one key take about 140 MB at their peak (the closed
    # windows, the output rows made and appended): under a 256 MB limit they are taken,
    # and four times as many are refused before any is made.
    out = run_python("""
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init(["-maxMemSize", "0.25"])
        E = cv._global_exec
        E("d = table(1:0, `t`k`v, [LONG, INT, DOUBLE]); o = table(1:0, `t`k`s, [LONG, INT, DOUBLE])")
        E('e = createTimeSeriesEngine("w", 1, 1, [<sum(v)>], d, o, `t, false, `k, 50000, false, NULL, NULL, "null")')
        for last in (0, 2000000, 10000000):
            try:
                E(f"tableInsert(e, table({last} as t, 1 as k, 1.0 as v))")
                print(E("size(o)"))
            except MemoryError:
                print("MemoryError")
    """)
    assert out.split() == ["0", "2000000", "MemoryError"]


@pytest.mark.parametrize("fill", ["none", "null"])
@pytest.mark.parametrize("window, times", [
    # The first row lies in each of the billion windows up to the second.
    (10**9, "0 1000000000"),
    # A million windows, whose own bytes would fit, each gathering up to 50,000 rows.
    (10**6, "join(0..49999, 1000000)"),
])
def test_a_window_far_longer_than_its_step_is_weighed_before_its_windows_are_made(fill, window, times):
    out = run_python(FILLED_GAP.format(fill=fill, window=window, times=times))
    assert out.splitlines() == ["MemoryError", "True", "True", "[1.0, 1.0, 1.0]"]


def test_windows_that_start_before_the_smallest_time_hold_their_rows():
    E("d = table(1:0, `ts`sym`px, [LONG, SYMBOL, DOUBLE]); o = table(1:0, `ts`sym`m, [LONG, SYMBOL, DOUBLE])")
    e = cv._create_engine(cv.EngineType.TimeSeriesEngine, unique(), 2 * 10**18, 10**18, E("<sum(px)>"), E("d"), E("o"),
                          "ts", False, "sym")
    cv._tableInsert(e, frame(pd.DataFrame({"ts": [-9 * 10**18], "sym": ["a"], "px": [1.0]})))
    cv._tableInsert(e, frame(pd.DataFrame({"ts": [-9 * 10**18 + 1, -75 * 10**17, -5 * 10**18], "sym": ["a"] * 3,
                                           "px": [2.0, 4.0, 8.0]})))
    assert E("o").to_pandas().values.tolist() == [[-8 * 10**18, "a", 3.0], [-7 * 10**18, "a", 7.0],
                                                  [-6 * 10**18, "a", 4.0]]


@pytest.mark.parametrize("type_name, smallest", [
    ("CHAR", -127), ("SHORT", -32767), ("INT", -2147483647), ("LONG", -9223372036854775807)])
def test_a_window_that_starts_below_the_smallest_time_is_stamped_with_it(type_name, smallest):
    # With outputWindowStart the window of the smallest time starts past what the type
    # holds: its row is stamped with the smallest time, not a value wrapped around.
    E(f"d = table(1:0, `t`sym`px, [{type_name}, SYMBOL, DOUBLE]); o = table(1:0, `t`sym`m, [{type_name}, SYMBOL, DOUBLE])")
    e = cv._create_engine(cv.EngineType.TimeSeriesEngine, unique(), 50, 50, E("<sum(px)>"), E("d"), E("o"), "t", False,
                          "sym", None, True)
    cv._tableInsert(e, E(f"table({type_name.lower()}([{smallest}, {smallest} + 50, {smallest} + 100]) as t, "
                         "`a`a`a as sym, 1.0 2.0 4.0 as px)"))
    first = (smallest // 50 + 1) * 50
    assert E("select string(t) as t, m from o").to_pandas().values.tolist() == [[str(smallest), 1.0], [str(first), 2.0]]


def test_a_batch_of_many_windows_closes_them_all_without_a_look_at_every_row_per_window():
    # Three million rows of one key, ten to a window: 300,000 windows in one batch.
    out = run_python("""
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init([])
        E = cv._global_exec
        E("d = table(1:0, `ts`sym`px, [TIMESTAMP, SYMBOL, DOUBLE]); o = table(1:0, `ts`sym`m, [TIMESTAMP, SYMBOL, DOUBLE])")
        cv._create_engine(cv.EngineType.TimeSeriesEngine, "many", 1000, 1000, E("<sum(px)>"), E("d"), E("o"), "ts", False, "sym")
        n = 3000000
        E(f"tableInsert(getStreamEngine('many'), table(2024.01.01T00:00:00.000 + (0..{n - 1}) * 100 as ts, "
          f"take(`a, {n}) as sym, take(1.0, {n}) as px))")
        print(E("size(o)"), E("exec count(*) from o where m == 10.0"))
    """)
    assert out.split() == ["299999", "299999"]
